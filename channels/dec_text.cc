/*
 * Formats the value with snprintf into a 24-byte buffer, which holds any int64 with its sign, and
 * returns a copy pushed on the scratch stack.
 */
#include "channels/dec_text.h"

#include <cstdio>

#include "runtime/scratch.h"

namespace velora {

StrDesc DecText(int64_t value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  if (RuntimeError e = ScratchPush(StrMake(text, static_cast<size_t>(n)))) return StrError(e);
  return ScratchTop();
}

}  // namespace velora
