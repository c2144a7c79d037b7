/*
 * Checks control built-ins through the fixture's Eval: the accumulator array _#( with its name
 * list _ACUMX$, the round cap of FN#ACUM, and FN$FLDS. FN$FLDS reads an unknown name through the
 * system-variable hook and a field reference through the field hook. Each hook is a free function
 * that records what it was asked in globals, and the tests then check those globals.
 */
#include <string>

#include "runtime/fixed_number.h"
#include "runtime/hooks.h"
#include "runtime/var_arrays.h"
#include "runtime/variables.h"
#include "tests/lang/builtin_fixture.h"

namespace velora {
namespace {

using testing::BuiltinTest;

class BuiltinControlTest : public BuiltinTest {
 protected:
  // Element i of the accumulator array «_#(» set to `value` (a whole number).
  static void SetAccum(int32_t i, int64_t value) {
    // FixedStore writes the number as kFixedLen raw bytes, and that byte string becomes the
    // element's value.
    char bytes[kFixedLen];
    FixedStore(FixedFromInt(value), bytes);
    ScratchScope scope;
    ASSERT_EQ(VarArrayAssign(StrLit("_#("), &i, 1, StrMake(bytes, kFixedLen)), 0);
  }
};

TEST_F(BuiltinControlTest, AccumulatorArray) {
  EXPECT_EQ(Eval("_#('CLS')"), "0");
  EXPECT_EQ(VarArrayFind(StrLit("_#(")), nullptr) << "clearing creates nothing";
  // Elements 0 to 4 end up holding 10, 20, 30, 40 and 50. With _ACUMX$ set to A,B,C, the name B
  // stands for position 2, so _#(2) and _#('B') both give 30.
  for (int32_t i = 4; i >= 0; --i) SetAccum(i, 10 * (i + 1));
  ASSERT_EQ(VarAssign(StrLit("_ACUMX$"), StrLit("A,B,C")), 0);
  struct Case {
    const char* name;
    const char* expr;
    const char* expected;
  } cases[] = {
      {"by number", "_#(2)", "30"},
      {"by name: its position in _ACUMX$", "_#('B')", "30"},
      {"a name not listed reads element 0", "_#('Z')", "10"},
      {"past the end", "_#(5)", "error 168: _#(5)"},
      {"clear a range", "_#('CLS';1;2)", "0"},
      {"cleared", "_#(0)+_#(1)+_#(2)+_#(3)", "50"},
      {"clear from an element to the end", "_#('cls';3)", "0"},
      {"cleared from 3 to the end", "_#(0)+_#(3)+_#(4)", "10"},
      {"clear all", "_#('CLS')", "0"},
      {"nothing left", "_#(0)", "0"},
      {"no argument", "_#()", "error 147: _#()"},
  };
  // The rows share the array and run in order. Clearing 1 and 2 leaves 10+0+0+40 = 50, and
  // clearing from 3 leaves 10+0+0 = 10. The word CLS is matched in either case.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.name;
}

TEST_F(BuiltinControlTest, AcumStopsALoopThatNeverEnds) {
  // Under a cap of 50 rounds, FN#ACUM(1;1) and a counter reset by I=1 never finish and hit the
  // cap, giving error 129. Counting 1 to 49 stays within it.
  builtin_internal::SetAcumMaxRounds(50);
  EXPECT_EQ(Eval("FN#ACUM(1;1)"), "error 129: FN#ACUM(1;1)");
  // The expression keeps putting the counter back.
  EXPECT_EQ(Eval("FN#ACUM(I;I=1;1;5)"), "error 129: FN#ACUM(I;I=1;1;5)");
  EXPECT_EQ(Eval("FN#ACUM(I;1;1;49)"), "49");
  // 0 is also the value the fixture's TearDown restores.
  builtin_internal::SetAcumMaxRounds(0);
  // A counter at the highest integer ends the loop instead of wrapping round.
  EXPECT_EQ(Eval("FN#ACUM(I;1;32760;32767)"), "8");
  // Counting 32760 to 32767 takes eight rounds, which is the result 8.
  EXPECT_EQ(Eval("I"), "32767");
}

// The application's system variables: what the hook was asked.
std::string g_asked;
uint16_t g_mode = 0;

// Known names get text, BROKEN gets an error, and every other name gets kVarHookDeclined, which
// FN$FLDS reports as error 147.
StrDesc ServeVariables(StrDesc name, uint16_t mode) {
  g_asked = std::string(name.view());
  g_mode = mode;
  if (g_asked == "_MINE") return StrLit("7");
  if (g_asked == "PRICE#") return StrLit("2.555");
  if (g_asked == "LABEL$") return StrLit("text");
  if (g_asked == "BROKEN") return StrError(181);
  return StrError(kVarHookDeclined);
}

TEST_F(BuiltinControlTest, FieldsOfUnknownNamesGoToTheSystemVariableHook) {
  EXPECT_EQ(Eval("FN$FLDS(PRICE#)"), "error 147: FN$FLDS(PRICE#)");
  HookInstall(kHookSystemVariable, ServeVariables);
  struct Case {
    const char* name;
    const char* expr;
    const char* expected;
    uint16_t mode;
  } cases[] = {
      {"an integer", "FN$FLDS(_MINE)", "7", 1},
      {"the occurrence is the mode", "FN$FLDS(_MINE;3)", "7", 3},
      {"a number at the precision", "FN$FLDS(PRICE#)", "2.56", 1},
      {"a string", "FN$FLDS(LABEL$)", "\"text\"", 1},
      {"declined", "FN$FLDS(NOBODY)", "error 147: FN$FLDS(NOBODY)", 1},
      {"the hook's error", "FN$FLDS(BROKEN)", "error 181: FN$FLDS(BROKEN)", 1},
  };
  // The hook returns only text, yet the results come out as 7, 2.56 and a quoted string. g_mode
  // shows that the occurrence argument, or 1 when there is none, is passed as the mode.
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.expr), c.expected) << c.name;
    EXPECT_EQ(g_mode, c.mode) << c.name;
  }
  // A known variable is read as it is, whatever the hook would say.
  g_asked.clear();
  EXPECT_EQ(Eval("KNOWN=3;FN$FLDS(KNOWN)"), "3");
  // An empty g_asked shows that the hook was never asked about KNOWN.
  EXPECT_EQ(g_asked, "");
}

// The data layer's field hook: the reference and occurrence it was given.
std::string g_field;
uint16_t g_occurrence = 0;

RuntimeError ReadField(StrDesc reference, uint16_t occurrence) {
  g_field = std::string(reference.view());
  g_occurrence = occurrence;
  // The value is left on the scratch stack; the return is 1, or 145 if that push fails.
  return ScratchPush(StrLit("field value")) == 0 ? 1 : 145;
}

TEST_F(BuiltinControlTest, FieldsReadThroughTheFieldHook) {
  ExprSetFieldHooks(ReadField, nullptr, nullptr);
  // The occurrence argument is evaluated, so 1+1 reaches the hook as 2, while the reference is
  // passed as its text.
  EXPECT_EQ(Eval("FN$FLDS(QTY{2};1+1)"), "\"field value\"");
  EXPECT_EQ(g_field, "QTY{2}");
  EXPECT_EQ(g_occurrence, 2);
  EXPECT_EQ(Eval("FN$FLDS(QTY{})"), "\"field value\"");
  // With no occurrence argument, the hook gets 1.
  EXPECT_EQ(g_occurrence, 1);
}

}  // namespace
}  // namespace velora
