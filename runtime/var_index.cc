// The index beside the variable-name lists (see VarIndex in runtime/context.h).
//
// Finding a variable's number used to search its name list item by item, which made
// every variable read of an expression cost as much as the list is long. The index
// maps {list, name} to the number in constant time. It is built from the lists on
// first use, extended by VarCreate, cut by a scope restore and dropped by VarRelease.
// It remembers the change count of the list register it is in step with; a write of
// the lists by any other code changes that count and makes the next look-up rebuild
// the index, so it never answers from lists that are gone. A hit is also checked
// against the name's bytes in the list.
#include <cassert>
#include <cstring>

#include "runtime/context.h"
#include "runtime/item_list.h"
#include "runtime/memory.h"
#include "runtime/reg_internal.h"
#include "runtime/registers.h"
#include "runtime/value_table.h"
#include "runtime/var_internal.h"
#include "runtime/variables.h"

namespace velora::var_internal {
namespace {

constexpr uint32_t kInitialCapacity = 256;

VarIndex& X() { return ContextCurrent()->var_index; }

uint32_t Hash(uint16_t list, StrDesc name) {
  uint32_t h = 2166136261u ^ list;
  for (uint16_t i = 0; i < name.len; ++i) h = (h ^ static_cast<unsigned char>(name.ptr[i])) * 16777619u;
  return h;
}

// A block of `capacity` free entries, or null. Behind the entries the block keeps the
// change count of the list register the index is in step with.
VarIndexEntry* NewTable(uint32_t capacity) {
  const uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(VarIndexEntry)) + sizeof(uint32_t);
  const uint16_t block = MemAllocEntry(kTagValueTables, bytes, 0);
  return block == kNoEntry ? nullptr : reinterpret_cast<VarIndexEntry*>(MemEntryData(block));
}

// The change count the index is in step with. REQUIRES: the index exists.
uint32_t& InStepWith(const VarIndex& x) {
  assert(x.entries != nullptr);
  return *reinterpret_cast<uint32_t*>(x.entries + x.capacity);
}

// Records that the index matches the lists as they are now.
void MarkInStep(VarIndex& x) {
  if (x.entries != nullptr) InStepWith(x) = reg_internal::ChangeCount(kRegVarNames);
}

// Places `e` in `table`. REQUIRES: the table has a free entry.
void Place(VarIndexEntry* table, uint32_t capacity, const VarIndexEntry& e) {
  assert(capacity > 0 && (capacity & (capacity - 1)) == 0);
  uint32_t i = e.hash & (capacity - 1);
  while (table[i].len != 0) i = (i + 1) & (capacity - 1);
  table[i] = e;
}

bool NameAt(StrDesc list, const VarIndexEntry& e, StrDesc name) {
  return e.len == name.len && uint32_t{e.offset} + e.len <= list.len &&
         std::memcmp(list.ptr + e.offset, name.ptr, name.len) == 0;
}

// Moves the surviving entries (those `keep` accepts) into a table of `capacity`.
// Returns false, with the index dropped, when the memory cannot be had.
template <typename Keep>
bool Rehash(VarIndex& x, uint32_t capacity, Keep keep) {
  VarIndexEntry* table = NewTable(capacity);
  uint32_t count = 0;
  if (table != nullptr) {
    *reinterpret_cast<uint32_t*>(table + capacity) = InStepWith(x);
    for (uint32_t i = 0; i < x.capacity; ++i) {
      if (x.entries[i].len == 0 || !keep(x.entries[i])) continue;
      Place(table, capacity, x.entries[i]);
      ++count;
    }
  }
  MemFree(kTagValueTables, x.entries);
  x.entries = table;
  x.capacity = table != nullptr ? capacity : 0;
  x.count = count;
  return table != nullptr;
}

// Adds a name whose number and place are known; a name already listed keeps its
// first number, as a search of the list would find. False when the index had to be
// dropped.
bool Add(VarIndex& x, StrDesc list_text, uint16_t list, uint16_t offset, uint16_t len, uint16_t number) {
  const StrDesc name = StrMake(list_text.ptr + offset, len);
  const uint32_t h = Hash(list, name);
  for (uint32_t i = h & (x.capacity - 1); x.entries[i].len != 0; i = (i + 1) & (x.capacity - 1)) {
    const VarIndexEntry& e = x.entries[i];
    if (e.hash == h && e.list == list && NameAt(list_text, e, name)) return true;
  }
  if ((x.count + 1) * 2 > x.capacity && !Rehash(x, x.capacity * 2, [](const VarIndexEntry&) { return true; })) {
    return false;
  }
  Place(x.entries, x.capacity, VarIndexEntry{h, number, offset, len, list});
  ++x.count;
  return true;
}

// Builds the index from the four lists. False when the memory cannot be had (the
// index is then absent).
bool Build(VarIndex& x) {
  IndexRelease();
  x.entries = NewTable(kInitialCapacity);
  if (x.entries == nullptr) return false;
  x.capacity = kInitialCapacity;
  for (uint16_t list = 0; list < kVarLists; ++list) {
    const StrDesc text = RegRead(kRegVarNames, list);
    x.lengths[list] = text.len;
    uint32_t start = 0;
    uint16_t number = 0;
    // Names never hold a comma or a quote (VarCreate refuses them), so a plain split
    // finds the same items as the list functions.
    for (uint32_t i = 0; text.len > 0 && i <= text.len; ++i) {
      if (i < text.len && text.ptr[i] != ',') continue;
      if (i > start && !Add(x, text, list, static_cast<uint16_t>(start), static_cast<uint16_t>(i - start), number)) {
        return false;
      }
      ++number;
      start = i + 1;
    }
  }
  MarkInStep(x);
  return true;
}

}  // namespace

uint16_t IndexFind(uint16_t list, StrDesc list_text, StrDesc name) {
  if (!name.ok() || name.len == 0 || !list_text.ok()) {
    const uint16_t k = ItemIndex(list_text, name, ',');
    return k == 0 ? kNotFound : static_cast<uint16_t>(k - 1);
  }
  VarIndex& x = X();
  const bool in_step = x.entries != nullptr && x.lengths[list] == list_text.len &&
                       InStepWith(x) == reg_internal::ChangeCount(kRegVarNames);
  if (!in_step && !Build(x)) {
    const uint16_t k = ItemIndex(list_text, name, ',');  // no memory for the index
    return k == 0 ? kNotFound : static_cast<uint16_t>(k - 1);
  }
  const uint32_t h = Hash(list, name);
  for (uint32_t i = h & (x.capacity - 1); x.entries[i].len != 0; i = (i + 1) & (x.capacity - 1)) {
    const VarIndexEntry& e = x.entries[i];
    if (e.hash == h && e.list == list && NameAt(list_text, e, name)) return e.number;
  }
  return kNotFound;
}

void IndexCreated(uint16_t list, uint16_t old_len, StrDesc list_text, uint16_t number, uint32_t changes_before) {
  VarIndex& x = X();
  if (x.entries == nullptr) return;  // built on the next look-up
  const uint16_t offset = static_cast<uint16_t>(number == 0 ? 0 : old_len + 1u);
  if (InStepWith(x) != changes_before || x.lengths[list] != old_len || offset > list_text.len) {
    IndexRelease();  // out of step: rebuilt on the next look-up
    return;
  }
  x.lengths[list] = list_text.len;
  if (!Add(x, list_text, list, offset, static_cast<uint16_t>(list_text.len - offset), number)) {
    IndexRelease();
    return;
  }
  MarkInStep(x);
}

void IndexCut(uint16_t list, uint16_t new_len, uint32_t changes_before) {
  VarIndex& x = X();
  if (x.entries == nullptr) return;
  if (InStepWith(x) != changes_before || x.lengths[list] < new_len) {
    IndexRelease();
    return;
  }
  x.lengths[list] = new_len;
  if (Rehash(x, x.capacity, [list, new_len](const VarIndexEntry& e) {
        return e.list != list || e.offset + uint32_t{e.len} <= new_len;
      })) {
    MarkInStep(x);
  }
}

void IndexRelease() {
  VarIndex& x = X();
  if (x.entries != nullptr) MemFree(kTagValueTables, x.entries);
  x = VarIndex{};
}

}  // namespace velora::var_internal
