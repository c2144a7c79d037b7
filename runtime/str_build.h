// Helpers shared by the string layer's sources (strings, lists, formatting); not for
// use outside it.
//
// ScratchBuilder builds one string in the unused part of the scratch stack and then
// pushes it as the new top entry without moving it. Nothing may be pushed on the
// scratch stack while a builder is open: the push would land on the bytes being built.
#ifndef VELORA_RUNTIME_STR_BUILD_H_
#define VELORA_RUNTIME_STR_BUILD_H_

#include <cassert>
#include <cstdint>
#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/scratch.h"
#include "runtime/str_desc.h"

namespace velora::str_internal {

// The error descriptor 146 for a result over 65,535 bytes (or a caller's maximum),
// recorded with `subsystem`.
StrDesc TooLong(uint32_t subsystem);

// The decimal number at the start of s as the C library's string-to-long reads it:
// leading white space, an optional sign, digits up to the first other byte; a value
// out of range saturates. `*end` (when given) is the position after the last digit,
// 0 when there is no digit.
int64_t ParseLong(StrDesc s, uint32_t* end);

// The copy of `s` as a new top entry, or the error descriptor (s's own, or 145).
inline StrDesc PushCopy(StrDesc s) {
  if (RuntimeError e = ScratchPush(s)) return StrError(e);
  return ScratchTop();
}

class ScratchBuilder {
 public:
  ScratchBuilder() {
    const ScratchSpace free = ScratchFree();
    at_ = free.ptr;
    room_ = free.len;
  }
  ScratchBuilder(const ScratchBuilder&) = delete;
  ScratchBuilder& operator=(const ScratchBuilder&) = delete;

  void Append(const char* p, uint32_t n) {
    if (Fits(n) && n > 0) std::memcpy(at_ + len_, p, n);
    len_ += n;
  }
  void Append(StrDesc s) { Append(s.ptr, s.len); }
  void Put(char c) {
    if (Fits(1)) at_[len_] = c;
    ++len_;
  }
  void Fill(char c, uint32_t n) {
    if (Fits(n) && n > 0) std::memset(at_ + len_, c, n);
    len_ += n;
  }
  // Where the next byte goes and how many bytes (plus one for a terminating NUL)
  // may be written there; 0 once the room is exhausted. After writing n bytes there,
  // call Advance(n) whether or not they fitted.
  char* Cursor() const { return Fits(0) ? at_ + len_ : nullptr; }
  uint32_t CursorRoom() const { return Fits(0) ? room_ - len_ : 0; }
  void Advance(uint32_t n) { len_ += n; }

  uint32_t length() const { return len_; }
  // What has been built so far; valid only while everything fitted.
  StrDesc view() const { return StrDesc{at_, static_cast<uint16_t>(Fits(0) ? len_ : 0)}; }
  bool overflowed() const { return !Fits(0); }

  // Pushes the built bytes as the new top entry and returns them. A length over
  // `limit` gives 146 (recorded with `subsystem`), a full stack 145 (not recorded).
  StrDesc Finish(uint32_t limit, uint32_t subsystem) {
    if (len_ > limit) return TooLong(subsystem);
    if (len_ > room_) return StrError(kErrOutOfMemory);
    RuntimeError err = 0;
    char* p = ScratchReserve(len_, &err);
    if (p == nullptr) return StrError(err);
    assert(p == at_);  // nothing was pushed while building
    return StrDesc{p, static_cast<uint16_t>(len_)};
  }

 private:
  bool Fits(uint32_t n) const { return at_ != nullptr && len_ <= room_ && n <= room_ - len_; }

  char* at_ = nullptr;
  uint32_t room_ = 0;
  uint32_t len_ = 0;
};

}  // namespace velora::str_internal

#endif  // VELORA_RUNTIME_STR_BUILD_H_
