// ScratchStack: the per-thread bump area on which string operations place results.
//
// 128 KiB of bytes and 128 entries; entry 0 is {start, 0} and is never popped, so at
// most 127 strings are on the stack. Every push reserves its length rounded up to 4.
// A caller takes a ScratchMark before building temporaries and restores it after,
// which releases all of them at once; an operation that hands a result back restores
// its mark and copies the result down (ScratchReturn). Prefer ScratchScope, which
// restores its mark when it goes out of scope.
//
// The stack records no error itself: a failed push returns 145 for the caller to
// pass on.
#ifndef VELORA_RUNTIME_SCRATCH_H_
#define VELORA_RUNTIME_SCRATCH_H_

#include <cstdint>
#include <initializer_list>

#include "runtime/str_desc.h"

namespace velora {

using ScratchMark = uint16_t;

inline constexpr uint16_t kScratchEntries = 128;

// Set-up and release, called by MemInit and session close.
[[nodiscard]] RuntimeError ScratchCreate();
void ScratchDestroy();

ScratchMark ScratchGetMark();
// Releases every entry above `mark` and returns the new top. A mark of 128 or more
// (such as 0xFFFF) changes nothing and returns the current top.
uint16_t ScratchRestore(ScratchMark mark);
// Copies `s` as a new top entry. Returns 0, the source's error, or 145.
[[nodiscard]] RuntimeError ScratchPush(StrDesc s);
// One entry holding a then b. Returns 0, the first error found (a first), or 145.
[[nodiscard]] RuntimeError ScratchPushConcat(StrDesc a, StrDesc b);
// A block of `size` bytes filled with `fill` (kNoFill = 255 leaves it unfilled).
[[nodiscard]] RuntimeError ScratchAlloc(uint16_t size, uint8_t fill);
// The top entry as a descriptor.
StrDesc ScratchTop();
// Restores `mark`, then pushes a copy of `s` (which may lie in the released part)
// and returns it; the error descriptor when `s` is one or the push fails.
[[nodiscard]] StrDesc ScratchReturn(ScratchMark mark, StrDesc s);
// Hands several results back at once: every listed descriptor is moved to just above
// `mark` and updated. Returns 0 or the first error.
[[nodiscard]] RuntimeError ScratchReturnMany(ScratchMark mark, std::initializer_list<StrDesc*> vars);

// Writable room for building a string in place.
struct ScratchSpace {
  char* ptr = nullptr;
  uint32_t len = 0;
};
// The unused part of the area, less 4 bytes. Build there, then push.
ScratchSpace ScratchFree();
// Pushes a new top entry of `len` unfilled bytes and returns where it lies, or null
// (with 145 in `*err` when given) when the stack is full.
[[nodiscard]] char* ScratchReserve(uint32_t len, RuntimeError* err = nullptr);

// Diagnostics.
uint16_t ScratchHighTop();
uint32_t ScratchHighBytes();
uint32_t ScratchBytesInUse();

// Restores the mark taken at construction when it goes out of scope.
class ScratchScope {
 public:
  ScratchScope() : mark_(ScratchGetMark()) {}
  ~ScratchScope() { ScratchRestore(mark_); }
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;

  ScratchMark mark() const { return mark_; }
  // Restores the mark and hands `s` back just above it (see ScratchReturn); the
  // scope then leaves the result in place.
  [[nodiscard]] StrDesc Return(StrDesc s) {
    StrDesc r = ScratchReturn(mark_, s);
    mark_ = ScratchGetMark();
    return r;
  }

 private:
  ScratchMark mark_;
};

}  // namespace velora

#endif  // VELORA_RUNTIME_SCRATCH_H_
