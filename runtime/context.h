// ThreadContext: the per-thread block every runtime operation works on.
//
// A fixed table of 16 contexts, a parallel table of thread ids and a multi-thread
// flag. This system never sets the flag, so every call resolves to slot 0, the
// context of the interactive thread. Nothing here is locked: a context is only ever
// touched by its own thread.
#ifndef VELORA_RUNTIME_CONTEXT_H_
#define VELORA_RUNTIME_CONTEXT_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr int kContextSlots = 16;

// One entry of a thread's memory-block table; a null `data` marks a free entry.
struct MemBlock {
  uint16_t tag = 0;
  uint32_t size = 0;
  char* data = nullptr;
};

// One scratch-stack entry: where a string starts and how long it is.
struct ScratchEntry {
  char* addr = nullptr;
  uint16_t len = 0;
};

struct ScratchState {
  uint16_t area_block = 0xFFFF;   // block index of the string area
  uint16_t mark_block = 0xFFFF;   // block index of the entry table
  char* area = nullptr;           // the string area
  uint32_t area_size = 0;         // its size in bytes
  ScratchEntry* entries = nullptr;
  uint16_t top = 0;               // index of the current top entry (the mark)
  char* free = nullptr;           // where the next string starts
  uint16_t high_top = 0;          // diagnostics: highest top index seen
  uint32_t high_bytes = 0;        // diagnostics: most bytes in use
};

struct RegisterStore {
  char* block = nullptr;          // the one tag-1 block holding the three parts below
  uint16_t* counts = nullptr;     // slot count per register
  uint16_t* lengths = nullptr;    // slot lengths, by register then slot
  char* text = nullptr;           // slot texts back to back in the same order
  uint16_t reg_count = 39;
  uint32_t slot_cap = 2048;
  uint32_t byte_cap = 65535;
  uint32_t slots_used = 0;
  uint32_t bytes_used = 0;
  uint32_t bytes_high = 0;
};

// The first error of 128 or above raised on the thread and its subsystem number.
struct ErrorRecord {
  RuntimeError code = 0;
  uint32_t subsystem = 0;
};

// The thread's progress window. No frame means no window is open.
struct ProgressState {
  uint16_t width = 0;             // of the bar or text area, in pixels
  void* frame = nullptr;          // the window (the backend's token)
  void* child = nullptr;          // its bar or text area; null when it could not be made
  uint8_t cancelled = 0;          // set by the Cancel button or Escape
  uint8_t text_mode = 0;
  uint32_t position = 0;
  uint64_t divisor = 0;           // 0: steps are used unscaled
  uint64_t remainder = 0;
  uint32_t range = 0;             // the total given at opening, 0 when none
  uint8_t wrap = 0;               // an endless bar that restarts after 200
  void* previous = nullptr;       // the window active before, re-activated at close
};

// One value table: equal-sized elements back to back in one tag-17 block. No data
// means the store was never written (or was shrunk to nothing); then count is 0.
struct ValueTable {
  char* data = nullptr;
  uint16_t elem_size = 0;
  uint16_t count = 0;
};

// The thread's table of value tables (variables' stores, array records, structures,
// loaded scripts), itself one tag-17 block.
struct ValueTables {
  ValueTable* entries = nullptr;
  uint16_t count = 0;
};

// The index beside the variable-name lists: an open-addressed hash table in one tag-17
// block, so that finding a name does not search its list. Each entry points at the
// name inside its list (register 12); `lengths` are the list lengths it was built
// for, so a list written by anything else is noticed and the index rebuilt.
struct VarIndexEntry {
  uint32_t hash = 0;
  uint16_t number = 0;
  uint16_t offset = 0;            // of the name inside its list
  uint16_t len = 0;               // 0 marks a free entry
  uint16_t list = 0;
};
struct VarIndex {
  VarIndexEntry* entries = nullptr;  // null: not built
  uint32_t capacity = 0;          // a power of two
  uint32_t count = 0;
  uint16_t lengths[4] = {};
};

struct ThreadContext {
  MemBlock* blocks = nullptr;     // null before MemInit
  uint16_t capacity = 0;
  uint16_t live = 0;
  ScratchState scratch;
  char* work_block = nullptr;     // 240-byte block taken with the scratch stack
  RegisterStore regs;
  uint16_t table_step = 64;
  uint16_t scratch_kib = 128;
  ErrorRecord error;
  ProgressState progress;
  ValueTables values;
  VarIndex var_index;
};

// The calling thread's context. With the multi-thread flag clear this is slot 0.
// With it set, an unregistered thread is told "Program must be closed" and the
// process ends with code 168.
ThreadContext* ContextCurrent();

// Process-wide table access, for start-up and the test fixtures.
ThreadContext* ContextSlot(int index);
void ContextSetMultiThread(bool on);
// Registers the calling thread's id in `index`; returns false when index is out of range.
bool ContextRegisterThread(int index);
// Returns every slot to its initial values and clears the multi-thread flag. Used by session close and tests;
// the memory of an open session must have been released first.
void ContextReset();

}  // namespace velora

#endif  // VELORA_RUNTIME_CONTEXT_H_
