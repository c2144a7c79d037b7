/*
 * Checks MaskApply, TextMask, NumericMask and FieldMask against tables of masks, values and
 * expected output. Most tables run under the neutral locale and then again under Spanish.
 * ExpectMaskCases drives each table: per row it opens a ScratchScope, picks the Spanish
 * expectation when the locale is Spanish and one is given, and compares the formatted text.
 * UseSpanish is called only after the neutral pass, so the neutral locale must be the fixture's
 * starting state. Further tests cover where results land in scratch memory, errors passed in as
 * arguments, and very long masks and values.
 */
#include "lang/masks.h"

#include <string>

#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"
#include "tests/runtime/str_checks.h"

namespace velora {
namespace {

using testing::LangTest;
using testing::Locale;

// Adds nothing of its own; all setup comes from LangTest.
class MasksTest : public LangTest {};

// One table row: a label for the failure message, the mask, the value, the decimals argument given
// to MaskApply, and the expected text for each locale.
struct MaskCase {
  const char* name;
  const char* mask;
  const char* value;
  uint16_t decimals;
  const char* neutral;
  const char* spanish;  // null: as neutral
};

// The locale argument only chooses which expectation to compare; it does not switch the locale, so
// the caller must already have made it active.
void ExpectMaskCases(Locale locale, const MaskCase* cases, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const MaskCase& c = cases[k];
    // Each row gets its own scope, so scratch space used by earlier rows is released before the
    // next call.
    ScratchScope scope;
    // A null spanish field means both locales expect the same text, e.g. the '0000' row expects
    // '0042' in both.
    const char* expected = locale == Locale::kSpanish && c.spanish != nullptr ? c.spanish : c.neutral;
    EXPECT_EQ(testing::Text(MaskApply(StrLit(c.mask), StrLit(c.value), c.decimals)), expected)
        << c.name << " (" << testing::LocaleName(locale) << "): «" << c.mask << "» «" << c.value << "»";
  }
}

// Most rows pass this value; rows passing 1 or 0 show that other values change the result, e.g. 0
// returns the mask '###' untouched.
constexpr uint16_t kNone = kMaskNoDecimals;

// Traced: '##,###.##' with 1234.5 has five digit places before the point and uses four, so the
// spare place becomes a blank, giving ' 1,234.50'; under Spanish the comma and the point swap.
TEST_F(MasksTest, NumericMasks) {
  static const MaskCase cases[] = {
      {"thousands and decimals", "##,###.##", "1234.5", kNone, " 1,234.50", " 1.234,50"},
      {"negative fills the spare place", "##,###.##", "-1234.5", kNone, "-1,234.50", "-1.234,50"},
      {"sign takes a thousands mark", "#,###", "-123", kNone, " -123", nullptr},
      {"zero places", "0000", "42", kNone, "0042", nullptr},
      {"zero before the point", "#,##0.00", "0.5", kNone, "    0.50", "    0,50"},
      {"negative below one", "#,##0.00", "-0.5", kNone, "   -0.50", "   -0,50"},
      {"no digits with zero places", "#,##0.00", "", kNone, "    0.00", "    0,00"},
      {"no digits", "##.##", "", kNone, "     ", nullptr},
      {"no digits, zeros", "00.00", "", kNone, "00.00", "00,00"},
      {"fraction only", "##.##", ".5", kNone, " 0.50", " 0,50"},
      {"negative fraction only", "##.##", "-.5", kNone, "-0.50", "-0,50"},
      {"rounds half up", "##.##", "1.005", kNone, " 1.01", " 1,01"},
      {"rounds half away from zero", "##.##", "-1.005", kNone, "-1.01", "-1,01"},
      {"rounds below half down", "##.##", "1.0049", kNone, " 1.00", " 1,00"},
      {"rounds to no decimals", "####", "12.5", kNone, "  13", nullptr},
      {"carry adds a digit", "##.#", "9.96", kNone, "10.0", "10,0"},
      {"carry widens the mask", "#.#", "9.96", kNone, "10.", "10,"},
      {"pads decimals", "###.###", "7", kNone, "  7.000", "  7,000"},
      {"trimmed and cut after the last digit", "####", "  42-  ", kNone, "  42", nullptr},
      {"widens into the thousands mark", "##,###.##", "123456.5", kNone, "123456.50", "123456,50"},
      {"widens into the decimals", "##,###.##", "1234567.891", kNone, "1234567.9", "1234567,9"},
      {"loses the point", "##.##", "12345.678", kNone, "12346", nullptr},
      {"drops from the left", "##", "12345", kNone, "45", nullptr},
      {"sign dropped", "#", "-5", kNone, "5", nullptr},
      {"text around is kept", "$ #,##0.00 EUR", "1234.5", kNone, "$ 1,234.50 EUR", "$ 1.234,50 EUR"},
      {"literals inside are kept", "##/##/####", "24122024", kNone, "24/12/2024", nullptr},
      {"decimals 1 writes neutral separators", "##,###.##", "1234.5", 1, " 1,234.50", nullptr},
      {"decimals 1 on a text mask", "\\\\\\.\\", "12.5", 1, "\\\\\\.\\", nullptr},
      {"decimals 0: not numeric", "###", "12", 0, "###", nullptr},
      {"text value: the mask itself", "###.##", "abc", kNone, "###.##", nullptr},
      {"value with blanks and D", "#####", "1 D 2", kNone, "1 D 2", nullptr},
  };
  // Neutral runs first because UseSpanish is never undone within the test.
  for (Locale locale : {Locale::kNeutral, Locale::kSpanish}) {
    if (locale == Locale::kSpanish) UseSpanish();
    ExpectMaskCases(locale, cases, std::size(cases));
  }
}

// In these masks each backslash takes one character of the value, spare places become blanks and
// extra characters are cut, e.g. two backslashes with 'ABCD' give 'AB'; '#' is plain text here.
TEST_F(MasksTest, TextMasks) {
  static const MaskCase cases[] = {
      {"phone", "(\\\\\\) \\\\\\", "123456", kNone, "(123) 456", nullptr},
      {"spare places become blanks", "(\\\\\\) \\\\\\\\\\\\", "123456", kNone, "(123) 456   ", nullptr},
      {"value cut to the places", "\\\\", "ABCD", kNone, "AB", nullptr},
      {"blanks between backslashes are places", "\\   \\", "ABCDE", kNone, "ABCDE", nullptr},
      {"groups chain", "\\ \\ \\", "ABCDEF", kNone, "ABCDE", nullptr},
      {"a group with other characters stays", "\\  x\\", "ABCDE", kNone, "A  xB", nullptr},
      {"question marks by position", "?\?-??", "ABCD", kNone, "AB-D ", nullptr},
      {"backslash after question marks", "?\?-\\\\", "ABCD", kNone, "AB-CD", nullptr},
      {"question mark kept with backslash first", "\\?\\", "ABC", kNone, "A?B", nullptr},
      {"digit place first, text places after", "#\\\\\\", "AB", kNone, "#AB ", nullptr},
      {"numeric value in a text mask", "\\\\-\\\\", "1234", kNone, "12-34", nullptr},
      {"no placeholder", "ABC", "x", kNone, "ABC", nullptr},
      {"placeholder only in quotes", "'#'", "5", kNone, "'#'", nullptr},
      {"empty mask", "", "5", kNone, "", nullptr},
      {"empty value", "\\\\", "", kNone, "  ", nullptr},
  };
  // Only the neutral locale, since none of these rows has a Spanish expectation.
  ExpectMaskCases(Locale::kNeutral, cases, std::size(cases));
}

TEST_F(MasksTest, TextMaskKinds) {
  ScratchScope scope;
  EXPECT_EQ(Str(TextMask(S("??\\"), S("ABC"), 0)), "??A") << "kind 0 keeps '?'";
  EXPECT_EQ(Str(TextMask(S("??\\"), S("ABC"), 1)), "ABC");
  EXPECT_EQ(Str(TextMask(S("?\\?"), S("A"), 1)), "A  ");
}

// With Spanish active, true forces '.' as the point and ',' as the thousands mark, while false
// follows the locale; a mask with no numeric part comes back unchanged.
TEST_F(MasksTest, NumericMaskPointIsDot) {
  UseSpanish();
  ScratchScope scope;
  EXPECT_EQ(Str(NumericMask(S("#,###.##"), S("1234.5"), true)), "1,234.50");
  EXPECT_EQ(Str(NumericMask(S("#,###.##"), S("1234.5"), false)), "1.234,50");
  EXPECT_EQ(Str(NumericMask(S("ABC"), S("12"), false)), "ABC") << "no numeric part";
}

// The mask comes from a type letter and a width: A, L and D give width backslashes, N gives width
// '#', and a digit gives that many decimal places with the point counted in the width, so '2' at 8
// is five places, a point and two places.
TEST_F(MasksTest, FieldMask) {
  struct Case {
    const char* name;
    char letter;
    uint16_t width;
    bool point_is_dot;
    std::string neutral;
    const char* spanish;
  } cases[] = {
      {"text", 'A', 30, false, std::string(30, '\\'), nullptr},
      {"logical", 'L', 1, false, "\\", nullptr},
      {"date", 'D', 8, false, std::string(8, '\\'), nullptr},
      {"whole number", 'N', 5, false, "#####", nullptr},
      {"two decimals", '2', 8, false, "#####.##", "#####,##"},
      {"two decimals, point asked", '2', 8, true, "#####.##", "#####.##"},
      {"point first", '4', 5, false, ".####", ",####"},
      {"decimals not below the width", '9', 5, false, "#####", nullptr},
      {"unknown letter", 'X', 4, false, "", nullptr},
      {"lower case is unknown", 'a', 4, false, "", nullptr},
      {"no width", 'N', 0, false, "", nullptr},
  };
  for (Locale locale : {Locale::kNeutral, Locale::kSpanish}) {
    if (locale == Locale::kSpanish) UseSpanish();
    for (const Case& c : cases) {
      ScratchScope scope;
      // When point_is_dot is true the Spanish column still expects a '.', so that row sets both
      // columns.
      const std::string expected = locale == Locale::kSpanish && c.spanish != nullptr ? c.spanish : c.neutral;
      EXPECT_EQ(Str(FieldMask(c.letter, c.width, c.point_is_dot)), expected)
          << c.name << " (" << testing::LocaleName(locale) << ")";
    }
  }
}

// Both scratch checks are given the same four calls, so any MaskApply or FieldMask path added to
// the list is covered by both.
TEST_F(MasksTest, ResultsLandAtTheMarkAndFailCleanly) {
  const std::vector<testing::CopyCase> cases = {
      {"numeric", [] { return MaskApply(StrLit("##,###.##"), StrLit("1234.5")); }, " 1,234.50"},
      {"text", [] { return MaskApply(StrLit("(\\\\\\) \\\\\\"), StrLit("123456")); }, "(123) 456"},
      {"mask itself", [] { return MaskApply(StrLit("###.##"), StrLit("abc")); }, "###.##"},
      {"field mask", [] { return FieldMask('2', 8); }, "#####.##"},
  };
  testing::ExpectCopiesAtMark(cases);
  testing::ExpectFullScratchGives145(cases);
  ScratchScope scope;
  // An error given as the mask comes back as the result, rendered as '<error N>'; the next check
  // shows the same for an error given as the value.
  EXPECT_EQ(Str(MaskApply(StrError(163), S("1"))), "<error 163>");
  EXPECT_EQ(Str(MaskApply(S("##"), StrError(145))), "<error 145>");
}

// 60000 places with 70 nines right-aligns the digits behind 59930 blanks; with a 60000-digit
// value, '##.##' keeps only the last five digits and drops the point.
TEST_F(MasksTest, LongMasksAndValues) {
  ScratchScope scope;
  const std::string places(60000, '#');
  const std::string digits(70, '9');
  const StrDesc r = MaskApply(StrLit(places), StrLit(digits));
  // Stops the test on an error result, so the string comparison below only ever sees formatted
  // text.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Str(r), std::string(60000 - 70, ' ') + digits);
  const std::string value(60000, '7');
  EXPECT_EQ(Str(MaskApply(S("##.##"), StrLit(value))), "77777") << "the widest mask takes the last digits";
}

}  // namespace
}  // namespace velora
