// Dates: the DateText form and how dates are read from and written as text.
//
// A DateText is eight digits: year (4), month (2), day (2). It is valid when the year
// is 0 to 9,999, the month 1 to 12 and the day 1 to the month's length; February has
// 29 days in every year divisible by 4 (so also in 2100). A packed date is the integer
// yyyymmdd. The order of day and month in written dates follows the language
// (DayFirst); two-digit years are placed by _BYEAR and _BKYEAR (YearPivot).
//
// Text results are copies on the calling thread's scratch stack.
#ifndef VELORA_LANG_DATES_H_
#define VELORA_LANG_DATES_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Bit of DateFormat's mode (FN$DATE's format) and TimeText's flags (TIME$'s format):
// the text is in the operating system's form (see DateFromSystem, TimeFromSystem).
inline constexpr uint16_t kFromSystemForm = 0x80;

// Bit of _AUXSTAT: an empty date is not today.
inline constexpr uint16_t kAuxNoToday = 64;

// The days of month m of year y: 30 for April, June, September, November; 28 or 29
// for February; 31 for every other month number (also those outside 1 to 12).
int MonthLength(int64_t year, int64_t month);

// True when the first eight characters of `text` are a valid DateText.
bool DateValid(StrDesc text);

// False when the language (register 0 slot 4) is empty or one of "EN,US": dates are
// month, day, year; true otherwise (with "ES": day, month, year).
bool DayFirst();

// A two-digit year as a full year: yy + _BYEAR when yy < _BKYEAR, else
// yy + _BYEAR - 100. With the defaults (2000, 80): 24 is 2024, 85 is 1985.
int YearPivot(int yy);

// Today as a packed date (local time, from the runtime's clock).
uint32_t DateToday();

// A typed-in date as DateText:
// - six characters without '-', '.', '/' are day, month, two-digit year (DDMMYY);
// - other text without them is returned as it is; the empty text is today, or eight
//   blanks when _AUXSTAT bit 64 is set;
// - otherwise three items split at the first separator character, day, month, year
//   with DayFirst, else month, day, year; a two-character year passes through
//   YearPivot. An item of 0 or an invalid date gives the empty string.
StrDesc DateNormalize(StrDesc text);

// A date shown in one of five ways (the function FN$DATE). With bit 0x80 in `mode` the
// text is first converted from the operating system's form; a text holding '-', '.'
// or '/' passes through DateNormalize; the empty text is today unless _AUXSTAT bit 64
// is set. An invalid date gives 8 blanks in mode 1, 10 blanks in mode 2 and the empty
// string otherwise. Modes:
//   0 the date text as given;           1 dd-mm-yy (DayFirst) or mm-dd-yy;
//   2 the same with the four-digit year; 3 "[M] [Y]" with the month name cut to three;
//   4 the long-date template of FormatParams with the full month name;
//   any other mode: the empty string.
StrDesc DateFormat(StrDesc text, uint16_t mode);

// The operating system's date form on this platform is a count of seconds since
// 1970 (as file times and `date +%s` give it): the local date of that moment as
// DateText; the empty text is today. Text that is not such a count is returned as
// it is.
StrDesc DateFromSystem(StrDesc text);

}  // namespace velora

#endif  // VELORA_LANG_DATES_H_
