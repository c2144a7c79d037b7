// The application hook table: the slots through which lower layers call back into
// higher ones (a lower layer never includes a higher one's header).
//
// The table has 38 numbered slots. Each slot in use is declared here once: its
// number, the signature of the function it holds, and a typed handle (a member of
// HookTable) through which it is installed and fetched, so a caller can neither
// install nor call a function of the wrong signature. Slots not declared here have no
// user. docs/internals.md names the owner of every slot. Session close empties the
// table.
#ifndef VELORA_RUNTIME_HOOKS_H_
#define VELORA_RUNTIME_HOOKS_H_

#include <cstdint>
#include <type_traits>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr int kHookSlots = 38;

struct FnCall;         // lang/functions.h
struct TransferState;  // the transfer engine's state of one transfer

// Slot 0, the system-variable hook: called for names beginning with '_' before the
// runtime's own stores. Mode 1 reads: answer the value as text. Mode 5 assigns: the
// value is the top of the scratch stack. Any other mode is a read of that occurrence.
// Answering the error 163 means "not mine"; any other error is the result; a string
// (any, for mode 5) means handled.
using SystemVarHook = StrDesc(StrDesc name, uint16_t mode);
// Slot 1: runs the entry point `entry` of the script file `file` (among the loaded
// scripts when `file` is empty) with the run flags of lang/script.h.
using ScriptRunHook = RuntimeError(StrDesc entry, StrDesc file, uint16_t flags);
// Slot 2: an operand "_NAME(args)". Its arguments are evaluated and passed as to a
// function (call.number is 0): the hook pushes one value, sets call.result_kind and
// returns 0, or returns an error.
using UnderscoreCallHook = RuntimeError(FnCall& call);
// Slot 10, the application's process hook: a command list text of a record event.
using ProcessHook = RuntimeError(StrDesc commands);
// Slot 21, the apply hook: while a run-driver transfer runs it replaces the transfer
// engine's own apply phase of an import.
using ApplyHook = RuntimeError(TransferState& state);
// Slot 23, the SQL wait hook: called with 0 once a statement was sent, with 2 while
// the server works (non-zero cancels with that code) and with 1 at the end.
using SqlWaitHook = int(int phase);
// Slot 27: a non-zero argument releases that result slot's result, 0 acquires a slot.
using SqlResultSlotHook = int(int slot);
// Slot 28: pushes the value of the field reference (occurrence 1 for a plain
// reference) and returns its kind (0 or 1), or returns a code of 122 and above with
// nothing pushed (a notice below 122 is taken as 163).
using FieldReadHook = RuntimeError(StrDesc reference, uint16_t occurrence);
// Slot 29: stores `value` (of `kind`) into the field; returns 0 or an error.
using FieldAssignHook = RuntimeError(StrDesc reference, StrDesc value, uint8_t kind);
// Slot 30: called for operands of kinds 2 and 8; returns the kind to use (kind itself
// when the name is none of the data layer's, the field kind for a bare field name).
using NameClassHook = uint16_t(StrDesc name, uint16_t kind);
// Slot 31: the length of a data file the data layer knows by `name`; 163 when the
// name is none of its files.
using FileLengthHook = RuntimeError(StrDesc name, int64_t* size);
// Slot 32, the sort lists behind SORT$: `op` is the operation word's number in
// "NEW,ADD,MOVE,GET,KILL" (1 to 5). The argument count and, for every operation but
// NEW, the length of the handle (argument 2) are checked before the call; the hook
// reads the other arguments, pushes the one result value and returns 0, or returns
// an error.
using SortListHook = RuntimeError(uint16_t op, FnCall& call);

// The slots in use, by number. A null member is an empty slot.
struct HookTable {
  SystemVarHook* system_variable = nullptr;    // 0
  ScriptRunHook* script_run = nullptr;         // 1
  UnderscoreCallHook* underscore_call = nullptr;  // 2
  ProcessHook* process = nullptr;              // 10
  ApplyHook* apply = nullptr;                  // 21
  SqlWaitHook* sql_wait = nullptr;             // 23
  SqlResultSlotHook* sql_result_slot = nullptr;  // 27
  FieldReadHook* field_read = nullptr;         // 28
  FieldAssignHook* field_assign = nullptr;     // 29
  NameClassHook* name_class = nullptr;         // 30
  FileLengthHook* file_length = nullptr;       // 31
  SortListHook* sort_list = nullptr;           // 32
};

// A typed handle of one slot: HookInstall and HookGet take it.
template <class F>
using HookSlot = F* HookTable::*;

inline constexpr HookSlot<SystemVarHook> kHookSystemVariable = &HookTable::system_variable;
inline constexpr HookSlot<ScriptRunHook> kHookScriptRun = &HookTable::script_run;
inline constexpr HookSlot<UnderscoreCallHook> kHookUnderscoreCall = &HookTable::underscore_call;
inline constexpr HookSlot<ProcessHook> kHookProcess = &HookTable::process;
inline constexpr HookSlot<ApplyHook> kHookApply = &HookTable::apply;
inline constexpr HookSlot<SqlWaitHook> kHookSqlWait = &HookTable::sql_wait;
inline constexpr HookSlot<SqlResultSlotHook> kHookSqlResultSlot = &HookTable::sql_result_slot;
inline constexpr HookSlot<FieldReadHook> kHookFieldRead = &HookTable::field_read;
inline constexpr HookSlot<FieldAssignHook> kHookFieldAssign = &HookTable::field_assign;
inline constexpr HookSlot<NameClassHook> kHookNameClass = &HookTable::name_class;
inline constexpr HookSlot<FileLengthHook> kHookFileLength = &HookTable::file_length;
inline constexpr HookSlot<SortListHook> kHookSortList = &HookTable::sort_list;

// The process-wide table.
HookTable& HookTableOf();

// Stores fn in the slot (null empties it).
template <class F>
void HookInstall(HookSlot<F> slot, std::type_identity_t<F>* fn) {
  HookTableOf().*slot = fn;
}

// The function in the slot, or null.
template <class F>
F* HookGet(HookSlot<F> slot) {
  return HookTableOf().*slot;
}

// Empties every slot (session close and tests).
void HookReset();

}  // namespace velora

#endif  // VELORA_RUNTIME_HOOKS_H_
