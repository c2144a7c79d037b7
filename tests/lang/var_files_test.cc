#include "lang/var_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "lang/expr.h"
#include "lang/functions.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"

namespace velora {
namespace {

using testing::LangTest;
using testing::TempFolder;

class VarFilesTest : public LangTest {
 protected:
  void SetUp() override {
    LangTest::SetUp();
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(InternalPath(dir_.path()))), 0);
  }

  void Run(const char* expr) { ASSERT_EQ(ExprRun(S(expr)), 0) << expr; }
  std::string Value(const char* expr) {
    ScratchScope scope;
    return Str(ExprString(S(expr)));
  }

  static mode_t Mode(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.insert(e.path().filename());
    return names;
  }

  TempFolder dir_;
};

TEST_F(VarFilesTest, SavesListedVariablesAndLoadsThemBack) {
  Run("A=5;N#=2.5;S$=\"it's\";T$='plain'");
  EXPECT_EQ(VarFileSave(S("user.var"), S("A, N#,S$,T$,A,M#")), 0);
  // Listed order; a name listed twice is written once; a number never set is 0.
  EXPECT_EQ(dir_.Read("user.var"), "A=5;N#=2.5;S$=\"it's\";T$='plain';M#=0");
  Run("A=0;N#=0;S$='';T$=''");
  EXPECT_EQ(VarFileLoad(S("user.var"), true), 0);
  EXPECT_EQ(Value("A"), "5");
  EXPECT_EQ(Value("N#"), "2.5");
  EXPECT_EQ(Value("S$"), "it's");
}

TEST_F(VarFilesTest, KeepsTheOtherEntriesAndReloads) {
  dir_.Write("user.var", "X=1\r\nA=3\r\nW$='old;text'\r\nZ$='z'\r\n");
  Run("A=4;X=7");
  EXPECT_EQ(VarFileSave(S("user.var"), S("A")), 0);
  EXPECT_EQ(dir_.Read("user.var"), "A=4;X=1;W$='old;text';Z$='z'");
  // The file is loaded again: X is back to what the file says.
  EXPECT_EQ(Value("X"), "1");
  EXPECT_EQ(Value("Z$"), "z");
}

TEST_F(VarFilesTest, RegisterSlots) {
  dir_.Write("user.var", "_$(9;7;'old')\r\nB=2\r\n_$(9;8;'other')");
  ASSERT_EQ(RegWrite(9, 7, S("dialog text")), 0);
  const RuntimeError rc = VarFileSave(S("user.var"), S("_$(9;7)"));
  EXPECT_EQ(dir_.Read("user.var"), "_$(9;7;'dialog text');B=2;_$(9;8;'other')");
  // Loading the register entry back needs the register function.
  EXPECT_EQ(rc, kBuiltinImpls[kFnRegister] != nullptr ? 0 : 148);
}

TEST_F(VarFilesTest, Failures) {
  Run("B$='a'+.qtd$+.qts$");
  EXPECT_EQ(VarFileSave(S("user.var"), S("B$")), 163);
  Run("OK$='fine'");
  EXPECT_EQ(VarFileSave(S("user.var"), S("OK$,Q$*")), 147);
  EXPECT_EQ(VarFileSave(S("none.var"), S("")), 164);  // nothing to write, nothing to load
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/none.var"));
}

// A save that cannot finish leaves the old file as it was, mode and all; one that
// finishes keeps the mode. A file that is there but cannot be read is never taken for
// a missing one.
TEST_F(VarFilesTest, TheOldFileStaysOnEveryFailure) {
  const std::string kOld = "X=1;W$='old'";
  const std::string path = dir_.path() + "/user.var";
  Run("A=4;B$='a'+.qtd$+.qts$");
  struct Case {
    const char* row;
    const char* names;
    int64_t disk_room;  // -1: no limit
    RuntimeError error;
  } cases[] = {
      {"both quote kinds", "A,B$", -1, 163},
      {"disk full at once", "A", 0, 131},
      {"disk full midway", "A", 5, 131},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    dir_.Write("user.var", kOld);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    FileReplaceFaults faults;
    faults.fail_after = c.disk_room;
    FileReplaceSetFaults(&faults);
    EXPECT_EQ(VarFileSave(S("user.var"), S(c.names)), c.error);
    FileReplaceSetFaults(nullptr);
    ErrorDetailClear();
    EXPECT_EQ(dir_.Read("user.var"), kOld);
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(Names(), std::set<std::string>{"user.var"}) << "no temporary file stays";
  }
  EXPECT_EQ(VarFileSave(S("user.var"), S("A")), 0);
  EXPECT_EQ(dir_.Read("user.var"), "A=4;X=1;W$='old'");
  EXPECT_EQ(Mode(path), 0640u);

  // There but unreadable: a link to nowhere, a folder, and (not as root, who reads
  // anything) a write-only file.
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink("nowhere", path.c_str()), 0);
  EXPECT_EQ(VarFileSave(S("user.var"), S("A")), 131);
  ErrorDetailClear();
  EXPECT_EQ(Names(), std::set<std::string>{"user.var"});
  ::unlink(path.c_str());
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(VarFileSave(S("user.var"), S("A")), 131);
  ErrorDetailClear();
  ::rmdir(path.c_str());
  if (::geteuid() != 0) {
    dir_.Write("user.var", kOld);
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    EXPECT_EQ(VarFileSave(S("user.var"), S("A")), 131);
    ErrorDetailClear();
    EXPECT_EQ(Mode(path), 0200u);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(dir_.Read("user.var"), kOld);
  }
}

}  // namespace
}  // namespace velora
