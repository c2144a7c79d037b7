/*
 * Tests fixed-point number text. NumberToText renders a scaled integer with a given count of
 * decimals. TextToNumber reads text at the current precision. NumberUnformat cleans typed input
 * into text TextToNumber can read. Precision and locale are global state (SetPrecision,
 * UseSpanish), so each test sets what it needs before the calls it checks.
 */
#include "lang/numbers.h"

#include <cstdint>
#include <limits>
#include <string>

#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"
#include "tests/runtime/str_checks.h"

namespace velora {
namespace {

using testing::LangTest;

class NumbersTest : public LangTest {};

// The extremes check that the sign and all 19 digits survive; kMin's magnitude has no positive
// int64 counterpart.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The value is the number times 10 to the decimals: 1250 at 2 is 12.50, printed '12.5' because
// trailing fraction zeros and a bare point are dropped; decimals beyond the digit count pad with
// zeros after '0.'.
TEST_F(NumbersTest, NumberToText) {
  struct Case {
    const char* name;
    int64_t value;
    uint16_t decimals;
    const char* text;
  } cases[] = {
      {"trailing zero dropped", 1250, 2, "12.5"},
      {"both zeros dropped", 1200, 2, "12"},
      {"padded before the point", 5, 2, "0.05"},
      {"negative padded", -50, 2, "-0.5"},
      {"one", 100, 2, "1"},
      {"zero", 0, 2, "0"},
      {"small negative", -5, 2, "-0.05"},
      {"inner zero kept", 101, 2, "1.01"},
      {"no decimals", 7, 0, "7"},
      {"no decimals negative", -7, 0, "-7"},
      {"zero without decimals", 0, 0, "0"},
      {"four decimals", 123456, 4, "12.3456"},
      {"largest", kMax, 0, "9223372036854775807"},
      {"smallest", kMin, 0, "-9223372036854775808"},
      {"largest at 18", kMax, 18, "9.223372036854775807"},
      {"smallest at 18", kMin, 18, "-9.223372036854775808"},
      {"smallest at 19", kMin, 19, "-0.9223372036854775808"},
      {"one at 18", 1, 18, "0.000000000000000001"},
      {"beyond the digits", 10, 25, "0.000000000000000000000001"},
      {"zeros beyond the digits", 0, 300, "0"},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(NumberToText(c.value, c.decimals)), c.text) << c.name;
  }
}

TEST_F(NumbersTest, NumberToTextLandsAtTheMarkAndFailsCleanly) {
  testing::ExpectCopiesAtMark({{"NumberToText", [] { return NumberToText(-123456, 3); }, "-123.456"}});
  ScratchScope scope;
  // 65535 decimals needs '0.', 65534 zeros and the digit, 65537 bytes, and gives error 146; 65533
  // decimals needs 65535 bytes and fits, as the next check shows.
  EXPECT_EQ(Str(NumberToText(1, 65535)), "<error 146>") << "65,537 bytes";
  EXPECT_EQ(Str(NumberToText(1, 65533)), std::string("0.") + std::string(65532, '0') + "1");
  // After this call even a two-character result comes back as error 145.
  testing::FillScratchEntries(0);
  EXPECT_EQ(Str(NumberToText(5, 2)), "<error 145>");
}

// TextToNumber lives in the runtime; here it is read back through NumberToText at
// every precision the number scale allows.
TEST_F(NumbersTest, TextRoundTripsAtEveryPrecision) {
  // At p=0, 1.25 rounds to 1 and -0.5 rounds away from zero to -1; at p=1, 1.25 rounds up to 1.3;
  // from p=2 the value is exact and the padding zeros are dropped.
  for (int16_t p = 0; p <= 18; ++p) {
    SetPrecision(p);
    ScratchScope scope;
    const FixedNumber one_and_a_quarter = TextToNumber(S("1.25"));
    const std::string expected = p == 0 ? "1" : p == 1 ? "1.3" : "1.25";
    EXPECT_EQ(Str(NumberToText(one_and_a_quarter, static_cast<uint16_t>(p))), expected) << "p=" << p;
    EXPECT_EQ(Str(NumberToText(TextToNumber(S("-0.5")), static_cast<uint16_t>(p))), p == 0 ? "-1" : "-0.5")
        << "p=" << p;
  }
  SetPrecision(2);
  ScratchScope scope;
  // 0.005 rounds half up to 0.01 at two decimals, and text that is not a number reads as 0.
  EXPECT_EQ(Str(NumberToText(TextToNumber(S("0.005")), 2)), "0.01");
  EXPECT_EQ(Str(NumberToText(TextToNumber(S("abc")), 2)), "0");
}

// Rows show trimming, dropped leading zeros, a single leading minus, a stop at the first character
// not accepted, and a cap of twenty characters; under Spanish ',' is taken as the point and
// written as '.', so '1.234,5' becomes '1.234.5'.
TEST_F(NumbersTest, NumberUnformat) {
  struct Case {
    const char* name;
    const char* text;
    const char* neutral;
    const char* spanish;
  } cases[] = {
      {"trimmed", "  1234.50 ", "1234.50", "1234.50"},
      {"locale point", "1234,50", "1234", "1234.50"},
      {"leading zeros", "007", "7", "7"},
      {"a lone zero", "0", "0", "0"},
      {"zeros keep the last", "000", "0", "0"},
      {"zero before the point", "00.5", "0.5", ".5"},
      {"zero before the locale point", "00,5", "", "0.5"},
      {"negative", "-12.5", "-12.5", "-12.5"},
      {"minus zero", "-0", "-0", "-0"},
      {"second minus stops", "12-3", "12", "12"},
      {"leading zero before a minus", "0-1", "-1", "-1"},
      {"thousands stop the neutral", "1,234.5", "1", "1.234.5"},
      {"Spanish thousands stay points", "1.234,5", "1.234", "1.234.5"},
      {"blank stops", "1 000", "1", "1"},
      {"exponent", "1D3", "1D3", "1D3"},
      {"letters", "abc", "", ""},
      {"empty", "", "", ""},
      {"twenty kept", "123456789012345678901234", "12345678901234567890", "12345678901234567890"},
  };
  for (testing::Locale locale : {testing::Locale::kNeutral, testing::Locale::kSpanish}) {
    if (locale == testing::Locale::kSpanish) UseSpanish();
    for (const Case& c : cases) {
      ScratchScope scope;
      // Unlike the mask tables, both columns are always set, so each pass reads its own column
      // directly.
      EXPECT_EQ(Str(NumberUnformat(S(c.text))), locale == testing::Locale::kNeutral ? c.neutral : c.spanish)
          << c.name << " (" << testing::LocaleName(locale) << ")";
    }
  }
}

TEST_F(NumbersTest, UnformattedInputReadsAsANumber) {
  UseSpanish();
  ScratchScope scope;
  // Both results are scaled by 100: ' -0012,345 ' unformats to -12.345, which rounds away from
  // zero to -1235, and 1D3 is 1000, stored as 100000.
  EXPECT_EQ(TextToNumber(NumberUnformat(S(" -0012,345 "))), -1235);
  EXPECT_EQ(TextToNumber(NumberUnformat(S("1D3"))), 100000);
}

}  // namespace
}  // namespace velora
