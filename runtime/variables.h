// Variables: named, typed values of scripts, expressions and the runtime itself.
//
// A variable's type follows from the characters of its name (VarType); its number is
// its position in the name list of its type, and its value lives in the store of that
// type:
//
//   '@' anywhere   0  invalid (listed with the integers; reading or writing is 147)
//   '('            16 array: records in value table 6 (runtime/var_arrays.h)
//   '$'            3  string: register 13, slot = number
//   '#'            6  number: value table 8, 8-byte FixedNumber elements
//   none           2  integer: value table 7, signed 16-bit elements
//
// Name lists are comma ItemLists in register 12 (slot 0 integers and '@' names, 1
// numbers, 2 strings, 3 arrays); names compare exactly. Integers and numbers travel
// as FixedNumber strings (runtime/fixed_number.h). System variables (names beginning
// with '_') are created at thread start; the application may serve such names itself
// through the system-variable hook (hook slot 0).
//
// Every store is per thread. A number, once given, stays valid until a scope restore
// removes its name.
#ifndef VELORA_RUNTIME_VARIABLES_H_
#define VELORA_RUNTIME_VARIABLES_H_

#include <cstdint>

#include "runtime/error_codes.h"
#include "runtime/hooks.h"
#include "runtime/str_desc.h"

namespace velora {

// Type codes.
inline constexpr uint16_t kVarInvalid = 0;
inline constexpr uint16_t kVarInteger = 2;
inline constexpr uint16_t kVarString = 3;
inline constexpr uint16_t kVarNumber = 6;
inline constexpr uint16_t kVarArray = 16;

// Registers of the variables.
inline constexpr uint16_t kRegVarNames = 12;
inline constexpr uint16_t kRegVarStrings = 13;
// Slots of the name lists in register 12.
inline constexpr uint16_t kListIntegers = 0;
inline constexpr uint16_t kListNumbers = 1;
inline constexpr uint16_t kListStrings = 2;
inline constexpr uint16_t kListArrays = 3;
inline constexpr uint16_t kVarLists = 4;

// The system integers, by number.
enum SystemInt : uint16_t {
  kSysAuxStat = 0,
  kSysRelRes = 1,
  kSysCurFil = 2,
  kSysCurEdFld = 3,
  kSysDevHig = 4,
  kSysDevWid = 5,
  kSysDevLin = 6,
  kSysDevPos = 7,
  kSysDevPag = 8,
  kSysCurRow = 9,
  kSysStat = 10,
  kSysLastKey = 11,
  kSysSgn = 12,
  kSysUpStat = 13,
  kSysIer = 14,
  kSysSysCompat = 15,
  kSysSqlStk = 16,
  kSysCount = 17,
  kSysHCount = 18,
  kSysAdmStat = 19,
  kSysCompat = 20,
  kSysScrStat = 21,
  kSysLMax = 22,
  kSysLNum = 23,
  kSysLLst = 24,
  kSysHNum = 25,
  kSysSafe = 26,
  kSysLb = 27,
  kSysAux = 28,
  kSysKeyMap = 29,
  kSysSerial = 30,
  kSysTrace = 31,
  kSysPrecis = 32,
  kSysBYear = 33,
  kSysBkYear = 34,
  kSysDx = 35,
  kSysInHnd = 36,
  kSysOutHnd = 37,
  kSysFlds = 38,
  kSysDocSt = 39,
  kSysWMaxRow = 40,
  kSysUser01 = 41,
  kSysUser02 = 42,
  kSysUser03 = 43,
};
inline constexpr uint16_t kSystemInts = 44;

// The system strings, by number.
enum SystemString : uint16_t {
  kSysAcum = 0,    // _ACUM$
  kSysAcumX = 1,   // _ACUMX$
  kSysLText = 2,   // _LTEXT$
};
inline constexpr uint16_t kSystemStrings = 3;

// The modes and the answer of the system-variable hook (SystemVarHook, hook slot 0,
// runtime/hooks.h).
inline constexpr uint16_t kVarHookRead = 1;
inline constexpr uint16_t kVarHookAssign = 5;
inline constexpr RuntimeError kVarHookDeclined = kErrData;

// Thread start: value tables, then every system variable with its default. Returns
// 0, 124 when they exist, 176 when the value tables cannot be had, or the first
// assignment's error.
[[nodiscard]] RuntimeError VarInit();
// Releases array data, stores and value tables, and empties the name lists and the
// string values. Session close calls it before checking for live blocks.
void VarRelease();

// Type code of a name; 2 for an empty name.
uint16_t VarType(StrDesc name);

struct VarRef {
  uint16_t type = kVarInteger;
  uint16_t number = kNotFound;  // 0xFFFF when the name is not in its list
};
VarRef VarLookup(StrDesc name);

// Appends the name to its type's list and returns its number; 0xFFFF when the name
// cannot be listed (the register write fails, or the name is empty or holds a comma
// or a quote, which would break the list).
uint16_t VarCreate(StrDesc name);

// The value of a variable as the only new entry on the scratch stack: a string, or a
// FixedNumber for integers and numbers (0 for a variable never written). Returns 0,
// 147 for an invalid or array name, or the hook's error.
[[nodiscard]] RuntimeError VarRead(StrDesc name);

// Assigns `value` (the string itself, or a FixedNumber string for integers and
// numbers), creating the variable when unknown. On success a copy of the value is the
// only new entry on the scratch stack. Returns 0, 147 for an invalid, array or
// constant name, 157 when the name cannot be listed, or a store's error; errors are
// recorded with subsystem VARNMASSIGN.
[[nodiscard]] RuntimeError VarAssign(StrDesc name, StrDesc value);
// VarAssign of an integer given as a FixedNumber at the current precision.
[[nodiscard]] RuntimeError VarAssignInt(StrDesc name, int64_t value);

// Integer variables by number: 0 for one never written (or without stores).
int16_t VarIntRead(uint16_t n);
[[nodiscard]] RuntimeError VarIntWrite(uint16_t n, int16_t value);
// True when any bit of `mask` is set in integer n.
bool VarIntTest(uint16_t n, uint16_t mask);
// Sets (on) or clears the bits of `mask` in integer n; true when any bit remains set.
bool VarIntFlag(uint16_t n, uint16_t mask, bool on);

// Number variables by number: 0 for one never written.
int64_t VarNumRead(uint16_t n);
[[nodiscard]] RuntimeError VarNumWrite(uint16_t n, int64_t value);

// The 32-bit record count kept in _COUNT (low 16 bits) and _HCOUNT (high 16 bits).
uint32_t VarCountRead();
[[nodiscard]] RuntimeError VarCountWrite(uint32_t count);

// Constant names: ".lf$" CR LF, ".tab$" TAB, ".pchr$" a backslash, ".qtd$" a double
// quote, ".qts$" a single quote, ".null$" empty, ".mo$" '[' and ".mc$" ']'. True with
// the constant in *value when `name` is one.
bool VarConstant(StrDesc name, StrDesc* value);

// Screen field n of the form runtime: its string variable "_V<n>$" holds a type letter
// and a number. Returns 0 with both, or 181 when there is no such variable. An empty
// value gives the letter 0 and the number 0.
[[nodiscard]] RuntimeError VarScreenField(uint16_t field, char* letter, int16_t* number);

// The extent of the variables at one moment, for dropping what was created after it.
struct VarScope {
  uint16_t items[kVarLists] = {};    // name list item counts
  uint16_t lengths[kVarLists] = {};  // name list lengths in bytes
  uint16_t integers = 0;             // element counts of value tables 7, 8 and 6
  uint16_t numbers = 0;
  uint16_t arrays = 0;
  uint16_t string_slots = 0;         // slot count of register 13
};
VarScope VarScopeSave();
// Goes back to `saved`: the name lists are cut to their saved lengths, the integer,
// number and array stores shrunk to their saved counts (array data released) and the
// string values beyond the saved slot count removed, highest first. Returns 0, 141
// when a name list has become shorter than saved (nothing changes then), or 176 when
// a store holds fewer elements than saved.
[[nodiscard]] RuntimeError VarScopeRestore(const VarScope& saved);

}  // namespace velora

#endif  // VELORA_RUNTIME_VARIABLES_H_
