// StrDesc: how every text travels through the runtime.
//
// A StrDesc is a pointer to bytes and a 16-bit length, passed and returned by value.
// The bytes are Windows code page 1252 and are never NUL-terminated by contract;
// a NUL byte inside a string is legal.
//
// A descriptor whose pointer is null is an error descriptor: its length holds the
// RuntimeError code (a length of 0 stands for 0xFFFF). The empty string is a non-null
// pointer with length 0.
//
// Lifetime: a StrDesc owns nothing. A *view* (StrSub, ItemGet, StrTrim, StrMake, ...)
// points into its source and must not outlive it. A *copy* lives on the calling
// thread's ScratchStack and stays valid until the caller restores a mark at or below
// it. A StrDesc that points into a scratch stack or a register must not be handed to
// another thread.
#ifndef VELORA_RUNTIME_STR_DESC_H_
#define VELORA_RUNTIME_STR_DESC_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velora {

// 0 success, 1-120 data notices, 121-127 notice kinds, 128-187 errors, 0xFFFF the
// error of an empty error descriptor.
using RuntimeError = uint16_t;

inline constexpr RuntimeError kErrAnonymous = 0xFFFF;
inline constexpr uint32_t kMaxStrLen = 0xFFFF;
// "Nothing found" for 16-bit positions.
inline constexpr uint16_t kNotFound = 0xFFFF;

// Intentionally copyable: a descriptor is a value.
struct StrDesc {
  const char* ptr = nullptr;
  uint16_t len = 0;

  bool ok() const { return ptr != nullptr; }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(ptr); }
  unsigned char operator[](size_t i) const { return static_cast<unsigned char>(ptr[i]); }
  std::string_view view() const { return ok() ? std::string_view(ptr, len) : std::string_view(); }
};

// The error descriptor that carries `code`.
inline constexpr StrDesc StrError(RuntimeError code) { return StrDesc{nullptr, code}; }

// 0 for any descriptor with a non-null pointer (including the empty string), the
// carried code otherwise.
inline constexpr RuntimeError StrErrorOf(StrDesc s) {
  if (s.ptr != nullptr) return 0;
  return s.len != 0 ? s.len : kErrAnonymous;
}

// View over `len` bytes at `p`. REQUIRES: len <= 65,535.
inline StrDesc StrMake(const char* p, size_t len) {
  assert(len <= kMaxStrLen);
  return StrDesc{p != nullptr ? p : "", static_cast<uint16_t>(len)};
}

// View over a literal or other text that outlives the view; cut to 16 bits.
inline StrDesc StrLit(std::string_view s) {
  return StrDesc{s.data() != nullptr ? s.data() : "",
                 static_cast<uint16_t>(s.size() > kMaxStrLen ? kMaxStrLen : s.size())};
}

}  // namespace velora

#endif  // VELORA_RUNTIME_STR_DESC_H_
