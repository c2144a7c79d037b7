// Runs the built velora program and checks what it prints and how it exits.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/error_codes.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::TempFolder;
using testing::ToolRun;
using testing::RunVelora;

// Fixture whose io_ folder is handed to every run of the program. Tests that need a second folder
// make their own TempFolder.
class VeloraTest : public testing::RuntimeTest {
 protected:
  // Runs velora with `args`, no input, and collects both output streams.
  ToolRun Velora(const std::vector<std::string>& args) { return RunVelora(args, io_); }

  // Scratch folder passed to RunVelora and RunTool on each run. UsageErrors also writes a plain
  // file into it, to stand for a folder that is a file.
  TempFolder io_;
};

TEST_F(VeloraTest, MessageText) {
  // No --lang is given and the text comes out in Spanish, the same text that --lang ES gives in
  // LanguageFileFromTheFolder.
  const ToolRun run = Velora({"msg", "0033"});
  EXPECT_EQ(run.out, "Recuerde sus Copias de Seguridad\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(VeloraTest, ErrorTextWithDetailAndSubsystem) {
  // err takes exactly one numeric code. The --detail text is printed after ": ", and --subsystem
  // is accepted alongside it.
  const ToolRun run = Velora({"err", "163", "--detail", "x.dat", "--subsystem", "2"});
  EXPECT_EQ(run.out, "Error de Datos(STRINGASSIGN): x.dat\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(VeloraTest, TextsAreConvertedToUtf8) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Whole expected stdout, one line per code in argument order. In the first case the bare 0500
    // prints an empty line, and "0500 Texto propio" prints the text after the blank.
    std::string out;
  } cases[] = {
      {"several codes", {"msg", "0008", "0500", "0500 Texto propio", "1008"},
       "Precauci\xC3\xB3n \n\nTexto propio\nLa conexi\xC3\xB3n ha fallado. Reintentar?\n"},
      {"notice", {"err", "2"}, "Precauci\xC3\xB3n :Fin de fichero\n"},
      {"detail given in UTF-8", {"err", "164", "--detail=a\xC3\xB1o.txt"},
       "Error Fichero no encontrado: a\xC3\xB1o.txt\n"},
      {"hexadecimal code", {"err", "0xFFFF"}, "Error Indefinido\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Velora(c.args);
    EXPECT_EQ(run.out, c.out) << c.name;
    // run.err is added to the failure message so a failing case shows the program's own complaint.
    EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
  }
}

TEST_F(VeloraTest, RawPrintsTheBytes) {
  // --raw is accepted before or after the command. The output keeps the single-byte code-page
  // bytes, so the accented letter is one byte here where the converted output has two.
  EXPECT_EQ(Velora({"--raw", "msg", "0008"}).out, "Precauci\xF3n \n");
  EXPECT_EQ(Velora({"msg", "0025", "--raw"}).out, "\xBF" "Anular Registro(s)?\n");
  EXPECT_EQ(Velora({"--raw", "err", "132"}).out, "Error Ejecuci\xF3n de Procedimiento\n");
}

TEST_F(VeloraTest, LanguageFileFromTheFolder) {
  TempFolder dir;
  // A folder whose name needs converting on its way into the runtime and back.
  const std::string folder = dir.path() + "/a\xC3\xB1o";
  // mkdir must succeed, since the folder name itself carries UTF-8 bytes that the runtime has to
  // convert and find again.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  {
    std::FILE* f = std::fopen((folder + "/QV_LANG_EN.MSJ").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The file has CRLF line ends and a literal backslash-n. The expected output shows the escape
    // becoming a CR LF break inside the text, the trailing CR dropped and the high byte converted
    // to UTF-8.
    std::fputs("0005 Process completed\r\n0008 Caution \xE9\\nsecond line\r\n", f);
    std::fclose(f);
  }
  // 0009 is not in the file and prints an empty line. The options stand before the command here
  // and after it on the next run.
  ToolRun run = Velora({"--folder", folder, "--lang", "EN", "msg", "0005", "0008", "0009"});
  EXPECT_EQ(run.out, "Process completed\nCaution \xC3\xA9\r\nsecond line\n\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Asking for ES in the same folder gives the Spanish text, so the EN file written above is not
  // used for another language.
  run = Velora({"msg", "0005", "--folder", folder, "--lang", "ES"});
  EXPECT_EQ(run.out, "Proceso Completado Satisfactoriamente\n");
}

// Each case must exit with kErrCommandLine, print nothing on stdout and start stderr with the 158
// BADCOMMANDLINE prefix.
TEST_F(VeloraTest, UsageErrors) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no command", {}},
      {"unknown command", {"frobnicate"}},
      {"msg without codes", {"msg"}},
      {"err without code", {"err"}},
      {"err with two codes", {"err", "163", "164"}},
      {"code not a number", {"err", "abc"}},
      {"code too large", {"err", "65536"}},
      {"bad subsystem", {"err", "163", "--subsystem", "x"}},
      {"option of another command", {"msg", "0001", "--detail", "x"}},
      {"unknown option", {"--bogus", "msg", "0001"}},
      {"missing value", {"msg", "0001", "--lang"}},
      {"value for a flag", {"--raw=1", "msg", "0001"}},
      {"message code of one digit", {"msg", "1"}},
      {"message code of a letter", {"msg", "A"}},
      {"message code of three digits", {"msg", "012"}},
      {"message code of five digits", {"msg", "00330"}},
      {"message code with a text and no blank", {"msg", "0033x"}},
      {"a bad code after a good one", {"msg", "0033", "33"}},
      {"unknown language", {"--lang", "XX", "msg", "0033"}},
      {"missing folder", {"--folder", io_.path() + "/none", "msg", "0033"}},
      {"folder that is a file", {"--folder", io_.Write("file", "x"), "msg", "0033"}},
      {"help of an unknown command", {"frobnicate", "--help"}},
  };
  for (const auto& c : cases) {
    const ToolRun run = Velora(c.args);
    EXPECT_EQ(run.exit_code, kErrCommandLine) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    // rfind(prefix, 0) returns 0 only when err begins with the prefix.
    EXPECT_EQ(run.err.rfind("error 158: Error BADCOMMANDLINE: ", 0), 0u) << c.name << ": " << run.err;
  }
  // The full texts pin both the reason after the prefix and the closing hint line.
  EXPECT_EQ(Velora({"frobnicate"}).err,
            "error 158: Error BADCOMMANDLINE: unknown command frobnicate\nTry 'velora --help'.\n");
  EXPECT_EQ(Velora({"msg", "1"}).err,
            "error 158: Error BADCOMMANDLINE: a message code is four digits, such as 0033: 1\n"
            "Try 'velora --help'.\n");
  // Lower-case xx still fails because it is unknown, not because of its case. The message lists
  // the five accepted languages.
  EXPECT_EQ(Velora({"--lang", "xx", "msg", "0033"}).err,
            "error 158: Error BADCOMMANDLINE: unknown language xx (one of EN, ES, FR, DE, IT)\n"
            "Try 'velora --help'.\n");
}

TEST_F(VeloraTest, LanguageCodeInSmallLetters) {
  // es in small letters is taken as ES.
  const ToolRun run = Velora({"--lang", "es", "msg", "0033"});
  EXPECT_EQ(run.out, "Recuerde sus Copias de Seguridad\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST_F(VeloraTest, Help) {
  // All three spellings must print the whole usage, covering both commands and the --folder
  // option.
  for (const char* flag : {"--help", "-h", "help"}) {
    const ToolRun run = Velora({flag});
    EXPECT_EQ(run.exit_code, 0) << flag;
    EXPECT_NE(run.out.find("msg CODE..."), std::string::npos) << flag;
    EXPECT_NE(run.out.find("err CODE [--detail TEXT] [--subsystem N]"), std::string::npos) << flag;
    EXPECT_NE(run.out.find("--folder DIR"), std::string::npos) << flag;
  }
}

// --help shows only the named command's usage, wherever it stands, even after that command's own
// valid options.
TEST_F(VeloraTest, HelpOfOneCommand) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"option after the command", {"err", "--help"}},
      {"short option", {"err", "-h"}},
      {"option before the command", {"--help", "err"}},
      {"help command", {"help", "err"}},
      {"with the command's own option", {"err", "163", "--detail", "x", "--help"}},
  };
  for (const auto& c : cases) {
    const ToolRun run = Velora(c.args);
    EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out.rfind("usage: velora [--raw] [--lang XX] [--folder DIR] [--log FILE] [--trace HEX] err CODE", 0),
              0u)
        << c.name << ": " << run.out;
    EXPECT_NE(run.out.find("--subsystem N"), std::string::npos) << c.name;
    // find returning npos proves the other command's usage is absent.
    EXPECT_EQ(run.out.find("msg CODE"), std::string::npos) << c.name << ": only that command";
  }
}

// Every program says its version; the Qt programs answer --help and --version without
// a display.
TEST_F(VeloraTest, VersionAndHelpOfEveryProgram) {
  // Each variable is set to nullptr for the test's scope, so the Qt programs get no display to
  // connect to.
  testing::ScopedEnv display("DISPLAY", nullptr);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  testing::ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
  const struct {
    const char* program;
    const char* name;
    bool qt;
  } programs[] = {
      {"tools/velora/velora", "velora", false},
      {"tools/termd/velora-termd", "velora-termd", false},
      {"tools/qtdemo/velora-qtdemo", "velora-qtdemo", true},
      {"tools/veloratrans/veloratrans", "veloratrans", true},
  };
  for (const auto& p : programs) {
    const std::string path = testing::BuiltProgram(p.program);
    // The Qt programs are built only with the Qt window runtime (VELORA_QT).
    if (!std::filesystem::exists(path) && p.qt) continue;
    // Any non-Qt program must exist, and a missing one stops the test at once.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    ToolRun run = testing::RunTool(path, {"--version"}, io_);
    EXPECT_EQ(run.exit_code, 0) << p.name << ": " << run.err;
    EXPECT_EQ(run.out.rfind(std::string(p.name) + " ", 0), 0u) << p.name << ": " << run.out;
    // After "<name> " only digits, dots and newlines may follow. The search starts at size + 1 to
    // skip the name and its blank.
    EXPECT_EQ(run.out.find_first_not_of("0123456789.\n", std::string(p.name).size() + 1), std::string::npos)
        << p.name << ": " << run.out;
    run = testing::RunTool(path, {"--help"}, io_);
    EXPECT_EQ(run.exit_code, 0) << p.name << ": " << run.err;
    // --help must begin with "usage: " and the program's name.
    EXPECT_EQ(run.out.rfind("usage: " + std::string(p.name), 0), 0u) << p.name << ": " << run.out;
  }
}

// The command line and the terminal server never load Qt; the Qt demo shows that the
// check would see it.
TEST_F(VeloraTest, OnlyTheQtProgramsLinkQt) {
  const struct {
    const char* program;
    bool qt;
  } programs[] = {
      {"tools/velora/velora", false},
      {"tools/termd/velora-termd", false},
      {"tools/qtdemo/velora-qtdemo", true},
      {"tools/veloratrans/veloratrans", true},
  };
  for (const auto& p : programs) {
    const std::string path = testing::BuiltProgram(p.program);
    // The Qt programs are built only with the Qt window runtime (VELORA_QT).
    if (!std::filesystem::exists(path) && p.qt) continue;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // ldd lists the shared libraries the program would load.
    const ToolRun run = testing::RunTool("/usr/bin/ldd", {path}, io_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // libc.so must appear, so a failed or empty listing cannot pass the libQt check below by
    // accident.
    EXPECT_NE(run.out.find("libc.so"), std::string::npos) << run.out;
    // The check runs both ways. A Qt program must list libQt, which shows that the search would
    // catch Qt in the others too.
    EXPECT_EQ(run.out.find("libQt") != std::string::npos, p.qt) << p.program << ":\n" << run.out;
  }
}

TEST_F(VeloraTest, PathExpandsAndNamesTheNativePath) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir.path() + "/Data").c_str(), 0700), 0);
  {
    // On disk the name is "Data/Año.txt"; the query asks for "q:\DATA\año.TXT". The expected
    // native path shows that the lookup ignores case and returns the on-disk spelling.
    std::FILE* f = std::fopen((dir.path() + "/Data/A\xC3\xB1o.txt").c_str(), "wb");  // "Año.txt"
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // Drive q: is mapped through this variable to the temporary folder.
  testing::ScopedEnv drive("VELORA_DRIVE_Q", dir.path().c_str());
  testing::ScopedEnv temp("TEMP", "/var/tmp");
  std::string internal = dir.path();
  // The internal form of a path uses backslashes, so the expected texts are built by swapping
  // every '/'.
  for (char& c : internal) c = c == '/' ? '\\' : c;
  const std::string binary_folder = testing::BuiltProgram("tools/velora");
  std::string run_folder = binary_folder;
  for (char& c : run_folder) c = c == '/' ? '\\' : c;

  // Each output line is the expanded internal path, a tab, then the native path. %TEMP% comes from
  // the environment, %APPPATH_DEFAULT% becomes the --folder value and %APPPATH_RUNPATH% becomes
  // the program's own folder.
  ToolRun run = Velora({"path", "%TEMP%\\x.txt", "q:\\DATA\\a\xC3\xB1o.TXT", "--folder", dir.path(),
                        "%APPPATH_DEFAULT%\\new.cfg", "%APPPATH_RUNPATH%"});
  EXPECT_EQ(run.out, "\\var\\tmp\\x.txt\t/var/tmp/x.txt\n"
                     "q:\\DATA\\a\xC3\xB1o.TXT\t" + dir.path() + "/Data/A\xC3\xB1o.txt\n" +
                     internal + "\\new.cfg\t" + dir.path() + "/new.cfg\n" +
                     run_folder + "\t" + binary_folder + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Raw: the expanded text as cp1252 bytes; the native path stays as the system spells it.
  run = Velora({"--raw", "path", "q:\\a\xC3\xB1o"});
  // Only the expanded text is printed as single bytes; the native path after the tab keeps its
  // UTF-8 form.
  EXPECT_EQ(run.out, "q:\\a\xF1o\t" + dir.path() + "/a\xC3\xB1o\n");
  run = Velora({"path"});
  // path with no argument is a command-line error.
  EXPECT_EQ(run.exit_code, kErrCommandLine);
}

TEST_F(VeloraTest, PathExpandsTheUsersFoldersAndOnlyTheListedVariables) {
  TempFolder home;
  testing::ScopedEnv env_home("HOME", home.path().c_str());
  // With XDG_CONFIG_HOME cleared, %WIN_APPDATA% falls back to HOME's .config, as the first
  // expected line shows.
  testing::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  testing::ScopedEnv profile("USERPROFILE", "/u/ana");
  testing::ScopedEnv other("VELORA_NOT_LISTED", "/x");
  std::string internal = home.path();
  for (char& c : internal) c = c == '/' ? '\\' : c;
  // USERPROFILE is expanded from the environment. VELORA_NOT_LISTED is set yet expands to nothing,
  // leaving "\b".
  const ToolRun run = Velora({"path", "%WIN_APPDATA%", "%USERPROFILE%\\a", "%VELORA_NOT_LISTED%\\b"});
  EXPECT_EQ(run.out, internal + "\\.config\t" + home.path() + "/.config\n" + "\\u\\ana\\a\t/u/ana/a\n" +
                         "\\b\t/b\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace velora
