/*
 * Tests the mapping between internal paths, written with drive letters, backslashes and cp1252
 * text, and native POSIX paths in UTF-8. A drive letter maps through a VELORA_DRIVE_ variable for
 * that letter, and an unmapped drive is dropped. NativePathExisting also matches each existing
 * component on disk without regard to case, preferring the exact name. Once a component is
 * missing, it keeps the rest as written.
 */
#include "runtime/native_path.h"

#include <sys/stat.h>

#include <string>

#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::ScopedEnv;
using testing::TempFolder;

using NativePathTest = RuntimeTest;

TEST_F(NativePathTest, InternalToNative) {
  // The trailing slash of the mapping does not double the separator; a mapping of "/" gives "/x",
  // not "//x".
  ScopedEnv d("VELORA_DRIVE_D", "/srv/d/");
  ScopedEnv e("VELORA_DRIVE_E", "/");
  // C is unset explicitly so the environment of the test run cannot map it.
  ScopedEnv c("VELORA_DRIVE_C", nullptr);
  struct Case {
    const char* internal;
    const char* native;
  } cases[] = {
      {"C:\\data\\x.dat", "/data/x.dat"},       // unmapped drive is dropped
      {"D:\\data\\x.dat", "/srv/d/data/x.dat"},  // mapped drive
      {"d:rel.txt", "/srv/d/rel.txt"},           // drive letters in either case
      {"E:\\x", "/x"},                           // a drive mapped to the root
      {"E:x", "/x"},
      {"C:x.txt", "x.txt"},                      // unmapped and drive-relative: the current folder
      {"rel\\x", "rel/x"},
      {"mixed/sep\\x", "mixed/sep/x"},
      {"\\\\server\\share", "//server/share"},
      {"a\xF1o.txt", "a\xC3\xB1o.txt"},         // cp1252 becomes UTF-8
      {"\x80.txt", "\xE2\x82\xAC.txt"},          // the euro sign
      {"", ""},
  };
  // The UNC prefix keeps both of its slashes.
  for (const Case& k : cases) EXPECT_EQ(NativePath(S(k.internal)), k.native) << k.internal;
  // The reverse direction turns slashes into backslashes and UTF-8 into cp1252, adding no drive
  // letter.
  EXPECT_EQ(InternalPath("/tmp/a\xC3\xB1o"), "\\tmp\\a\xF1o");
  EXPECT_EQ(InternalPath("rel/\xE2\x82\xAC"), "rel\\\x80");
}

TEST_F(NativePathTest, ExistingNamesFoundWithoutRegardToCase) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir.path() + "/Data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir.path() + "/Data/Sub") .c_str(), 0700), 0);
  dir.Write("Data/Sub/LastNums.DAT", "x");
  dir.Write("A\xC3\xB1o.txt", "x");  // "Año.txt" in UTF-8
  const std::string base = InternalPath(dir.path());
  const struct {
    const char* name;
    const char* asked;
    std::string found;
  } cases[] = {
      {"exact", "\\Data\\Sub\\LastNums.DAT", "/Data/Sub/LastNums.DAT"},
      {"last name", "\\Data\\Sub\\LASTNUMS.dat", "/Data/Sub/LastNums.DAT"},
      {"every folder", "\\DATA\\sub\\lastnums.dat", "/Data/Sub/LastNums.DAT"},
      {"folder only", "\\data\\SUB", "/Data/Sub"},
      {"accented letters", "\\A\xD1O.TXT", "/A\xC3\xB1o.txt"},
      {"missing name kept as written", "\\DATA\\sub\\New.dat", "/Data/Sub/New.dat"},
      {"missing folder ends the lookup", "\\DATA\\Nope\\x.dat", "/Data/Nope/x.dat"},
      {"dot items pass", "\\DATA\\.\\sub\\..\\SUB", "/Data/./Sub/../Sub"},
  };
  for (const auto& c : cases) {
    const std::string internal = base + c.asked;
    // Results are native paths below the real folder, spelled as they are on disk.
    EXPECT_EQ(NativePathExisting(S(internal)), dir.path() + c.found) << c.name;
  }
}

TEST_F(NativePathTest, CaseInsensitiveLookupPrefersTheExactName) {
  TempFolder dir;
  dir.Write("report.txt", "lower");
  dir.Write("REPORT.TXT", "upper");
  const std::string base = InternalPath(dir.path());
  EXPECT_EQ(NativePathExisting(S(base + "\\REPORT.TXT")), dir.path() + "/REPORT.TXT");
  EXPECT_EQ(NativePathExisting(S(base + "\\report.txt")), dir.path() + "/report.txt");
  // Neither spelling exists: the lowest in byte order of the two, every time.
  EXPECT_EQ(NativePathExisting(S(base + "\\Report.Txt")), dir.path() + "/REPORT.TXT");
}

TEST_F(NativePathTest, MappedDriveWithLookup) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir.path() + "/Apps").c_str(), 0700), 0);
  dir.Write("Apps/KZ.FD", "x");
  ScopedEnv q("VELORA_DRIVE_Q", dir.path().c_str());
  // A mapped drive given in lower case or drive-relative form gets the same case-insensitive
  // lookup below its folder.
  EXPECT_EQ(NativePathExisting(S("q:\\APPS\\kz.fd")), dir.path() + "/Apps/KZ.FD");
  EXPECT_EQ(NativePathExisting(S("Q:apps\\kz.fd")), dir.path() + "/Apps/KZ.FD");
}

}  // namespace
}  // namespace velora
