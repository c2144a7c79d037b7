// BuiltinTest: a LangTest for the built-in functions, which are called the way scripts
// call them, through the evaluator, so that argument rules, argument access and the
// result path are exercised together.
//
// Eval gives what an evaluation left in the form of the expression files: a number
// written with NumberToText at _PRECIS, a string in double quotes (its bytes as they
// are), "error N" with ": DETAIL" when a detail is pending, or "status N". It also
// checks that nothing but the value was left behind. TearDown closes every file
// handle the test opened and puts process-wide settings back.
#ifndef VELORA_TESTS_LANG_BUILTIN_FIXTURE_H_
#define VELORA_TESTS_LANG_BUILTIN_FIXTURE_H_

#include <string>

#include "lang/builtin_files.h"
#include "lang/builtin_impls.h"
#include "lang/expr.h"
#include "lang/functions.h"
#include "lang/numbers.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"

namespace velora::testing {

class BuiltinTest : public LangTest {
 protected:
  void TearDown() override {
    BuiltinFilesReset();
    builtin_internal::SetAcumMaxRounds(0);
    LangTest::TearDown();
  }

  std::string Eval(const std::string& text) {
    const ScratchMark mark = ScratchGetMark();
    const uint16_t args = RegCount(kRegArgs);
    ErrorDetailClear();
    std::string out;
    {
      ScratchScope scope;
      const RuntimeError kind = ExprEval(StrLit(text));
      if (kind == kExprString) {
        out = "\"" + std::string(ScratchTop().view()) + "\"";
      } else if (kind == kExprNumber) {
        out = std::string(NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision())).view());
      } else if (kind < 128) {
        out = "status " + std::to_string(kind);
      } else {
        out = "error " + std::to_string(kind);
        if (ErrorDetailText().len > 0) out += ": " + std::string(ErrorDetailText().view());
      }
    }
    EXPECT_EQ(ScratchGetMark(), mark) << text;
    EXPECT_EQ(RegCount(kRegArgs), args) << text;
    return out;
  }

  // A string literal of the language holding `text` (which holds no single quote).
  static std::string Lit(const std::string& text) { return "'" + text + "'"; }
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_LANG_BUILTIN_FIXTURE_H_
