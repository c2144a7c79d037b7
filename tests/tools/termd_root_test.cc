/*
 * Checks how a client's path text, with drive letters and backslashes, is turned into a place
 * beneath the served root. TermdParse cleans the text into relative items against an open
 * TermdRoot, TermdLocate walks those items to an open folder and a final name, and TermdNewFolders
 * creates the folders a place lacks and can take them back. The fixture opens the root over a
 * temporary folder holding TERM/Data.Txt before each test and closes it after. TearDown also
 * switches off the name-by-name resolution that one test turns on, since that switch is set by a
 * free function and outlives the test. Which real folder a place holds is found by comparing
 * inodes.
 */
#include "tools/termd/termd_root.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/runtime_fixture.h"

namespace velora::termd {
namespace {

using testing::TempFolder;

class TermdRootTest : public testing::RuntimeTest {
 protected:
  // TERM/Data.Txt exists before the root is opened; if opening fails, the test stops here.
  void SetUp() override {
    RuntimeTest::SetUp();
    std::filesystem::create_directory(folder_.path() + "/TERM");
    folder_.Write("TERM/Data.Txt", "x");
    ASSERT_EQ(TermdRootOpen(folder_.path(), &root_), kOk);
  }
  void TearDown() override {
    // Reset before closing so the next test starts with resolution in one call.
    TermdResolveByNamesOnly(false);
    TermdRootClose(&root_);
    RuntimeTest::TearDown();
  }

  // The native path below the root of the folder a place holds, found by its inode.
  std::string FolderOf(const TermdPlace& place) const {
    struct stat held {};
    // A place whose folder descriptor cannot be read holds no folder.
    if (::fstat(place.folder.get(), &held) != 0) return "<closed>";
    // Only three real folders are tried: the root itself, TERM and TERM/SUB. stat follows links,
    // but every candidate is a real folder, so an inode match says exactly which one the place
    // holds.
    for (const std::string& candidate : {std::string(), std::string("TERM"), std::string("TERM/SUB")}) {
      struct stat st {};
      if (::stat((folder_.path() + "/" + candidate).c_str(), &st) == 0 && st.st_ino == held.st_ino) {
        return candidate;
      }
    }
    return "<elsewhere>";
  }

  TempFolder folder_;
  TempFolder outside_;
  TermdRoot root_;
};

// The drive and a leading separator are dropped, forward slashes become backslashes, dot and empty
// items vanish, and .. takes back the item before it but may not climb above the root. A control
// byte such as CR and DEL are refused while ~ and bytes above DEL pass, and a text of 70000 bytes
// is refused.
TEST_F(TermdRootTest, ClientPathsAreTakenApartInsideTheRoot) {
  struct Row {
    const char* name;
    std::string path;
    std::string relative;  // "!" when refused
  } rows[] = {
      {"a plain name", "a.txt", "a.txt"},
      {"a drive", "C:\\TERM\\a.txt", "TERM\\a.txt"},
      {"a drive without a separator", "c:a.txt", "a.txt"},
      {"a leading separator", "\\TERM\\a.txt", "TERM\\a.txt"},
      {"forward slashes", "TERM/sub/a.txt", "TERM\\sub\\a.txt"},
      {"dot items and doubled separators", ".\\TERM\\\\.\\a.txt", "TERM\\a.txt"},
      {"a climb that stays inside", "TERM\\sub\\..\\a.txt", "TERM\\a.txt"},
      {"the root itself", "", ""},
      {"a climb out of the root", "..\\a.txt", "!"},
      {"a climb out from below", "TERM\\..\\..\\a.txt", "!"},
      {"a climb out after a drive", "C:\\..\\a.txt", "!"},
      {"a control character", "TERM\\a\rb.txt", "!"},
      {"DEL", "TERM\\a\x7F" "b.txt", "!"},
      {"the last byte below DEL", "TERM\\a~b.txt", "TERM\\a~b.txt"},
      {"a byte above DEL", "TERM\\a\x80" "b.txt", "TERM\\a\x80" "b.txt"},
      {"a path too long to name", std::string(70000, 'a'), "!"},
  };
  for (const Row& row : rows) {
    const TermdPath p = TermdParse(root_, row.path);
    if (row.relative == "!") {
      EXPECT_EQ(p.error, kErrDenied) << row.name;
      // A refused path carries no items, so nothing can be located from it.
      EXPECT_TRUE(p.items.empty()) << row.name;
      continue;
    }
    EXPECT_EQ(p.error, kOk) << row.name;
    EXPECT_EQ(p.relative, row.relative) << row.name;
  }
}

// Every row is found both in one call beneath the root and name by name, the way
// taken where the kernel lacks the call (and, here, whenever a name's case differs).
TEST_F(TermdRootTest, PathsAreFoundBeneathTheRootWithoutFollowingLinks) {
  std::filesystem::create_directory(folder_.path() + "/TERM/SUB");
  outside_.Write("secret.txt", "s");
  // out and TERM/SUB/LINK lead outside the root; in leads back into it.
  std::filesystem::create_directory_symlink(outside_.path(), folder_.path() + "/out");
  std::filesystem::create_directory_symlink(folder_.path() + "/TERM", folder_.path() + "/in");
  std::filesystem::create_directory_symlink(outside_.path(), folder_.path() + "/TERM/SUB/LINK");
  // Names match regardless of case and come back as spelled on disk, or as given when absent. A
  // link before the last item is refused, even in, which stays inside. A missing folder is not
  // found unless allow_missing; then missing lists the absent names in order and the place is the
  // deepest folder that exists, as TERM\NEW\DEEPER\a.txt is held at TERM. A file in a folder's
  // position is not found even then.
  struct Row {
    const char* path;
    bool allow_missing;
    RuntimeError error;
    std::string folder;  // below the root, when found
    std::string name;
    std::vector<std::string> missing;
  } rows[] = {
      {"TERM\\Data.Txt", false, kOk, "TERM", "Data.Txt", {}},
      {"term\\DATA.TXT", false, kOk, "TERM", "Data.Txt", {}},
      {"TERM\\new.txt", false, kOk, "TERM", "new.txt", {}},
      {"term\\sub\\x", false, kOk, "TERM/SUB", "x", {}},
      {"", false, kOk, "", "", {}},
      {"out", false, kOk, "", "out", {}},  // the last item is judged by the command
      {"out\\secret.txt", false, kErrDenied, "", "", {}},
      {"out\\new\\a.txt", true, kErrDenied, "", "", {}},
      {"in\\Data.Txt", false, kErrDenied, "", "", {}},
      {"term\\sub\\link\\secret.txt", false, kErrDenied, "", "", {}},
      {"TERM\\SUB\\LINK\\secret.txt", false, kErrDenied, "", "", {}},
      {"TERM\\NONE\\a.txt", false, kErrFileNotFound, "", "", {}},
      {"TERM\\Data.Txt\\a.txt", true, kErrFileNotFound, "", "", {}},
      {"TERM\\NEW\\DEEPER\\a.txt", true, kOk, "TERM", "a.txt", {"NEW", "DEEPER"}},
      {"term\\sub\\NEW\\a.txt", true, kOk, "TERM/SUB", "a.txt", {"NEW"}},
  };
  // The second pass turns the name-by-name switch on; TearDown turns it off again.
  for (const bool names_only : {false, true}) {
    TermdResolveByNamesOnly(names_only);
    for (const Row& row : rows) {
      const std::string label = std::string(row.path) + (names_only ? " (name by name)" : "");
      const TermdPath p = TermdParse(root_, row.path);
      // Every row parses; the errors under test come from TermdLocate.
      ASSERT_EQ(p.error, kOk) << label;
      const TermdPlace place = TermdLocate(root_, p, row.allow_missing);
      EXPECT_EQ(place.error, row.error) << label;
      // A place with an error is not looked at further.
      if (row.error != kOk) continue;
      EXPECT_EQ(FolderOf(place), row.folder) << label;
      EXPECT_EQ(place.name, row.name) << label;
      EXPECT_EQ(place.missing, row.missing) << label;
    }
  }
}

TEST_F(TermdRootTest, NewFoldersAreMadeAndTakenBackWhileEmpty) {
  for (const bool keep_something : {false, true}) {
    // TERM exists, so A, B and C are the three missing folders.
    TermdPlace place = TermdLocate(root_, TermdParse(root_, "TERM\\A\\B\\C\\f.txt"), true);
    ASSERT_EQ(place.error, kOk);
    ASSERT_EQ(place.missing.size(), 3u);
    TermdNewFolders made;
    ASSERT_EQ(made.Make(&place), kOk);
    EXPECT_TRUE(place.missing.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder_.path() + "/TERM/A/B/C"));
    if (keep_something) folder_.Write("TERM/A/B/other.txt", "another client's");
    // Undo removes only folders it made that are still empty: with other.txt in B, C goes while B
    // and A stay.
    made.Undo();
    EXPECT_EQ(std::filesystem::exists(folder_.path() + "/TERM/A/B/C"), false) << keep_something;
    EXPECT_EQ(std::filesystem::exists(folder_.path() + "/TERM/A/B"), keep_something);
    // Cleared so the next round again finds three folders missing.
    std::filesystem::remove_all(folder_.path() + "/TERM/A");
  }
  // A file that takes a folder's name first stops the making; nothing made stays.
  TermdPlace place = TermdLocate(root_, TermdParse(root_, "TERM\\A\\B\\f.txt"), true);
  ASSERT_EQ(place.missing.size(), 2u);
  // The place was located before these were made, so it still lists A and B as missing; A now
  // exists as a folder and B as a file.
  std::filesystem::create_directory(folder_.path() + "/TERM/A");
  folder_.Write("TERM/A/B", "a file");
  TermdNewFolders made;
  EXPECT_NE(made.Make(&place), kOk);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.path() + "/TERM/A/B"));
}

TEST_F(TermdRootTest, TheRootMustBeAFolder) {
  TermdRoot root;
  EXPECT_EQ(TermdRootOpen(folder_.path() + "/none", &root), kErrFileNotFound);
  EXPECT_EQ(TermdRootOpen(folder_.path() + "/TERM/Data.Txt", &root), kErrFileNotFound);
  // After both refusals the root's descriptor is -1.
  EXPECT_EQ(root.fd, -1);
}

}  // namespace
}  // namespace velora::termd
