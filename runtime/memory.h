// Tagged memory blocks: how the runtime obtains every larger buffer.
//
// Each block belongs to the calling thread's block table, carries the owner tag it
// was allocated with and has a 4-byte guard (0x00 '!' '!' 0x00) behind its data. A
// block is released only with its own tag; the guard is checked on release.
//
// Owner tags: 1 string registers, 11 scratch stack and work block; 0, 8, 9, 12, 14,
// 17, 22 for other subsystems' buffers.
#ifndef VELORA_RUNTIME_MEMORY_H_
#define VELORA_RUNTIME_MEMORY_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kTagRegisters = 1;
inline constexpr uint16_t kTagScratch = 11;
inline constexpr uint8_t kNoFill = 0xFF;
inline constexpr uint16_t kNoEntry = 0xFFFF;

// Creates the calling thread's block table and scratch stack.
// Returns 0, 124 when the thread already has a table, or 145.
[[nodiscard]] RuntimeError MemInit();

// New zero-filled block of `size` bytes, or null.
[[nodiscard]] void* MemAlloc(uint16_t tag, uint16_t size);
// The same as a descriptor {pointer, size}; the error descriptor 145 on failure.
[[nodiscard]] StrDesc MemAllocDesc(uint16_t tag, uint16_t size);
// Lower level: a block of a 32-bit size filled with `fill` (kNoFill leaves it
// unfilled). Returns the entry's index, or kNoEntry.
[[nodiscard]] uint16_t MemAllocEntry(uint16_t tag, uint32_t size, uint8_t fill);
// Data pointer of entry `index`, or null.
char* MemEntryData(uint16_t index);

// Releases one block. Returns 0, 154 for a pointer that is no block, 180 when the
// guard behind the block was overwritten, 141 for a tag other than the block's; on
// any error the block stays.
RuntimeError MemFree(uint16_t tag, const void* p);

// Copies `src` into the block at `p` from `offset`. Returns 0, the source's error,
// or 168 when `p` is no block or the bytes would pass the block's end (nothing is
// copied then).
[[nodiscard]] RuntimeError MemWrite(void* p, uint32_t offset, StrDesc src);
// The same, returning the position behind the copied bytes, or null with the code
// in `*err`.
[[nodiscard]] char* MemWriteEnd(void* p, uint32_t offset, StrDesc src, RuntimeError* err);

// A block being filled piecewise; `error` is sticky.
struct MemBuffer {
  char* data = nullptr;
  uint16_t used = 0;
  RuntimeError error = 0;
};

// Appends `length` bytes of `data` (or reserves them when data is null) and returns
// where they lie, or null once the buffer carries an error. With `align` the used
// count is first rounded up to a multiple of 4.
char* MemAppend(uint16_t tag, MemBuffer* buf, const void* data, uint16_t length, bool align);

// A new block of `new_size` holding the first `old_len` bytes of `old`; the old block
// is released. When the old content does not fit, the old block stays and null is
// returned.
[[nodiscard]] void* MemRealloc(uint16_t tag, void* old, uint32_t old_len, uint32_t new_size);

struct MemReleaseResult {
  RuntimeError status = 0;  // 0 when nothing was live, 178 otherwise
  uint16_t tag = 0;         // tag of the live block with the highest index
};
// force=false: reports what is live, or releases the table when nothing is.
// force=true: returns every live block to the heap unchecked and releases the table.
MemReleaseResult MemReleaseAll(bool force);

// Block-table figures, for diagnostics and tests.
uint16_t MemLiveBlocks();
uint16_t MemTableCapacity();
// Index of the block whose data is `p`, or kNoEntry.
uint16_t MemFind(const void* p);

}  // namespace velora

#endif  // VELORA_RUNTIME_MEMORY_H_
