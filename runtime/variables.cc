/*
 * Keeps the thread's plain variables: names in four comma lists of register kRegVarNames chosen by
 * type, and values at each name's position in its list, integers in value table 7, numbers in
 * table 8 and strings in register kRegVarStrings. VarLookup finds that position through the name
 * index, VarCreate appends a name and tells the index, and VarRead and VarAssign offer names
 * starting with '_' to the system-variable hook before going to the stores. VarScopeSave records
 * the sizes of lists and stores so that VarScopeRestore can cut everything back to them, and
 * VarRelease drops it all.
 */
#include "runtime/error_codes.h"
#include "runtime/variables.h"

#include <cstring>

#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/reg_internal.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"
#include "runtime/var_arrays.h"
#include "runtime/var_internal.h"

namespace velora {
namespace {

uint16_t ListOf(uint16_t type) {
  switch (type) {
    case kVarNumber:
      return kListNumbers;
    case kVarString:
      return kListStrings;
    case kVarArray:
      return kListArrays;
    default:
      return kListIntegers;  // integers and invalid names
  }
}

bool Holds(StrDesc s, char c) { return s.len > 0 && std::memchr(s.ptr, c, s.len) != nullptr; }

SystemVarHook* Hook(StrDesc name) {
  // Only names beginning with '_' reach the hook; all others go to the stores directly.
  if (name.len == 0 || name[0] != '_') return nullptr;
  return HookGet(kHookSystemVariable);
}

// Pushes the hook's answer converted to the variable's type, as the only entry above
// `mark`.
RuntimeError PushAnswer(ScratchMark mark, uint16_t type, StrDesc answer) {
  if (type == kVarInteger || type == kVarNumber) {
    // Converted before ScratchRestore, since the answer may lie above the mark.
    const FixedNumber v = type == kVarInteger ? FixedFromInt(StrToInt(answer)) : TextToNumber(answer);
    ScratchRestore(mark);
    return FixedPush(v);
  }
  return StrErrorOf(ScratchReturn(mark, answer));
}

// Leaves the copy of the assigned value just above `mark` as the only entry on
// success, nothing on failure.
RuntimeError FinishAssign(ScratchMark mark, RuntimeError rc) {
  // On success the copy pushed by VarAssign sits right at the mark, so keeping mark + 1 drops
  // whatever the store or hook left above it.
  ScratchRestore(rc == 0 ? static_cast<ScratchMark>(mark + 1) : mark);
  return ErrorCheck(rc, kSubVarNameAssign);
}

}  // namespace

uint16_t VarType(StrDesc name) {
  // The tests run in order, so '@' outranks '(' and '(' outranks '$' and '#': «A$(» is an array
  // and «X$#» a string.
  if (!name.ok()) return kVarInteger;
  if (Holds(name, '@')) return kVarInvalid;
  if (Holds(name, '(')) return kVarArray;
  if (Holds(name, '$')) return kVarString;
  if (Holds(name, '#')) return kVarNumber;
  return kVarInteger;
}

VarRef VarLookup(StrDesc name) {
  VarRef ref;
  ref.type = VarType(name);
  const uint16_t list = ListOf(ref.type);
  ref.number = var_internal::IndexFind(list, RegRead(kRegVarNames, list), name);
  return ref;
}

uint16_t VarCreate(StrDesc name) {
  // Commas and quotes are refused because names are items of comma lists, which the index splits
  // on plain commas.
  if (!name.ok() || name.len == 0 || Holds(name, ',') || Holds(name, '\'') || Holds(name, '"')) {
    return kNotFound;
  }
  ScratchScope scope;
  const uint16_t slot = ListOf(VarType(name));
  const StrDesc list = RegRead(kRegVarNames, slot);
  const uint16_t count = ItemCount(list, ',');
  // The new name's number is the current item count, so "A,B" becomes "A,B,C" with C as number 2,
  // and a list already at kNotFound items has no number left to give.
  if (count >= kNotFound) return kNotFound;
  const uint16_t old_len = list.len;
  // Taken before the write so IndexCreated can tell whether the index was in step with the lists
  // just before this append.
  const uint32_t changes = reg_internal::ChangeCount(kRegVarNames);
  const StrDesc grown = ItemSet(list, name, ',', int32_t{count} + 1);
  if (!grown.ok() || RegWrite(kRegVarNames, slot, grown) != 0) return kNotFound;
  var_internal::IndexCreated(slot, old_len, RegRead(kRegVarNames, slot), count, changes);
  return count;
}

RuntimeError VarRead(StrDesc name) {
  if (RuntimeError e = StrErrorOf(name)) return e;
  const ScratchMark mark = ScratchGetMark();
  const uint16_t type = VarType(name);
  if (SystemVarHook* hook = Hook(name)) {
    const StrDesc answer = hook(name, kVarHookRead);
    const RuntimeError e = StrErrorOf(answer);
    // A hook answer becomes the value; kVarHookDeclined sends the read on to the stores, and any
    // other error is returned with the stack back at the mark.
    if (e == 0) return PushAnswer(mark, type, answer);
    ScratchRestore(mark);
    if (e != kVarHookDeclined) return e;
  }
  switch (type) {
    case kVarInteger: {
      const uint16_t n = VarLookup(name).number;
      // An unlisted integer reads as 0 without being created.
      return FixedPush(FixedFromInt(n == kNotFound ? 0 : VarIntRead(n)));
    }
    case kVarNumber: {
      const uint16_t n = VarLookup(name).number;
      return FixedPush(n == kNotFound ? 0 : VarNumRead(n));
    }
    case kVarString: {
      StrDesc value;
      // Constants such as «.tab$» are answered before any lookup, so they need no listing.
      if (!VarConstant(name, &value)) {
        const uint16_t n = VarLookup(name).number;
        value = n == kNotFound ? StrLit("") : RegRead(kRegVarStrings, n);
      }
      return ScratchPush(value);
    }
    default:
      return kErrSyntax;
  }
}

namespace var_internal {

RuntimeError AssignStore(StrDesc name, StrDesc value) {
  const uint16_t type = VarType(name);
  StrDesc constant;
  if (type == kVarInvalid || type == kVarArray) return kErrSyntax;
  // The constant names are read-only: assigning one fails before anything is listed.
  if (type == kVarString && VarConstant(name, &constant)) return kErrSyntax;
  uint16_t n = VarLookup(name).number;
  // Unlike a read, an assignment lists an unknown name.
  if (n == kNotFound) n = VarCreate(name);
  if (n == kNotFound) return kErrVarName;
  switch (type) {
    case kVarInteger:
      return VarIntWrite(n, FixedToInt(FixedRead(value)));
    case kVarNumber:
      return VarNumWrite(n, FixedRead(value));
    default:
      return RegWrite(kRegVarStrings, n, value);
  }
}

}  // namespace var_internal

RuntimeError VarAssign(StrDesc name, StrDesc value) {
  if (RuntimeError e = StrErrorOf(name)) return ErrorCheck(e, kSubVarNameAssign);
  const ScratchMark mark = ScratchGetMark();
  // Work on a copy: the value may be a view of a register that the store moves, and
  // the hook expects it on top of the stack.
  if (RuntimeError e = ScratchPush(value)) return ErrorCheck(e, kSubVarNameAssign);
  const StrDesc copy = ScratchTop();
  if (SystemVarHook* hook = Hook(name)) {
    const RuntimeError rc = StrErrorOf(hook(name, kVarHookAssign));
    // Any answer but kVarHookDeclined, success included, is final and the store is skipped.
    if (rc != kVarHookDeclined) return FinishAssign(mark, rc);
  }
  return FinishAssign(mark, var_internal::AssignStore(name, copy));
}

RuntimeError VarAssignInt(StrDesc name, int64_t value) {
  const ScratchMark mark = ScratchGetMark();
  RuntimeError rc = FixedPush(FixedFromInt(value));
  if (rc == 0) rc = VarAssign(name, ScratchTop());
  if (rc != 0) {
    ScratchRestore(mark);
    return rc;
  }
  // VarAssign left its copy above the pushed number; ScratchReturn keeps only that copy, at the
  // mark.
  return StrErrorOf(ScratchReturn(mark, ScratchTop()));
}

int16_t VarIntRead(uint16_t n) {
  const char* at = ValueElement(kTableIntegers, n);
  int16_t v = 0;
  if (at != nullptr) std::memcpy(&v, at, sizeof v);
  return v;
}

RuntimeError VarIntWrite(uint16_t n, int16_t value) {
  RuntimeError err = 0;
  char* at = ValueElementWrite(kTableIntegers, n, sizeof value, &err);
  if (at != nullptr) std::memcpy(at, &value, sizeof value);
  return err;
}

// Casting to uint16_t tests the raw bits, so mask 0x8000 sees the sign bit of a negative value.
bool VarIntTest(uint16_t n, uint16_t mask) { return (static_cast<uint16_t>(VarIntRead(n)) & mask) != 0; }

bool VarIntFlag(uint16_t n, uint16_t mask, bool on) {
  uint16_t v = static_cast<uint16_t>(VarIntRead(n));
  // Value 5 with mask 2 turned on gives 7; with mask 4 turned off it stays 5.
  v = on ? static_cast<uint16_t>(v | mask) : static_cast<uint16_t>(v & ~mask);
  // A failed write leaves the bits as they were; report what the variable holds.
  if (VarIntWrite(n, static_cast<int16_t>(v)) != 0) return VarIntRead(n) != 0;
  // The result says whether any bit of the variable is still set, not only the masked ones.
  return v != 0;
}

int64_t VarNumRead(uint16_t n) {
  const char* at = ValueElement(kTableNumbers, n);
  return at != nullptr ? FixedRead(StrDesc{at, kFixedLen}) : 0;
}

RuntimeError VarNumWrite(uint16_t n, int64_t value) {
  RuntimeError err = 0;
  char* at = ValueElementWrite(kTableNumbers, n, kFixedLen, &err);
  if (at != nullptr) FixedStore(value, at);
  return err;
}

uint32_t VarCountRead() {
  // _COUNT holds the low 16 bits and _HCOUNT the high: 70000 is stored as 4464 and 1.
  return uint32_t{static_cast<uint16_t>(VarIntRead(kSysCount))} |
         uint32_t{static_cast<uint16_t>(VarIntRead(kSysHCount))} << 16;
}

RuntimeError VarCountWrite(uint32_t count) {
  RuntimeError rc = VarIntWrite(kSysCount, static_cast<int16_t>(static_cast<uint16_t>(count & 0xFFFF)));
  // The high half is written only when the low one succeeded.
  if (rc == 0) rc = VarIntWrite(kSysHCount, static_cast<int16_t>(static_cast<uint16_t>(count >> 16)));
  return rc;
}

bool VarConstant(StrDesc name, StrDesc* value) {
  static const StrDesc kNames = StrLit("lf$,tab$,pchr$,qtd$,qts$,null$,mo$,mc$");
  static const StrDesc kValues[] = {StrLit("\r\n"), StrLit("\t"), StrLit("\\"), StrLit("\""),
                                    StrLit("'"),    StrLit(""),   StrLit("["),  StrLit("]")};
  // Only a '.' followed by a character above '@' is looked up: «.tab$» is item 2 and yields a tab,
  // while «.5» is never a constant.
  if (!name.ok() || name.len < 2 || name[0] != '.' || name[1] <= '@') return false;
  const uint16_t k = ItemIndex(kNames, StrSub(name, 1), ',');
  if (k == 0) return false;
  if (value != nullptr) *value = kValues[k - 1];
  return true;
}

RuntimeError VarScreenField(uint16_t field, char* letter, int16_t* number) {
  ScratchScope scope;
  // Field 12 gives the name «_V12$»; its value «A7» yields letter 'A' and number 7.
  const StrDesc digits = StrFormat(8, StrLit("%u"), {unsigned{field}});
  const StrDesc name = StrFormat(16, StrLit("_V%s$"), {digits});
  if (!name.ok()) return StrErrorOf(name);
  const uint16_t n = VarLookup(name).number;
  if (n == kNotFound) return kErrScreenField;
  const StrDesc value = RegRead(kRegVarStrings, n);
  *letter = value.len > 0 ? value.ptr[0] : '\0';
  *number = StrToInt(StrSub(value, 1));
  return 0;
}

VarScope VarScopeSave() {
  VarScope s;
  for (uint16_t i = 0; i < kVarLists; ++i) {
    const StrDesc list = RegRead(kRegVarNames, i);
    s.items[i] = ItemCount(list, ',');
    s.lengths[i] = list.len;
  }
  s.integers = ValueCount(kTableIntegers);
  s.numbers = ValueCount(kTableNumbers);
  s.arrays = ValueCount(kTableArrays);
  s.string_slots = RegCount(kRegVarStrings);
  return s;
}

RuntimeError VarScopeRestore(const VarScope& saved) {
  // Check everything first, so that a refused restore changes nothing.
  for (uint16_t i = 0; i < kVarLists; ++i) {
    const StrDesc list = RegRead(kRegVarNames, i);
    // A list or store smaller than saved cannot be brought back to that size, so the restore is
    // refused.
    if (list.len < saved.lengths[i] || ItemCount(list, ',') < saved.items[i]) {
      return ErrorRaise(kErrInternal, kSubVarStruct);
    }
  }
  if (ValueCount(kTableIntegers) < saved.integers || ValueCount(kTableNumbers) < saved.numbers ||
      ValueCount(kTableArrays) < saved.arrays) {
    return ErrorRaise(kErrStructMem, kSubVarStruct);
  }
  for (uint16_t i = 0; i < kVarLists; ++i) {
    const StrDesc list = RegRead(kRegVarNames, i);
    if (list.len == saved.lengths[i]) continue;
    // Each cut is reported with the change count from before its own write, so IndexCut keeps the
    // index only when nothing else changed the lists.
    const uint32_t changes = reg_internal::ChangeCount(kRegVarNames);
    if (RuntimeError e = RegWrite(kRegVarNames, i, StrSub(list, 0, saved.lengths[i]))) return e;
    var_internal::IndexCut(i, saved.lengths[i], changes);
  }
  // Records above the saved count free their element blocks before ValueShrink discards them,
  // since those records hold the only pointers to the blocks.
  VarArraysDrop(saved.arrays);
  RuntimeError rc = ValueShrink(kTableArrays, saved.arrays);
  if (rc == 0) rc = ValueShrink(kTableIntegers, saved.integers);
  if (rc == 0) rc = ValueShrink(kTableNumbers, saved.numbers);
  if (rc == 0) rc = RegTruncate(kRegVarStrings, saved.string_slots);
  return ErrorCheck(rc, kSubVarStruct);
}

void VarRelease() {
  var_internal::IndexRelease();
  // Arrays are dropped before the tables go, since ValueTablesRelease frees the records but not
  // the element blocks they point to.
  VarArraysDrop(0);
  ValueTablesRelease();
  RegTruncate(kRegVarNames, 0);
  RegTruncate(kRegVarStrings, 0);
}

}  // namespace velora
