// Times of day: milliseconds since midnight (32-bit), read from and written as text.
//
// Text results are copies on the calling thread's scratch stack.
#ifndef VELORA_LANG_TIMES_H_
#define VELORA_LANG_TIMES_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// TimeFormat flags.
inline constexpr uint16_t kTimeColons = 1;   // "HH:MM" rather than "HHMM"
inline constexpr uint16_t kTimeSeconds = 2;  // adds the seconds
inline constexpr uint16_t kTimeMillis = 4;   // adds '.' and three digits of milliseconds

// The current local time, from the runtime's clock (whole seconds).
int32_t TimeNow();

// A time text as milliseconds: a fraction after '.' (up to three digits, «.5» is 500)
// gives the milliseconds; the rest split at ':' is seconds, minutes and seconds, or
// hours, minutes and seconds; without ':' four characters are HHMM and six HHMMSS,
// anything else seconds. The empty text (after trimming) is the current time.
int32_t TimeParse(StrDesc text);

// Hours, minutes (with kTimeSeconds the seconds, with kTimeMillis '.' and the
// milliseconds) as zero-padded two-digit fields (three for milliseconds, at least two
// for hours), with ':' between the fields when kTimeColons is set. So 3,723,004 with
// flags 3 is «01:02:03». A negative time is taken as 0.
StrDesc TimeFormat(int32_t ms, uint16_t flags);

// The operating system's time form on this platform is a count of seconds since 1970:
// the local time of day of that moment in milliseconds; the empty text is now. Text
// that is not such a count is read with TimeParse.
int32_t TimeFromSystem(StrDesc text);

// The function TIME$: the text read with TimeParse (or, with bit 0x80 of `flags`,
// TimeFromSystem) and written with TimeFormat.
StrDesc TimeText(StrDesc text, uint16_t flags);

}  // namespace velora

#endif  // VELORA_LANG_TIMES_H_
