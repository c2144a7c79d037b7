// Date arithmetic (the function FN#VALN with a kind letter of "DMYV"): adding days,
// months or years to a date, and the difference between two dates.
//
// Dates enter as parts read from text or from a packed number; the parts are not
// checked, so out-of-range input gives a number rather than an error.
#ifndef VELORA_LANG_DATE_MATH_H_
#define VELORA_LANG_DATE_MATH_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Unit codes of the kind letters D, M, Y and V.
enum DateUnit : uint16_t {
  kDateUnitNone = 0,
  kDateUnitDay = 1,
  kDateUnitMonth = 2,
  kDateUnitYear = 4,
  kDateUnitAll = 15,
};

// The unit of a kind letter ('D', 'M', 'Y', 'V'); kDateUnitNone for any other.
DateUnit DateUnitOf(char kind);

struct DateParts {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
};

// A DateText: year from the first four characters, month and day from the next two
// pairs.
DateParts DatePartsOfText(StrDesc text);
// A second date given as text: year from the first four characters, month from the
// two before the last two, day from the last two.
DateParts DatePartsOfSecondText(StrDesc text);
// A packed date yyyymmdd.
DateParts DatePartsOfPacked(int64_t packed);
int64_t DatePack(const DateParts& d);

// The date moved by `count` units, normalised, as a packed date. Day adds to the day,
// Year to the year, All adds nothing; Month adds to the month and then cuts the day to
// the length of that month number (31 for a number outside 2 to 11, so a sum that
// leaves the year cuts nothing). Normalising carries months into years and days into
// months, both ways, until the date is valid: 20241231 plus two months is 20250303.
int64_t DateAdd(const DateParts& date, DateUnit unit, int64_t count);

// first - second: in days (365 a year, plus or minus the lengths of the months
// between, taken in the first date's year; leap days of the years between are not
// counted), months (12 a year plus the month difference), years, or 0 for All.
int64_t DateDiff(const DateParts& first, const DateParts& second, DateUnit unit);

}  // namespace velora

#endif  // VELORA_LANG_DATE_MATH_H_
