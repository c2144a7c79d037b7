// Numbers as text: writing a FixedNumber in decimal and reading typed-in numbers.
//
// The runtime's TextToNumber (runtime/fixed_number.h) reads decimal text into a
// FixedNumber with _PRECIS decimals; it is declared there because variables need it
// and is re-exported here for the language layer.
//
// Results are copies on the calling thread's scratch stack.
#ifndef VELORA_LANG_NUMBERS_H_
#define VELORA_LANG_NUMBERS_H_

#include <cstdint>

#include "runtime/fixed_number.h"
#include "runtime/str_desc.h"

namespace velora {

// The decimal text of the raw integer `value` read with `decimals` decimal places:
// a '-' when negative, at least one digit before the point, trailing zeros of the
// fraction dropped and no point when nothing is left after it. The point is always
// '.'; masks apply the locale. So with 2 decimals 1250 is «12.5», 100 «1», 5 «0.05»
// and -5 «-0.05». 146 when the text would pass 65,535 bytes, 145 when the scratch
// stack is full.
StrDesc NumberToText(FixedNumber value, uint16_t decimals);

// Plain number text from formatted input, suitable for TextToNumber: trimmed; then
// characters are kept from the left, at most 20, stopping at the first one that is
// neither an accepted numeric character of the locale (FormatParams) nor '.', and at
// a '-' that is not the first kept; leading zeros are dropped unless the zero is the
// last character or comes before the decimal separator; the locale's decimal
// separator is written as '.'. So with the Spanish locale «  007,50 » gives «7.50».
StrDesc NumberUnformat(StrDesc text);

}  // namespace velora

#endif  // VELORA_LANG_NUMBERS_H_
