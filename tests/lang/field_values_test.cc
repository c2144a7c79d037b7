/*
 * Table-driven checks of FieldFit, FieldStore and FieldShow, each of which takes a field letter, a
 * value and a width and returns text. Each row gives a case name, the letter, the input, the width
 * and the expected neutral text, with an optional different expectation under Spanish.
 * ExpectFieldCases runs one table through one operation under one locale. Store and Show run their
 * tables twice: first with language EN and the empty format slot, then with ES and the slot filled
 * by UseSpanish, so the Spanish pass must come second.
 */
#include "lang/field_values.h"

#include <string>

#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"
#include "tests/runtime/str_checks.h"

namespace velora {
namespace {

using testing::LangTest;
using testing::Locale;

// LangTest fixes the clock, so the "empty date is today" rows of Show give the same date on every
// run.
class FieldValuesTest : public LangTest {};

struct FieldCase {
  const char* name;
  char letter;
  const char* value;
  // Results are padded or cut to this width, except link fields ('R'), which Store returns as
  // given and Show renders whole even at width 0.
  uint16_t width;
  const char* neutral;  // the bytes, or "<error N>"
  const char* spanish;  // null: as neutral
};

using FieldOp = StrDesc (*)(char, StrDesc, uint16_t);

// Rows run in array order, and the failure message names the row and the locale. Expected texts
// are compared through testing::Text, whose form for a failed call is the "<error N>" text that
// the neutral column uses.
void ExpectFieldCases(FieldOp op, Locale locale, const FieldCase* cases, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const FieldCase& c = cases[k];
    // Each row gets its own scratch scope, so the scratch text of one result is released before
    // the next row runs.
    ScratchScope scope;
    // The Spanish column is used only in a Spanish pass and only when it is non-null. For example,
    // "date, day first" expects blanks in neutral but the stored date in Spanish.
    const char* expected = locale == Locale::kSpanish && c.spanish != nullptr ? c.spanish : c.neutral;
    EXPECT_EQ(testing::Text(op(c.letter, StrLit(c.value), c.width)), expected)
        << c.name << " (" << testing::LocaleName(locale) << ")";
  }
}

// The Fit rows run in the neutral locale only. A number keeps as many decimals as the width leaves
// after its integer part and the point. "12.345" in 5 keeps two decimals and rounds to "12.35".
// "1234.5" in 5 leaves no room for a decimal, so it rounds to 1235, right-aligned as " 1235". An
// integer part wider than the field gives error 168 instead of being cut. A 'D' date of eight
// digits in a width of six keeps its last six digits.
TEST_F(FieldValuesTest, Fit) {
  static const FieldCase cases[] = {
      {"text padded", 'A', "abc", 5, "abc  ", nullptr},
      {"text cut", 'A', "abcdef", 3, "abc", nullptr},
      {"password like text", 'P', "pw", 4, "pw  ", nullptr},
      {"code keeps blanks", 'C', " 1", 3, " 1 ", nullptr},
      {"blank field", 'V', "xyz", 3, "   ", nullptr},
      {"unknown letter", 'Q', "xyz", 3, "   ", nullptr},
      {"date in six", 'D', "20241224", 6, "241224", nullptr},
      {"date in eight", 'D', "20241224", 8, "20241224", nullptr},
      {"short date in six", 'F', "2024", 6, "2024  ", nullptr},
      {"number right-aligned", 'N', " 42 ", 5, "   42", nullptr},
      {"number exactly wide", 'N', "12345", 5, "12345", nullptr},
      {"empty number", 'N', "", 3, "   ", nullptr},
      {"decimals that fit", 'N', "12.345", 5, "12.35", nullptr},
      {"negative decimals that fit", '2', "-12.345", 5, "-12.3", nullptr},
      {"no decimal fits", 'N', "12345.6", 5, "12346", nullptr},
      {"point without a decimal", 'N', "1234.5", 5, " 1235", nullptr},
      {"integer part too long", 'N', "123456", 5, "<error 168>", nullptr},
      {"integer part too long with decimals", '2', "123456.5", 5, "<error 168>", nullptr},
      {"logical", 'L', "1", 1, "1", nullptr},
      {"flag", 'O', "1", 2, " 1", nullptr},
  };
  ExpectFieldCases(FieldFit, Locale::kNeutral, cases, std::size(cases));
}

// Several rows show locale dependence. A day-first date parses only under Spanish and a
// month-first date only in neutral. "y" means yes only in neutral and "Si" only under Spanish.
// "12,6" stops at the comma in neutral, giving 12, but reads as 12.6 under Spanish and rounds to
// 13. Code letter 'C' drops the hyphen of "12-3" and fills the width with zeros.
TEST_F(FieldValuesTest, Store) {
  static const FieldCase cases[] = {
      {"digits and blanks", 'B', "12-34 x", 8, "1234    ", nullptr},
      {"code blanks become zeros", 'C', "12-3", 5, "12300", nullptr},
      {"blank code stays blank", 'C', "abc", 3, "   ", nullptr},
      {"date, day first", 'D', "24/12/24", 8, "        ", "20241224"},
      {"date, month first", 'D', "12/24/24", 8, "20241224", "        "},
      {"date in six", 'F', "311299", 6, "991231", nullptr},
      {"date not a date", 'D', "32/13/24", 8, "        ", nullptr},
      {"logical yes", 'L', "y", 1, "1", " "},
      {"logical si", 'L', "Si", 1, " ", "1"},
      {"logical no", 'L', "n", 1, "0", "0"},
      {"logical unknown", 'L', "x", 1, " ", nullptr},
      {"logical empty", 'L', "", 1, " ", nullptr},
      {"number rounded to the field", 'N', "007.5", 5, "    8", nullptr},
      {"number in the locale", 'N', "12,6", 5, "   12", "   13"},
      {"number stops at a letter", 'N', "12a4", 5, "   12", nullptr},
      {"flag set", 'O', "V", 1, "1", nullptr},
      {"flag clear", 'O', "X", 1, " ", nullptr},
      {"link kept as given", 'R', "Web;C:\\a", 3, "Web;C:\\a", nullptr},
      {"digit letter only fitted", '2', "1234.567", 7, "1234.57", nullptr},
      {"text fitted", 'A', "abc", 4, "abc ", nullptr},
  };
  // The language is set before each pass, and UseSpanish fills the format slot only after the
  // neutral pass, which therefore sees the slot empty.
  SetLanguage("EN");
  ExpectFieldCases(FieldStore, Locale::kNeutral, cases, std::size(cases));
  SetLanguage("ES");
  UseSpanish();
  ExpectFieldCases(FieldStore, Locale::kSpanish, cases, std::size(cases));
}

// A 'D' date shows in the locale's order at width 8 or 10. Other widths, blank values and invalid
// dates show as blanks. An empty 'D' value shows the current date, while an empty 'F' stays blank.
// A logical value shows as a word at width 3 and as one letter at width 1. Text in a number field
// fills the width with '#'. A link renders as an RTF hyperlink field with backslashes turned into
// slashes and an empty target when there is no ';'.
TEST_F(FieldValuesTest, Show) {
  static const FieldCase cases[] = {
      {"date short", 'D', "20241224", 8, "12-24-24", "24-12-24"},
      {"date long", 'D', "20241224  ", 10, "12-24-2024", "24-12-2024"},
      {"date other width", 'D', "241224", 6, "      ", nullptr},
      {"blank date", 'D', "        ", 8, "        ", nullptr},
      {"invalid date long", 'D', "20241324  ", 10, "          ", nullptr},
      {"empty date is today", 'D', "", 8, "12-24-24", "24-12-24"},
      {"empty free date", 'F', "", 8, "        ", nullptr},
      {"blank free date", 'F', "        ", 8, "        ", nullptr},
      {"logical yes", 'L', "1", 3, "YES", "SI "},
      {"logical no", 'L', "0", 3, "NO ", nullptr},
      {"logical blank", 'L', " ", 3, "   ", nullptr},
      {"logical unknown reads no", 'L', "x", 3, "NO ", nullptr},
      {"logical right-aligned", 'L', "  1", 1, "Y", "S"},
      {"two decimals", '2', "  1234.5", 9, "  1234.50", "  1234,50"},
      {"whole number", 'N', "   42", 5, "   42", nullptr},
      {"text in a number field", 'N', "abc", 3, "###", nullptr},
      {"flag set", 'O', "1", 1, "V", nullptr},
      {"flag clear", 'O', "0", 1, "X", nullptr},
      {"flag empty", 'O', "", 1, "X", nullptr},
      {"link", 'R', "Sitio;C:\\web\\index.html", 0,
       "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"C:/web/index.html\" }}{\\fldrslt{Sitio}}}}", nullptr},
      {"link without target", 'R', "Sitio", 0, "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"\" }}{\\fldrslt{Sitio}}}}",
       nullptr},
      {"text fitted", 'A', "ab", 4, "ab  ", nullptr},
      {"text cut", 'A', "abcdef", 4, "abcd", nullptr},
      {"text as wide", 'S', "abcd", 4, "abcd", nullptr},
  };
  SetLanguage("EN");
  ExpectFieldCases(FieldShow, Locale::kNeutral, cases, std::size(cases));
  SetLanguage("ES");
  UseSpanish();
  ExpectFieldCases(FieldShow, Locale::kSpanish, cases, std::size(cases));
}

// Runs one call of each operation through testing::ExpectCopiesAtMark with the text it should
// give; each call and its expected text also appear in the tables above.
TEST_F(FieldValuesTest, ResultsLandAtTheMark) {
  testing::ExpectCopiesAtMark({
      {"fit", [] { return FieldFit('N', StrLit("12.345"), 5); }, "12.35"},
      {"store", [] { return FieldStore('C', StrLit("12-3"), 5); }, "12300"},
      {"show", [] { return FieldShow('2', StrLit("1234.5"), 9); }, "  1234.50"},
  });
}

}  // namespace
}  // namespace velora
