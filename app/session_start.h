// The application's runtime session: its start from a start request, its close, and
// the application's own event callback (the data access dialogue and the pending SQL
// update scripts at start, the database closed first at the end).
//
// One session per process, on the interactive thread. Start opens the runtime core
// (runtime/session.h) and sets the session strings of register 0: slot 1 the command
// line, 2 the application identity ("code:name"), 3 the description, 4 the language,
// 5 and 7 the default and help folders, 14 the session number; _TRACE takes the TRACE
// option. Close is run on every path, also after a failed start.
#ifndef VELORA_APP_SESSION_START_H_
#define VELORA_APP_SESSION_START_H_

#include <cstdint>
#include <string_view>

#include "app/session_wiring.h"
#include "runtime/str_desc.h"

namespace velora {

// Start flags.
inline constexpr uint8_t kStartLoadDictionary = 0x2;      // load the prefix's dictionary
inline constexpr uint8_t kStartDictionaryOptional = 0x4;  // a missing one (156, 164) is no error
inline constexpr uint8_t kStartOwnDictionaryOnly = 0x8;   // load only for the identity held

// Callback phases; the event word is the start flags times 16 plus the phase.
inline constexpr uint16_t kEventBeforeSetup = 1;
inline constexpr uint16_t kEventAfterSetup = 2;
inline constexpr uint16_t kEventClosing = 3;

// The application's event callback: takes the event word, returns 0 or an error.
using AppEventCallback = RuntimeError (*)(uint16_t event);

// Register 0 slot of the random session number.
inline constexpr uint16_t kSlotSessionNumber = 14;
// The languages by number; a session without one takes item 2.
inline constexpr char kLanguageCodes[] = "EN,ES,FR,DE,IT";
// Trace bits of the start: 0x100 with 0x10 writes the start line to "log.txt" and
// ends the start with 121; 0x100 alone shows the about box.
inline constexpr uint16_t kTraceStartLog = 0x100 | 0x10;

struct StartRequest {
  void* instance = nullptr;        // handed on to the window runtime
  std::string_view command_line;   // as the operating system gives it (UTF-8)
  StrDesc app_code;                // ItemList by ':': application code, application name
  StrDesc description;
  uint8_t flags = 0;
  AppEventCallback callback = nullptr;  // may be null
  SessionWiring wiring;                 // what the program brings to the session's tables
};

// Starts the session: 0, or the first code that stopped it. 121 (the start log of the
// trace set-up, when no step before it failed) asks the caller to close without going
// on; the caller shows a code above 121. Everything the session needs is installed
// through SessionWire once the session values are set. The
// session is open after any return except a failure of the runtime core itself, and
// SessionClose must follow in every case.
RuntimeError SessionStart(const StartRequest& request);

// Calls `callback` (may be null) with the closing phase, closes the runtime session,
// and returns `forced` when non-zero, else the callback's code when non-zero, else the
// runtime close's code; any result below 128 is 0.
RuntimeError SessionClose(AppEventCallback callback, RuntimeError forced);

// The instance handle of the running session's start request.
void* SessionInstance();

// The application's callback. Phase 1: nothing. Phase 2: the data access dialogue
// titled by message "0090", then the pending SQL update scripts. Phase 3: every
// database connection closed.
RuntimeError VeloraTransEvent(uint16_t event);

// Runs once each the "*.sql" scripts of the default folder that have no marker yet
// in the data folder ("<host>.<database>.<script>", host and database from register 0
// slot 11, with '\', '/' and ':' in them turned into '_'). Each run writes "/sqlupdate: <marker> error: <text of its code>" to its
// marker and to the session log. 0; the code of the first failing script, which ends
// the updates; 131 (the marker as detail) when a marker cannot be written after a
// successful run.
RuntimeError SqlUpdateScripts();

}  // namespace velora

#endif  // VELORA_APP_SESSION_START_H_
