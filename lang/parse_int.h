// Whole numbers inside dates and times, read without the 16-bit limit and without
// reading words as logical values.
#ifndef VELORA_LANG_PARSE_INT_H_
#define VELORA_LANG_PARSE_INT_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The number at the start of `s`: leading blanks, an optional sign, then digits up to
// the first other byte; 0 without digits. Saturates at +-10^18.
int64_t ParseInt(StrDesc s);

// True, with the value in *value, when `s` is only an optional sign and 1 to 18 digits.
bool ParseWholeInt(StrDesc s, int64_t* value);

}  // namespace velora

#endif  // VELORA_LANG_PARSE_INT_H_
