/*
 * Stores array variables: each array's record sits in value table 6 at the array name's number,
 * its elements in a separate memory block. VarArrayRead and VarArrayAssign both go through Obtain,
 * which finds the record or has Create size and list a new array from the indexes of that first
 * use, and then through Locate, which turns the indexes into a byte offset. VarArraysDrop frees
 * element blocks from a record number upward.
 */
#include "runtime/var_arrays.h"

#include <cstring>
#include <new>

#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/memory.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"
#include "runtime/variables.h"

namespace velora {
namespace {

ArrayRecord* RecordAt(uint16_t number) {
  if (number == kNotFound) return nullptr;
  // Slots below the store's count that were never written read back as zeroed records, so type 0
  // is what tells an empty slot from an array.
  auto* rec = reinterpret_cast<ArrayRecord*>(ValueElement(kTableArrays, number));
  return (rec != nullptr && rec->type != 0) ? rec : nullptr;
}

// Creates the array `name` sized by its first use. Null with *err on failure.
ArrayRecord* Create(StrDesc name, const int32_t* index, uint16_t n, RuntimeError* err) {
  ArrayRecord rec;
  rec.type = VarArrayElemType(name);
  uint64_t count = 1;
  for (uint16_t j = 0; j < kArrayMaxIndexes; ++j) {
    rec.dims[j] = 1;
    if (j >= n) continue;
    if (index[j] < 0 || index[j] >= 0xFFFF) {
      *err = kErrDataBounds;
      return nullptr;
    }
    rec.dims[j] = static_cast<uint16_t>(index[j] + 1);
    // For A(3,4) the dimensions become 4, 5, 1, 1 and count becomes 20.
    count *= rec.dims[j];
  }
  switch (rec.type) {
    case kVarInteger:
      rec.elem_size = 2;
      break;
    case kVarNumber:
      rec.elem_size = kFixedLen;
      break;
    default:
      rec.elem_size = RegPeek(kRegArgStack).len;
      break;
  }
  // A first use with all indexes 0, or none, makes count 1 and is refused, as is a string array
  // sized by an empty top value.
  if (count == 1 || rec.elem_size == 0) {
    *err = kErrSyntax;
    return nullptr;
  }
  const uint64_t bytes = count * rec.elem_size;
  if (bytes > 0xFFFFFFFFu) {
    *err = kErrOutOfMemory;
    return nullptr;
  }
  rec.count = static_cast<uint32_t>(count);

  uint16_t number = VarLookup(name).number;
  if (number == kNotFound) number = VarCreate(name);
  if (number == kNotFound) {
    *err = kErrVarName;
    return nullptr;
  }
  const bool strings = rec.type == kVarString;
  // String blocks are passed kNoFill because the loop below copies the top value into every
  // element.
  const uint16_t block = MemAllocEntry(kTagArrayData, static_cast<uint32_t>(bytes), strings ? kNoFill : 0);
  if (block == kNoEntry) {
    *err = kErrOutOfMemory;
    return nullptr;
  }
  rec.data = MemEntryData(block);
  if (strings) {
    // Read only now: listing the name wrote a register, which moves register texts.
    const StrDesc fill = RegPeek(kRegArgStack);
    for (uint32_t i = 0; i < rec.count; ++i) std::memcpy(rec.data + uint64_t{i} * rec.elem_size, fill.ptr, fill.len);
  }
  // Writing the record may grow table 6 and move earlier records; on failure the element block is
  // freed so that it does not outlive the call unreferenced.
  char* slot = ValueElementWrite(kTableArrays, number, sizeof(ArrayRecord), err);
  if (slot == nullptr) {
    MemFree(kTagArrayData, rec.data);
    return nullptr;
  }
  return new (slot) ArrayRecord(rec);
}

// The array of `name`, created on this first use when it does not exist yet.
ArrayRecord* Obtain(StrDesc name, const int32_t* index, uint16_t n, RuntimeError* err) {
  *err = 0;
  if (VarType(name) != kVarArray) {
    *err = kErrSyntax;
    return nullptr;
  }
  if (n > kArrayMaxIndexes) {
    *err = kErrDimStruct;
    return nullptr;
  }
  // An existing array ignores the indexes here; Locate alone checks them against its dimensions.
  if (ArrayRecord* rec = VarArrayFind(name)) return rec;
  return Create(name, index, n, err);
}

// Where element (index...) lies; null with 168 outside the dimensions.
char* Locate(const ArrayRecord& rec, const int32_t* index, uint16_t n, RuntimeError* err) {
  uint64_t offset = 0;
  for (uint16_t j = 0; j < kArrayMaxIndexes; ++j) {
    const int32_t i = j < n ? index[j] : 0;
    if (i < 0 || i >= rec.dims[j]) {
      *err = kErrDataBounds;
      return nullptr;
    }
    // Row-major: in 4 x 5 elements, (2,3) gives 2*5 + 3 = 13, and the unused dimensions of size 1
    // keep it at 13, so an integer element lies at byte 26.
    offset = offset * rec.dims[j] + static_cast<uint32_t>(i);
  }
  return rec.data + offset * rec.elem_size;
}

}  // namespace

uint16_t VarArrayElemType(StrDesc name) {
  if (!name.ok() || name.len == 0) return kVarInteger;
  // Types the name without its last character: «A$(» becomes «A$», a string, and «T(» becomes «T»,
  // an integer.
  const uint16_t t = VarType(StrSub(name, 0, static_cast<uint16_t>(name.len - 1)));
  return (t == kVarString || t == kVarNumber) ? t : kVarInteger;
}

ArrayRecord* VarArrayFind(StrDesc name) {
  if (VarType(name) != kVarArray) return nullptr;
  return RecordAt(VarLookup(name).number);
}

RuntimeError VarArrayRead(StrDesc name, const int32_t* index, uint16_t n) {
  if (RuntimeError e = StrErrorOf(name)) return e;
  RuntimeError err = 0;
  ArrayRecord* rec = Obtain(name, index, n, &err);
  const char* at = rec != nullptr ? Locate(*rec, index, n, &err) : nullptr;
  if (at == nullptr) return err;
  // Number elements take the default branch: their eight stored bytes are pushed as they are, like
  // string bytes.
  switch (rec->type) {
    case kVarInteger: {
      int16_t v = 0;
      std::memcpy(&v, at, sizeof v);
      return FixedPush(FixedFromInt(v));
    }
    default:
      return ScratchPush(StrDesc{at, rec->elem_size});
  }
}

RuntimeError VarArrayAssign(StrDesc name, const int32_t* index, uint16_t n, StrDesc value) {
  if (RuntimeError e = StrErrorOf(name)) return e;
  if (RuntimeError e = StrErrorOf(value)) return e;
  RuntimeError err = 0;
  ArrayRecord* rec = Obtain(name, index, n, &err);
  char* at = rec != nullptr ? Locate(*rec, index, n, &err) : nullptr;
  if (at == nullptr) return err;
  if (rec->type == kVarInteger) {
    const int16_t v = FixedToInt(FixedRead(value));
    std::memcpy(at, &v, sizeof v);
  } else {
    // memmove allows the value to overlap the element it is written into.
    std::memmove(at, value.ptr, value.len < rec->elem_size ? value.len : rec->elem_size);
  }
  return ScratchPush(value);
}

void VarArraysDrop(uint16_t from) {
  // Walks from the highest record down to `from`; a record whose array was never created has null
  // data and is only reset.
  for (uint32_t n = ValueCount(kTableArrays); n-- > from;) {
    auto* rec = reinterpret_cast<ArrayRecord*>(ValueElement(kTableArrays, static_cast<uint16_t>(n)));
    if (rec->data != nullptr) MemFree(kTagArrayData, rec->data);
    *rec = ArrayRecord{};
  }
}

}  // namespace velora
