/*
 * Turns typed-in and system-form dates into the eight-digit DateText and formats DateText for
 * display. DateNormalize splits typed text into three parts, orders day and month by DayFirst (the
 * session language) and expands two-digit years through YearPivot (the _BYEAR and _BKYEAR
 * variables), then PackedText checks the result. DateFormat may first convert a count of seconds
 * through DateFromSystem, uses today for empty text, normalises separated text, checks DateValid
 * and builds the text for the chosen mode. Text results are built on the scratch stack, and
 * functions that open a ScratchScope hand back only their final entry.
 */
#include "lang/dates.h"

#include <cstdio>
#include <cstring>

#include "lang/format_params.h"
#include "lang/parse_int.h"
#include "runtime/item_list.h"
#include "runtime/os_env.h"
#include "runtime/os_files.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

constexpr char kDateSeparators[] = "-./";
// Languages that write the month before the day.
constexpr char kMonthFirstLanguages[] = "EN,US";

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool EmptyIsBlank() { return VarIntTest(kSysAuxStat, kAuxNoToday); }

// snprintf can return a negative length, which becomes an empty push. A failed push comes back as
// an error descriptor, so callers only need to check ok().
StrDesc PushText(const char* text, int n) {
  if (n < 0) n = 0;
  if (RuntimeError e = ScratchPush(StrMake(text, static_cast<size_t>(n)))) return StrError(e);
  return ScratchTop();
}

// Callers ask for 8, 10 or 0 blanks, all within the ten-blank literal.
StrDesc Blanks(uint16_t n) { return PushText("          ", n); }

// The packed date as DateText; the empty string when it is not a valid date.
StrDesc PackedText(int64_t year, int64_t month, int64_t day) {
  // Because the year stays within 0 to 9999, %04d gives exactly four digits and the text is always
  // eight characters.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > MonthLength(year, month)) {
    return PushText("", 0);
  }
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%04d%02d%02d", static_cast<int>(year), static_cast<int>(month),
                              static_cast<int>(day));
  return PushText(text, n);
}

StrDesc TodayText() {
  char text[16];
  // %08u pads with zeros, so years below 1000 still give eight digits.
  const int n = std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(DateToday()));
  return PushText(text, n);
}

// "[D]", "[M]" and "[Y]" of a template filled in.
StrDesc FillTemplate(StrDesc tmpl, StrDesc day, StrDesc month, StrDesc year) {
  ScratchScope scope;
  StrDesc r = StrReplace(tmpl, StrLit("[D]"), day, /*raw=*/true);
  r = StrReplace(r, StrLit("[M]"), month, /*raw=*/true);
  r = StrReplace(r, StrLit("[Y]"), year, /*raw=*/true);
  return scope.Return(r);
}

}  // namespace

int MonthLength(int64_t year, int64_t month) {
  switch (month) {
    case 2:
      return year % 4 == 0 ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

bool DateValid(StrDesc text) {
  // All eight characters must be digits before parsing, so text such as "2024-1-1" fails instead
  // of being partly read.
  if (!text.ok() || text.len < 8) return false;
  for (int k = 0; k < 8; ++k) {
    if (!IsDigit(text[k])) return false;
  }
  const int64_t year = ParseInt(StrSub(text, 0, 4));
  const int64_t month = ParseInt(StrSub(text, 4, 2));
  const int64_t day = ParseInt(StrSub(text, 6, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= MonthLength(year, month);
}

bool DayFirst() {
  const StrDesc language = RegRead(kRegSession, kSlotLanguage);
  return language.len > 0 && ItemIndex(StrLit(kMonthFirstLanguages), language) == 0;
}

int YearPivot(int yy) {
  const int base = VarIntRead(kSysBYear);
  const int pivot = VarIntRead(kSysBkYear);
  // With pivot 80 and base 2000, yy 79 gives 2079 while yy 80 gives 1980.
  return yy < pivot ? yy + base : yy + base - 100;
}

uint32_t DateToday() {
  uint32_t date = 0;
  uint32_t millis = 0;
  OsLocalDateTime(OsNow(), &date, &millis);
  return date;
}

StrDesc DateNormalize(StrDesc text) {
  if (!text.ok()) return text;
  ScratchScope scope;
  // Only the first separator found is used for splitting: in "12.03/2024" the items are split at
  // '.', not '/'.
  const uint16_t at = StrFindAny(text, StrLit(kDateSeparators), 0, /*raw=*/true);
  StrDesc first;
  StrDesc second;
  StrDesc third;
  if (at == kNotFound) {
    if (text.len == 0) return scope.Return(EmptyIsBlank() ? Blanks(8) : TodayText());
    if (text.len != 6) return scope.Return(text);  // a copy made inside the scope would be released with it
    // DDMMYY, whatever the language.
    const bool day_first = DayFirst();
    // Day and month are swapped here and again below, so the day always comes from characters 0 to
    // 1. With EN, "150324" gives a=3 and b=15, so day 15 and month 3, giving 20240315.
    first = StrSub(text, day_first ? 0 : 2, 2);
    second = StrSub(text, day_first ? 2 : 0, 2);
    third = StrSub(text, 4, 2);
  } else {
    const char sep = static_cast<char>(text[at]);
    first = ItemGet(text, sep, 1);
    second = ItemGet(text, sep, 2);
    third = ItemGet(text, sep, 3);
  }
  // Only a year of exactly two characters is pivoted. "5" stays year 5, so "15/03/5" with day
  // first gives 00050315.
  const int64_t year = third.len == 2 ? YearPivot(static_cast<int>(ParseInt(third))) : ParseInt(third);
  const int64_t a = ParseInt(first);
  const int64_t b = ParseInt(second);
  const int64_t day = DayFirst() ? a : b;
  const int64_t month = DayFirst() ? b : a;
  if (day == 0 || month == 0 || year == 0) return scope.Return(PushText("", 0));
  return scope.Return(PackedText(year, month, day));
}

StrDesc DateFormat(StrDesc text, uint16_t mode) {
  if (!text.ok()) return text;
  ScratchScope scope;
  StrDesc t = text;
  if ((mode & kFromSystemForm) != 0) {
    t = DateFromSystem(t);
    // The bit is cleared so the switch below sees the plain mode, 0 to 4.
    mode = static_cast<uint16_t>(mode & ~kFromSystemForm);
  }
  // Only a text given empty is today: a typed date that does not normalise is invalid.
  if (t.ok() && t.len == 0) {
    // When _AUXSTAT bit 64 is set, t stays empty and fails DateValid below, which gives the blanks
    // of an invalid date.
    if (!EmptyIsBlank()) t = TodayText();
  } else if (StrFindAny(t, StrLit(kDateSeparators), 0, /*raw=*/true) != kNotFound) {
    t = DateNormalize(t);
  }
  if (!t.ok()) return t;
  // The blank widths match what modes 1 and 2 would produce: dd-mm-yy is 8 characters and
  // dd-mm-yyyy is 10.
  if (!DateValid(t)) return scope.Return(Blanks(mode == 1 ? 8 : mode == 2 ? 10 : 0));

  const StrDesc yyyy = StrSub(t, 0, 4);
  const StrDesc yy = StrSub(t, 2, 2);
  const StrDesc mm = StrSub(t, 4, 2);
  const StrDesc dd = StrSub(t, 6, 2);
  switch (mode) {
    case 0:
      return scope.Return(t);
    case 1:
    case 2: {
      const StrDesc year = mode == 1 ? yy : yyyy;
      const bool day_first = DayFirst();
      // Ten bytes hold the longest form, dd-mm-yyyy. The length is passed in, so no terminator is
      // needed.
      char out[10];
      std::memcpy(out, (day_first ? dd : mm).ptr, 2);
      out[2] = '-';
      std::memcpy(out + 3, (day_first ? mm : dd).ptr, 2);
      out[5] = '-';
      std::memcpy(out + 6, year.ptr, year.len);
      return scope.Return(PushText(out, 6 + year.len));
    }
    case 3:
    case 4: {
      // DateValid has already held the month to 1–12, so it always selects one item of the month
      // names.
      const uint16_t month = static_cast<uint16_t>(ParseInt(mm));
      StrDesc name = ItemGet(FormatMonthNames(), ',', month);
      if (mode == 3) name = StrSub(name, 0, 3);
      const StrDesc tmpl = mode == 3 ? StrLit("[M] [Y]") : FormatDateTemplate();
      return scope.Return(FillTemplate(tmpl, dd, name, yyyy));
    }
    default:
      return scope.Return(PushText("", 0));
  }
}

StrDesc DateFromSystem(StrDesc text) {
  if (!text.ok()) return text;
  const StrDesc t = StrTrim(text);
  if (t.len == 0) return TodayText();
  int64_t seconds = 0;
  // Text that is not a whole number comes back untrimmed, as it was given.
  if (!ParseWholeInt(t, &seconds)) return StrCopy(text);
  uint32_t date = 0;
  uint32_t millis = 0;
  OsLocalDateTime(seconds, &date, &millis);
  char out[16];
  const int n = std::snprintf(out, sizeof out, "%08u", static_cast<unsigned>(date));
  return PushText(out, n);
}

}  // namespace velora
