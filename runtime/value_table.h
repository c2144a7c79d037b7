// ValueTable: the per-thread stores of equal-sized elements behind variables, array
// records, file structures and loaded scripts.
//
// The thread's ThreadContext holds a table of value tables; each entry is {data,
// element size, element count}. The table starts with 24 entries and grows by half
// when the entry just past its end is asked for. A store is created on its first
// write with one element; writing element n grows it to n + 1 elements, the new ones
// zero. The table and every store are memory blocks with owner tag 17.
//
// Pointers returned here are valid until the next write that grows the same store
// (or, for ValueTableAt, until the table itself grows) and until a shrink or release.
#ifndef VELORA_RUNTIME_VALUE_TABLE_H_
#define VELORA_RUNTIME_VALUE_TABLE_H_

#include <cstdint>

#include "runtime/context.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kTagValueTables = 17;
inline constexpr uint16_t kValueTablesInitial = 24;

// Well-known entries.
inline constexpr uint16_t kTableArrays = 6;     // array records of array variables
inline constexpr uint16_t kTableIntegers = 7;   // integer variables, 2 bytes each
inline constexpr uint16_t kTableNumbers = 8;    // number variables, 8 bytes each

// Creates the thread's table with 24 empty entries. Returns 0, 124 when it exists,
// or 176.
[[nodiscard]] RuntimeError ValueTablesCreate();
// Releases every store and the table. Records that own blocks of their own must have
// been released by their owners first.
void ValueTablesRelease();
bool ValueTablesExist();
uint16_t ValueTablesCount();

// Entry `index`; asking for the entry just past the end grows the table by half.
// Null for an index further out, without a table, or when growing fails.
ValueTable* ValueTableAt(uint16_t index);

// Element n of store t, or null when the store has no such element.
[[nodiscard]] char* ValueElement(uint16_t t, uint16_t n);
// Element n of store t for writing, creating or growing the store. Null with *err set:
// 176 when the store holds elements of another size or entry t cannot be had, 145
// when the memory cannot be had.
[[nodiscard]] char* ValueElementWrite(uint16_t t, uint16_t n, uint16_t elem_size, RuntimeError* err);
// Element count of store t (0 for a missing entry).
uint16_t ValueCount(uint16_t t);
// Cuts store t back to `count` elements, dropping them from the end. Returns 0, or
// 176 when the store holds fewer than `count` (nothing changes then).
[[nodiscard]] RuntimeError ValueShrink(uint16_t t, uint16_t count);

}  // namespace velora

#endif  // VELORA_RUNTIME_VALUE_TABLE_H_
