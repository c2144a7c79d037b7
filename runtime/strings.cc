// Building, cutting, joining, case, trimming and quoting of StrDesc strings.
#include "runtime/strings.h"

#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/str_build.h"

namespace velora {

using str_internal::PushCopy;
using str_internal::TooLong;

namespace {

// A literal for empty results that must not point into released memory.
constexpr char kEmpty[] = "";

// Only space and tab count; line ends are left to StrTrimEol.
inline bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// First error among the operands, in order; 0 when all are strings.
RuntimeError FirstError(std::initializer_list<StrDesc> operands) {
  // The first error in argument order wins, whatever follows it.
  for (StrDesc s : operands) {
    if (RuntimeError e = StrErrorOf(s)) return e;
  }
  return 0;
}

// A new top entry of `len` bytes for the caller to fill, or the error descriptor
// (146 recorded with STRCONCAT when over 65,535 bytes, 145 when the stack is full).
StrDesc ReserveResult(uint64_t len, char** at) {
  // Taking len as 64 bits lets a sum of 16-bit lengths, or a length times a count, exceed 65,535
  // and be caught here instead of wrapping.
  if (len > kMaxStrLen) return TooLong(kSubStrConcat);
  RuntimeError err = 0;
  *at = ScratchReserve(static_cast<uint32_t>(len), &err);
  if (*at == nullptr) return StrError(err);
  // The descriptor covers bytes not yet written; each caller fills all of them before returning
  // it.
  return StrDesc{*at, static_cast<uint16_t>(len)};
}

// open + s + close as a copy.
StrDesc Enclose(StrDesc s, char open, char close) {
  char* at = nullptr;
  const StrDesc r = ReserveResult(uint64_t{s.len} + 2, &at);
  if (!r.ok()) return r;
  at[0] = open;
  if (s.len > 0) std::memcpy(at + 1, s.ptr, s.len);
  // The result is s.len + 2 bytes, so close lands at index s.len + 1.
  at[s.len + 1] = close;
  return r;
}

// Number of `c` in [from, end) of s, by the same quoting rule as StrFind.
uint32_t CountChar(StrDesc s, char c, uint32_t from, uint32_t end, bool raw) {
  uint32_t n = 0;
  // Cutting s at end keeps StrFind from looking past it; quotes are paired starting at from, not
  // at the start of s.
  const StrDesc part = StrDesc{s.ptr, static_cast<uint16_t>(end)};
  for (uint16_t at = from < end ? StrFind(part, c, static_cast<uint16_t>(from), raw) : kNotFound;
       at != kNotFound; at = StrFind(part, c, at + 1, raw)) {
    ++n;
  }
  return n;
}

}  // namespace

namespace str_internal {

StrDesc TooLong(uint32_t subsystem) {
  // Records the error with the subsystem and also returns it as a descriptor.
  ErrorRaise(kErrTooLong, subsystem);
  return StrError(kErrTooLong);
}

}  // namespace str_internal

StrDesc StrFromC(const char* s) {
  if (s == nullptr) return StrError(kErrData);
  const size_t n = std::strlen(s);
  // The result is a view, not a copy: the C string must outlive it, and bytes past 65,535 are left
  // out.
  return StrDesc{s, static_cast<uint16_t>(n > kMaxStrLen ? kMaxStrLen : n)};
}

StrDesc StrCopy(StrDesc s) { return PushCopy(s); }

StrDesc StrConcat(StrDesc a, StrDesc b) {
  if (RuntimeError e = FirstError({a, b})) return StrError(e);
  // Length is checked before anything is pushed, so an over-long pair pushes nothing.
  if (uint32_t{a.len} + b.len > kMaxStrLen) return TooLong(kSubStrConcat);
  if (RuntimeError e = ScratchPushConcat(a, b)) return StrError(e);
  return ScratchTop();
}

StrDesc StrConcatList(std::initializer_list<StrDesc> parts) {
  uint64_t total = 0;
  for (const StrDesc& p : parts) {
    // An error part is returned as it is, before anything is reserved.
    if (!p.ok()) return p;
    total += p.len;
  }
  char* at = nullptr;
  const StrDesc r = ReserveResult(total, &at);
  if (!r.ok()) return r;
  for (const StrDesc& p : parts) {
    if (p.len > 0) std::memcpy(at, p.ptr, p.len);
    at += p.len;
  }
  return r;
}

StrDesc StrJoin(StrDesc a, StrDesc sep, StrDesc b) {
  // sep is checked for an error even when it will not be written, for example when a is empty.
  if (RuntimeError e = FirstError({a, sep, b})) return StrError(e);
  const bool with_sep = a.len > 0 && b.len > 0;
  const uint16_t sep_len = with_sep ? sep.len : 0;
  char* at = nullptr;
  const StrDesc r = ReserveResult(uint64_t{a.len} + sep_len + b.len, &at);
  if (!r.ok()) return r;
  if (a.len > 0) std::memcpy(at, a.ptr, a.len);
  if (sep_len > 0) std::memcpy(at + a.len, sep.ptr, sep_len);
  if (b.len > 0) std::memcpy(at + a.len + sep_len, b.ptr, b.len);
  return r;
}

StrDesc StrJoinEq(StrDesc a, StrDesc b) {
  if (RuntimeError e = FirstError({a, b})) return StrError(e);
  // Checked here so that "=" is always written; StrJoin would drop it for an empty side.
  if (a.len == 0 || b.len == 0) return StrError(kErrData);
  return StrJoin(a, StrDesc{"=", 1}, b);
}

const char* StrToC(StrDesc s) {
  // An error or a failed reservation gives a static empty string rather than a scratch entry, so
  // the returned pointer is readable either way.
  if (!s.ok()) return kEmpty;
  // The terminating NUL of a 65,535-byte string lies in the entry's rounding.
  const uint32_t entry = s.len < kMaxStrLen ? uint32_t{s.len} + 1 : kMaxStrLen;
  char* at = ScratchReserve(entry);
  if (at == nullptr) return kEmpty;
  if (s.len > 0) std::memmove(at, s.ptr, s.len);
  at[s.len] = '\0';
  return at;
}

StrDesc StrSub(StrDesc s, int32_t start, uint16_t count) {
  if (!s.ok()) return s;
  if (start < 0) {
    // Negating in 64 bits keeps INT32_MIN from overflowing; with "hello", -3 gives "llo" and -10
    // the whole string.
    const int64_t take = -int64_t{start};
    const uint16_t n = take >= s.len ? s.len : static_cast<uint16_t>(take);
    return StrDesc{s.ptr + (s.len - n), n};
  }
  // The empty view points at the end of s.
  if (start >= s.len) return StrDesc{s.ptr + s.len, 0};
  const uint16_t rest = static_cast<uint16_t>(s.len - start);
  // With "hello", start 1 and count 2 give "el", count 9 gives "ello", and count 0 gives an empty
  // view.
  const uint16_t n = (count == 0xFFFF || count > rest) ? rest : count;
  return StrDesc{s.ptr + start, n};
}

StrDesc StrOverlay(StrDesc s, uint16_t pos, StrDesc t) {
  if (RuntimeError e = FirstError({s, t})) return StrError(e);
  char* at = nullptr;
  const StrDesc r = ReserveResult(s.len, &at);
  if (!r.ok()) return r;
  if (s.len > 0) std::memcpy(at, s.ptr, s.len);
  // Bytes of t past the end of s are dropped: "XYZ" at pos 3 over "hello" gives "helXY"; a pos at
  // or past the end leaves a plain copy.
  if (pos < s.len) {
    const uint32_t n = t.len < s.len - pos ? t.len : s.len - pos;
    if (n > 0) std::memcpy(at + pos, t.ptr, n);
  }
  return r;
}

RuntimeError StrWriteAt(StrDesc buffer, int32_t pos, StrDesc t) {
  if (RuntimeError e = FirstError({buffer, t})) return e;
  int64_t from = pos;
  // With a 5-byte buffer, pos -2 writes from 3 and pos -9 from 0.
  if (from < 0) from = from + buffer.len < 0 ? 0 : from + buffer.len;
  if (from >= buffer.len) return 0;  // nothing of t fits
  const uint32_t room = static_cast<uint32_t>(buffer.len - from);
  const uint32_t n = t.len < room ? t.len : room;
  // memmove, so t may overlap buffer.
  if (n > 0) std::memmove(const_cast<char*>(buffer.ptr) + from, t.ptr, n);
  return 0;
}

StrDesc StrRepeat(StrDesc s, uint16_t n) {
  if (!s.ok()) return s;
  char* at = nullptr;
  const StrDesc r = ReserveResult(uint64_t{s.len} * n, &at);
  if (!r.ok()) return r;
  // An n of 0 or an empty s leaves a zero-length entry; i * s.len stays within the total already
  // checked.
  for (uint32_t i = 0; i < n && s.len > 0; ++i) std::memcpy(at + i * s.len, s.ptr, s.len);
  return r;
}

// The view over the local c is valid only during this call; the pushed copy is what the caller
// gets.
StrDesc StrChar(char c) { return PushCopy(StrDesc{&c, 1}); }

StrDesc StrTrim(StrDesc s, int sides) {
  if (!s.ok()) return s;
  uint32_t begin = 0;
  uint32_t end = s.len;
  // Bit 1 trims the left and bit 2 the right: "  ab\t" with sides 3 gives "ab".
  if (sides & 1) {
    while (begin < end && IsBlank(s[begin])) ++begin;
  }
  // end > begin stops the right trim at the left one, so an all-blank s gives an empty view.
  if (sides & 2) {
    while (end > begin && IsBlank(s[end - 1])) --end;
  }
  return StrDesc{s.ptr + begin, static_cast<uint16_t>(end - begin)};
}

StrDesc StrTrimEol(StrDesc s) {
  if (!s.ok()) return s;
  uint16_t end = s.len;
  while (end > 0 && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
  return StrDesc{s.ptr, end};
}

StrDesc StrCase(StrDesc s, int mode) {
  if (!s.ok()) return s;
  char* at = nullptr;
  const StrDesc r = ReserveResult(s.len, &at);
  if (!r.ok()) return r;
  // Every mode other than 1 lowers first, mode 3 included.
  for (uint32_t i = 0; i < s.len; ++i) at[i] = mode == 1 ? Upper(s.ptr[i]) : Lower(s.ptr[i]);
  if (mode == 3) {
    for (uint32_t i = 0; i < s.len; ++i) {
      const unsigned char c = static_cast<unsigned char>(at[i]);
      // The loop stops at the first byte in range even if it is not a letter: "_abc" stays "_abc",
      // because '_' is 95 and Upper leaves it unchanged.
      if (c >= 65 && c <= 127) {
        at[i] = Upper(at[i]);
        break;
      }
    }
  }
  return r;
}

StrDesc StrUnquote(StrDesc s) {
  if (!s.ok() || s.len < 2) return s;
  const char first = s.ptr[0];
  // Only one pair of the same quote is removed: "''x''" gives "'x'", and "'x\"" is left as it is.
  if ((first == '\'' || first == '"') && s.ptr[s.len - 1] == first) {
    return StrDesc{s.ptr + 1, static_cast<uint16_t>(s.len - 2)};
  }
  return s;
}

StrDesc StrQuote(StrDesc s, char preferred) {
  if (!s.ok()) return s;
  auto holds = [s](char c) { return s.len > 0 && std::memchr(s.ptr, c, s.len) != nullptr; };
  // With preferred '\'', "it's" comes back as "\"it's\"".
  if (!holds(preferred)) return Enclose(s, preferred, preferred);
  const char other = preferred == '"' ? '\'' : '"';
  if (holds(other)) return StrError(kErrData);
  return Enclose(s, other, other);
}

char StrPartner(char open) {
  static constexpr char kPairs[] = "[](){}<>";
  // Only even indices hold opening characters, so a closing one such as ')' maps to itself.
  for (int i = 0; i < 8; i += 2) {
    if (kPairs[i] == open) return kPairs[i + 1];
  }
  return open;
}

StrDesc StrWrap(StrDesc s, char open) {
  if (!s.ok()) return s;
  // A non-bracket opening wraps both ends in itself: '|' turns x into |x|.
  return Enclose(s, open, StrPartner(open));
}

StrDesc StrBracketed(StrDesc s, char open, bool raw) {
  if (!s.ok()) return s;
  // Not found is an empty view at the end of s, not an error.
  const StrDesc none{s.ptr + s.len, 0};
  // When open is its own partner, the next same byte closes; unless raw, a quote byte is never
  // found, so a quote as open gives the empty result.
  const uint16_t from = StrFind(s, open, 0, raw);
  if (from == kNotFound) return none;
  const char partner = StrPartner(open);
  uint16_t to = StrFind(s, partner, from + 1, raw);
  if (to == kNotFound) return none;
  // For "a(b(c)d)e" and '(': from is 1 and to is first 5, with one '(' between them; the next ')'
  // at 7 adds none, so opens and partners meet at 1 and the result is "b(c)d". "a(b(c)" runs out
  // of partners and gives the empty result.
  if (partner != open) {
    // Extend to the next partner until the enclosed opens and partners balance.
    uint32_t opens = CountChar(s, open, from + 1u, to, raw);
    uint32_t partners = 0;
    while (opens != partners) {
      const uint16_t next = StrFind(s, partner, to + 1, raw);
      if (next == kNotFound) return none;
      opens += CountChar(s, open, to + 1u, next, raw);
      ++partners;
      to = next;
    }
  }
  return StrDesc{s.ptr + from + 1, static_cast<uint16_t>(to - from - 1)};
}

int StrCompare(StrDesc a, StrDesc b) {
  if (!a.ok() || !b.ok()) return kErrStrBounds;
  const uint16_t n = a.len < b.len ? a.len : b.len;
  // memcmp compares bytes as unsigned; with an equal prefix the shorter string sorts first, so
  // "ab" comes before "abc".
  const int c = n > 0 ? std::memcmp(a.ptr, b.ptr, n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.len == b.len) return 0;
  return a.len < b.len ? -1 : 1;
}

bool StrEqual(StrDesc a, StrDesc b) {
  // An error descriptor is never equal to anything, not even itself.
  return a.ok() && b.ok() && a.len == b.len && (a.len == 0 || std::memcmp(a.ptr, b.ptr, a.len) == 0);
}

bool StrOnlyOf(StrDesc s, StrDesc set) {
  if (!s.ok() || !set.ok()) return false;
  // An empty s is true for any valid set; a non-empty s is false against an empty set.
  for (uint32_t i = 0; i < s.len; ++i) {
    if (set.len == 0 || std::memchr(set.ptr, s[i], set.len) == nullptr) return false;
  }
  return true;
}

uint16_t StrWordAt(StrDesc s, uint16_t index) {
  // The length must be a whole number of 16-bit words, and an out-of-range index returns 0, the
  // same as a stored 0. memcpy reads the word in native byte order whatever the alignment.
  if (!s.ok() || s.len % sizeof(uint16_t) != 0 || index >= s.len / sizeof(uint16_t)) return 0;
  uint16_t w;
  std::memcpy(&w, s.ptr + size_t{index} * sizeof w, sizeof w);
  return w;
}

StrDesc StrDescAt(StrDesc s, uint16_t index) {
  if (!s.ok() || s.len % sizeof(StrDesc) != 0 || index >= s.len / sizeof(StrDesc)) return StrDesc{};
  // Scratch entries are only 4-byte aligned.
  StrDesc d;
  std::memcpy(&d, s.ptr + size_t{index} * sizeof d, sizeof d);
  return d;
}

void StrAppendRaw(char* buf, uint16_t* len, StrDesc t) {
  // An error or empty t leaves buf and *len untouched.
  if (!t.ok() || t.len == 0) return;
  std::memcpy(buf + *len, t.ptr, t.len);
  *len = static_cast<uint16_t>(*len + t.len);
}

}  // namespace velora
