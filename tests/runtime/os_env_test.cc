/*
 * Tests how Windows shell folder names and the temporary folder are found on a POSIX host. The
 * fixture points HOME at a fresh folder and clears the XDG variables, and each ScopedEnv restores
 * its variable afterwards. A shell folder comes first from its XDG variable, then from
 * user-dirs.dirs in the config folder, then from a default below the home folder. Unknown and
 * virtual names give an empty string. OsNow reads a clock that tests can replace.
 */
#include "runtime/os_env.h"

#include <sys/stat.h>

#include <string>

#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// A home folder of its own with no XDG variables set, restored afterwards.
class OsEnvTest : public testing::RuntimeTest {
 protected:
  OsEnvTest()
      : home_env_("HOME", home_.path().c_str()),
        config_("XDG_CONFIG_HOME", nullptr),
        data_("XDG_DATA_HOME", nullptr),
        cache_("XDG_CACHE_HOME", nullptr),
        desktop_("XDG_DESKTOP_DIR", nullptr),
        documents_("XDG_DOCUMENTS_DIR", nullptr),
        templates_("XDG_TEMPLATES_DIR", nullptr) {}

  // The ASSERTs only leave this helper, not the test that calls it.
  void WriteUserDirs(const std::string& config_folder, const std::string& text) {
    ASSERT_EQ(mkdir(config_folder.c_str(), 0700), 0);
    std::FILE* f = std::fopen((config_folder + "/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  TempFolder home_;
  ScopedEnv home_env_, config_, data_, cache_, desktop_, documents_, templates_;
};

TEST_F(OsEnvTest, SpecialFoldersFromTheUserDirectories) {
  const std::string h = home_.path();
  // $HOME in the file is expanded, and the relative entry is rejected rather than resolved.
  WriteUserDirs(h + "/.config",
                "# written by xdg-user-dirs-update\n"
                "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                "XDG_DOCUMENTS_DIR=\"/srv/docs/A\xC3\xB1o\"\n"
                "XDG_TEMPLATES_DIR=\"relative/ignored\"\n");
  const struct {
    const char* name;
    std::string folder;
  } cases[] = {
      {"WIN_DESKTOP", h + "/Escritorio"},
      {"WIN_DESKTOPDIRECTORY", h + "/Escritorio"},
      {"WIN_PERSONAL", "/srv/docs/A\xC3\xB1o"},
      {"WIN_TEMPLATES", ""},                       // an invalid entry: no folder
      {"WIN_APPDATA", h + "/.config"},
      {"WIN_INTERNET_CACHE", h + "/.cache"},
      {"WIN_STARTUP", h + "/.config/autostart"},
      {"WIN_PROGRAMS", h + "/.local/share/applications"},
      {"WIN_COMMON_PROGRAMS", "/usr/share/applications"},
      {"WIN_FONTS", "/usr/share/fonts"},
      {"WIN_PRINTERS", ""},                        // virtual folders have no path
      {"WIN_BITBUCKET", ""},
      {"WIN_NETHOOD", ""},
      {"WIN_NOSUCH", ""},
  };
  // WIN_DESKTOP and WIN_DESKTOPDIRECTORY share one source; the common folders are fixed system
  // paths.
  for (const auto& c : cases) EXPECT_EQ(OsShellFolder(c.name), c.folder) << c.name;
}

TEST_F(OsEnvTest, VariablesComeBeforeTheFileAndDefaultsAfterIt) {
  const std::string h = home_.path();
  const std::string config = h + "/conf";
  WriteUserDirs(config, "XDG_DESKTOP_DIR=\"$HOME/FromFile\"\n");
  // XDG_CONFIG_HOME moves both the file that is read and WIN_APPDATA.
  config_.Set(config.c_str());
  EXPECT_EQ(OsShellFolder("WIN_DESKTOP"), h + "/FromFile");
  EXPECT_EQ(OsShellFolder("WIN_APPDATA"), config);
  desktop_.Set("/mnt/desk");
  // The variable wins over the file.
  EXPECT_EQ(OsShellFolder("WIN_DESKTOP"), "/mnt/desk");
  // No file at all: the desktop below the home folder, documents the home folder.
  config_.Set("not/absolute");  // ignored, as a relative base folder is invalid
  desktop_.Set(nullptr);
  EXPECT_EQ(OsShellFolder("WIN_DESKTOP"), h + "/Desktop");
  EXPECT_EQ(OsShellFolder("WIN_PERSONAL"), h);
  EXPECT_EQ(OsShellFolder("WIN_APPDATA"), h + "/.config");
  data_.Set("/opt/data");
  // WIN_PROGRAMS is XDG_DATA_HOME followed by /applications.
  EXPECT_EQ(OsShellFolder("WIN_PROGRAMS"), "/opt/data/applications");
}

TEST_F(OsEnvTest, TemporaryFolderFallsBack) {
  ScopedEnv temp("TEMP", "/t/temp");
  ScopedEnv tmpdir("TMPDIR", "/t/tmpdir");
  // TEMP comes first, then TMPDIR, then /tmp.
  EXPECT_EQ(OsTempFolder(), "/t/temp");
  temp.Set("");  // empty counts as unset
  EXPECT_EQ(OsTempFolder(), "/t/tmpdir");
  temp.Set(nullptr);
  EXPECT_EQ(OsTempFolder(), "/t/tmpdir");
  tmpdir.Set(nullptr);
  EXPECT_EQ(OsTempFolder(), "/tmp");
}

TEST_F(OsEnvTest, ReplaceableClock) {
  OsSetClock([]() -> int64_t { return 42; });
  EXPECT_EQ(OsNow(), 42);
  // A null clock brings back the system time.
  OsSetClock(nullptr);
  EXPECT_GT(OsNow(), 1600000000);
}

}  // namespace
}  // namespace velora
