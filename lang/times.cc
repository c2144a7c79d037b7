/*
 * Converts times of day between text and milliseconds since midnight. TimeParse reads a fraction
 * and either colon-separated or fixed-width fields. TimeFromSystem turns a count of seconds into
 * local milliseconds through the runtime's clock, and falls back to TimeParse. TimeFormat writes
 * zero-padded fields onto the scratch stack, and TimeText chains one of the two readers with
 * TimeFormat.
 */
#include "lang/times.h"

#include <cstdio>

#include "lang/dates.h"
#include "lang/parse_int.h"
#include "runtime/item_list.h"
#include "runtime/os_env.h"
#include "runtime/os_files.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Milliseconds per hour, minute and second; every sum and field split in this file uses them.
constexpr int64_t kHour = 3600000;
constexpr int64_t kMinute = 60000;
constexpr int64_t kSecond = 1000;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Milliseconds since midnight are 32-bit; larger sums keep their low 32 bits.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Only the time of day is kept; the date filled in by OsLocalDateTime is dropped.
int32_t LocalMillis(int64_t seconds) {
  uint32_t date = 0;
  uint32_t millis = 0;
  OsLocalDateTime(seconds, &date, &millis);
  return static_cast<int32_t>(millis);
}

}  // namespace

int32_t TimeNow() { return LocalMillis(OsNow()); }

int32_t TimeParse(StrDesc text) {
  if (!text.ok()) return 0;
  const StrDesc t = StrTrim(text);
  if (t.len == 0) return TimeNow();
  const uint16_t point = StrFind(t, '.', 0, /*raw=*/true);
  int64_t millis = 0;
  if (point != kNotFound) {
    // A fraction of a second: «.5» is 500, «.05» 50, digits past the third ignored.
    int64_t scale = 100;
    // The digit weights run 100, 10, 1 and then 0, which ends the loop, so «.125» gives 100+20+5 =
    // 125, and «.1239» gives 123. A non-digit stops the loop early.
    for (uint32_t k = point + 1u; k < t.len && scale > 0 && IsDigit(t[k]); ++k, scale /= 10) {
      millis += (t[k] - '0') * scale;
    }
  }
  const StrDesc rest = StrSub(t, 0, point == kNotFound ? t.len : point);
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t seconds = 0;
  if (StrFind(rest, ':', 0, /*raw=*/true) != kNotFound) {
    const uint16_t items = ItemCount(rest, ':');
    // «1:02:03» is 3,600,000+120,000+3,000 = 3,723,000, while the two-item form «2:30» is 2
    // minutes 30 seconds = 150,000.
    if (items >= 3) {
      hours = ParseInt(ItemGet(rest, ':', 1));
      minutes = ParseInt(ItemGet(rest, ':', 2));
      seconds = ParseInt(ItemGet(rest, ':', 3));
    } else {
      minutes = ParseInt(ItemGet(rest, ':', 1));
      seconds = ParseInt(ItemGet(rest, ':', 2));
    }
  } else if (rest.len == 4 || rest.len == 6) {
    // «0930» is 9 hours 30 minutes = 34,200,000; «093015» adds 15 seconds.
    hours = ParseInt(StrSub(rest, 0, 2));
    minutes = ParseInt(StrSub(rest, 2, 2));
    if (rest.len == 6) seconds = ParseInt(StrSub(rest, 4, 2));
  } else {
    // Any other length is a plain count of seconds, so «90» is 90,000.
    seconds = ParseInt(rest);
  }
  // Each part is at most 10^18: keep the products in range before the sum.
  return Low32(Low32(hours) * kHour + Low32(minutes) * kMinute + Low32(seconds) * kSecond + millis);
}

StrDesc TimeFormat(int32_t ms, uint16_t flags) {
  const int64_t v = ms < 0 ? 0 : ms;
  const char* colon = (flags & kTimeColons) != 0 ? ":" : "";
  char out[32];
  // Hours are not reduced modulo 24, so a large count prints more than two hour digits. As a
  // worked case, 3,723,004 with flags 6 gives «010203.004».
  int n = std::snprintf(out, sizeof out, "%02d%s%02d", static_cast<int>(v / kHour), colon,
                        static_cast<int>(v / kMinute % 60));
  if ((flags & kTimeSeconds) != 0) {
    n += std::snprintf(out + n, sizeof out - n, "%s%02d", colon, static_cast<int>(v / kSecond % 60));
  }
  if ((flags & kTimeMillis) != 0) {
    n += std::snprintf(out + n, sizeof out - n, ".%03d", static_cast<int>(v % kSecond));
  }
  // A failed push comes back as an error descriptor, not as text.
  if (RuntimeError e = ScratchPush(StrMake(out, static_cast<size_t>(n)))) return StrError(e);
  return ScratchTop();
}

int32_t TimeFromSystem(StrDesc text) {
  if (!text.ok()) return 0;
  const StrDesc t = StrTrim(text);
  if (t.len == 0) return TimeNow();
  int64_t seconds = 0;
  // Text that is not a whole integer, such as «12:00», is read as an ordinary time.
  if (!ParseWholeInt(t, &seconds)) return TimeParse(t);
  return LocalMillis(seconds);
}

StrDesc TimeText(StrDesc text, uint16_t flags) {
  if (!text.ok()) return text;
  // Bit kFromSystemForm picks the reader; the remaining bits are passed on to TimeFormat
  // unchanged.
  const int32_t ms = (flags & kFromSystemForm) != 0 ? TimeFromSystem(text) : TimeParse(text);
  return TimeFormat(ms, flags);
}

}  // namespace velora
