#include "runtime/scratch.h"

#include <cassert>
#include <cstring>

#include "runtime/context.h"
#include "runtime/error_codes.h"
#include "runtime/memory.h"
#include "runtime/sanitizer.h"

namespace velora {
namespace {

constexpr uint16_t kWorkBlockSize = 240;

inline uint32_t Round4(uint32_t n) { return (n + 3u) & ~3u; }

ScratchState& S() { return ContextCurrent()->scratch; }

uint32_t InUse(const ScratchState& s) { return static_cast<uint32_t>(s.free - s.area); }

// Takes a new entry of `len` bytes; the bytes are left as they are.
char* PushEntry(ScratchState& s, uint32_t len, RuntimeError* err) {
  if (len > kMaxStrLen || s.top >= kScratchEntries - 1) {
    if (err) *err = kErrOutOfMemory;
    return nullptr;
  }
  char* const at = s.free;
  const uint32_t next = InUse(s) + Round4(len);
  if (next >= s.area_size) {
    if (err) *err = kErrOutOfMemory;
    return nullptr;
  }
  ++s.top;
  s.entries[s.top] = ScratchEntry{at, static_cast<uint16_t>(len)};
  AsanUnpoison(at, Round4(len));  // the rounding belongs to the entry (StrToC ends there)
  s.free = s.area + next;
  if (s.top > s.high_top) s.high_top = s.top;
  if (next > s.high_bytes) s.high_bytes = next;
  if (err) *err = 0;
  return at;
}

// Drops every entry above `mark` (REQUIRES: mark <= top); the released bytes stay
// readable until ReleaseBytes, so that a result lying there can still be copied down.
char* DropTo(ScratchState& s, ScratchMark mark) {
  assert(mark <= s.top);
  char* const old_free = s.free;
  s.top = mark;
  s.free = s.entries[mark].addr + Round4(s.entries[mark].len);
  return old_free;
}

// The sanitizer build poisons released bytes, so a view read after its entry was
// released is reported there.
void ReleaseBytes(const ScratchState& s, const char* old_free) {
  if (old_free > s.free) AsanPoison(s.free, static_cast<size_t>(old_free - s.free));
}

}  // namespace

RuntimeError ScratchCreate() {
  ThreadContext* c = ContextCurrent();
  ScratchState& s = c->scratch;
  c->work_block = static_cast<char*>(MemAlloc(kTagScratch, kWorkBlockSize));
  if (c->work_block == nullptr) return kErrOutOfMemory;
  s.area_size = uint32_t{c->scratch_kib} * 1024;
  s.area_block = MemAllocEntry(kTagScratch, s.area_size, kNoFill);
  s.mark_block = MemAllocEntry(kTagScratch, kScratchEntries * sizeof(ScratchEntry), kNoFill);
  if (s.area_block == kNoEntry || s.mark_block == kNoEntry) return kErrOutOfMemory;
  s.area = MemEntryData(s.area_block);
  s.entries = reinterpret_cast<ScratchEntry*>(MemEntryData(s.mark_block));
  s.entries[0] = ScratchEntry{s.area, 0};
  s.top = 0;
  s.free = s.area;
  s.high_top = 0;
  s.high_bytes = 0;
  AsanPoison(s.area, s.area_size);
  return 0;
}

void ScratchDestroy() {
  ThreadContext* c = ContextCurrent();
  ScratchState& s = c->scratch;
  if (s.area != nullptr) {
    AsanUnpoison(s.area, s.area_size);
    MemFree(kTagScratch, s.area);
  }
  if (s.entries != nullptr) MemFree(kTagScratch, s.entries);
  if (c->work_block != nullptr) MemFree(kTagScratch, c->work_block);
  s = ScratchState{};
  c->work_block = nullptr;
}

ScratchMark ScratchGetMark() { return S().top; }

uint16_t ScratchRestore(ScratchMark mark) {
  ScratchState& s = S();
  if (mark >= kScratchEntries || mark > s.top) return s.top;
  ReleaseBytes(s, DropTo(s, mark));
  return s.top;
}

RuntimeError ScratchPush(StrDesc src) {
  if (RuntimeError e = StrErrorOf(src)) return e;
  RuntimeError err = 0;
  char* at = PushEntry(S(), src.len, &err);
  if (at != nullptr && src.len > 0 && at != src.ptr) std::memmove(at, src.ptr, src.len);
  return err;
}

RuntimeError ScratchPushConcat(StrDesc a, StrDesc b) {
  if (RuntimeError e = StrErrorOf(a)) return e;
  if (RuntimeError e = StrErrorOf(b)) return e;
  RuntimeError err = 0;
  char* at = PushEntry(S(), uint32_t{a.len} + b.len, &err);
  if (at == nullptr) return err;
  // b first: it may lie where a is about to be moved down to.
  if (b.len > 0) std::memmove(at + a.len, b.ptr, b.len);
  if (a.len > 0 && at != a.ptr) std::memmove(at, a.ptr, a.len);
  return 0;
}

RuntimeError ScratchAlloc(uint16_t size, uint8_t fill) {
  RuntimeError err = 0;
  char* at = PushEntry(S(), size, &err);
  if (at != nullptr && fill != kNoFill) std::memset(at, fill, size);
  return err;
}

char* ScratchReserve(uint32_t len, RuntimeError* err) { return PushEntry(S(), len, err); }

StrDesc ScratchTop() {
  const ScratchState& s = S();
  return StrDesc{s.entries[s.top].addr, s.entries[s.top].len};
}

StrDesc ScratchReturn(ScratchMark mark, StrDesc src) {
  ScratchState& s = S();
  if (mark >= kScratchEntries || mark > s.top) mark = s.top;
  const char* const old_free = DropTo(s, mark);
  StrDesc r = src;
  if (src.ok()) {
    const RuntimeError e = ScratchPush(src);
    r = e != 0 ? StrError(e) : ScratchTop();
  }
  ReleaseBytes(s, old_free);
  return r;
}

RuntimeError ScratchReturnMany(ScratchMark mark, std::initializer_list<StrDesc*> vars) {
  RuntimeError first = 0;
  // Park every result above the current top so that moving one down cannot
  // overwrite another, then restore and move them down in order.
  for (StrDesc* v : vars) {
    if (RuntimeError e = StrErrorOf(*v)) {
      if (first == 0) first = e;
      continue;
    }
    RuntimeError e = ScratchPush(*v);
    if (e != 0) {
      if (first == 0) first = e;
      *v = StrError(e);
      continue;
    }
    *v = ScratchTop();
  }
  ScratchState& s = S();
  if (mark >= kScratchEntries || mark > s.top) mark = s.top;
  const char* const old_free = DropTo(s, mark);
  for (StrDesc* v : vars) {
    if (!v->ok()) continue;
    if (RuntimeError e = ScratchPush(*v)) {
      if (first == 0) first = e;
      *v = StrError(e);
      continue;
    }
    *v = ScratchTop();
  }
  ReleaseBytes(s, old_free);
  return first;
}

ScratchSpace ScratchFree() {
  const ScratchState& s = S();
  const uint32_t used = InUse(s);
  const uint32_t room = s.area_size > used + 4 ? s.area_size - used - 4 : 0;
  // The caller builds there before pushing, and may end with a terminator in the 4
  // bytes kept back.
  AsanUnpoison(s.free, s.area_size - used);
  return ScratchSpace{s.free, room};
}

uint16_t ScratchHighTop() { return S().high_top; }
uint32_t ScratchHighBytes() { return S().high_bytes; }
uint32_t ScratchBytesInUse() { return InUse(S()); }

}  // namespace velora
