/*
 * Keeps the calling thread's value tables in its context: a table of entries, each a store of
 * equal-sized elements in a memory block of its own. ValueTableAt reaches or grows an entry,
 * ValueElementWrite creates and grows stores through Resize, and ValueElement, ValueCount and
 * ValueShrink read or cut them. ValueTablesCreate must run before any store can be written, and
 * ValueTablesRelease frees every store before the table.
 */
#include "runtime/value_table.h"

#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/memory.h"

namespace velora {
namespace {

ValueTables& T() { return ContextCurrent()->values; }

// Moves store `v` into a block of exactly `count` elements (none for 0), keeping the
// elements both sizes share; new elements are zero.
bool Resize(ValueTable& v, uint16_t elem_size, uint16_t count) {
  // Both sizes are computed in 32 bits, so 0xFFFF elements of 0xFFFF bytes still fit.
  const uint32_t old_bytes = uint32_t{v.elem_size} * v.count;
  const uint32_t new_bytes = uint32_t{elem_size} * count;
  if (count == 0) {
    if (v.data != nullptr) MemFree(kTagValueTables, v.data);
    v = ValueTable{};
    return true;
  }
  // The new block is had before the old one is freed, so a failed allocation leaves the store as
  // it was.
  const uint16_t index = MemAllocEntry(kTagValueTables, new_bytes, 0);
  if (index == kNoEntry) return false;
  char* data = MemEntryData(index);
  if (v.data != nullptr) {
    // Only the bytes both blocks share are copied: growing from 3 to 5 two-byte elements copies 6
    // bytes, and the last 4 stay zero from the allocation.
    std::memcpy(data, v.data, old_bytes < new_bytes ? old_bytes : new_bytes);
    MemFree(kTagValueTables, v.data);
  }
  v.data = data;
  v.elem_size = elem_size;
  v.count = count;
  return true;
}

}  // namespace

RuntimeError ValueTablesCreate() {
  ValueTables& t = T();
  // A second call leaves the existing table and its stores untouched.
  if (t.entries != nullptr) return kNoticeWarning;
  const uint16_t index = MemAllocEntry(kTagValueTables, kValueTablesInitial * sizeof(ValueTable), 0);
  if (index == kNoEntry) return kErrStructMem;
  t.entries = reinterpret_cast<ValueTable*>(MemEntryData(index));
  t.count = kValueTablesInitial;
  return 0;
}

void ValueTablesRelease() {
  ValueTables& t = T();
  if (t.entries == nullptr) return;
  for (uint16_t i = 0; i < t.count; ++i) {
    if (t.entries[i].data != nullptr) MemFree(kTagValueTables, t.entries[i].data);
  }
  MemFree(kTagValueTables, t.entries);
  t = ValueTables{};
}

bool ValueTablesExist() { return T().entries != nullptr; }
uint16_t ValueTablesCount() { return T().count; }

ValueTable* ValueTableAt(uint16_t index) {
  ValueTables& t = T();
  if (t.entries == nullptr || index > t.count) return nullptr;
  if (index == t.count) {
    // Grows by half, 24 entries becoming 36; a table of one entry gives 1 + 0, which is not past
    // the index, so that request yields null.
    const uint32_t grown = uint32_t{t.count} + t.count / 2;
    if (grown > 0xFFFF || grown <= index) return nullptr;
    void* moved = MemRealloc(kTagValueTables, t.entries, uint32_t{t.count} * sizeof(ValueTable),
                             grown * static_cast<uint32_t>(sizeof(ValueTable)));
    if (moved == nullptr) return nullptr;
    t.entries = static_cast<ValueTable*>(moved);
    t.count = static_cast<uint16_t>(grown);
  }
  return &t.entries[index];
}

char* ValueElement(uint16_t t, uint16_t n) {
  const ValueTables& vt = T();
  if (vt.entries == nullptr || t >= vt.count) return nullptr;
  const ValueTable& v = vt.entries[t];
  if (n >= v.count) return nullptr;
  return v.data + uint32_t{n} * v.elem_size;
}

char* ValueElementWrite(uint16_t t, uint16_t n, uint16_t elem_size, RuntimeError* err) {
  ValueTable* v = ValueTableAt(t);
  // An empty store takes any element size; n of 0xFFFF is refused because n + 1 would not fit the
  // 16-bit count.
  if (v == nullptr || elem_size == 0 || (v->data != nullptr && v->elem_size != elem_size) || n == 0xFFFF) {
    *err = kErrStructMem;
    return nullptr;
  }
  if (n >= v->count && !Resize(*v, elem_size, static_cast<uint16_t>(n + 1))) {
    *err = kErrOutOfMemory;
    return nullptr;
  }
  *err = 0;
  return v->data + uint32_t{n} * elem_size;
}

uint16_t ValueCount(uint16_t t) {
  const ValueTables& vt = T();
  return (vt.entries != nullptr && t < vt.count) ? vt.entries[t].count : 0;
}

RuntimeError ValueShrink(uint16_t t, uint16_t count) {
  ValueTables& vt = T();
  // Cutting a missing entry to zero counts as done, since it holds nothing.
  if (vt.entries == nullptr || t >= vt.count) return count == 0 ? 0 : kErrStructMem;
  ValueTable& v = vt.entries[t];
  if (v.count < count) return kErrStructMem;
  if (v.count == count) return 0;
  return Resize(v, v.elem_size, count) ? 0 : kErrOutOfMemory;
}

}  // namespace velora
