#include "lang/var_files.h"

#include <string>

#include "lang/expr.h"
#include "lang/functions.h"
#include "runtime/errors.h"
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
}

}  // namespace
}  // namespace velora
