#include "lang/masks.h"

#include <cstring>

#include "lang/format_params.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr char kPlaceholders[] = "\\?#0";
constexpr char kNumericValueChars[] = ".-1234567890,D ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsPlace(char c) { return c == '#' || c == '0'; }

// A writable copy of `s` as a new scratch entry; null (with the code in *err) when the
// stack is full.
char* PushWritable(StrDesc s, RuntimeError* err) {
  char* out = ScratchReserve(s.len, err);
  if (out != nullptr && s.len > 0) std::memcpy(out, s.ptr, s.len);
  return out;
}

// The numeric part of a mask being filled: bytes [0, len) of a writable copy.
struct NumericPart {
  char* p;
  uint16_t len;

  uint16_t Find(char c) const {
    const void* hit = len > 0 ? std::memchr(p, c, len) : nullptr;
    return hit != nullptr ? static_cast<uint16_t>(static_cast<const char*>(hit) - p) : kNotFound;
  }
  uint16_t Point() const { return Find('.'); }
  // Places ('#' and '0') before the point, or in all of it when it has none.
  uint32_t IntegerPlaces() const {
    const uint16_t end = Point() == kNotFound ? len : Point();
    uint32_t n = 0;
    for (uint16_t k = 0; k < end; ++k) n += IsPlace(p[k]);
    return n;
  }
  uint32_t DecimalPlaces() const {
    const uint16_t point = Point();
    uint32_t n = 0;
    if (point == kNotFound) return 0;
    for (uint16_t k = point + 1u; k < len; ++k) n += IsPlace(p[k]);
    return n;
  }
  // Every ',' becomes a copy of the character after it; false when there was none.
  bool MarksToPlaces() {
    bool any = false;
    for (uint16_t k = 0; k + 1u < len; ++k) {
      if (p[k] == ',') {
        p[k] = p[k + 1u];
        any = true;
      }
    }
    return any;
  }
  // One character to the right from the first: the first doubled, the last dropped.
  void Shift() {
    if (len > 1) std::memmove(p + 1, p, len - 1u);
  }
};

// The value of a numeric mask rounded or padded to `decimals` places, built in a
// buffer the caller sized (value length + decimals + 3).
struct NumericValue {
  char* p;
  uint32_t len = 0;

  // Characters before the point (a '-' counted).
  uint32_t IntegerChars() const {
    const void* hit = len > 0 ? std::memchr(p, '.', len) : nullptr;
    return hit != nullptr ? static_cast<uint32_t>(static_cast<const char*>(hit) - p) : len;
  }
  bool HasIntegerDigits() const {
    for (uint32_t k = 0; k < IntegerChars(); ++k) {
      if (IsDigit(p[k])) return true;
    }
    return false;
  }
};

// Copies `v` (trimmed, ending in a digit) into out with exactly `decimals` places:
// a longer fraction is rounded half away from zero, a shorter one padded with '0'.
NumericValue FitDecimals(StrDesc v, uint32_t decimals, char* out) {
  NumericValue r{out};
  const uint16_t point = StrFind(v, '.', 0, /*raw=*/true);
  const uint32_t w = point == kNotFound ? 0 : v.len - point - 1u;
  if (decimals >= w) {
    std::memcpy(out, v.ptr, v.len);
    r.len = v.len;
    if (decimals > w) {
      if (point == kNotFound) out[r.len++] = '.';
      std::memset(out + r.len, '0', decimals - w);
      r.len += decimals - w;
    }
    return r;
  }
  // Keep the point only when some decimals remain.
  const uint32_t keep = decimals > 0 ? point + 1u + decimals : point;
  const char dropped = static_cast<char>(v[point + 1u + decimals]);
  const bool up = IsDigit(dropped) && dropped >= '5';
  // Room for a carry that adds a digit: the kept text starts at out[1].
  std::memcpy(out + 1, v.ptr, keep);
  char* text = out + 1;
  uint32_t len = keep;
  if (up) {
    uint32_t k = keep;
    bool carry = true;
    while (carry && k > 0) {
      char& c = text[--k];
      if (!IsDigit(c)) {
        if (c == '-') {  // the carry passed the first digit
          ++k;
          break;
        }
        continue;
      }
      if (c == '9') {
        c = '0';
      } else {
        ++c;
        carry = false;
      }
    }
    if (carry) {
      // A new first digit, after the sign when there is one.
      std::memmove(out, out + 1, k);
      out[k] = '1';
      text = out;
      ++len;
    }
  }
  r.p = text;
  r.len = len;
  return r;
}

}  // namespace

StrDesc MaskApply(StrDesc mask, StrDesc value, uint16_t decimals) {
  if (!mask.ok()) return mask;
  if (!value.ok()) return value;
  const uint16_t first = StrFindAny(mask, StrLit(kPlaceholders));
  if (first == kNotFound) return StrCopy(mask);
  const bool numeric_first = IsPlace(mask.ptr[first]);
  if (decimals == 1 ||
      (decimals != 0 && numeric_first && StrOnlyOf(value, StrLit(kNumericValueChars)))) {
    return NumericMask(mask, StrTrim(value), decimals == 1);
  }
  const bool has_text_places = StrFindAny(mask, StrLit("\\?"), 0, /*raw=*/true) != kNotFound;
  if (numeric_first && !has_text_places) return StrCopy(mask);
  // The kind follows the first text placeholder.
  const uint16_t text_first = StrFindAny(mask, StrLit("\\?"));
  const int kind = text_first != kNotFound && mask.ptr[text_first] == '?' ? 1 : 0;
  return TextMask(mask, value, kind);
}

StrDesc TextMask(StrDesc mask, StrDesc value, int kind) {
  if (!mask.ok()) return mask;
  if (!value.ok()) return value;
  RuntimeError err = 0;
  char* out = PushWritable(mask, &err);
  if (out == nullptr) return StrError(err);
  const uint16_t n = mask.len;
  // «\   \» stands for five places: the blanks of such a group become placeholders.
  // The closing '\' may open the next group.
  for (uint16_t i = 0; i < n;) {
    if (out[i] != '\\') {
      ++i;
      continue;
    }
    uint16_t j = i + 1u;
    while (j < n && out[j] == ' ') ++j;
    const bool group = j > i + 1u && j < n && out[j] == '\\';
    if (group) std::memset(out + i + 1, '\\', j - i - 1u);
    i = group ? j : static_cast<uint16_t>(i + 1u);
  }
  uint32_t next = 0;  // the next value character no placeholder has taken
  for (uint16_t pos = 0; pos < n; ++pos) {
    if (out[pos] == '\\') {
      out[pos] = next < value.len ? value.ptr[next++] : ' ';
    } else if (kind == 1 && out[pos] == '?') {
      out[pos] = pos < value.len ? value.ptr[pos] : ' ';
      if (next < pos + 1u) next = pos + 1u;
    }
  }
  return StrDesc{out, n};
}

StrDesc NumericMask(StrDesc mask, StrDesc value, bool point_is_dot) {
  if (!mask.ok()) return mask;
  if (!value.ok()) return value;
  ScratchScope scope;
  const NumberSeparators sep = FormatSeparators(point_is_dot);

  // The value, trimmed and cut after its last digit.
  StrDesc v = StrTrim(value);
  while (v.len > 0 && !IsDigit(v.ptr[v.len - 1u])) --v.len;
  const bool has_digits = v.len > 0;

  RuntimeError err = 0;
  char* out = PushWritable(mask, &err);
  if (out == nullptr) return StrError(err);
  uint16_t a = kNotFound;
  uint16_t b = 0;
  for (uint16_t k = 0; k < mask.len; ++k) {
    if (!IsPlace(out[k])) continue;
    if (a == kNotFound) a = k;
    b = k;
  }
  if (a == kNotFound) return scope.Return(StrDesc{out, mask.len});
  NumericPart part{out + a, static_cast<uint16_t>(b - a + 1u)};

  // Room for the value with every decimal place of the mask, a point, a carry digit
  // and an inserted zero.
  char* work = ScratchReserve(v.len + part.len + 4u, &err);
  if (work == nullptr) return StrError(err);

  // Too few integer places: the ',' marks become places, then decimal places are given
  // up one at a time. Rounding may carry into a new digit, so the value is fitted
  // again after every change.
  NumericValue fitted{work + 1};
  for (;;) {
    if (has_digits) fitted = FitDecimals(v, part.DecimalPlaces(), work + 1);
    if (fitted.IntegerChars() <= part.IntegerPlaces()) break;
    if (part.MarksToPlaces()) continue;
    if (part.Point() == kNotFound) break;
    part.Shift();
  }

  // «.5» is written «0.5»: the zero takes a place like a digit of the value.
  if (has_digits && fitted.len > fitted.IntegerChars() && !fitted.HasIntegerDigits()) {
    const uint32_t at = fitted.p[0] == '-' ? 1 : 0;
    char* const moved = fitted.p - 1;  // the value never starts at work[0]
    std::memmove(moved, fitted.p, at);
    moved[at] = '0';
    fitted.p = moved;
    ++fitted.len;
  }

  // From the right: mask characters take value characters until the value is used up.
  int64_t r = static_cast<int64_t>(fitted.len) - 1;
  for (int32_t k = part.len - 1; k >= 0; --k) {
    char& m = part.p[k];
    const char before = k > 0 ? part.p[k - 1] : '\0';
    if (m == '.') {
      if (r >= 0) {
        if (fitted.p[r] == '.') --r;
        m = sep.point;
      } else {
        m = before == '#' && !has_digits ? ' ' : sep.point;
      }
    } else if (m == ',') {
      if (r == 0 && fitted.p[0] == '-') {
        m = '-';  // the sign goes where only it is left
        --r;
      } else if (r >= 0) {
        m = sep.thousands;
      } else {
        m = before == '#' ? ' ' : sep.thousands;
      }
    } else if (IsPlace(m)) {
      if (r >= 0) {
        const char c = fitted.p[r--];
        m = c == '.' ? sep.point : c;
      } else if (m == '#') {
        m = ' ';
      }
    }
  }
  return scope.Return(StrDesc{out, mask.len});
}

StrDesc FieldMask(char letter, uint16_t width, bool point_is_dot) {
  constexpr char kLetters[] = "ABDLNN123456789";
  const char* hit = letter != '\0' ? std::strchr(kLetters, letter) : nullptr;
  if (hit == nullptr) return StrCopy(StrLit(""));
  RuntimeError err = 0;
  char* out = ScratchReserve(width, &err);
  if (out == nullptr) return StrError(err);
  std::memset(out, hit - kLetters < 4 ? '\\' : '#', width);
  if (letter >= '1' && letter <= '9') {
    const uint16_t d = static_cast<uint16_t>(letter - '0');
    if (d < width) out[width - d - 1u] = point_is_dot ? '.' : FormatSeparators().point;
  }
  return StrDesc{out, width};
}

}  // namespace velora
