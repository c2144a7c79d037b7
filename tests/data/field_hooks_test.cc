/*
 * Exercises the hooks that let evaluated expressions read and assign fields through the forms
 * CODE{}, NAME{CLIENTES}, TOTAL.2, NUMBER{2} and bare names of the current file. SetUp loads
 * structure "AB", creates record areas for both files, makes file 1 current and only then installs
 * the hooks.
 */
#include "data/field_hooks.h"

#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;

class FieldHooksTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(Load("AB"), 0);  // CLIENTES: CODE A6 NAME A30 N_LINE N4; FACTURAS: NUMBER N8 FECHA D8 TOTAL 2/10
    ASSERT_EQ(RecordAreaCreate(1), 0);
    ASSERT_EQ(RecordAreaCreate(2), 0);
    ASSERT_EQ(VarIntWrite(kSysCurFil, 1), 0);
    FieldHooksInstall();
  }
  // ExprRun returns 0 on success; the expression text goes into the failure message so a failing
  // step names itself.
  void Run(const char* expr) { ASSERT_EQ(ExprRun(S(expr)), 0) << expr; }
  std::string Value(const char* expr) {
    ScratchScope scope;
    return Str(ExprString(S(expr)));
  }
};

TEST_F(FieldHooksTest, AssignAndReadThroughEveryReferenceForm) {
  Run("CODE{}='AB'");
  Run("NAME{CLIENTES}='Ana'");
  Run("TOTAL.2=3.5");
  Run("NUMBER{2}=41");
  // Alphanumeric fields read back left-aligned and blank-padded, so "AB" in the six-byte CODE
  // becomes "AB    ".
  EXPECT_EQ(Str(FieldGet(1, 1, 1)), "AB    ");
  // TOTAL is numeric, so 3.5 is right-aligned in its ten bytes.
  EXPECT_EQ(Str(FieldGet(2, 3, 1)), "       3.5");
  EXPECT_EQ(Value("CODE{1}"), "AB    ");
  // Numeric letters read as numbers.
  EXPECT_EQ(Value("NUMBER{2}+1"), "42");
  // 3.5 × 2 = 7, shown without decimals.
  EXPECT_EQ(Value("TOTAL{FACTURAS}*2"), "7");
}

TEST_F(FieldHooksTest, BareNamesOfTheCurrentFile) {
  Run("CODE='XY'");
  EXPECT_EQ(Value("CODE"), "XY    ");
  // A variable of the same name wins over the field.
  Run("NUMBER{2}=5");
  ASSERT_EQ(VarIntWrite(kSysCurFil, 2), 0);
  EXPECT_EQ(Value("NUMBER"), "5");
  // NUMBERX names no field, so the assignment makes a variable of that name.
  Run("NUMBERX=3");
  EXPECT_EQ(Value("NUMBERX"), "3");
}

TEST_F(FieldHooksTest, BadReferencesEndTheEvaluation) {
  // A file number out of range gives 161, an unknown field 147, and a value too wide for N_LINE's
  // four digits 168.
  EXPECT_EQ(ExprRun(S("CODE{9}='x'")), 161);
  EXPECT_EQ(ExprRun(S("NOPE{1}")), 147);
  EXPECT_EQ(ExprRun(S("N_LINE{1}=123456")), 168);
}

TEST_F(FieldHooksTest, FileNumberVariables) {
  ASSERT_EQ(FileNumberVariables(), 0);
  EXPECT_EQ(Value("clientes"), "1");
  EXPECT_EQ(Value("facturas"), "2");
}

}  // namespace
}  // namespace velora
