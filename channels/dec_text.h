// Numbers as decimal text for the channels' log lines and error details, whose
// formats take every value as text.
#ifndef VELORA_CHANNELS_DEC_TEXT_H_
#define VELORA_CHANNELS_DEC_TEXT_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The decimal text of `value` as a copy on the scratch stack (145 when it is full).
StrDesc DecText(int64_t value);

}  // namespace velora

#endif  // VELORA_CHANNELS_DEC_TEXT_H_
