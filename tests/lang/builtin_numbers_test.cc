#include <string>

#include "runtime/registers.h"
#include "tests/lang/builtin_fixture.h"

namespace velora {
namespace {

using testing::BuiltinTest;
using testing::Locale;
using testing::LocaleName;

class BuiltinNumbersTest : public BuiltinTest {};

// The same calls under the neutral locale (no language) and the Spanish one (start-up's
// FormatParams, language ES): separators, the order of day and month, month names.
TEST_F(BuiltinNumbersTest, LocaleRows) {
  struct Case {
    const char* name;
    const char* expr;
    const char* neutral;
    const char* spanish;
  } cases[] = {
      {"numeric mask", "FN$MASK('##,###.##';1234.5)", "\" 1,234.50\"", "\" 1.234,50\""},
      {"mask of a negative number", "FN$MASK('###.##';-2.5)", "\" -2.50\"", "\" -2,50\""},
      {"decimals 1 writes the neutral separators", "FN$MASK('#,###.##';'1234.5';1)", "\"1,234.50\"",
       "\"1,234.50\""},
      {"typed-in number", "FN#VALN('12,5')", "12", "12.5"},
      {"typed-in number with a point", "FN#VALN('12.5')", "12.5", "12.5"},
      {"short date", "FN$DATE('20241224';1)", "\"12-24-24\"", "\"24-12-24\""},
      {"long date", "FN$DATE('20241224';4)", "\"24 de Diciembre de 2024\"", "\"24 de Diciembre de 2024\""},
      {"month and year", "FN$DATE('20241224';3)", "\"Dic 2024\"", "\"Dic 2024\""},
      {"a typed date is normalised", "FN$DATE('24/12/24';0)", "\"\"", "\"20241224\""},
      {"from the system's form", "FN$DATE(1735041600;130)", "\"12-24-2024\"", "\"24-12-2024\""},
  };
  for (Locale locale : {Locale::kNeutral, Locale::kSpanish}) {
    if (locale == Locale::kSpanish) {
      SetLanguage("ES");
      UseSpanish();
    }
    for (const Case& c : cases) {
      EXPECT_EQ(Eval(c.expr), locale == Locale::kNeutral ? c.neutral : c.spanish)
          << c.name << " (" << LocaleName(locale) << ")";
    }
  }
}

// _ACCEPT$(n) and _ACCEPT#(n) read item n of the last data-entry dialog's values
// (register 9 slot 7) through FN$PARM, FN$TRIM and FN#VALN.
TEST_F(BuiltinNumbersTest, AcceptMacros) {
  ASSERT_EQ(RegWrite(kRegMessages, 7, StrLit(" ana , 12.50 ,x")), 0);
  EXPECT_EQ(Eval("_ACCEPT$(1)"), "\"ana\"");
  EXPECT_EQ(Eval("_ACCEPT$(3)"), "\"X\"");
  EXPECT_EQ(Eval("_ACCEPT#(2)*2"), "25");
  EXPECT_EQ(Eval("_ACCEPT$(-1)+_ACCEPT$(9)"), "\"X\"");
}

}  // namespace
}  // namespace velora
