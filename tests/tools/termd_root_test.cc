#include "tools/termd/termd_root.h"

#include <filesystem>
#include <string>

#include "tests/support/runtime_fixture.h"

namespace velora::termd {
namespace {

using testing::TempFolder;

class TermdRootTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    std::filesystem::create_directory(folder_.path() + "/TERM");
    folder_.Write("TERM/Data.Txt", "x");
    ASSERT_EQ(TermdRootOpen(folder_.path(), &root_), 0);
  }

  TempFolder folder_;
  TempFolder outside_;
  TermdRoot root_;
};

TEST_F(TermdRootTest, ClientPathsAreTakenInsideTheRoot) {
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
  };
  for (const Row& row : rows) {
    const TermdPath p = TermdResolve(root_, row.path);
    if (row.relative == "!") {
      EXPECT_EQ(p.error, kErrRefused) << row.name;
      continue;
    }
    EXPECT_EQ(p.error, 0) << row.name;
    EXPECT_EQ(p.relative, row.relative) << row.name;
    const std::string native = row.relative.empty() ? root_.native : root_.native + "/" + row.relative;
    std::string expected = native;
    for (char& c : expected) c = c == '\\' ? '/' : c;
    EXPECT_EQ(p.native, expected) << row.name;
  }
}

TEST_F(TermdRootTest, ExistingNamesMatchWithoutRegardToCase) {
  const TermdPath p = TermdResolve(root_, "term\\DATA.TXT");
  EXPECT_EQ(p.error, 0);
  EXPECT_EQ(p.native, root_.native + "/TERM/Data.Txt");
}

TEST_F(TermdRootTest, SymbolicLinksMayNotLeadOut) {
  outside_.Write("secret.txt", "s");
  std::filesystem::create_directory_symlink(outside_.path(), folder_.path() + "/out");
  std::filesystem::create_symlink(folder_.path() + "/TERM", folder_.path() + "/in");
  std::filesystem::create_symlink(folder_.path() + "/nowhere", folder_.path() + "/dangling");
  struct Row {
    const char* path;
    bool refused;
  } rows[] = {
      {"out\\secret.txt", true}, {"out\\new.txt", true}, {"out", true},
      {"in\\Data.Txt", false},   {"in\\new.txt", false}, {"dangling", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TermdResolve(root_, row.path).error, row.refused ? kErrRefused : 0) << row.path;
  }
}

TEST_F(TermdRootTest, TheRootMustBeAFolder) {
  TermdRoot root;
  EXPECT_EQ(TermdRootOpen(folder_.path() + "/none", &root), 164);
  EXPECT_EQ(TermdRootOpen(folder_.path() + "/TERM/Data.Txt", &root), 164);
}

}  // namespace
}  // namespace velora::termd
