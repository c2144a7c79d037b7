// Searches over StrDesc: characters, sets and substrings, quote-aware or raw.
#include <cstring>

#include "runtime/strings.h"

namespace velora {
namespace {

inline bool IsQuote(unsigned char c) { return c == '\'' || c == '"'; }

// First position in [from, end) whose byte satisfies `hit`, or kNotFound. Unless raw,
// text from a quote to the next same quote is skipped, and an unclosed quote hides
// everything after it; a quote byte itself is therefore never a hit.
template <typename Hit>
uint16_t Scan(StrDesc s, uint32_t from, uint32_t end, bool raw, Hit hit) {
  const unsigned char* b = s.bytes();
  uint32_t p = from;
  if (raw) {
    for (; p < end; ++p) {
      if (hit(b[p])) return static_cast<uint16_t>(p);
    }
    return kNotFound;
  }
  // One pass: a hit before the next quote is the answer; a quote jumps past its
  // partner. Looking ahead for the next quote first would rescan the rest of the
  // string on every call, which makes walking a long list quadratic.
  while (p < end) {
    const unsigned char c = b[p];
    if (IsQuote(c)) {
      const void* close = std::memchr(b + p + 1, c, end - p - 1);
      if (close == nullptr) break;  // unclosed quote
      p = static_cast<uint32_t>(static_cast<const unsigned char*>(close) - b) + 1;
      continue;
    }
    if (hit(c)) return static_cast<uint16_t>(p);
    ++p;
  }
  return kNotFound;
}

uint16_t ScanChar(StrDesc s, unsigned char c, uint32_t from, uint32_t end, bool raw) {
  if (raw) {
    if (from >= end) return kNotFound;
    const void* at = std::memchr(s.ptr + from, c, end - from);
    return at == nullptr ? kNotFound : static_cast<uint16_t>(static_cast<const char*>(at) - s.ptr);
  }
  return Scan(s, from, end, raw, [c](unsigned char b) { return b == c; });
}

uint16_t ScanSet(StrDesc s, StrDesc set, uint32_t from, uint32_t end, bool raw) {
  if (set.len == 0) return kNotFound;
  return Scan(s, from, end, raw,
              [set](unsigned char b) { return std::memchr(set.ptr, b, set.len) != nullptr; });
}

}  // namespace

uint16_t StrFind(StrDesc s, char c, uint16_t start, bool raw) {
  if (!s.ok()) return kNotFound;
  return ScanChar(s, static_cast<unsigned char>(c), start, s.len, raw);
}

uint16_t StrFindAny(StrDesc s, StrDesc set, uint16_t start, bool raw) {
  if (!s.ok() || !set.ok()) return kNotFound;
  return ScanSet(s, set, start, s.len, raw);
}

uint16_t StrFindSubFrom(StrDesc s, StrDesc pattern, uint16_t start, bool raw) {
  if (!s.ok() || !pattern.ok() || pattern.len == 0 || pattern.len > s.len) return kNotFound;
  // Candidates for the first byte only where the whole pattern still fits.
  const uint32_t end = uint32_t{s.len} - pattern.len + 1;
  const unsigned char first = pattern[0];
  uint32_t p = start;
  while (p < end) {
    const uint16_t at = ScanChar(s, first, p, end, raw);
    if (at == kNotFound) break;
    if (std::memcmp(s.ptr + at, pattern.ptr, pattern.len) == 0) return at;
    p = uint32_t{at} + 1;
  }
  return kNotFound;
}

uint16_t StrFindSub(StrDesc s, StrDesc pattern, bool raw) {
  return StrFindSubFrom(s, pattern, 0, raw);
}

uint16_t StrFindLast(StrDesc s, char c, bool raw) {
  if (!s.ok()) return kNotFound;
  const unsigned char uc = static_cast<unsigned char>(c);
  if (raw) {
    for (uint32_t p = s.len; p > 0; --p) {
      if (s[p - 1] == uc) return static_cast<uint16_t>(p - 1);
    }
    return kNotFound;
  }
  // Quoting is only known walking forwards.
  uint16_t last = kNotFound;
  for (uint16_t at = ScanChar(s, uc, 0, s.len, false); at != kNotFound;
       at = ScanChar(s, uc, uint32_t{at} + 1, s.len, false)) {
    last = at;
  }
  return last;
}

uint16_t StrFindLastAny(StrDesc s, StrDesc set, bool raw) {
  if (!s.ok() || !set.ok()) return kNotFound;
  if (raw) {
    for (uint32_t p = s.len; p > 0; --p) {
      if (std::memchr(set.ptr, s[p - 1], set.len) != nullptr) return static_cast<uint16_t>(p - 1);
    }
    return kNotFound;
  }
  uint16_t last = kNotFound;
  for (uint16_t at = ScanSet(s, set, 0, s.len, false); at != kNotFound;
       at = ScanSet(s, set, uint32_t{at} + 1, s.len, false)) {
    last = at;
  }
  return last;
}

uint16_t StrFindLastSub(StrDesc s, StrDesc pattern, bool raw) {
  if (!s.ok() || !pattern.ok() || pattern.len == 0 || pattern.len > s.len) return kNotFound;
  if (raw) {
    for (uint32_t p = uint32_t{s.len} - pattern.len + 1; p > 0; --p) {
      if (std::memcmp(s.ptr + p - 1, pattern.ptr, pattern.len) == 0) {
        return static_cast<uint16_t>(p - 1);
      }
    }
    return kNotFound;
  }
  // Each match is searched from one byte after the previous one, so matches overlap.
  uint16_t last = kNotFound;
  for (uint16_t at = StrFindSubFrom(s, pattern, 0, false); at != kNotFound;
       at = at + 1u < s.len ? StrFindSubFrom(s, pattern, at + 1, false) : kNotFound) {
    last = at;
  }
  return last;
}

uint16_t StrCount(StrDesc s, StrDesc pattern, bool raw) {
  uint16_t count = 0;
  uint32_t p = 0;
  while (p < s.len) {
    const uint16_t at = StrFindSubFrom(s, pattern, static_cast<uint16_t>(p), raw);
    if (at == kNotFound) break;
    ++count;
    p = uint32_t{at} + pattern.len;
  }
  return count;
}

}  // namespace velora
