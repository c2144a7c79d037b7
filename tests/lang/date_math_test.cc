/*
 * Checks the date arithmetic. DateUnitOf turns a kind letter into a unit, and DateAdd adds a count
 * of that unit to split parts and returns the result packed as YYYYMMDD. DateDiff counts units
 * from the second date to the first. Parts come from text, second-form text or a packed number,
 * and DatePack folds them back. The tables pin down month-end cutting, carries from fields out of
 * range, the every-fourth-year leap rule and the direction of results for counts at the int64
 * limits.
 */
#include "lang/date_math.h"

#include <cstdint>

#include "lang/dates.h"
#include "tests/lang/lang_fixture.h"

namespace velora {
namespace {

using testing::LangTest;

class DateMathTest : public LangTest {};

TEST_F(DateMathTest, UnitsOfKindLetters) {
  EXPECT_EQ(DateUnitOf('D'), kDateUnitDay);
  EXPECT_EQ(DateUnitOf('M'), kDateUnitMonth);
  EXPECT_EQ(DateUnitOf('Y'), kDateUnitYear);
  EXPECT_EQ(DateUnitOf('V'), kDateUnitAll);
  EXPECT_EQ(DateUnitOf('N'), kDateUnitNone);
  // Only upper-case letters map to units, so a lower-case 'd' gives no unit.
  EXPECT_EQ(DateUnitOf('d'), kDateUnitNone);
}

TEST_F(DateMathTest, Add) {
  struct Case {
    const char* name;
    const char* date;
    char kind;
    int64_t count;
    int64_t packed;
  } cases[] = {
      {"two months past the year", "20241231", 'M', 2, 20250303},
      {"one month past the year cuts nothing", "20241231", 'M', 1, 20250131},
      {"month end cut to February", "20240131", 'M', 1, 20240229},
      {"month end cut, common year", "20230131", 'M', 1, 20230228},
      {"month end cut to November", "20241031", 'M', 1, 20241130},
      {"months back", "20240315", 'M', -3, 20231215},
      {"months back past a year", "20240315", 'M', -15, 20221215},
      {"back to month 0 cuts nothing", "20240131", 'M', -1, 20231231},
      {"twelve months", "20240229", 'M', 12, 20250301},
      {"next day past the year", "20241231", 'D', 1, 20250101},
      {"day before past the year", "20240101", 'D', -1, 20231231},
      {"a leap year of days", "20240101", 'D', 366, 20250101},
      {"a common year of days", "20230101", 'D', 365, 20240101},
      {"leap day plus a year", "20240229", 'Y', 1, 20250301},
      {"leap day plus four years", "20240229", 'Y', 4, 20280229},
      {"leap day of 2100", "20960229", 'Y', 4, 21000229},
      {"years back", "20240615", 'Y', -24, 20000615},
      {"nothing added, normalised", "20240230", 'V', 5, 20240301},
      {"count 0 normalises", "20240431", 'D', 0, 20240501},
      {"day 0 borrows", "20240300", 'D', 0, 20240229},
      {"month 0 borrows a year", "20240010", 'D', 0, 20231210},
      {"month 13 gives a year", "20241310", 'D', 0, 20250110},
      {"unknown kind adds nothing", "20241224", 'N', 9, 20241224},
      {"many days forward", "20000101", 'D', 100000, 22731014},
      {"many days back", "20000101", 'D', -100000, 17260320},
      {"many months", "20000131", 'M', 30000, 45000131},
  };
  // A month sum that stays inside the year cuts the day to that month's length, so 20240131 plus
  // one month gives 20240229. One that leaves the year carries instead: 20241231 plus two months
  // reaches February 31 of 2025 and rolls on to 20250303. 'V' and unknown kinds add nothing, but
  // the parts are still normalised.
  for (const Case& c : cases) {
    EXPECT_EQ(DateAdd(DatePartsOfText(StrLit(c.date)), DateUnitOf(c.kind), c.count), c.packed) << c.name;
  }
}

// One day, month or year at a time, the carries as they are written: the long runs
// that Normalize takes at once must land on the same date.
int64_t AddStepByStep(DateParts d, int64_t days) {
  // Only one loop runs, chosen by the sign of days. Each step packs and re-splits, so the next
  // single-day add starts from a normalised date.
  for (int64_t k = 0; k < days; ++k) {
    d = DatePartsOfPacked(DateAdd(d, kDateUnitDay, 1));
  }
  for (int64_t k = 0; k > days; --k) {
    d = DatePartsOfPacked(DateAdd(d, kDateUnitDay, -1));
  }
  return DatePack(d);
}

TEST_F(DateMathTest, LongRunsMatchDayByDay) {
  const DateParts starts[] = {{2024, 2, 29}, {2023, 12, 31}, {2099, 3, 1}, {100, 1, 1}};
  for (const DateParts& start : starts) {
    // 1461 is four years of 365 days plus one leap day, which is one whole cycle under the
    // every-fourth-year rule, so these counts cover whole cycles and the days just past them.
    for (int64_t days : {1461, 1462, 2000, 2922, 5000, -1461, -1462, -2000, -5000}) {
      EXPECT_EQ(DateAdd(start, kDateUnitDay, days), AddStepByStep(start, days))
          << DatePack(start) << " + " << days;
    }
  }
}

TEST_F(DateMathTest, HugeCountsStayBounded) {
  const DateParts d = DatePartsOfText(StrLit("20240101"));
  // No exact date is expected here, only that the result does not wrap: forward counts stay above
  // the start, and the most negative count gives a negative packed value.
  EXPECT_GT(DateAdd(d, kDateUnitDay, INT64_MAX), 20240101);
  EXPECT_LT(DateAdd(d, kDateUnitDay, INT64_MIN), 0);
  EXPECT_GT(DateAdd(d, kDateUnitMonth, INT64_MAX), 20240101);
  EXPECT_GT(DateAdd(d, kDateUnitYear, INT64_MAX), 20240101);
}

TEST_F(DateMathTest, Diff) {
  struct Case {
    const char* name;
    const char* first;
    int64_t second;  // packed
    char kind;
    int64_t result;
  } cases[] = {
      {"days within a year", "20241224", 20240101, 'D', 358},
      {"days backwards", "20240101", 20241224, 'D', -358},
      {"days over new year", "20250101", 20241231, 'D', 1},
      {"leap days between are not counted", "20250101", 20200101, 'D', 1825},
      {"months of the first date's year", "20240301", 20240201, 'D', 29},
      {"same date", "20241224", 20241224, 'D', 0},
      {"months", "20250303", 20241231, 'M', 3},
      {"months back", "20240101", 20241231, 'M', -11},
      {"years", "20250303", 20241231, 'Y', 1},
      {"all", "20250303", 20241231, 'V', 0},
  };
  // The day counts fit 365 days per year of difference plus the day-of-year gap in the first
  // date's year. 1825 is five times 365, and March 1 minus February 1 of 2024 is 29. Months ignore
  // the day: 12 * 1 + 3 - 12 gives 3.
  for (const Case& c : cases) {
    EXPECT_EQ(DateDiff(DatePartsOfText(StrLit(c.first)), DatePartsOfPacked(c.second), DateUnitOf(c.kind)), c.result)
        << c.name;
  }
}

TEST_F(DateMathTest, SecondDateParts) {
  struct Case {
    const char* text;
    int64_t year, month, day;
  } cases[] = {
      {"20241224", 2024, 12, 24}, {"1224", 1224, 12, 24}, {"241224", 2412, 12, 24},
      {"5", 5, 0, 5},             {"", 0, 0, 0},           {"2024-12-24", 2024, 2, 24},
  };
  // The cases fit a split in which the day is the last two characters, the month the two before
  // them and the year the first four. So "241224" gives year 2412, and "2024-12-24" reads month 2
  // from "2-".
  for (const Case& c : cases) {
    const DateParts d = DatePartsOfSecondText(StrLit(c.text));
    EXPECT_EQ(d.year, c.year) << c.text;
    EXPECT_EQ(d.month, c.month) << c.text;
    EXPECT_EQ(d.day, c.day) << c.text;
  }
  const DateParts packed = DatePartsOfPacked(20241224);
  EXPECT_EQ(DatePack(packed), 20241224);
  EXPECT_EQ(packed.month, 12);
}

}  // namespace
}  // namespace velora
