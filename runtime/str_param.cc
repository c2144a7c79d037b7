// Reading values out of text: numbers, yes/no words, normalised words and named
// parameters ("name:value" or "name=value").
#include <cstring>

#include "runtime/scratch.h"
#include "runtime/str_build.h"
#include "runtime/strings.h"

namespace velora {

using str_internal::PushCopy;

namespace {

// Matches the space character and the bytes from tab through carriage return, the C locale's
// white-space bytes.
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when s, upper-cased, equals the upper-case word w.
bool EqualsUpper(StrDesc s, const char* w) {
  // Only s is folded, so w must already be upper-case: s "yes" matches w "YES", but a w of "Yes"
  // would match nothing.
  const size_t n = std::strlen(w);
  if (s.len != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Upper(s.ptr[i]) != w[i]) return false;
  }
  return true;
}

// Where a parameter's value lies in s, or an error descriptor (0xFFFF) when absent.
StrDesc FindParam(StrDesc s, StrDesc name, bool raw) {
  if (name.len == 0) return StrError(kErrAnonymous);
  // Every ':' occurrence is tried before any '=' one, so in "a=1 a:2" the name a yields "2".
  for (char sep : {':', '='}) {
    uint32_t p = 0;
    while (p < s.len) {
      const uint16_t at = StrFindSubFrom(s, name, static_cast<uint16_t>(p), raw);
      if (at == kNotFound) break;
      // Resuming one byte after the hit lets a rejected match, such as the name inside a longer
      // word, be followed by a later one.
      p = uint32_t{at} + 1;
      const uint32_t value = uint32_t{at} + name.len + 1;
      // The byte right after the name must be the separator; a name at the very end of s has no
      // room for one.
      if (value > s.len || s.ptr[value - 1] != sep) continue;
      // The name must start the text or follow a parameter boundary.
      const char before = at > 0 ? s.ptr[at - 1] : '\0';
      // In raw mode only a NUL before the name counts; otherwise one of ':', '&', '/' or space
      // must precede it. With name a, "xa:1" is skipped and "x&a:1" found.
      const bool starts = at == 0 || (raw ? before == '\0' : std::strchr(":&/ ", before) != nullptr);
      if (!starts) continue;
      const StrDesc rest = StrSub(s, static_cast<int32_t>(value));
      // A raw value ends at the next NUL; otherwise it ends at the first ':', space, '&' or '/'
      // outside quotes, so a quoted value may hold them.
      const uint16_t end = raw ? StrFind(rest, '\0', 0, true)
                               : StrFindAny(rest, StrDesc{": &/", 4}, 0, false);
      return StrSub(rest, 0, end == kNotFound ? rest.len : end);
    }
  }
  return StrError(kErrAnonymous);
}

}  // namespace

namespace str_internal {

// Skips leading white space and one sign, then reads decimal digits up to the first non-digit.
// *end gets the index after the last digit, or 0 when no digit was read, even if space or a sign
// came first.
int64_t ParseLong(StrDesc s, uint32_t* end) {
  uint32_t i = 0;
  while (i < s.len && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.len && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Saturates like the C library's conversion of a long.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  const uint32_t digits = i;
  for (; i < s.len && s[i] >= '0' && s[i] <= '9'; ++i) {
    const uint32_t d = s[i] - '0';
    // Once value times ten plus d would pass limit, value is pinned there and stays: twenty nines
    // give INT64_MAX.
    value = value > (limit - d) / 10 ? limit : value * 10 + d;
  }
  if (end != nullptr) *end = i > digits ? i : 0;
  // 2^63 is reached only when negative and has no positive int64, so "-9223372036854775808"
  // becomes INT64_MIN directly.
  if (negative) return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

}  // namespace str_internal

int16_t StrToInt(StrDesc s) {
  if (!s.ok() || s.len == 0) return 0;
  // A first byte from 'A' to 127 is read as a yes/no word: "on" gives 1, "abc" gives 0.
  if (s[0] >= 'A' && s[0] <= 127) return StrToBool(s) ? 1 : 0;
  const int64_t value = str_internal::ParseLong(s, nullptr);
  // Keeps the low 16 bits of the saturated value: 70000 gives 4464, and -1 stays -1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFF));
}

bool StrToBool(StrDesc s) {
  if (!s.ok() || s.len == 0) return false;
  // A first byte from ':' up means the whole string is compared as a word, without trimming.
  // StrToInt calls back here only for a first byte from 'A' up, which always takes this branch, so
  // the two never loop.
  if (s[0] >= ':' && s[0] <= 127) {
    for (const char* word : {"YES", "SI", "Y", "S", "ON"}) {
      if (EqualsUpper(s, word)) return true;
    }
    return false;
  }
  // A digit or sign start: "+5" is true, and "0x" reads 0 and is false.
  return StrToInt(s) != 0;
}

StrDesc StrNormWord(StrDesc s) {
  if (!s.ok()) return s;
  const StrDesc word = StrUnquote(StrTrim(s, 3));
  // If trimming or unquoting removed anything, the word is copied with its case kept: " abc" and
  // "'abc'" give "abc", while "abc" gives "ABC".
  if (word.len != s.len) return PushCopy(word);
  RuntimeError err = 0;
  char* out = ScratchReserve(word.len, &err);
  if (out == nullptr) return StrError(err);
  for (uint32_t i = 0; i < word.len; ++i) out[i] = Upper(word.ptr[i]);
  return StrDesc{out, word.len};
}

StrDesc StrParam(StrDesc s, StrDesc name, int flags) {
  if (!s.ok()) return s;
  if (!name.ok()) return name;
  StrDesc value = FindParam(s, name, (flags & kParamRaw) != 0);
  // An absent name still yields a pushed copy, of length 0.
  if (!value.ok()) return PushCopy(StrDesc{s.ptr, 0});  // absent: an empty string
  // Both bits are needed: flags 3 normalises, and flags 1 alone only unquotes.
  if ((flags & kParamNorm) == kParamNorm) return StrNormWord(value);
  if (flags & kParamUnquote) value = StrUnquote(value);
  return PushCopy(value);
}

uint16_t StrParamPush(StrDesc s, StrDesc name, int flags) {
  if (RuntimeError e = StrErrorOf(s)) return e;
  if (RuntimeError e = StrErrorOf(name)) return e;
  StrDesc value = FindParam(s, name, (flags & kParamRaw) != 0);
  if (!value.ok()) return kNotFound;
  // A name containing '%' keeps the value's quotes.
  if (StrFind(name, '%', 0, true) == kNotFound) value = StrUnquote(value);
  return ScratchPush(value);
}

}  // namespace velora
