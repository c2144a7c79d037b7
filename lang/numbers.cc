#include "lang/numbers.h"

#include <cstring>

#include "lang/format_params.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Longest plain number NumberUnformat keeps.
constexpr uint16_t kUnformatKeep = 20;

}  // namespace

StrDesc NumberToText(FixedNumber value, uint16_t decimals) {
  // The magnitude as unsigned, so that the most negative value is written whole.
  const bool negative = value < 0;
  uint64_t magnitude = negative ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // digits[] holds the digits from the last; pad with zeros to decimals + 1 digits.
  const uint32_t total = count > decimals ? static_cast<uint32_t>(count) : decimals + 1u;
  // Trailing zeros of the fraction go, at most `decimals` of them.
  uint32_t n = decimals;
  uint32_t dropped = 0;
  while (n > 0 && (dropped < static_cast<uint32_t>(count) ? digits[dropped] == '0' : true)) {
    ++dropped;
    --n;
  }
  const uint32_t kept = total - dropped;
  const uint32_t length = (negative ? 1 : 0) + kept + (n > 0 ? 1 : 0);
  if (length > kMaxStrLen) return StrError(146);
  RuntimeError err = 0;
  char* out = ScratchReserve(length, &err);
  if (out == nullptr) return StrError(err);
  char* p = out;
  if (negative) *p++ = '-';
  // Digit i counted from the last one (before dropping) is digits[i], or a padding 0.
  for (uint32_t i = total; i-- > dropped;) {
    if (n > 0 && i + 1 == dropped + n) *p++ = '.';
    *p++ = i < static_cast<uint32_t>(count) ? digits[i] : '0';
  }
  return StrDesc{out, static_cast<uint16_t>(length)};
}

StrDesc NumberUnformat(StrDesc text) {
  if (!text.ok()) return text;
  const StrDesc t = StrTrim(text);
  const StrDesc accepted = FormatNumberChars();
  const char point = FormatSeparators().point;
  char kept[kUnformatKeep];
  uint16_t k = 0;
  for (uint16_t i = 0; i < t.len && k < kUnformatKeep; ++i) {
    const char c = static_cast<char>(t[i]);
    const bool known = c == '.' || (accepted.len > 0 && std::memchr(accepted.ptr, c, accepted.len) != nullptr);
    if (!known) break;
    if (c == '-' && k > 0) break;
    // Leading zeros go, but not the zero of «0» or «0,5».
    if (c == '0' && k == 0 && i + 1 < t.len && t[i + 1u] != static_cast<unsigned char>(point)) continue;
    kept[k++] = c == point ? '.' : c;
  }
  if (RuntimeError e = ScratchPush(StrMake(kept, k))) return StrError(e);
  return ScratchTop();
}

}  // namespace velora
