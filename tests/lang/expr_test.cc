/*
 * Tests the expression language. Outcome evaluates a text and renders the result as a number at
 * the current precision, a quoted string, a status, or an error with its pending detail. The
 * fixture's Eval adds checks that scratch and argument registers end as they began. Most behaviour
 * comes from the fixture files, each run in a fresh session. The rest covers the four entry
 * points, the 128-bit rounding division, preparation and macros, depth and length limits, and the
 * hooks that hand fields and underscore calls to outside code.
 */
#include "lang/expr.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "lang/expr_internal.h"
#include "lang/functions.h"
#include "lang/numbers.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/variables.h"
#include "tests/lang/lang_fixture.h"

namespace velora {
namespace {

using testing::LangTest;

// What an evaluation gave, in the form the expression files write it: a number as
// NumberToText at _PRECIS, a string in double quotes, "error N: detail" or
// "status N".
std::string Outcome(StrDesc text) {
  ScratchScope scope;
  // ExprEval leaves a number or string on the scratch top, and the scope drops it once it has been
  // copied into the returned text. Codes below 128 are statuses and carry no detail.
  const RuntimeError kind = ExprEval(text);
  if (kind == kExprString) return "\"" + Cp1252ToUtf8(ScratchTop().view()) + "\"";
  if (kind == kExprNumber) {
    const StrDesc n = NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision()));
    return std::string(n.view());
  }
  if (kind < 128) return "status " + std::to_string(kind);
  std::string out = "error " + std::to_string(kind);
  const StrDesc detail = ErrorDetailText();
  if (detail.len > 0) out += ": " + Cp1252ToUtf8(detail.view());
  return out;
}

class ExprTest : public LangTest {
 protected:
  // Evaluates and checks that nothing is left behind but the value.
  std::string Eval(const std::string& utf8) {
    // Test texts are UTF-8, while the evaluator works on Windows-1252 bytes, so the text is
    // converted on the way in and out.
    const std::string bytes = Utf8ToCp1252(utf8);
    const ScratchMark mark = ScratchGetMark();
    ErrorDetailClear();
    std::string got = Outcome(StrLit(bytes));
    EXPECT_EQ(ScratchGetMark(), mark) << utf8;
    // Anything left on the scratch stack or in the argument register would leak into the next
    // evaluation.
    EXPECT_EQ(RegCount(kRegArgs), 0) << utf8;
    return got;
  }
};

// --- The language in itself: tests/fixtures/expr/*.txt ----------------------------
//
// Each line is "EXPRESSION => EXPECTED", evaluated in order in one session per file;
// "#" starts a comment line. EXPECTED is a number, a string in double quotes,
// "error N" (optionally ": DETAIL", the pending detail), or "status N". The lines
// "@precis N" and "@auxstat N" set _PRECIS and _AUXSTAT.
TEST_F(ExprTest, ExpressionFiles) {
  const std::filesystem::path folder = std::filesystem::path(VELORA_SOURCE_DIR) / "tests/fixtures/expr";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty());
  // Sorting gives a stable order, since the directory listing has none.
  std::sort(files.begin(), files.end());
  int rows = 0;
  for (const auto& file : files) {
    // A fresh session per file, closed with the leak check.
    WindowInstall(nullptr);
    ASSERT_EQ(RuntimeClose(), 0) << "memory blocks left live before " << file.filename();
    ASSERT_EQ(RuntimeOpen(), 0);
    WindowInstall(&window_);
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (line.empty() || line[0] == '#') continue;
      const std::string where = file.filename().string() + ":" + std::to_string(number);
      if (line[0] == '@') {
        const size_t blank = line.find(' ');
        const std::string word = line.substr(1, blank - 1);
        const int16_t value = static_cast<int16_t>(std::stoi(line.substr(blank + 1)));
        ASSERT_TRUE(word == "precis" || word == "auxstat") << where;
        ASSERT_EQ(VarIntWrite(word == "precis" ? kSysPrecis : kSysAuxStat, value), 0);
        continue;
      }
      // The last " => " divides the line, so an expression may contain that text but an expected
      // value may not.
      const size_t arrow = line.rfind(" => ");
      ASSERT_NE(arrow, std::string::npos) << where << ": no \" => \"";
      const std::string expr = line.substr(0, arrow);
      const std::string expected = line.substr(arrow + 4);
      EXPECT_EQ(Eval(expr), expected) << where << ": " << expr;
      ++rows;
    }
  }
  EXPECT_GT(rows, 100);
}

// --- Interfaces -----------------------------------------------------------------

TEST_F(ExprTest, ConditionIntStringRun) {
  struct Case {
    const char* name;
    const char* text;
    RuntimeError condition;
    int16_t integer;
    const char* string;  // null: the error descriptor
    RuntimeError run;
  } cases[] = {
      {"empty text", "", 1, 0, nullptr, 0},
      {"blanks only", "   ", 1, 0, nullptr, 0},
      {"true number", "2>1", 1, 1, "1", 0},
      {"false number", "2<1", 0, 0, "0", 0},
      {"fraction is true", "0.01", 1, 0, "0.01", 0},
      {"rounded half away", "2.5", 1, 3, "2.5", 0},
      {"negative rounded half away", "-2.5", 1, -3, "-2.5", 0},
      {"string is false", "'yes'", 0, 0, "yes", 0},
      {"low 16 bits kept", "65537", 1, 1, "65537", 0},
      {"syntax error", "'a'*2", 147, -32768, nullptr, 147},
      {"empty part is a status", "1;;2", 123, 0, nullptr, 0},
  };
  // ExprCondition gives 1 for empty text and any nonzero number, fractions included, and 0 for
  // strings. ExprInt rounds half away from zero and keeps the low 16 bits, so 65537 gives 1, and
  // it gives -32768 on error. An empty part is status 123 to the condition, yet ExprRun returns 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchMark mark = ScratchGetMark();
    EXPECT_EQ(ExprCondition(S(c.text)), c.condition);
    EXPECT_EQ(ExprInt(S(c.text)), c.integer);
    EXPECT_EQ(ExprRun(S(c.text)), c.run);
    EXPECT_EQ(ScratchGetMark(), mark);
    const StrDesc s = ExprString(S(c.text));
    if (c.string == nullptr) {
      EXPECT_FALSE(s.ok());
    } else {
      EXPECT_EQ(Str(s), c.string);
    }
    // ExprString leaves its result on the scratch stack, so the mark is restored before the next
    // case.
    ScratchRestore(mark);
  }
}

TEST_F(ExprTest, ExprStringUsesPrecision) {
  SetPrecision(4);
  EXPECT_EQ(Str(ExprString(S("1/3"))), "0.3333");
  SetPrecision(0);
  EXPECT_EQ(Str(ExprString(S("7/2"))), "4");
}

TEST_F(ExprTest, RoundDivProduct) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    int64_t a, b, d;
    RuntimeError rc;
    int64_t result;
  } cases[] = {
      {"small", 250, 250, 100, 0, 625},
      {"half away from zero", 5, 50, 100, 0, 3},
      {"negative half away", -5, 50, 100, 0, -3},
      {"below half", 1, 3, 10, 0, 0},
      {"divisor zero", 7, 7, 0, 0, 0},
      {"product past 64 bits", 4000000000000000000, 10, 100, 0, 400000000000000000},
      {"product past 64 bits negative", -4000000000000000000, 10, 100, 0, -400000000000000000},
      {"both factors large", 3037000500, 3037000500, 1000, 0, 9223372037000250},
      {"max times max back to max", kMax, kMax, kMax, 0, kMax},
      {"min times two halved", kMin, 2, 2, 0, kMin},
      {"rounding in 128 bits", kMax, 2, 4, 0, int64_t{1} << 62},
      {"quotient past 64 bits", kMax, 2, 1, kErrCalc, -1},
      {"min over minus one", kMin, 1, -1, kErrCalc, -1},
      {"min over minus one, product first", kMin / 2, 2, -1, kErrCalc, -1},
      {"just fits", kMax, 1, 1, 0, kMax},
  };
  // RoundDivProduct computes a * b / d in 128 bits and rounds half away from zero: kMax * 2 / 4 is
  // 2^62 - 0.5, which rounds to 2^62. A zero divisor gives 0. A quotient past int64 gives kErrCalc
  // and leaves the output as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t out = -1;
    EXPECT_EQ(RoundDivProduct(c.a, c.b, c.d, &out), c.rc);
    EXPECT_EQ(out, c.result) << "a refused result leaves the output as it was";
  }
}

TEST_F(ExprTest, LargeProductsStayRight) {
  // 40,000,000,000,000,000 * 100 overflows 64 bits before the division by 10^p.
  EXPECT_EQ(Eval("40000000000000*1000"), "40000000000000000");
  EXPECT_EQ(Eval("-40000000000000*1000"), "-40000000000000000");
  EXPECT_EQ(Eval("92233720368547758/10"), "9223372036854775.8");
  // Here % takes a per cent: 5000000000000000 times 1000 over 100.
  EXPECT_EQ(Eval("5000000000000000%1000"), "50000000000000000");
}

// --- Preparation ------------------------------------------------------------------

TEST_F(ExprTest, PreparationRemovesBlanksAndExpandsMacros) {
  struct Case {
    const char* name;
    const char* text;
    const char* prepared;
  } cases[] = {
      {"blanks outside quotes", " A = 'x y' + \"a b\" ", "A='x y'+\"a b\""},
      {"unclosed quote keeps the rest", "1 + 'a b", "1+'a b"},
      {"string macro", "_ACCEPT$(NAME)", "FN$TRIM(FN$PARM(_$(.envvar;.dialog);NAME);'FIT')"},
      {"number macro", "_ACCEPT#(QTY)+1",
       "FN#VALN(FN$TRIM(FN$PARM(_$(.envvar;.dialog);QTY);'FIT'))+1"},
      {"both, nested argument", "_ACCEPT$(A(1))+_ACCEPT#(B)",
       "FN$TRIM(FN$PARM(_$(.envvar;.dialog);A(1));'FIT')+"
       "FN#VALN(FN$TRIM(FN$PARM(_$(.envvar;.dialog);B);'FIT'))"},
      {"twice", "_ACCEPT$(A)+_ACCEPT$(B)",
       "FN$TRIM(FN$PARM(_$(.envvar;.dialog);A);'FIT')+FN$TRIM(FN$PARM(_$(.envvar;.dialog);B);'FIT')"},
      {"inside quotes untouched", "'_ACCEPT$(A)'", "'_ACCEPT$(A)'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchScope scope;
    // Preparation drops blanks outside quotes and copies the rest of an unclosed quote as it
    // stands. Each _ACCEPT$ or _ACCEPT# macro is expanded in place with its whole argument, nested
    // parentheses included.
    EXPECT_EQ(Str(expr_internal::Prepare(S(c.text))), c.prepared);
  }
}

TEST_F(ExprTest, UnbalancedParenthesesFailBeforeAnythingRuns) {
  EXPECT_EQ(Eval("A=1;B=(2"), "error 129: A=1;B=(2");
  EXPECT_EQ(ErrorPending().code, 129);
  EXPECT_EQ(ErrorPending().subsystem, kSubExpExec);
  // A still reads 0, so the first part never ran.
  EXPECT_EQ(Eval("A"), "0");
}

// --- Limits --------------------------------------------------------------------------

TEST_F(ExprTest, DeepNestingIsAnErrorNotACrash) {
  // kExprMaxDepth - 1 levels still evaluate, and deeper nesting of parentheses or calls fails with
  // 145.
  const std::string ok = std::string(kExprMaxDepth - 1, '(') + "1" + std::string(kExprMaxDepth - 1, ')');
  EXPECT_EQ(Eval(ok), "1");
  const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_EQ(Eval(deep).substr(0, 9), "error 145");
  // Nested calls count as well.
  std::string calls;
  for (int i = 0; i < 150; ++i) calls += "T(";
  calls += "1" + std::string(150, ')');
  EXPECT_EQ(Eval(calls).substr(0, 9), "error 145");
}

TEST_F(ExprTest, StringsLongerThanTheLimitAre146) {
  EXPECT_EQ(Eval("A$='0123456789abcdef'"), "\"0123456789abcdef\"");
  // Sixteen bytes doubled eleven times reach 16 * 2^11, and one more doubling goes past the limit,
  // whether it is assigned or only evaluated.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(ExprRun(S("A$=A$+A$")), 0);  // 32,768 bytes
  EXPECT_EQ(Eval("FN$X=A$+A$").substr(0, 9), "error 146");
  EXPECT_EQ(Eval("A$+A$").substr(0, 9), "error 146");
}

// --- Hooks of the layers above ------------------------------------------------------

// A data layer of one numeric field "QTY{}" and one text field "NAME{1}".
FixedNumber g_qty = 0;
std::string g_name;

// QTY gives its value times the occurrence, NAME{1} its text, MISS{} a status below 128 and any
// other reference 164, while a failed push gives 145.
RuntimeError ReadField(StrDesc ref, uint16_t occurrence) {
  if (ref.view() == "QTY{}" || ref.view() == "QTY") {
    return FixedPush(g_qty * occurrence) == 0 ? kExprNumber : 145;
  }
  if (ref.view() == "NAME{1}") return ScratchPush(StrLit(g_name)) == 0 ? kExprString : 145;
  if (ref.view() == "MISS{}") return 2;  // a notice of the data layer
  return 164;
}

// Takes a value only when the field and the kind agree, and refuses anything else with 128.
RuntimeError AssignField(StrDesc ref, StrDesc value, uint8_t kind) {
  if ((ref.view() == "QTY{}" || ref.view() == "QTY") && kind == kKindNumber) {
    g_qty = FixedRead(value);
    return 0;
  }
  if (ref.view() == "NAME{1}" && kind == kKindString) {
    g_name = std::string(value.view());
    return 0;
  }
  return 128;
}

// Turns the bare name QTY into a field operand; every other name keeps the kind it came with.
uint16_t Classify(StrDesc name, uint16_t kind) { return name.view() == "QTY" ? kOperandField : kind; }

TEST_F(ExprTest, FieldsWithoutTheDataLayerAre148) {
  EXPECT_EQ(Eval("QTY{}"), "error 148: QTY{}");
  EXPECT_EQ(Eval("QTY{}=1"), "error 148: 1");
  // The detail is the text from the failing operand to the end.
  EXPECT_EQ(Eval("1+X{2}*2"), "error 148: X{2}*2");
  EXPECT_EQ(Str(ExprString(S("QTY{}"))), "<error 148>");
}

TEST_F(ExprTest, FieldHooksReadAssignAndClassify) {
  ExprSetFieldHooks(ReadField, AssignField, Classify);
  g_qty = 1500;
  g_name = "Ana";
  // At this precision a FixedNumber of 1500 reads as 15, so QTY{}*2 gives 30, and assigning 4.5
  // stores 450.
  EXPECT_EQ(Eval("QTY{}*2"), "30");
  EXPECT_EQ(Eval("NAME{1}+'!'"), "\"Ana!\"");
  EXPECT_EQ(Eval("QTY{}=4.5"), "4.5");
  EXPECT_EQ(g_qty, 450);
  EXPECT_EQ(Eval("NAME{1}='Eva'"), "\"Eva\"");
  EXPECT_EQ(g_name, "Eva");
  // A numeric field on the left takes a text on the right as a number.
  EXPECT_EQ(Eval("QTY{}+'1.5'"), "6");
  EXPECT_EQ(Eval("QTY{}*'2'"), "9");
  EXPECT_EQ(Eval("'1.5'+QTY{}"), "error 128: QTY{}");
  // The classification hook turns a bare name into a field.
  EXPECT_EQ(Eval("QTY+1"), "5.5");
  EXPECT_EQ(Eval("QTY=2;QTY"), "2");
  EXPECT_EQ(g_qty, 200);
  EXPECT_EQ(Eval("OTHER+1"), "1");  // still an integer variable
  EXPECT_EQ(Eval("NOPE{}"), "error 164: NOPE{}");
  // A status below 128 from the read hook surfaces as error 163.
  EXPECT_EQ(Eval("MISS{}+1"), "error 163: MISS{}+1");
  EXPECT_EQ(Str(ExprString(S("QTY{}"))), "2");
  // Session close empties the hook table.
  WindowInstall(nullptr);
  ASSERT_EQ(RuntimeClose(), 0);
  ASSERT_EQ(RuntimeOpen(), 0);
  WindowInstall(&window_);
  EXPECT_EQ(Eval("QTY{}"), "error 148: QTY{}");
}

RuntimeError UnderscoreSum(FnCall& call) {
  FixedNumber sum = 0;
  // The first argument that fails ends the call: 1 + 2 + 3.5 is 6.5, doubled to 13.
  for (uint16_t n = 1; n <= call.count; ++n) {
    FixedNumber v = 0;
    if (RuntimeError e = ArgNumber(call, n, 0, &v)) return e;
    sum += v;
  }
  return FnReturnNumber(call, sum);
}

TEST_F(ExprTest, UnderscoreCallsGoToTheApplicationHook) {
  EXPECT_EQ(Eval("_SUM(1;2)"), "error 148: _SUM(1;2)");
  ExprSetUnderscoreHook(UnderscoreSum);
  EXPECT_EQ(Eval("_SUM(1;2;3.5)*2"), "13");
  EXPECT_EQ(Eval("_SUM(1;'x')"), "error 128: _SUM(1;'x')");
  EXPECT_EQ(Eval("_SUM(1)=2"), "error 147: 2");
}

TEST_F(ExprTest, ReadElementAndOperandKind) {
  ASSERT_EQ(ExprRun(S("T(2)=7")), 0);
  {
    ScratchScope scope;
    EXPECT_EQ(ExprReadElement(S("T(1+1)")), kExprNumber);
    // T(2)=7 stored 700, the fixed form at this precision.
    EXPECT_EQ(FixedRead(ScratchTop()), 700);
  }
  {
    ScratchScope scope;
    EXPECT_EQ(ExprReadElement(S("T(9)")), 168);
    EXPECT_EQ(ExprReadElement(S("T")), 147);
    // Element 9 gives 168, a bare name is no element (147), and an underscore name or a field
    // without hooks gives 148.
    EXPECT_EQ(ExprReadElement(S("_X(1)")), 148);
    EXPECT_EQ(ExprReadField(S("Q{}"), 2), 148);
  }
  struct Case {
    const char* text;
    uint16_t kind;
  } cases[] = {
      {"'a$'", kOperandLiteral}, {"\"x\"", kOperandLiteral}, {"A$", kOperandString},
      {"A#", kOperandNumberVar}, {"A#$", kOperandString},   {"F{}", kOperandField},
      {"ABC", kOperandInteger},   {"_DEVHIG", kOperandInteger}, {"12", kOperandNumber},
      {".envvar", kOperandNumber}, {"", kOperandNumber},
  };
  // A leading quote of either kind marks a literal, a trailing $ a string, a trailing # a numeric
  // variable and {} a field. Other bare names are integers, while digits, dot names and empty text
  // count as numbers.
  for (const Case& c : cases) EXPECT_EQ(ExprOperandKind(S(c.text)), c.kind) << c.text;
}

TEST_F(ExprTest, ErrorDetailIsAddedOnce) {
  // The failure inside the group names its own operand; the enclosing expression
  // adds nothing more.
  EXPECT_EQ(Eval("1+(2+'a')*3"), "error 128: 'a'");
  EXPECT_EQ(Eval("A$='x';A$*2"), "error 147: 2");
}

}  // namespace
}  // namespace velora
