/*
 * Checks the fixed-point helpers, which hold a number as a 64-bit integer scaled by ten to the
 * power of the precision in kSysPrecis. RoundDiv gives half-away-from-zero division, and the
 * conversion cases round the same way. FixedPush and FixedRead move a number through the scratch
 * stack as eight little-endian bytes. FixedFromInt, FixedToInt and TextToNumber convert at the
 * scale that FixedPrecision clamps. Every case that depends on precision writes kSysPrecis first,
 * so no case relies on one run before it.
 */
#include "runtime/fixed_number.h"

#include <cstdint>
#include <limits>
#include <string>

#include "runtime/scratch.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class FixedNumberTest : public RuntimeTest {};

// Halves round away from zero whatever the signs: 250/100 is 2.5 and gives 3, while 250/-100 gives
// -3. Division by zero gives 0 instead of trapping. kMin divided by 1 or by 2 must come out exact,
// with no overflow on the way.
TEST_F(FixedNumberTest, RoundDivRoundsHalvesAwayFromZero) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    int64_t a, b, q;
  } cases[] = {
      {"half up", 250, 100, 3},          {"half down negative", -250, 100, -3},
      {"below half", 249, 100, 2},       {"below half negative", -249, 100, -2},
      {"negative divisor", 250, -100, -3}, {"both negative", -250, -100, 3},
      {"exact", 300, 100, 3},            {"by one", 7, 1, 7},
      {"a third", 1, 3, 0},              {"two thirds", 2, 3, 1},
      {"two thirds negative", -2, 3, -1}, {"by zero", 5, 0, 0},
      {"most negative", kMin, 1, kMin},  {"most negative halved", kMin, 2, kMin / 2},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundDiv(c.a, c.b), c.q) << c.name;
}

// A pushed number fills one scratch entry of exactly eight bytes, least significant first.
// FixedRead accepts only that length: an empty string reads as 0, and any other length or an error
// string reads as -1.
TEST_F(FixedNumberTest, EightLittleEndianBytesOnTheScratchStack) {
  ScratchScope scope;
  ASSERT_EQ(FixedPush(0x0102030405060708), 0);
  const StrDesc top = ScratchTop();
  EXPECT_EQ(std::string(top.ptr, top.len), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(FixedRead(top), 0x0102030405060708);

  ASSERT_EQ(FixedPush(-2), 0);
  EXPECT_EQ(FixedRead(ScratchTop()), -2);
  EXPECT_EQ(FixedRead(S("")), 0) << "empty reads as 0";
  EXPECT_EQ(FixedRead(S("1234567")), -1) << "7 bytes";
  EXPECT_EQ(FixedRead(S("123456789")), -1) << "9 bytes";
  EXPECT_EQ(FixedRead(StrError(163)), -1);
}

// At precision p a whole number n is stored as n times 10^p, so 24 at p=2 is 2400, and FixedToInt
// divides back. p=18 is the largest scale tried, and 10^18 still fits in int64.
TEST_F(FixedNumberTest, IntegersScaleByThePrecision) {
  struct Case {
    int16_t precis;
    int64_t integer;
    int64_t number;
  } cases[] = {{2, 24, 2400}, {0, 24, 24}, {4, -3, -30000}, {18, 1, 1000000000000000000}};
  for (const Case& c : cases) {
    ASSERT_EQ(VarIntWrite(kSysPrecis, c.precis), 0);
    EXPECT_EQ(FixedFromInt(c.integer), c.number) << "p=" << c.precis;
    EXPECT_EQ(FixedToInt(c.number), c.integer) << "p=" << c.precis;
  }
}

// The precision read from kSysPrecis is clamped to 0..18, since 10^19 would exceed int64. 19 and
// 25 fall back to 18, -3 falls to 0, and in each case FixedScale equals Pow10 of the clamped
// value.
TEST_F(FixedNumberTest, PrecisionIsHeldWhereItsScaleFits) {
  struct Case {
    int16_t precis;
    int used;
  } cases[] = {{2, 2}, {0, 0}, {18, 18}, {19, 18}, {25, 18}, {-3, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(VarIntWrite(kSysPrecis, c.precis), 0);
    EXPECT_EQ(FixedPrecision(), c.used) << c.precis;
    EXPECT_EQ(FixedScale(), Pow10(c.used)) << c.precis;
  }
}

// These cases are read at a scale of 100, so 250 is 2.5 and rounds to 3. Only the low 16 bits of
// the rounded value are kept: 3276800 is 32768, which wraps to -32768, and 65536 wraps to 0.
TEST_F(FixedNumberTest, ToIntRoundsAndKeepsTheLow16Bits) {
  struct Case {
    const char* name;
    int64_t number;
    int16_t integer;
  } cases[] = {
      {"2.5", 250, 3},          {"-2.5", -250, -3},       {"0.6", 60, 1},
      {"0.49", 49, 0},          {"32767", 3276700, 32767}, {"32768 wraps", 3276800, -32768},
      {"65536 wraps to 0", 6553600, 0}, {"-32769 wraps", -3276900, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(FixedToInt(c.number), c.integer) << c.name;
}

// Blanks and tabs around the number, a sign, a bare integer or fraction part, and a D exponent are
// accepted. The first character that cannot continue the number ends it, so "1,5" is 1 and quoted
// or alphabetic text is 0. The result rounds half away from zero at the current precision:
// "12.345" at p=2 is 1234.5 hundredths, which becomes 1235. "1.005" gives 101, matching exact
// decimal rounding.
TEST_F(FixedNumberTest, TextToNumber) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* text;
    int16_t precis;
    int64_t number;
  } cases[] = {
      {"12.345", 2, 1235},
      {"-1.5", 2, -150},
      {"1D3", 2, 100000},
      {"0.005", 2, 1},
      {"abc", 2, 0},
      {"", 2, 0},
      {" \t7 \t", 2, 700},
      {"3.14159", 4, 31416},
      {"1.5", 0, 2},
      {"-0.005", 2, -1},
      {"12.", 2, 1200},
      {".5", 2, 50},
      {"+3", 2, 300},
      {"2.5D1", 2, 250},
      {"1,5", 2, 100},
      {"'1D3'", 2, 0},
      {"-0.5", 18, -500000000000000000},
      {"0.9999999999999999995", 18, 1000000000000000000},
      {"1.005", 2, 101},
      {"1.0049999", 2, 100},
      // Too many digits for 64 bits saturate; further decimals only round.
      {"99999999999999999999", 2, kMax},
      {"-99999999999999999999", 2, std::numeric_limits<int64_t>::min()},
      {"1.23456789012345678901234", 2, 123},
      {"-1.23556789012345678901234", 2, -124},
      {"9.99999999999999999999", 2, 1000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VarIntWrite(kSysPrecis, c.precis), 0);
    // Comparing the mark before and after requires TextToNumber to leave nothing on the scratch
    // stack, whatever the text.
    const ScratchMark mark = ScratchGetMark();
    EXPECT_EQ(TextToNumber(S(c.text)), c.number) << "«" << c.text << "» p=" << c.precis;
    EXPECT_EQ(ScratchGetMark(), mark) << c.text;
  }
}

}  // namespace
}  // namespace velora
