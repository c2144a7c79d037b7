/*
 * Tests the About text and box, the help location and how OpenHelp picks what to open. SetUp fills
 * the session registers the About text reads: the command line, application code, description,
 * language "ES" and default folder. It also routes every help opening through RecordOpen, which
 * records the target instead of opening anything. help_url_ clears VELORA_HELP_URL, so each test
 * starts from the built-in location until it sets the variable itself.
 */
#include "app/about.h"

#include <filesystem>
#include <string>

#include "app/velora_trans_app.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::ScopedEnv;
using testing::TempFolder;

// Shared with RecordOpen because the opener is a plain function pointer. SetUp resets these for
// each test.
std::string g_opened;
int g_opens = 0;
RuntimeError g_open_result = 0;

// Copies the target's bytes so they can be compared after OpenHelp returns. Returning
// g_open_result lets a test make the opening fail.
RuntimeError RecordOpen(StrDesc target) {
  ++g_opens;
  g_opened.assign(target.ptr, target.len);
  return g_open_result;
}

class AboutTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_opened.clear();
    g_opens = 0;
    g_open_result = 0;
    // Installed before any test body runs, so OpenHelp calls in these tests land in RecordOpen.
    // TearDown puts nullptr back.
    SetHelpOpener(&RecordOpen);
    // The program path is quoted because it holds a blank. The About text shows it without the
    // quotes and without /TRACE:0.
    Set(kSlotCommandLine, "\"F:\\my app\\veloratrans\" /TRACE:0");
    Set(kSlotAppCode, kAppCode);
    Set(kSlotAppDescription, kAppDescription);
    Set(kSlotLanguage, "ES");
    Set(kSlotDefaultFolder, "F:\\my app");
  }
  void TearDown() override {
    SetHelpOpener(nullptr);
    RuntimeTest::TearDown();
  }
  static void Set(uint16_t slot, const std::string& text) {
    // The ASSERT inside this helper ends only the helper on failure, but it still marks the
    // running test as failed.
    ASSERT_EQ(RegWrite(kRegSession, slot, StrLit(text)), 0);
  }
  // A null value unsets the variable for the fixture's lifetime. Set changes it within a test.
  ScopedEnv help_url_{"VELORA_HELP_URL", nullptr};
};

// The argument "7" ends up after the language code on the version line.
TEST_F(AboutTest, TextFillsTheMessageInOrder) {
  ScratchScope scope;
  // A program on a drive from F: on keeps its data beside the default folder.
  EXPECT_EQ(Str(AboutText(S("7"))),
            "\xA9 2020 Velora\r\n"
            "Utilidad de Transacciones Velora SQL para Windows\r\n"
            "Versi\xF3n 2.60 revisi\xF3n 0  Idioma: ES 7\r\n"
            "A\xF1o base: 1900\r\n"
            "Programa: F:\\my app\\veloratrans\r\n"
            "Carpeta por defecto: F:\\my app\r\n"
            "Carpeta de datos: F:\\data");
}

TEST_F(AboutTest, BoxCaptionedAcercaDe) {
  ShowAbout(S(""));
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].caption, "Acerca de");
  EXPECT_EQ(window_.boxes()[0].icon, MessageIcon::kInformation);
  ScratchScope scope;
  EXPECT_EQ(window_.boxes()[0].text, Str(AboutText(S(""))));
}

// The default ends in a slash. An empty variable counts as unset.
TEST_F(AboutTest, HelpLocationIsASetting) {
  ScratchScope scope;
  EXPECT_EQ(Str(HelpLocation()), "https://help.velora.dev/");
  help_url_.Set("http://intranet/ayuda");
  EXPECT_EQ(Str(HelpLocation()), "http://intranet/ayuda");
  help_url_.Set("");
  EXPECT_EQ(Str(HelpLocation()), "https://help.velora.dev/") << "an empty setting is no setting";
}

TEST_F(AboutTest, HelpOfANamedApplicationIsOnline) {
  EXPECT_EQ(OpenHelp(), 0);
  EXPECT_EQ(g_opened, "https://help.velora.dev/DedezOrovIvuv");
  help_url_.Set("http://intranet/ayuda");
  EXPECT_EQ(OpenHelp(), 0);
  EXPECT_EQ(g_opened, "http://intranet/ayuda/DedezOrovIvuv") << "one slash between them";
  g_open_result = 167;
  EXPECT_EQ(OpenHelp(), 167) << "the opener's failure is the result";
}

// The order is a "KZ"-prefixed page in the help folder, then index.html in the default folder,
// then index.html in the help folder. Otherwise the online location plus the program name taken
// from the command line set in SetUp.
TEST_F(AboutTest, HelpWithoutANameLooksForLocalPages) {
  struct Case {
    const char* name;
    const char* default_page;  // written to the default folder; null: none
    const char* help_page;     // written to the help folder; null: none
    const char* expected;      // "default/..." or "help/..." for a local page, else the URL
  };
  const Case cases[] = {
      {"prefixed page wins", "index.html", "KZindex.html", "help/KZindex.html"},
      {"default folder before the help folder", "index.html", "index.html", "default/index.html"},
      {"plain page in the help folder", nullptr, "index.html", "help/index.html"},
      {"none: online by the program's name", nullptr, nullptr, "https://help.velora.dev/veloratrans"},
  };
  // Each case gets its own TempFolder, so pages from one case never show up in the next.
  for (const Case& c : cases) {
    TempFolder root;
    std::filesystem::create_directories(root.path() + "/default");
    std::filesystem::create_directories(root.path() + "/help");
    if (c.default_page != nullptr) root.Write(std::string("default/") + c.default_page, "<html/>");
    if (c.help_page != nullptr) root.Write(std::string("help/") + c.help_page, "<html/>");
    Set(kSlotAppCode, "KZPLMN58E");
    Set(kSlotDefaultFolder, InternalPath(root.path() + "/default"));
    Set(kSlotHelpFolder, InternalPath(root.path() + "/help"));
    EXPECT_EQ(OpenHelp(), 0) << c.name;
    // A string starting with "http" is expected verbatim. Otherwise it is a path relative to the
    // case's root, compared in native form.
    const std::string expected = std::string(c.expected).rfind("http", 0) == 0 ? c.expected
                                                                                : root.path() + "/" + c.expected;
    EXPECT_EQ(g_opened, expected) << c.name;
  }
}

}  // namespace
}  // namespace velora
