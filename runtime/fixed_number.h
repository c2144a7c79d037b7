// FixedNumber: how numbers are held and carried.
//
// A number is a signed 64-bit integer holding the value times 10^p, where p is the
// system integer _PRECIS (2 decimals by default). On the scratch stack a number is
// an 8-byte string holding that integer in little-endian order. Integer variables
// are signed 16-bit; they become numbers by scaling and come back by a rounded
// division that keeps the low 16 bits.
#ifndef VELORA_RUNTIME_FIXED_NUMBER_H_
#define VELORA_RUNTIME_FIXED_NUMBER_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

using FixedNumber = int64_t;

inline constexpr uint16_t kFixedLen = 8;
// Highest number of decimals whose scale fits a 64-bit integer.
inline constexpr int kFixedMaxPrecision = 18;

// 10^n for 0 <= n <= 18; 1 below, 10^18 above.
int64_t Pow10(int n);

// a / b rounded to the nearest integer, halves away from zero; 0 when b is 0.
int64_t RoundDiv(int64_t a, int64_t b);

// The decimals of numbers: _PRECIS held within 0..18 so that its scale fits; 0 before
// the variables exist.
int FixedPrecision();
// 10^FixedPrecision().
int64_t FixedScale();

// The integer an 8-byte number string holds; 0 for the empty string, -1 for any other
// length (and for an error descriptor).
FixedNumber FixedRead(StrDesc s);
// The 8-byte string of v as a new scratch entry. Returns 0 or 145.
RuntimeError FixedPush(FixedNumber v);
// The 8 little-endian bytes of v into out[0..7].
void FixedStore(FixedNumber v, char* out);

// An integer as a number at the current precision.
FixedNumber FixedFromInt(int64_t i);
// A number as an integer variable: RoundDiv by the scale, low 16 bits kept.
int16_t FixedToInt(FixedNumber v);

// Decimal text as a number with FixedPrecision() decimals: blanks and tabs trimmed; a
// 'D' outside quotes appends as many zeros as the count after it («1D3» is 1000);
// digits beyond the precision round half away from zero («12.345» is 12.35 at 2
// decimals). Reading stops at the first character that is not a digit, so «abc» is 0.
FixedNumber TextToNumber(StrDesc text);

}  // namespace velora

#endif  // VELORA_RUNTIME_FIXED_NUMBER_H_
