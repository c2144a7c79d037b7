// The application's process hook (hook slot 10) and the record events of data-entry
// forms that call it, with the form structure they read their parameters from.
//
// The form structure is a parameter file (runtime/params.h): lines "NAME=value" giving
// the form parameters SET$, WR_EXP$, WRITECAB0$, WRITELINS$, RD_COND$, SAVED$,
// INDEX%, PRCNAME$ and USR_COND$ (docs/configuration.md, "Form structures"). A
// transfer whose LOAD$ names one loads it before its records are taken and releases
// it afterwards; the process hook and the record events read it while it is loaded.
//
// A record event (INIT, LOAD, CHECK, SAVE, DELETE: 1 to 5) runs, with _AUX holding
// its number, each action of PRCNAME$ whose condition in USR_COND$ holds. Actions and
// conditions are ';' lists of the same length (a missing or empty condition holds);
// an action "10:Registry,Invoice" calls hook 10 with the text after the colon.
#ifndef VELORA_APP_PROCESS_HOOK_H_
#define VELORA_APP_PROCESS_HOOK_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The data files the process hook works on.
inline constexpr uint8_t kRegistryFile = 6;
inline constexpr uint8_t kDocLinesFile = 14;

// Record events, as _AUX holds them while they run.
inline constexpr uint16_t kEventInit = 1;
inline constexpr uint16_t kEventLoad = 2;
inline constexpr uint16_t kEventCheck = 3;
inline constexpr uint16_t kEventSave = 4;
inline constexpr uint16_t kEventDelete = 5;

// _AUXSTAT bit set while the Cash window is shown.
inline constexpr uint16_t kAuxCashWindow = 0x4000;

// Loads the form structure `name` (a comma list of parameter files, percent
// references expanded, a name without folder found in the current folder, then the
// default folder), replacing the one loaded before. Returns 0 or the read's error
// (164 for a missing file), in which case no structure is loaded.
RuntimeError FormStructureLoad(StrDesc name);
// Forgets the loaded form structure (nothing happens when none is loaded).
void FormStructureRelease();
// True while a form structure is loaded.
bool FormStructureLoaded();
// The form parameter `name` of the loaded structure as a scratch copy; empty when
// absent or when nothing is loaded.
StrDesc FormParam(StrDesc name);

// The process hook: runs the comma list of commands "Command [argument]" by the
// event in _AUX (see docs/configuration.md for the table). Returns 0, 1 from a
// payment check that passed, 163 for a command outside the table, or the first
// failure.
RuntimeError ProcessHookRun(StrDesc commands);
// Installs ProcessHookRun in hook slot 10 and forgets any form structure still loaded.
void ProcessHookInstall();

// Raises record event `event` (1 to 5) for data file f, made current: _AUX holds the
// event meanwhile and is restored afterwards. Returns 0 when no action ran, else the
// last action's result; a result of 128 or above ends the event.
RuntimeError RecordEvent(uint8_t f, uint16_t event);

}  // namespace velora

#endif  // VELORA_APP_PROCESS_HOOK_H_
