// The built-in functions on numbers, masks, dates and times: FN#VALN, FN$DATE,
// FN$MASK and TIME$.
#include "lang/builtin_impls.h"
#include "lang/date_math.h"
#include "lang/dates.h"
#include "lang/masks.h"
#include "lang/numbers.h"
#include "lang/times.h"
#include "runtime/fixed_number.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/wildcard.h"

namespace velora {

using builtin_internal::ArgAsText;
using builtin_internal::ArgWhole;
using builtin_internal::ReturnNumber;
using builtin_internal::ReturnString;

namespace {

// A packed date (or a count of seconds) given as a number, as its digits.
StrDesc WholeText(const FnCall& call, uint16_t n) {
  int64_t whole = 0;
  if (RuntimeError e = ArgWhole(call, n, 0, &whole)) return StrError(e);
  return NumberToText(whole, 0);
}

// A number given in place of a packed second date rather than a count.
constexpr int64_t kPackedDateAbove = 10000;

}  // namespace

// FN#VALN(text; [kind "N"]; [count or second date]): kind N reads typed-in number text
// (NumberUnformat, then TextToNumber); kinds D, M, Y, V move the date text by a count
// of days, months or years (a packed date as the result), or, given a second date (a
// text, or a number above 10,000 read as a packed date), give the difference in that
// unit.
RuntimeError FnValN(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 3)) return e;
  StrDesc text;
  StrDesc kind;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  if (RuntimeError e = ArgString(call, 2, StrLit("N"), &kind)) return e;
  const DateUnit unit = kind.len > 0 ? DateUnitOf(static_cast<char>(Cp1252Upper(kind[0]))) : kDateUnitNone;
  if (unit == kDateUnitNone) {
    ScratchScope scope;
    const StrDesc plain = NumberUnformat(text);
    if (!plain.ok()) return StrErrorOf(plain);
    return ReturnNumber(call, scope, TextToNumber(plain));
  }
  const DateParts date = DatePartsOfText(text);
  if (!ArgGiven(call, 3)) return FnReturnInt(call, DateAdd(date, unit, 0));
  if (ArgKind(call, 3) == kKindString) {
    StrDesc second;
    if (RuntimeError e = ArgString(call, 3, StrLit(""), &second)) return e;
    return FnReturnInt(call, DateDiff(date, DatePartsOfSecondText(second), unit));
  }
  int64_t third = 0;
  if (RuntimeError e = ArgWhole(call, 3, 0, &third)) return e;
  if (third > kPackedDateAbove) return FnReturnInt(call, DateDiff(date, DatePartsOfPacked(third), unit));
  return FnReturnInt(call, DateAdd(date, unit, third));
}

// FN$DATE([date text or packed date]; [format 0]): DateFormat of the date; the empty
// date is today.
RuntimeError FnDate(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 0, 2)) return e;
  int16_t mode = 0;
  if (RuntimeError e = ArgInt(call, 2, 0, &mode)) return e;
  ScratchScope scope;
  StrDesc date = StrLit("");
  if (ArgGiven(call, 1) && ArgKind(call, 1) == kKindNumber) {
    date = WholeText(call, 1);
  } else if (RuntimeError e = ArgString(call, 1, StrLit(""), &date)) {
    return e;
  }
  if (!date.ok()) return StrErrorOf(date);
  return ReturnString(call, scope, DateFormat(date, static_cast<uint16_t>(mode)));
}

// FN$MASK(mask; value; [decimals 255]): the value (a number written with _PRECIS
// decimals) through the mask. With a number as the only argument: that number with
// _PRECIS decimals.
RuntimeError FnMask(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 3)) return e;
  ScratchScope scope;
  if (call.count == 1 && ArgGiven(call, 1) && ArgKind(call, 1) == kKindNumber) {
    StrDesc text;
    if (RuntimeError e = ArgAsText(call, 1, StrLit(""), &text)) return e;
    return ReturnString(call, scope, text);
  }
  StrDesc mask;
  StrDesc value;
  int16_t decimals = kMaskNoDecimals;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &mask)) return e;
  if (RuntimeError e = ArgInt(call, 3, kMaskNoDecimals, &decimals)) return e;
  if (RuntimeError e = ArgAsText(call, 2, StrLit(""), &value)) return e;
  return ReturnString(call, scope, MaskApply(mask, value, static_cast<uint16_t>(decimals)));
}

// TIME$([time text: now]; [format 0]): the time read (TimeParse, or with bit 0x80 from
// the system's form) and written with the format's flags (TimeFormat).
RuntimeError FnTime(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 0, 2)) return e;
  StrDesc text;
  int16_t flags = 0;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  if (RuntimeError e = ArgInt(call, 2, 0, &flags)) return e;
  ScratchScope scope;
  return ReturnString(call, scope, TimeText(text, static_cast<uint16_t>(flags)));
}

}  // namespace velora
