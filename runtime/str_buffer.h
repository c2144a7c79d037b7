// StrBuffer: a fixed-capacity output buffer written piecewise, with a sticky error.
//
// Once a write fails (153) every later write is a no-op and the error stays, so a
// builder can append freely and check once at the end.
#ifndef VELORA_RUNTIME_STR_BUFFER_H_
#define VELORA_RUNTIME_STR_BUFFER_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

struct StrBuffer {
  int16_t error = 0;
  uint16_t capacity = 0;
  char* bytes = nullptr;
  uint16_t length = 0;

  StrDesc str() const { return StrDesc{bytes, length}; }
};

inline constexpr uint16_t kBufferEnd = 0xFFFF;

// Writes text at position (kBufferEnd: the current length) and returns a view of the
// written region; an empty string when the buffer is (or becomes) in error.
StrDesc StrBufferWrite(StrBuffer* buf, StrDesc text, uint16_t position = kBufferEnd);

}  // namespace velora

#endif  // VELORA_RUNTIME_STR_BUFFER_H_
