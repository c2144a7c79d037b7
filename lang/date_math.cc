#include "lang/date_math.h"

#include "lang/dates.h"
#include "lang/parse_int.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Days in any 48 consecutive months: four years, one of them a leap year.
constexpr int64_t kFourYears = 1461;
// Counts beyond this are held here, so that a packed result cannot overflow.
constexpr int64_t kCountLimit = 100000000;
constexpr int64_t kMonthLimit = 10000;

int64_t Clamp(int64_t v, int64_t limit) { return v > limit ? limit : v < -limit ? -limit : v; }

// Carries months into years and days into months until the date is valid. Whole runs
// of 48 months are taken at once: they change the day by exactly four years' days.
void Normalize(DateParts* d) {
  if (d->month < 1) {
    const int64_t k = (12 - d->month) / 12;
    d->month += 12 * k;
    d->year -= k;
  } else if (d->month > 12) {
    const int64_t k = (d->month - 1) / 12;
    d->month -= 12 * k;
    d->year += k;
  }
  if (d->day > kFourYears) {
    const int64_t k = (d->day - 1) / kFourYears;
    d->day -= k * kFourYears;
    d->year += 4 * k;
  } else if (d->day <= -kFourYears) {
    const int64_t k = -d->day / kFourYears;
    d->day += k * kFourYears;
    d->year -= 4 * k;
  }
  for (;;) {
    const int length = MonthLength(d->year, d->month);
    if (d->day > length) {
      d->day -= length;
      if (++d->month > 12) {
        d->month = 1;
        ++d->year;
      }
    } else if (d->day < 1) {
      if (--d->month < 1) {
        d->month = 12;
        --d->year;
      }
      d->day += MonthLength(d->year, d->month);
    } else {
      return;
    }
  }
}

}  // namespace

DateUnit DateUnitOf(char kind) {
  switch (kind) {
    case 'D':
      return kDateUnitDay;
    case 'M':
      return kDateUnitMonth;
    case 'Y':
      return kDateUnitYear;
    case 'V':
      return kDateUnitAll;
    default:
      return kDateUnitNone;
  }
}

DateParts DatePartsOfText(StrDesc text) {
  return DateParts{ParseInt(StrSub(text, 0, 4)), ParseInt(StrSub(text, 4, 2)), ParseInt(StrSub(text, 6, 2))};
}

DateParts DatePartsOfSecondText(StrDesc text) {
  if (!text.ok()) return DateParts{};
  const uint16_t day_at = text.len >= 2 ? text.len - 2u : 0;
  const uint16_t month_at = day_at >= 2 ? day_at - 2u : 0;
  return DateParts{ParseInt(StrSub(text, 0, 4)), ParseInt(StrSub(text, month_at, day_at - month_at)),
                   ParseInt(StrSub(text, day_at))};
}

DateParts DatePartsOfPacked(int64_t packed) {
  return DateParts{packed / 10000, packed / 100 % 100, packed % 100};
}

int64_t DatePack(const DateParts& d) { return d.year * 10000 + d.month * 100 + d.day; }

int64_t DateAdd(const DateParts& date, DateUnit unit, int64_t count) {
  DateParts d{Clamp(date.year, kCountLimit), Clamp(date.month, kCountLimit), Clamp(date.day, kCountLimit)};
  count = Clamp(count, kCountLimit);
  switch (unit) {
    case kDateUnitDay:
      d.day += count;
      break;
    case kDateUnitYear:
      d.year += count;
      break;
    case kDateUnitMonth: {
      d.month += count;
      // The day is cut to the new month number's length; a number that left the
      // year counts 31 days, so it cuts nothing.
      const int length = d.month >= 2 && d.month <= 11 ? MonthLength(d.year, d.month) : 31;
      if (d.day > length) d.day = length;
      break;
    }
    default:
      break;
  }
  Normalize(&d);
  return DatePack(d);
}

int64_t DateDiff(const DateParts& first, const DateParts& second, DateUnit unit) {
  switch (unit) {
    case kDateUnitDay: {
      int64_t days = 365 * (first.year - second.year) + (first.day - second.day);
      // Month lengths are those of the first date's year. Months read from text have
      // at most two digits; the bound only keeps absurd parts from looping long.
      const int64_t m1 = Clamp(first.month, kMonthLimit);
      const int64_t m2 = Clamp(second.month, kMonthLimit);
      for (int64_t m = m2; m < m1; ++m) days += MonthLength(first.year, m);
      for (int64_t m = m1; m < m2; ++m) days -= MonthLength(first.year, m);
      return days;
    }
    case kDateUnitMonth:
      return 12 * (first.year - second.year) + (first.month - second.month);
    case kDateUnitYear:
      return first.year - second.year;
    default:
      return 0;
  }
}

}  // namespace velora
