// Array variables: names holding '(' («A$(», «_#(», «T(»), each with a record in
// value table 6 at its number in the array name list.
//
// The element type follows from the name without its last character: '$' strings,
// '#' numbers, anything else integers. An array is created on its first use, read or
// write: each dimension is one more than the index used there (the first use of
// A(3,4) creates 4 x 5 elements). Integer elements take 2 bytes and numbers 8, both
// starting at 0; string elements all have the length of the value on top of the
// argument stack (register 35) at that moment, and start as copies of it. Elements
// lie row-major (the last index varies fastest) in a memory block of owner tag 12.
//
// Errors: 147 for an array of one element or of empty elements, or a name that is
// no array name; 149 for more than four indexes; 168 for an index outside the
// dimensions (an index the array has no dimension for must be 0); 157 when the name
// cannot be listed; 145 when the memory cannot be had.
#ifndef VELORA_RUNTIME_VAR_ARRAYS_H_
#define VELORA_RUNTIME_VAR_ARRAYS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kTagArrayData = 12;
inline constexpr uint16_t kArrayMaxIndexes = 4;
// The evaluator's argument stack, whose top sizes new string arrays.
inline constexpr uint16_t kRegArgStack = 35;

// One array record. A record whose type is 0 holds no array (its name was listed
// but the array never created, or it was dropped).
struct ArrayRecord {
  uint16_t type = 0;                     // element type: 2 integer, 3 string, 6 number
  uint16_t elem_size = 0;                // bytes per element
  uint16_t dims[kArrayMaxIndexes] = {};  // dimension sizes; 1 past those created
  uint32_t count = 0;                    // elements
  char* data = nullptr;                  // count x elem_size bytes
};

// Element type of an array name: 3, 6 or 2.
uint16_t VarArrayElemType(StrDesc name);

// The record of the array `name`, or null when it does not exist yet. Valid until
// the next array is created or a scope restore.
ArrayRecord* VarArrayFind(StrDesc name);

// Pushes element (index[0], ..., index[n-1]) of the array, creating the array on first
// use: a number for integer and number elements, the element's bytes for strings.
// Returns 0 or an error above.
RuntimeError VarArrayRead(StrDesc name, const int32_t* index, uint16_t n);

// Stores `value` into the element, creating the array on first use: an integer
// element takes the FixedNumber divided by 10^_PRECIS (rounded), number and string
// elements the value's first bytes, at most the element size (bytes past the value
// keep what they held). On success a copy of the value is the only new entry on the
// scratch stack.
RuntimeError VarArrayAssign(StrDesc name, const int32_t* index, uint16_t n, StrDesc value);

// Releases the data of the array records numbered `from` and above, highest first.
void VarArraysDrop(uint16_t from);

}  // namespace velora

#endif  // VELORA_RUNTIME_VAR_ARRAYS_H_
