/*
 * Checks the runtime's path functions: joining, taking parts by mask, resolving leading "..",
 * expanding %NAME% references from the environment and from session slots, choosing folders by
 * bit, naming dated files, and setting up session folders. Paths go in and out in the internal
 * form with backslashes and drive letters, and native values such as environment variables are
 * converted as InternalPath does. Most tests first write session register slots with SetSlot,
 * because the functions read the default, help and documents folders and the command line from
 * there. Each result is taken inside a ScratchScope, and an error string passed in is expected to
 * come back as that error.
 */
#include "runtime/paths.h"

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "runtime/native_path.h"
#include "runtime/os_env.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::ScopedCurrentFolder;
using testing::ScopedEnv;
using testing::TempFolder;

class PathsTest : public testing::RuntimeTest {
 protected:
  // A fatal assertion inside this void helper returns from the helper only; the test goes on.
  static void SetSlot(uint16_t slot, const std::string& text) {
    ASSERT_EQ(RegWrite(kRegSession, slot, StrLit(text)), 0);
  }
};

// One backslash is added unless the folder ends in one or is a bare drive. An absolute name, a
// name with a drive, or a UNC name replaces the folder. Leading ".." items climb, forward slashes
// become backslashes, and "." items are kept as written.
TEST_F(PathsTest, Join) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\data", "x.txt", "C:\\data\\x.txt"},
      {"C:\\data\\", "x.txt", "C:\\data\\x.txt"},
      {"C:", "x.txt", "C:x.txt"},
      {"C:\\data", "\\x.txt", "\\x.txt"},        // absolute names stand alone
      {"C:\\data", "D:x.txt", "D:x.txt"},
      {"C:\\data", "\\\\srv\\s\\x", "\\\\srv\\s\\x"},
      {"C:\\a\\b", "..\\c\\x.txt", "C:\\a\\c\\x.txt"},
      {"C:\\a\\b", "..\\..\\..\\x", "C:\\x"},    // never above the root
      {"C:\\a", "sub/x.txt", "C:\\a\\sub\\x.txt"},
      {"C:/a/b", "x", "C:\\a\\b\\x"},
      {"a", "b\\c\\d.txt", "a\\b\\c\\d.txt"},
      {"C:\\a", ".\\x", "C:\\a\\.\\x"},
      {"", "x.txt", "x.txt"},
      {"", "sub\\x.txt", "sub\\x.txt"},
      {"C:\\data", "", "C:\\data"},
      {"C:\\data\\", "", "C:\\data\\"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(PathJoin(S(c.folder), S(c.name))), c.joined) << c.folder << " + " << c.name;
  }
  // An error in either argument comes back as that error.
  EXPECT_EQ(Str(PathJoin(StrError(164), S("x"))), "<error 164>");
  EXPECT_EQ(Str(PathJoin(S("x"), StrError(163))), "<error 163>");
}

// Mask bits select drive 1, folder 2, name 4 and extension 8, and the separators between selected
// neighbours are kept. For C:\dir\file.tar.gz only the last '.' starts the extension, so mask 4
// gives file.tar and mask 12 gives file.tar.gz.
TEST_F(PathsTest, Parts) {
  const struct {
    const char* path;
    uint16_t mask;
    const char* part;
  } cases[] = {
      {"C:\\dir\\file.tar.gz", 1, "C:"},
      {"C:\\dir\\file.tar.gz", 2, "\\dir"},
      {"C:\\dir\\file.tar.gz", 3, "C:\\dir"},
      {"C:\\dir\\file.tar.gz", 4, "file.tar"},
      {"C:\\dir\\file.tar.gz", 8, "gz"},
      {"C:\\dir\\file.tar.gz", 12, "file.tar.gz"},
      {"C:\\dir\\file.tar.gz", 7, "C:\\dir\\file.tar"},
      {"C:\\dir\\file.tar.gz", 14, "\\dir\\file.tar.gz"},
      {"C:\\dir\\file.tar.gz", 6, "\\dir\\file.tar"},
      {"C:\\dir\\file.tar.gz", 15, "C:\\dir\\file.tar.gz"},
      {"C:\\file.txt", 3, "C:\\"},                  // the root keeps its separator
      {"C:\\file.txt", 7, "C:\\file"},
      {"C:\\", 3, "C:\\"},
      {"\\file.txt", 2, "\\"},
      {"C:x.txt", 3, "C:"},
      {"C:x.txt", 7, "C:x"},
      {"C:x.txt", 2, ""},
      {"file.txt", 3, ""},
      {"file.txt", 4, "file"},
      {"file.txt", 1, ""},
      {"\\\\srv\\share\\x.dat", 2, "\\\\srv\\share"},
      {"dir.d\\file", 8, ""},                        // a '.' before the last '\' is no extension
      {"dir.d\\file", 12, "file"},
      {"C:\\u\\.profile", 8, ""},
      {"C:\\u\\.profile", 12, ".profile"},
      {".profile", 4, ".profile"},
      {".a.b", 8, "b"},
      {"a\\.", 12, "."},
      {"a\\..", 12, ".."},
      {"a\\..", 8, ""},
      {"x.", 8, ""},
      {"x.", 12, "x"},                               // no '.' before an empty extension
      {"C:\\a\\", 3, "C:\\a"},
      {"C:\\a\\", 4, ""},
      {"", 15, ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(PathPart(S(c.path), c.mask)), c.part) << c.path << " mask " << c.mask;
  }
  EXPECT_EQ(Str(PathPart(StrError(131), 3)), "<error 131>");
}

// Each leading ".." removes one folder of the base and stops at the root. "." items are dropped
// anywhere, and ".." after an ordinary item stays as written.
TEST_F(PathsTest, Resolve) {
  const struct {
    const char* base;
    const char* relative;
    const char* resolved;
  } cases[] = {
      {"C:\\", "..\\data", "C:\\data"},
      {"C:\\a\\b", "..\\c", "C:\\a\\c"},
      {"C:\\a\\b", "..\\..\\c", "C:\\c"},
      {"C:\\a\\b", "../c", "C:\\a\\c"},
      {"C:\\a", "..", "C:\\"},
      {"C:\\a", "x\\..\\y", "C:\\a\\x\\..\\y"},  // only leading ".." items climb
      {"C:\\a", ".\\x", "C:\\a\\x"},
      {"C:\\a", "x\\.\\.\\y", "C:\\a\\x\\y"},
      {"C:\\a", "..x", "C:\\a\\..x"},
      {"", "..\\x", "x"},
      {"C:\\a", "", "C:\\a"},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(PathResolve(S(c.base), S(c.relative))), c.resolved) << c.base << " + " << c.relative;
  }
}

// Environment names match in any case, while folder names match only as written. After an unknown
// or session name the rest of the text expands to empty. A lone '%' stays, and "%%" leaves
// nothing.
TEST_F(PathsTest, ExpandsFoldersVariablesAndSessionNames) {
  ScopedEnv temp("TEMP", "/var/tmp/a\xC3\xB1o");
  ScopedEnv appdata("APPDATA", nullptr);
  SetSlot(kSlotAppCode, "KZPLMN58E:DedezOrovIvuv");
  SetSlot(kSlotDefaultFolder, "C:\\app");
  SetSlot(kSlotHelpFolder, "C:\\help");
  // DATABASE_HOST and DATABASE_DBNAME come from this slot's first two comma items: the host
  // upper-cased and the name without its quotes.
  SetSlot(kSlotDatabaseValues, "srv,'Db'");
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%TEMP%\\x.txt", "\\var\\tmp\\a\xF1o\\x.txt"},   // a native value becomes an internal path
      {"%temp%\\x.txt", "\\var\\tmp\\a\xF1o\\x.txt"},
      {"%Temp%\\x.txt", "\\var\\tmp\\a\xF1o\\x.txt"},
      {"%APPDATA%\\x", "\\x"},                           // unset: empty
      {"%APPPATH_DEFAULT%\\a;%APPPATH_HELP%\\b", "C:\\app\\a;C:\\help\\b"},
      {"%APPPATH_HELP%%TEMP%", "C:\\help\\var\\tmp\\a\xF1o"},
      {"'%APPPATH_DEFAULT%'", "'C:\\app'"},              // quotes are no barrier
      {"%APNAME%TransAccepts.PPN", "KZTransAccepts.PPN"},
      {"%DATABASE_HOST%.%DATABASE_DBNAME%", "SRV.Db"},
      {"%NOPE%%APPPATH_HELP%", ""},                      // behind an unknown name: empty
      {"%APPPATH_HELP%%NOPE%", "C:\\help"},
      {"%APNAME%%APPPATH_HELP%", "KZ"},                  // behind a session name: empty too
      {"%apppath_help%", ""},                            // folder names in their own case only
      {"50%", "50%"},
      {"%%x", "x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(PathExpand(S(c.text))), c.expanded) << c.text;
  }
  EXPECT_EQ(Str(PathExpand(StrError(163))), "<error 163>");
}

// A TEMP value that refers to %TEMP% must not expand forever. The result is only checked to be
// non-empty and made of 'x' alone, whatever number of rounds ran.
TEST_F(PathsTest, SelfReferringValueStops) {
  ScopedEnv temp("TEMP", "%TEMP%x");
  ScratchScope scope;
  const std::string expanded = Str(PathExpand(S("%TEMP%")));
  ASSERT_FALSE(expanded.empty());
  EXPECT_EQ(expanded.find_first_not_of('x'), std::string::npos) << expanded;
}

// %APPPATH_DATA% is a "data" folder beside either the default folder or the documents folder. The
// choice depends on the drive of the program path at the start of the command line, read inside
// quotes when it is quoted.
TEST_F(PathsTest, DataFolderDependsOnTheProgramDrive) {
  SetSlot(kSlotDefaultFolder, "G:\\apps\\def");
  SetSlot(kSlotDocFolder, "C:\\users\\docs");
  const struct {
    const char* command_line;
    const char* data;
  } cases[] = {
      {"G:\\apps\\v.exe /TRACE=1", "G:\\apps\\data"},     // network drive: beside the default folder
      {"f:\\apps\\v.exe", "G:\\apps\\data"},
      {"C:\\prog\\v.exe", "C:\\users\\data"},             // local drive: beside the documents
      {"\"E:\\Program Files\\v.exe\"", "C:\\users\\data"},
      {"\\usr\\bin\\v", "C:\\users\\data"},               // no drive counts as local
  };
  for (const auto& c : cases) {
    SetSlot(kSlotCommandLine, c.command_line);
    ScratchScope scope;
    EXPECT_EQ(Str(PathExpand(S("%APPPATH_DATA%"))), c.data) << c.command_line;
  }
}

// One folder is added per set bit, comma-separated in a fixed order. A bit with no folder still
// adds its comma and an empty item, and the help folder falls back to default plus "\Help".
TEST_F(PathsTest, FolderOfEachBit) {
  TempFolder dir;
  ScopedCurrentFolder keep;
  // The documents folder falls back to the current folder, so the test moves into its temporary
  // folder.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string cwd = InternalPath(dir.path());
  SetSlot(kSlotCommandLine, "\"C:\\Program Files\\v\\v.exe\" /TRACE=4");
  SetSlot(kSlotDefaultFolder, "C:\\app");
  SetSlot(kSlotDatabaseValues, "srv,'MyDb',user");
  const struct {
    const char* name;
    uint16_t bits;
    std::string folders;
  } cases[] = {
      {"program", kFolderRun, "C:\\Program Files\\v"},
      {"default and help", kFolderDefault | kFolderHelp, "C:\\app,C:\\app\\Help"},
      {"documents: the current folder", kFolderDocs, cwd},
      {"backups without documents", kFolderBackup, "Backups"},
      {"backups of the database", kFolderBackRel, cwd + "\\Backups\\SRV\\MyDb"},
      {"a bit without a folder", kFolderDefault | 128, "C:\\app,"},
      {"none", 0, ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(FolderOf(c.bits)), c.folders) << c.name;
  }
  SetSlot(kSlotDocFolder, "D:\\docs");
  SetSlot(kSlotHelpFolder, "H:\\help");
  ScratchScope scope;
  EXPECT_EQ(Str(FolderOf(kFolderDocs | kFolderHelp | kFolderBackup)), "D:\\docs,H:\\help,D:\\docs\\Backups");
}

// ShellPathExpand adds WIN_ names taken from HOME and the XDG variables, and otherwise expands as
// PathExpand does. An unknown name here only empties itself, and WIN_ names match only in upper
// case.
TEST_F(PathsTest, ShellFolders) {
  TempFolder home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv desktop("XDG_DESKTOP_DIR", "/home/u/Escritorio");
  ScopedEnv config("XDG_CONFIG_HOME", "/home/u/.config");
  ScopedEnv temp("TEMP", "/tmp");
  SetSlot(kSlotDefaultFolder, "C:\\app");
  const struct {
    const char* text;
    std::string expanded;
  } cases[] = {
      {"%WIN_DESKTOP%\\x.csv", "\\home\\u\\Escritorio\\x.csv"},
      {"%WIN_APPDATA%;%WIN_PRINTERS%;", "\\home\\u\\.config;;"},  // no printers folder here
      {"%WIN_PERSONAL%", InternalPath(home.path())},
      {"%WIN_DESKTOP%%TEMP%%APPPATH_DEFAULT%", "\\home\\u\\Escritorio\\tmpC:\\app"},
      {"%NOPE%%WIN_DESKTOP%", "\\home\\u\\Escritorio"},  // each reference on its own
      {"%win_desktop%", ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(ShellPathExpand(S(c.text))), c.expanded) << c.text;
  }
}

// EnvValue converts native values as PathExpand does. An unset TEMP falls back to TMPDIR and then
// to /tmp.
TEST_F(PathsTest, EnvironmentValues) {
  ScopedEnv var("VELORA_TEST_VALUE", "a\xC3\xB1o/x");
  ScopedEnv unset("VELORA_TEST_UNSET", nullptr);
  ScratchScope scope;
  EXPECT_EQ(Str(EnvValue(S("VELORA_TEST_VALUE"))), "a\xF1o/x");
  EXPECT_EQ(Str(EnvValue(S("VELORA_TEST_UNSET"))), "");
  ScopedEnv temp("TEMP", nullptr);
  ScopedEnv tmpdir("TMPDIR", "/scratch");
  EXPECT_EQ(Str(EnvValue(S("TEMP"))), "/scratch");
  tmpdir.Set(nullptr);
  EXPECT_EQ(Str(EnvValue(S("TEMP"))), "/tmp");
  EXPECT_EQ(Str(PathExpand(S("%TEMP%\\f"))), "\\tmp\\f");
}

// VELORA_DRIVE_Q maps drive Q to the temporary folder, so q:\SUB lands there. The name is matched
// without case and reported with the case on disk.
TEST_F(PathsTest, CurrentFolder) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir.path() + "/Sub").c_str(), 0700), 0);
  ScopedCurrentFolder keep;
  ScopedEnv drive("VELORA_DRIVE_Q", dir.path().c_str());
  const std::string base = InternalPath(dir.path());
  ScratchScope scope;
  ASSERT_EQ(SetCurrentFolder(S(base)), 0);
  EXPECT_EQ(Str(CurrentFolder()), base);
  ASSERT_EQ(SetCurrentFolder(S("q:\\SUB")), 0);  // a mapped drive, the name in another case
  EXPECT_EQ(Str(CurrentFolder()), base + "\\Sub");
  EXPECT_EQ(SetCurrentFolder(S("..")), 0);
  EXPECT_EQ(Str(CurrentFolder()), base);
  // A missing folder fails with 0xFFFF and leaves the current folder as it was; an error argument
  // returns its own code.
  EXPECT_EQ(SetCurrentFolder(S("Missing")), 0xFFFF);
  EXPECT_EQ(Str(CurrentFolder()), base);
  EXPECT_EQ(SetCurrentFolder(StrError(164)), 164);
}

TEST_F(PathsTest, CurrentFolderOfMoreThan384BytesIsEmpty) {
  TempFolder dir;
  ScopedCurrentFolder keep;
  std::string folder = dir.path();
  // Components of 51 bytes are added while more than 60 bytes remain below the limit, so the last
  // component ends up between 10 and 60 bytes.
  while (384 - folder.size() - 1 > 60) {
    folder += "/" + std::string(50, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  const size_t last = 384 - folder.size() - 1;
  // exact is folder plus a slash plus last bytes, 384 in all, and over is 385; only exact is
  // reported.
  const std::string exact = folder + "/" + std::string(last, 'e');
  const std::string over = folder + "/" + std::string(last + 1, 'f');
  ASSERT_EQ(mkdir(exact.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(over.c_str(), 0700), 0);
  ScratchScope scope;
  ASSERT_EQ(chdir(exact.c_str()), 0);
  EXPECT_EQ(Str(CurrentFolder()), InternalPath(exact));
  ASSERT_EQ(chdir(over.c_str()), 0);
  EXPECT_EQ(Str(CurrentFolder()), "");
}

TEST_F(PathsTest, DatedName) {
  // The fixed clock and TZ make the expected names independent of when and where the test runs.
  // The date, and with with_time the time, is inserted before the last extension, or appended when
  // there is none.
  OsSetClock([]() -> int64_t { return 1706706309; });  // 2024-01-31 13:05:09 UTC
  ScopedEnv tz("TZ", "UTC0");
  const struct {
    const char* name;
    bool with_time;
    const char* dated;
  } cases[] = {
      {"C:\\x\\log.txt", false, "C:\\x\\log.20240131.txt"},
      {"C:\\x\\log.txt", true, "C:\\x\\log.20240131.130509.txt"},
      {"log", false, "log.20240131"},
      {"C:log.tar.gz", true, "C:log.tar.20240131.130509.gz"},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(DatedName(S(c.name), c.with_time)), c.dated) << c.name;
  }
  tz.Set("CET-1");  // local time: an hour later
  {
    ScratchScope scope;
    EXPECT_EQ(Str(DatedName(S("a.txt"), true)), "a.20240131.140509.txt");
  }
  // The same kind of instant can change the date part once the zone moves it past midnight.
  OsSetClock([]() -> int64_t { return 1706742000; });  // 23:00 UTC, already the 1st in CET
  {
    ScratchScope scope;
    EXPECT_EQ(Str(DatedName(S("a"), true)), "a.20240201.000000");
  }
  // Passing nullptr undoes the fixed clock for later tests.
  OsSetClock(nullptr);
}

// Kinds 2 to 6 have extensions, while 0, 1 and 7 have none. Bit 0x80 asks for lower case, and a
// kind without an extension stays empty with it.
TEST_F(PathsTest, FileKindExtensions) {
  const struct {
    uint16_t kind;
    const char* ext;
  } cases[] = {{0, ""}, {1, ""}, {2, "FD"}, {3, "DIR"}, {4, "NDX"}, {5, "TMP"},
               {6, "TXT"}, {7, ""}, {0x82, "fd"}, {0x84, "ndx"}, {0x86, "txt"}, {0x81, ""}};
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(FileKindExt(c.kind)), c.ext) << c.kind;
  }
}

// Mode 1 fills an empty default slot with the folder of the quoted program path, and an empty help
// slot with default plus "\Help"; values already set are kept.
TEST_F(PathsTest, SetupFoldersAtStartUp) {
  SetSlot(kSlotCommandLine, "\"C:\\app\\v.exe\" /TRACE=0");
  ASSERT_EQ(SetupFolders(1), 0);
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotDefaultFolder)), "C:\\app");
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotHelpFolder)), "C:\\app\\Help");
  // Values already there stay.
  SetSlot(kSlotDefaultFolder, "D:\\def");
  SetSlot(kSlotHelpFolder, "");
  ASSERT_EQ(SetupFolders(1), 0);
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotDefaultFolder)), "D:\\def");
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotHelpFolder)), "D:\\def\\Help");
  SetSlot(kSlotHelpFolder, "H:\\mine");
  ASSERT_EQ(SetupFolders(1), 0);
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotHelpFolder)), "H:\\mine");
}

// Mode 2 replaces the default folder even when set. A /DPATH option wins with its quotes removed,
// and the help folder follows it.
TEST_F(PathsTest, SetupFoldersChosenAgain) {
  SetSlot(kSlotCommandLine, "C:\\app\\v.exe /DPATH='E:\\apps' /TRACE=0");
  SetSlot(kSlotDefaultFolder, "C:\\app");
  SetSlot(kSlotHelpFolder, "C:\\app\\Help");
  ASSERT_EQ(SetupFolders(2), 0);
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotDefaultFolder)), "E:\\apps");
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotHelpFolder)), "E:\\apps\\Help");

  TempFolder dir;
  ASSERT_EQ(mkdir((dir.path() + "/run").c_str(), 0700), 0);
  ScopedCurrentFolder keep;
  ASSERT_EQ(chdir((dir.path() + "/run").c_str()), 0);
  SetSlot(kSlotCommandLine, "C:\\app\\v.exe");
  ASSERT_EQ(SetupFolders(2), 0);
  // Without /DPATH, the default folder becomes APPS beside the current folder, not inside it.
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotDefaultFolder)), InternalPath(dir.path()) + "\\APPS");
  // Mode 3 is refused with 163.
  EXPECT_EQ(SetupFolders(3), 163);
}

// Known root keys give the 0xFFFF not-found code, an unknown root or empty name gives 147, and an
// error argument returns its own code.
TEST_F(PathsTest, RegistryHasNoValues) {
  ScratchScope scope;
  EXPECT_EQ(StrErrorOf(RegistryValue(S("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\App Paths\\x.exe\\"))), 0xFFFF);
  EXPECT_EQ(StrErrorOf(RegistryValue(S("HKEY_CURRENT_USER\\Software\\v\\Name"))), 0xFFFF);
  EXPECT_EQ(StrErrorOf(RegistryValue(S("HKEY_NOWHERE\\x"))), 147);
  EXPECT_EQ(StrErrorOf(RegistryValue(S(""))), 147);
  EXPECT_EQ(StrErrorOf(RegistryValue(StrError(146))), 146);
}

}  // namespace
}  // namespace velora
