// Piecewise writes into a caller's fixed-capacity buffer.
#include "runtime/str_buffer.h"

#include <cstring>

#include "runtime/error_codes.h"

namespace velora {

StrDesc StrBufferWrite(StrBuffer* buf, StrDesc text, uint16_t position) {
  const StrDesc nothing{"", 0};
  if (buf->error != 0) return nothing;
  // An error descriptor written into the buffer becomes the buffer's error.
  if (RuntimeError e = StrErrorOf(text)) {
    buf->error = static_cast<int16_t>(e);
    return nothing;
  }
  const uint32_t at = position == kBufferEnd ? buf->length : position;
  if (uint32_t{buf->capacity} < at + text.len) {
    buf->error = kErrConcat;
    return nothing;
  }
  if (text.len > 0) std::memmove(buf->bytes + at, text.ptr, text.len);
  if (at + text.len > buf->length) buf->length = static_cast<uint16_t>(at + text.len);
  return StrDesc{buf->bytes != nullptr ? buf->bytes + at : "", text.len};
}

}  // namespace velora
