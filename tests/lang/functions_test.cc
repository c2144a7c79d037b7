/*
 * Checks the function registry and the call mechanism of the expression evaluator: built-in names,
 * lookup, registration up to kFunctionNamesMax names, argument rules that decide what is evaluated
 * before an implementation runs, argument access with defaults, results, failures, and ERR. The
 * test implementations store what they saw in the global g_seen through Record, so each check of
 * g_seen must follow the Eval it is about. The fixture's Eval runs one expression in a scratch
 * scope and renders a quoted string, a number, or "error N" with its detail. Eval also checks that
 * the scratch mark and the argument register are back where they started. TearDown resets the
 * registry, so registrations do not carry over between tests.
 */
#include "lang/functions.h"

#include <cstring>
#include <string>
#include <vector>

#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"

namespace velora {
namespace {

using testing::LangTest;

// What the test functions saw of their last call.
struct Seen {
  // Number of arguments written in the call; every one has a source text in texts.
  uint16_t count = 0;
  // Number of arguments evaluated before the call; values and kinds hold this many entries.
  uint16_t evaluated = 0;
  std::vector<std::string> texts;
  std::vector<std::string> values;
  std::vector<uint8_t> kinds;
  uint16_t stack_base = 0;
};
// Replaced whole by each Record call, so after nested calls it holds whichever recorded last,
// which is the outer call.
Seen g_seen;

// Arguments are numbered from 1. Texts are read for every written argument, but values and kinds
// only for those that were evaluated.
void Record(const FnCall& call) {
  g_seen = Seen{};
  g_seen.count = call.count;
  g_seen.evaluated = call.evaluated;
  g_seen.stack_base = call.stack_base;
  for (uint16_t n = 1; n <= call.count; ++n) g_seen.texts.emplace_back(ArgText(call, n).view());
  for (uint16_t n = 1; n <= call.evaluated; ++n) {
    g_seen.values.emplace_back(ArgValue(call, n).view());
    g_seen.kinds.push_back(ArgKind(call, n));
  }
}

// Records its call and gives the number of arguments.
RuntimeError FnRecord(FnCall& call) {
  Record(call);
  // The result is the argument count, so "ALL(1+1;'a';A=5)" evaluates to 3.
  return FnReturnInt(call, call.count);
}

// STR$(text; [default 'none']): the string argument, 128 for a number.
RuntimeError FnStr(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  StrDesc a;
  if (RuntimeError e = ArgString(call, call.count == 2 ? 2 : 1, StrLit("none"), &a)) return e;
  return FnReturnString(call, a);
}

// INT#(n; [default 7]): the second argument (or the default) as a 16-bit integer.
RuntimeError FnInt(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  int16_t v = 0;
  // INT#(0) writes no second argument, so ArgInt gives the default 7.
  if (RuntimeError e = ArgInt(call, 2, 7, &v)) return e;
  return FnReturnInt(call, v);
}

// PICK(selector; a; b): evaluates only the chosen one of its unevaluated arguments.
RuntimeError FnPick(FnCall& call) {
  // PICK is registered with kArgRuleFirst, so only the selector is evaluated before this runs.
  if (RuntimeError e = ArgCheckCount(call, 2, 3)) return e;
  FixedNumber selector = 0;
  if (RuntimeError e = ArgNumber(call, 1, 0, &selector)) return e;
  // ArgEval evaluates argument 2 or 3 and returns its kind; a value above kKindString is passed on
  // as an error. "PICK(0;1)" asks for an unwritten third argument and gives error 123.
  const RuntimeError kind = ArgEval(call, selector != 0 ? 2 : 3);
  if (kind > kKindString) return kind;
  call.result_kind = static_cast<uint8_t>(kind);
  return 0;
}

// FAIL(code): fails with the code, leaving nothing.
RuntimeError FnFail(FnCall& call) {
  int16_t code = 0;
  if (RuntimeError e = ArgInt(call, 1, 0, &code)) return e;
  // The argument itself is returned as the error code; the tests show code 2 being treated as a
  // notice rather than a failure.
  return static_cast<RuntimeError>(code);
}

// NOTHING$(): leaves no value. TWO(): leaves two.
RuntimeError FnNothing(FnCall&) { return 0; }
RuntimeError FnTwo(FnCall& call) {
  // Pushes 100 before returning 2; "TWO()*2" gives 4, so it is the returned 2 that the expression
  // uses.
  if (RuntimeError e = FixedPush(100)) return e;
  return FnReturnInt(call, 2);
}

class FunctionsTest : public LangTest {
 protected:
  // The registry is reset before the base teardown, so names registered in one test are gone in
  // the next.
  void TearDown() override {
    FnRegistryReset();
    LangTest::TearDown();
  }

  // ASSERT_EQ inside a helper returns only from the helper; the test body goes on after a failed
  // registration.
  static void Register(const char* name, FnImpl impl, int8_t rule) {
    uint16_t number = 0;
    ASSERT_EQ(FnRegister(StrLit(name), impl, rule, &number), 0) << name;
  }

  std::string Eval(const char* text) {
    // The mark is taken outside the scope so that, once the scope closes, the check below proves
    // nothing was left on the scratch stack.
    const ScratchMark mark = ScratchGetMark();
    ErrorDetailClear();
    std::string out;
    {
      ScratchScope scope;
      const RuntimeError kind = ExprEval(S(text));
      if (kind == kExprString) {
        out = "\"" + std::string(ScratchTop().view()) + "\"";
      } else if (kind == kExprNumber) {
        out = std::string(NumberToText(FixedRead(ScratchTop()), 2).view());
      } else {
        out = "error " + std::to_string(kind);
        if (ErrorDetailText().len > 0) out += ": " + std::string(ErrorDetailText().view());
      }
    }
    EXPECT_EQ(ScratchGetMark(), mark) << text;
    // Every call must remove its arguments from the argument register, whether it succeeded or
    // failed.
    EXPECT_EQ(RegCount(kRegArgs), 0) << text;
    return out;
  }
};

// The names slot is read empty before FnCount and holds the names, separated by NUL bytes, after
// it. The expected text is built with an explicit length of 202 because it contains NULs.
TEST_F(FunctionsTest, NameListIsCreatedOnFirstUse) {
  EXPECT_EQ(RegRead(kRegSession, kSlotFunctionNames).len, 0);
  EXPECT_EQ(FnCount(), kBuiltinFunctions);
  const std::string expected = std::string(
      "_#\0FN#FLEN\0FN#SLEN\0FN#PARM\0FN#VALN\0FN#ACUM\0CHK#\0FN$CHNG\0FN$CHRS\0FN$DATE\0"
      "FN$FLDS\0FN$MASK\0FN$MIDS\0FN$PARM\0FN$TRIM\0ENVELOP$\0CHK$\0SORT$\0EXEC$\0READ$\0"
      "WRITE\0MACRO$\0ENVRON$\0_$\0TIME$\0EXP$\0SQLCHILD\0ERR\0$$\0INDEXOF",
      202);
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotFunctionNames)), expected);
}

// A name matches as written or upper-cased. Prefixes, longer names and names with a trailing blank
// find nothing (0), and FnName(31) is empty.
TEST_F(FunctionsTest, LookupAsWrittenThenUpperCased) {
  struct Case {
    const char* name;
    uint16_t number;
  } cases[] = {
      {"_#", kFnAccumArray}, {"FN#FLEN", kFnFileLen}, {"FN$MIDS", kFnMids}, {"fn$mids", kFnMids},
      {"Err", kFnErr},       {"$$", kFnEscapes},      {"INDEXOF", kFnIndexOf}, {"SQLCHILD", kFnSqlChild},
      {"INDEX", 0},          {"INDEXOFF", 0},         {"", 0},                 {"FN$MIDS ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FnLookup(S(c.name)), c.number) << c.name;
  EXPECT_EQ(Str(FnName(kFnMids)), "FN$MIDS");
  EXPECT_EQ(Str(FnName(kFnIndexOf)), "INDEXOF");
  EXPECT_EQ(Str(FnName(31)), "");
}

// The 30 built-ins leave room for 32 names, F0# to F31#, numbered on from kBuiltinFunctions + 1.
// One more fails with code 168 and leaves the count unchanged. The last name is found in lower
// case and, through FnRecord, returns its argument count.
TEST_F(FunctionsTest, RegistrationUpTo62Names) {
  std::vector<std::string> names;
  for (int i = 0; i < kFunctionNamesMax - kBuiltinFunctions; ++i) names.push_back("F" + std::to_string(i) + "#");
  for (size_t i = 0; i < names.size(); ++i) {
    uint16_t number = 0;
    ASSERT_EQ(FnRegister(StrLit(names[i]), FnRecord, kArgRuleAll, &number), 0) << names[i];
    EXPECT_EQ(number, kBuiltinFunctions + 1 + i);
  }
  EXPECT_EQ(FnCount(), kFunctionNamesMax);
  EXPECT_EQ(FnRegister(S("ONEMORE"), FnRecord, kArgRuleAll), 168);
  EXPECT_EQ(FnCount(), kFunctionNamesMax);
  EXPECT_EQ(FnLookup(S("f31#")), kFunctionNamesMax);
  EXPECT_EQ(Eval("F31#(1;2)"), "2");
  EXPECT_EQ(Eval("f0#()"), "0");
}

// The refused names are the empty name, names with a comma, a '(' or an embedded NUL, and a long
// name; each gives code 147 and none is added.
TEST_F(FunctionsTest, RegistrationRefusesNamesThatCannotBeCalled) {
  for (const char* bad : {"", "A,B", "A(", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_EQ(FnRegister(S(bad), FnRecord, kArgRuleAll), 147) << bad;
  }
  EXPECT_EQ(FnRegister(StrMake("A\0B", 3), FnRecord, kArgRuleAll), 147);
  EXPECT_EQ(FnCount(), kBuiltinFunctions);
}

// kArgRuleAll evaluates every argument, kArgRuleNone none and kArgRuleFirst only the first, while
// a positive number evaluates that many. An evaluated argument can have side effects: A=5 assigns
// A. The value of 1+1 is read back as the fixed number 200. NONE leaves B unassigned, and its
// recorded text has the blanks of "'x' + 'y'" removed. FIRST assigns C but not D, so C+D is 1.
// TWO(1) evaluates only the one argument it has.
TEST_F(FunctionsTest, ArgumentRulesDecideWhatIsEvaluated) {
  Register("ALL", FnRecord, kArgRuleAll);
  Register("NONE", FnRecord, kArgRuleNone);
  Register("FIRST", FnRecord, kArgRuleFirst);
  Register("TWO", FnRecord, 2);
  EXPECT_EQ(FnArgRule(FnLookup(S("NONE"))), kArgRuleNone);
  EXPECT_EQ(FnArgRule(kFnAcum), kArgRuleNone);
  EXPECT_EQ(FnArgRule(kFnFlds), kArgRuleNone);
  EXPECT_EQ(FnArgRule(kFnChkNum), kArgRuleFirst);
  EXPECT_EQ(FnArgRule(kFnChkStr), kArgRuleFirst);
  EXPECT_EQ(FnArgRule(kFnExp), kArgRuleFirst);
  EXPECT_EQ(FnArgRule(kFnMids), kArgRuleAll);

  EXPECT_EQ(Eval("ALL(1+1;'a';A=5)"), "3");
  EXPECT_EQ(g_seen.evaluated, 3);
  EXPECT_EQ(g_seen.texts, (std::vector<std::string>{"1+1", "'a'", "A=5"}));
  EXPECT_EQ(g_seen.kinds, (std::vector<uint8_t>{kKindNumber, kKindString, kKindNumber}));
  EXPECT_EQ(g_seen.values[1], "a");
  EXPECT_EQ(FixedRead(StrLit(g_seen.values[0])), 200);
  EXPECT_EQ(Eval("A"), "5");

  EXPECT_EQ(Eval("NONE(B=1;'x' + 'y')"), "2");
  EXPECT_EQ(g_seen.evaluated, 0);
  EXPECT_EQ(g_seen.texts, (std::vector<std::string>{"B=1", "'x'+'y'"}));
  EXPECT_EQ(Eval("B"), "0");

  EXPECT_EQ(Eval("FIRST(C=1;D=1)"), "2");
  EXPECT_EQ(g_seen.evaluated, 1);
  EXPECT_EQ(Eval("C+D"), "1");

  EXPECT_EQ(Eval("TWO(1;2;E=3)"), "3");
  EXPECT_EQ(g_seen.evaluated, 2);
  EXPECT_EQ(Eval("TWO(1)"), "1");
  EXPECT_EQ(g_seen.evaluated, 1);
}

// Both ';' and ',' separate arguments at the top level, while separators inside quotes, inside
// parentheses or in a nested call stay in one argument. "ALL(;)" has two empty arguments, and an
// omitted argument evaluates to the one-byte string kArgOmitted of string kind. Sixteen arguments
// are accepted; a seventeenth gives error 147 with the whole call as detail.
TEST_F(FunctionsTest, ArgumentListsAndOmittedArguments) {
  Register("ALL", FnRecord, kArgRuleAll);
  struct Case {
    const char* expr;
    std::vector<std::string> texts;
  } cases[] = {
      {"ALL()", {}},
      {"ALL(;)", {"", ""}},
      {"ALL(1;;3)", {"1", "", "3"}},
      {"ALL(1,2)", {"1", "2"}},
      {"ALL('a;b';(1;2);ALL(3,4))", {"'a;b'", "(1;2)", "ALL(3,4)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    Eval(c.expr);
    EXPECT_EQ(g_seen.texts, c.texts);
  }
  Eval("ALL(1;;3)");
  EXPECT_EQ(g_seen.values[1], std::string(1, kArgOmitted));
  EXPECT_EQ(g_seen.kinds[1], kKindString);
  EXPECT_EQ(Eval("ALL(1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16)"), "16");
  EXPECT_EQ(Eval("ALL(1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17)"),
            "error 147: ALL(1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17)");
}

// A failure names the failing call as its error detail, so "1+STR$('a')" reports only "STR$('a')".
TEST_F(FunctionsTest, ArgumentAccessDefaultsAndKinds) {
  Register("STR$", FnStr, kArgRuleAll);
  Register("INT#", FnInt, kArgRuleAll);
  struct Case {
    const char* expr;
    const char* result;
  } cases[] = {
      {"STR$('abc')", "\"abc\""},
      {"STR$('abc';)", "\"\""},            // omitted: the empty string
      {"STR$(5)", "error 128: STR$(5)"},  // a number where a string is wanted
      {"STR$()", "error 147: STR$()"},
      {"STR$(1;2;3)", "error 147: STR$(1;2;3)"},
      {"INT#(0)", "7"},                    // not written: the default
      {"INT#(0;)", "7"},                   // omitted: the default
      {"INT#(0;2.5)", "3"},                // rounded half away from zero
      {"INT#(0;-2.5)", "-3"},
      {"INT#(0;65537)", "1"},              // 16 bits kept
      {"INT#(0;'2')", "error 128: INT#(0;'2')"},
      {"1+STR$('a')", "error 128: STR$('a')"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.result) << c.expr;
}

// The argument PICK does not choose is never evaluated, so neither 1/0 nor the assignments to X
// and Y take effect. "PICK(0;Y=1;2*3)+1" is 2*3+1 = 7. An error inside the chosen argument names
// only the operand it failed on.
TEST_F(FunctionsTest, UnevaluatedArgumentsOnDemand) {
  Register("PICK", FnPick, kArgRuleFirst);
  EXPECT_EQ(Eval("PICK(1;'yes';1/0+X=9)"), "\"yes\"");
  EXPECT_EQ(Eval("X"), "0");
  EXPECT_EQ(Eval("PICK(0;Y=1;2*3)+1"), "7");
  EXPECT_EQ(Eval("Y"), "0");
  EXPECT_EQ(Eval("PICK(0;1)"), "error 123");
  EXPECT_EQ(Eval("PICK(1;'a'*2)"), "error 147: 2");
}

// A function that leaves nothing lets "+" use the other side alone. The detail of a failure runs
// from the failing call to the end of its term: "FAIL(150)*3". Code 122 fails without detail.
// After "ALL(1;FAIL(150))" fails, the nested call sees stack_base 0, and the outer ALL records its
// two values, the first being the inner result 3 read as 300.
TEST_F(FunctionsTest, ResultsAndFailures) {
  Register("FAIL", FnFail, kArgRuleAll);
  Register("NOTHING$", FnNothing, kArgRuleAll);
  Register("NOTHING", FnNothing, kArgRuleAll);
  Register("TWO", FnTwo, kArgRuleAll);
  Register("ALL", FnRecord, kArgRuleAll);
  EXPECT_EQ(Eval("NOTHING$()+'x'"), "\"x\"");
  EXPECT_EQ(Eval("NOTHING()+1"), "1");
  EXPECT_EQ(Eval("TWO()*2"), "4");
  EXPECT_EQ(Eval("FAIL(164)"), "error 164: FAIL(164)");
  EXPECT_EQ(Eval("1+FAIL(150)*3"), "error 150: FAIL(150)*3");
  EXPECT_EQ(Eval("FAIL(122)"), "error 122");
  EXPECT_EQ(Eval("FAIL(2)+1"), "1");  // a notice is no failure
  // The ArgStack is cut back on every path, and nested calls see their own.
  EXPECT_EQ(Eval("ALL(1;FAIL(150))"), "error 150: FAIL(150)");
  EXPECT_EQ(Eval("ALL(ALL(1;2;3);4)"), "2");
  EXPECT_EQ(g_seen.stack_base, 0);
  EXPECT_EQ(g_seen.values.size(), 2u);
  EXPECT_EQ(FixedRead(StrLit(g_seen.values[0])), 300);
}

// ERR gives its argument's error code as a number, or 0 on success, so FAIL(164)+1 gives 165. An
// unbalanced parenthesis in ERR's own call is not caught (error 129). A caught error leaves the
// earlier pending detail in place, and Q$*2 yields 147, read as 14700.
TEST_F(FunctionsTest, ErrCatchesTheErrorOfItsArgument) {
  Register("FAIL", FnFail, kArgRuleAll);
  EXPECT_EQ(Eval("ERR(1+1)"), "0");
  EXPECT_EQ(Eval("ERR('a'*2)"), "147");
  EXPECT_EQ(Eval("ERR(FAIL(164))+1"), "165");
  EXPECT_EQ(Eval("ERR((1+2)"), "error 129: ERR((1+2)");
  // The caught error leaves the pending detail as it was.
  ASSERT_EQ(ErrorDetail(0, S("earlier")), 0);
  {
    ScratchScope scope;
    EXPECT_EQ(ExprEval(S("A=ERR(Q$*2);A")), kExprNumber);
    EXPECT_EQ(FixedRead(ScratchTop()), 14700);
  }
  EXPECT_EQ(Str(ErrorDetailText()), "earlier");
  // Evaluation goes on after the catch, and a later failure names itself.
  EXPECT_EQ(Eval("ERR(FAIL(150));'a'-1"), "error 147: 1");
}

// Every built-in with no entry in kBuiltinImpls, and number 40, which no function holds, gives 148
// when invoked.
TEST_F(FunctionsTest, BuiltinsWithoutImplementationAre148) {
  for (uint16_t n = 1; n <= kBuiltinFunctions; ++n) {
    if (kBuiltinImpls[n] != nullptr) continue;
    FnCall call;
    call.number = n;
    EXPECT_EQ(FnInvoke(call), 148) << n;
  }
  FnCall unknown;
  unknown.number = 40;
  EXPECT_EQ(FnInvoke(unknown), 148);
}

}  // namespace
}  // namespace velora
