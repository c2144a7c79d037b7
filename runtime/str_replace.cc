// Byte rewriting: replacing substrings, translating and filtering characters, and
// folding two-byte UTF-8 sequences into single cp1252 bytes.
#include <cstring>

#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/str_build.h"
#include "runtime/strings.h"

namespace velora {

using str_internal::PushCopy;
using str_internal::ScratchBuilder;
using str_internal::TooLong;

namespace {

inline bool InSet(StrDesc set, unsigned char c) {
  return set.len > 0 && std::memchr(set.ptr, c, set.len) != nullptr;
}

StrDesc Replace(StrDesc s, StrDesc from, StrDesc to, bool raw) {
  if (!s.ok()) return s;
  if (!from.ok()) return from;
  if (!to.ok()) return to;
  // A quote is never found outside quotes, so a lone quote is looked for raw.
  if (from.len == 1 && (from.ptr[0] == '\'' || from.ptr[0] == '"')) raw = true;
  const uint32_t count = StrCount(s, from, raw);
  if (count == 0) return PushCopy(s);
  const int64_t len = int64_t{s.len} - int64_t{count} * (int64_t{from.len} - to.len);
  if (len > kMaxStrLen) return TooLong(kSubStrConcat);
  RuntimeError err = 0;
  char* out = ScratchReserve(static_cast<uint32_t>(len), &err);
  if (out == nullptr) return StrError(err);
  uint32_t p = 0;
  uint32_t w = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t at = StrFindSubFrom(s, from, static_cast<uint16_t>(p), raw);
    std::memcpy(out + w, s.ptr + p, at - p);
    w += at - p;
    if (to.len > 0) std::memcpy(out + w, to.ptr, to.len);
    w += to.len;
    p = uint32_t{at} + from.len;
  }
  if (p < s.len) std::memcpy(out + w, s.ptr + p, s.len - p);
  return StrDesc{out, static_cast<uint16_t>(len)};
}

}  // namespace

StrDesc StrReplace(StrDesc s, StrDesc from, StrDesc to, bool raw) {
  const StrDesc r = Replace(s, from, to, raw);
  ErrorCheck(StrErrorOf(r), kSubStrConcat);
  return r;
}

StrDesc StrTranslate(StrDesc s, StrDesc from_set, StrDesc to_set) {
  if (!s.ok()) return s;
  if (!from_set.ok()) return from_set;
  if (!to_set.ok()) return to_set;
  RuntimeError err = 0;
  char* out = ScratchReserve(s.len, &err);
  if (out == nullptr) return StrError(err);
  for (uint32_t i = 0; i < s.len; ++i) {
    const void* hit = from_set.len > 0 ? std::memchr(from_set.ptr, s[i], from_set.len) : nullptr;
    const size_t index = hit ? static_cast<size_t>(static_cast<const char*>(hit) - from_set.ptr) : 0;
    // A character past the end of to_set has no replacement and stays.
    out[i] = (hit != nullptr && index < to_set.len) ? to_set.ptr[index] : s.ptr[i];
  }
  return StrDesc{out, s.len};
}

StrDesc StrTranslateGroups(StrDesc s, StrDesc from_list, StrDesc to_list) {
  if (!s.ok()) return s;
  if (!from_list.ok()) return from_list;
  if (!to_list.ok()) return to_list;
  if (from_list.len == 0 || to_list.len == 0) return PushCopy(s);
  // The longer list has the longer groups: one group per byte of the shorter one.
  const uint32_t from_size = from_list.len / to_list.len > 0 ? from_list.len / to_list.len : 1;
  const uint32_t to_size = to_list.len / from_list.len > 0 ? to_list.len / from_list.len : 1;
  const uint32_t groups = from_list.len / from_size < to_list.len / to_size
                              ? from_list.len / from_size
                              : to_list.len / to_size;
  ScratchBuilder out;
  for (uint32_t i = 0; i < s.len;) {
    uint32_t g = 0;
    while (g < groups && !(i + from_size <= s.len &&
                           std::memcmp(s.ptr + i, from_list.ptr + g * from_size, from_size) == 0)) {
      ++g;
    }
    if (g < groups) {
      out.Append(to_list.ptr + g * to_size, to_size);
      i += from_size;
    } else {
      out.Put(s.ptr[i]);
      ++i;
    }
  }
  return out.Finish(kMaxStrLen, kSubStrConcat);
}

StrDesc StrFilter(StrDesc s, StrDesc set, bool exclude) {
  if (!s.ok()) return s;
  if (!set.ok()) return set;
  uint32_t len = 0;
  for (uint32_t i = 0; i < s.len; ++i) len += InSet(set, s[i]) != exclude;
  RuntimeError err = 0;
  char* out = ScratchReserve(len, &err);
  if (out == nullptr) return StrError(err);
  uint32_t w = 0;
  for (uint32_t i = 0; i < s.len; ++i) {
    if (InSet(set, s[i]) != exclude) out[w++] = s.ptr[i];
  }
  return StrDesc{out, static_cast<uint16_t>(len)};
}

StrDesc StrFromUtf8(StrDesc s) {
  if (!s.ok()) return s;
  const ScratchMark mark = ScratchGetMark();
  RuntimeError err = 0;
  char* out = ScratchReserve(s.len, &err);
  if (out == nullptr) return StrError(err);
  // Every folded byte is looked at again, so a result that is itself 0xC2 or 0xC3
  // folds with the byte after it. A lead byte with nothing after it stays.
  uint32_t w = 0;
  for (uint32_t i = 0; i < s.len; ++i) {
    out[w++] = s.ptr[i];
    while (w >= 2) {
      const unsigned char lead = static_cast<unsigned char>(out[w - 2]);
      if (lead != 0xC2 && lead != 0xC3) break;
      const unsigned char next = static_cast<unsigned char>(out[w - 1]);
      out[w - 2] = static_cast<char>(lead == 0xC3 ? next + 64 : next);
      --w;
    }
  }
  // The result is no longer than s: hand back its start, in place.
  return ScratchReturn(mark, StrDesc{out, static_cast<uint16_t>(w)});
}

}  // namespace velora
