/*
 * Keeps a per-thread table of heap blocks, each entry holding an owner tag, a size and a data
 * pointer, with guard bytes placed behind the data. MemInit creates the table in the thread's
 * context. Allocation takes the lowest free entry, growing the table in steps when needed.
 * Release, write and resize find a block by a linear search on its data pointer. MemReleaseAll
 * tears the table down again.
 */
#include "runtime/memory.h"

#include <cstdlib>
#include <cstring>

#include "runtime/context.h"
#include "runtime/error_codes.h"
#include "runtime/scratch.h"

namespace velora {
namespace {

// Written behind every block's data on allocation and compared on release; MemFree reports an
// overflow when these bytes differ.
constexpr unsigned char kGuard[4] = {0x00, 0x21, 0x21, 0x00};

// Grows the block table by one step, keeping every entry at its index.
bool GrowTable(ThreadContext* c) {
  // The sum is taken in 32 bits, so a table at the limit is refused rather than wrapped. Capping
  // at 0xFFFF keeps every index below kNoEntry. With a step of 16, a capacity of 16 becomes 32.
  const uint32_t cap = uint32_t{c->capacity} + c->table_step;
  if (cap > 0xFFFF) return false;
  // calloc zeroes the new entries, so their null data pointers mark them free for FreeEntry.
  auto* table = static_cast<MemBlock*>(std::calloc(cap, sizeof(MemBlock)));
  if (table == nullptr) return false;
  if (c->blocks != nullptr) {
    // Entries are copied to the same positions, so every index handed out earlier stays valid.
    std::memcpy(table, c->blocks, sizeof(MemBlock) * c->capacity);
    std::free(c->blocks);
  }
  c->blocks = table;
  c->capacity = static_cast<uint16_t>(cap);
  return true;
}

// The lowest index with a null data pointer, or -1 when every entry is in use.
int FreeEntry(const ThreadContext* c) {
  for (int i = 0; i < c->capacity; ++i) {
    if (c->blocks[i].data == nullptr) return i;
  }
  return -1;
}

}  // namespace

RuntimeError MemInit() {
  ThreadContext* c = ContextCurrent();
  // A thread that already has a table keeps it and gets a warning; nothing is reset.
  if (c->capacity != 0) return kNoticeWarning;
  c->blocks = static_cast<MemBlock*>(std::calloc(c->table_step, sizeof(MemBlock)));
  if (c->blocks == nullptr) return kErrOutOfMemory;
  c->capacity = c->table_step;
  c->live = 0;
  return ScratchCreate();
}

uint16_t MemAllocEntry(uint16_t tag, uint32_t size, uint8_t fill) {
  ThreadContext* c = ContextCurrent();
  // Without MemInit on this thread there is no table, and every allocation fails.
  if (c->blocks == nullptr) return kNoEntry;
  const uint16_t before = c->live;
  if (before >= c->capacity && !GrowTable(c)) return kNoEntry;
  int index = FreeEntry(c);
  // Failed releases lower the live count without freeing an entry, so the count can
  // understate the table's use: grow on a full table as well.
  if (index < 0) {
    if (!GrowTable(c)) return kNoEntry;
    index = FreeEntry(c);
  }
  // The size is widened to size_t before the guard is added, so a size near the 32-bit limit does
  // not wrap.
  auto* data = static_cast<char*>(std::malloc(size_t{size} + sizeof(kGuard)));
  if (data == nullptr) return kNoEntry;
  std::memcpy(data + size, kGuard, sizeof(kGuard));
  // Only the data bytes are filled; the guard lies behind them.
  if (fill != kNoFill) std::memset(data, fill, size);
  MemBlock& b = c->blocks[index];
  b.tag = tag;
  b.size = size;
  b.data = data;
  c->live = static_cast<uint16_t>(before + 1);
  return static_cast<uint16_t>(index);
}

char* MemEntryData(uint16_t index) {
  ThreadContext* c = ContextCurrent();
  if (c->blocks == nullptr || index >= c->capacity) return nullptr;
  return c->blocks[index].data;
}

void* MemAlloc(uint16_t tag, uint16_t size) {
  // Fill 0 makes MemAlloc blocks start zeroed.
  const uint16_t index = MemAllocEntry(tag, size, 0);
  return index == kNoEntry ? nullptr : MemEntryData(index);
}

StrDesc MemAllocDesc(uint16_t tag, uint16_t size) {
  void* p = MemAlloc(tag, size);
  return p != nullptr ? StrDesc{static_cast<const char*>(p), size} : StrError(kErrOutOfMemory);
}

uint16_t MemFind(const void* p) {
  ThreadContext* c = ContextCurrent();
  if (p == nullptr) return kNoEntry;
  // Only a block's start pointer matches; a pointer into the middle of a block gives kNoEntry.
  for (int i = 0; i < c->capacity; ++i) {
    if (c->blocks[i].data == p) return static_cast<uint16_t>(i);
  }
  return kNoEntry;
}

RuntimeError MemFree(uint16_t tag, const void* p) {
  ThreadContext* c = ContextCurrent();
  // The live count falls with every release request, also one that then fails.
  if (c->live > 0) --c->live;
  const uint16_t index = MemFind(p);
  if (index == kNoEntry) return kErrMemAlloc;
  MemBlock& b = c->blocks[index];
  // The guard is checked before the tag, so an overwritten block reports the overflow even under a
  // wrong tag; on either error the entry stays.
  if (std::memcmp(b.data + b.size, kGuard, sizeof(kGuard)) != 0) return kErrMemOverflow;
  if (b.tag != tag) return kErrInternal;
  std::free(b.data);
  // Resetting the entry nulls its data pointer, which frees the index for reuse.
  b = MemBlock{};
  return 0;
}

char* MemWriteEnd(void* p, uint32_t offset, StrDesc src, RuntimeError* err) {
  ThreadContext* c = ContextCurrent();
  if (RuntimeError e = StrErrorOf(src)) {
    *err = e;
    return nullptr;
  }
  const uint16_t index = MemFind(p);
  // The sum is taken in 64 bits so a large offset cannot wrap past the check. For a 10-byte block,
  // offset 8 with 2 bytes returns data + 10, while 3 bytes copy nothing.
  if (index == kNoEntry || uint64_t{offset} + src.len > c->blocks[index].size) {
    *err = kErrDataBounds;
    return nullptr;
  }
  char* dst = c->blocks[index].data + offset;
  // memmove allows a source that overlaps the destination, such as text inside the same block.
  if (src.len > 0) std::memmove(dst, src.ptr, src.len);
  *err = 0;
  return dst + src.len;
}

RuntimeError MemWrite(void* p, uint32_t offset, StrDesc src) {
  RuntimeError err = 0;
  (void)MemWriteEnd(p, offset, src, &err);  // the code is in err
  return err;
}

char* MemAppend(uint16_t /*tag*/, MemBuffer* buf, const void* data, uint16_t length, bool align) {
  // Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8, and 0 stays 0.
  if (align && buf->used > 0) buf->used = static_cast<uint16_t>(((buf->used - 1) / 4) * 4 + 4);
  if (buf->error == 0 && data != nullptr) {
    buf->error = MemWrite(buf->data, buf->used, StrDesc{static_cast<const char*>(data), length});
  }
  // Once an error is set, the used count no longer advances.
  if (buf->error != 0) return nullptr;
  char* at = buf->data + buf->used;
  buf->used = static_cast<uint16_t>(buf->used + length);
  return at;
}

void* MemRealloc(uint16_t tag, void* old, uint32_t old_len, uint32_t new_size) {
  // The new block is taken first, so the old one is untouched when this fails.
  const uint16_t index = MemAllocEntry(tag, new_size, 0);
  if (index == kNoEntry) return nullptr;
  char* fresh = MemEntryData(index);
  if (old_len > new_size) {
    MemFree(tag, fresh);
    return nullptr;
  }
  if (old != nullptr && old_len > 0) std::memcpy(fresh, old, old_len);
  if (old != nullptr) MemFree(tag, old);
  return fresh;
}

MemReleaseResult MemReleaseAll(bool force) {
  ThreadContext* c = ContextCurrent();
  if (c->blocks == nullptr) return {};
  if (!force) {
    // Scanning from the top reports the live block with the highest index and leaves the table in
    // place.
    for (int i = c->capacity - 1; i >= 0; --i) {
      if (c->blocks[i].data != nullptr) return {kErrLeaks, c->blocks[i].tag};
    }
  } else {
    // Freeing a null pointer does nothing, so free entries need no check.
    for (int i = c->capacity - 1; i >= 0; --i) std::free(c->blocks[i].data);
  }
  std::free(c->blocks);
  c->blocks = nullptr;
  c->capacity = 0;
  c->live = 0;
  return {};
}

uint16_t MemLiveBlocks() { return ContextCurrent()->live; }
uint16_t MemTableCapacity() { return ContextCurrent()->capacity; }

}  // namespace velora
