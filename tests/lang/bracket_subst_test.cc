/*
 * Tests BracketSubst, which replaces each bracketed expression in a text with its value. Before
 * each test the fixture sets string and number variables through ExprRun. The Subst helper runs
 * one substitution inside a scratch scope and returns the code and the result joined by "|". It
 * also checks that the scratch stack is back at its mark. Table cases cover each flag, the
 * empty-value notice that lets the substitution go on, and the kBracketParams lookups in
 * parameters, command line and environment before evaluation.
 */
#include <string>

#include "lang/expr.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::LangTest;

class BracketSubstTest : public LangTest {
 protected:
  void SetUp() override {
    LangTest::SetUp();
    // The values feed the cases below: X$ holds the name N, so a rescan of [[X$]] evaluates [N] to
    // 5. L$ holds its own bracketed name, so a rescan of it ends in 129. B$ is the value the
    // quoting case expects to fail with 163.
    for (const char* set : {"N$='Ana'", "P$='  pad  '", "E$=''", "Q$=\"it's\"", "B$='both'+.qtd$+.qts$",
                            "X$='N'", "N=5", "L$='[L$]'"}) {
      ASSERT_EQ(ExprRun(S(set)), 0) << set;
    }
  }

  // "code|result" of one substitution.
  std::string Subst(const char* text, uint16_t flags, const char* parameters = "") {
    const ScratchMark mark = ScratchGetMark();
    // Clearing the detail first means that ErrorDetailText, read after a call, shows only this
    // substitution's detail.
    ErrorDetailClear();
    std::string out;
    {
      ScratchScope scope;
      StrDesc result;
      const RuntimeError rc = BracketSubst(S(text), flags, S(parameters), &result);
      // The result is copied into out while the scope still holds it; a failing call's result
      // renders as "<error N>".
      out = std::to_string(rc) + "|" + Str(result);
    }
    // Checked after the scope ends, so anything BracketSubst pushed beyond the scope's reach shows
    // here.
    EXPECT_EQ(ScratchGetMark(), mark) << text;
    return out;
  }
};

TEST_F(BracketSubstTest, EachFlag) {
  struct Case {
    const char* name;
    const char* text;
    uint16_t flags;
    const char* expected;
  } cases[] = {
      {"expression", "a [1+2] b", 0, "0|a 3 b"},
      {"number at the precision", "[10/4]", 0, "0|2.5"},
      {"string variable", "x=[N$]", 0, "0|x=Ana"},
      {"several", "[N$]/[N]/[N$]", 0, "0|Ana/5/Ana"},
      {"no brackets", "plain", 0, "0|plain"},
      {"no opening bracket", "a] [b", 0, "0|a] [b"},
      {"values are trimmed", "<[P$]>", 0, "0|<pad>"},
      {"0x2 keeps blanks", "<[P$]>", kBracketKeepBlanks, "0|<  pad  >"},
      {"name ending in % is empty", "<[X%]>", 0, "0|<>"},
      {"0x20 quotes with the single quote", "[N$]", kBracketQuote, "0|'Ana'"},
      {"0x40 prefers the double quote", "[N$]", kBracketQuote | kBracketDoubleQuote, "0|\"Ana\""},
      {"a single quote inside takes the other", "[Q$]", kBracketQuote, "0|\"it's\""},
      {"both quotes cannot be quoted", "[B$]", kBracketQuote, "163|<error 163>"},
      {"quote-aware by default", "'[N$]' [N$]", 0, "0|'[N$]' Ana"},
      {"0x1 finds brackets inside quotes", "'[N$]' [N$]", kBracketRaw, "0|'Ana' Ana"},
      {"enclosing brackets stay", "[[X$]]", 0, "0|[N]"},
      {"0x80 rescans: the enclosing bracket sees the value", "[[X$]]", kBracketRescan, "0|5"},
      {"0x100 turns escaped braces into brackets", "\\{[N$]\\}", kBracketEscapes, "0|[Ana]"},
      {"escaped braces stay without 0x100", "\\{x\\}", 0, "0|\\{x\\}"},
      {"an evaluation error ends it", "a [1+] b", 0, "147|<error 147>"},
      {"an empty name is an empty expression", "a [] b", 0, "123|<error 123>"},
      {"a value that brings its own brackets back", "[L$]", kBracketRescan, "129|<error 129>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Subst(c.text, c.flags), c.expected) << c.name;
}

TEST_F(BracketSubstTest, EmptyValueNoticeGoesOn) {
  // With kBracketNotifyEmpty the empty E$ gives 121, yet the rest is still substituted and the
  // detail names E$. Without the flag the empty value gives 0. With blanks kept, "  pad  " is not
  // empty.
  EXPECT_EQ(Subst("[E$]-[N$]-[P$]", kBracketNotifyEmpty), "121|-Ana-pad");
  EXPECT_EQ(Str(ErrorDetailText()), "E$");
  EXPECT_EQ(Subst("[E$]", 0), "0|");
  EXPECT_EQ(Subst("[P$]", kBracketNotifyEmpty | kBracketKeepBlanks), "0|  pad  ");
}

TEST_F(BracketSubstTest, LookupsWithFlag4) {
  testing::ScopedEnv env("VELORA_BRACKET_TEST", "from env");
  // The command line supplies USER and mode; the cases show a parameter taking precedence and
  // names matching in either letter case.
  ASSERT_EQ(RegWrite(kRegSession, kSlotCommandLine, S("prog /USER:bob /mode=fast")), 0);
  struct Case {
    const char* name;
    const char* text;
    const char* parameters;
    const char* expected;
  } cases[] = {
      {"parameter, unquoted", "[NAME]", "NAME:'Ana Paz' X:1", "0|Ana Paz"},
      {"parameter before the command line, a bare word upper-cased", "[USER]", "USER:eva", "0|EVA"},
      {"command line as written", "[mode]", "", "0|fast"},
      {"command line upper-cased", "[user]", "", "0|bob"},
      {"command line lower-cased", "[MODE]", "", "0|fast"},
      {"environment", "[VELORA_BRACKET_TEST]", "", "0|from env"},
      {"otherwise evaluated", "[N$]", "", "0|Ana"},
      {"an empty parameter is not found", "[N$]", "N$:", "0|Ana"},
      {"name ending in % found", "[X%]", "X%:7", "0|7"},
      {"name ending in % not found", "[Y%]", "", "0|"},
  };
  // A name found nowhere falls through to evaluation, as N$ does even with an empty N$: parameter.
  for (const Case& c : cases) EXPECT_EQ(Subst(c.text, kBracketParams, c.parameters), c.expected) << c.name;
}

}  // namespace
}  // namespace velora
