// The one place that installs what a session of this application needs once the
// runtime session is open: the script interpreter's hook (slot 1), the data layer's
// hooks (field references, field assignment and name classes, slots 28 to 30, and the
// result-slot entry, slot 27), and the script command handler a program brings.
//
// Every program and every velora command that starts a session reaches it through
// SessionStart (app/session_start.h), so a session set up by the console, by a batch
// run or by the command line holds the same table. The data-access functions of
// expressions, the sort lists of SORT$ and the script interpreter's state hooks come
// from DataFunctionsInstall (data/data_functions.h); the application's own functions
// (app/app_functions.h) follow them, and its process hook (app/process_hook.h) takes
// slot 10.
#ifndef VELORA_APP_SESSION_WIRING_H_
#define VELORA_APP_SESSION_WIRING_H_

#include "lang/script.h"
#include "runtime/str_desc.h"

namespace velora {

struct SessionWiring {
  // The script interpreter's command handler (slot 0); the console installs none,
  // so a command of a process script then ends the run with 148.
  CommandHandler* commands = nullptr;
};

// Installs the hooks and handlers above. REQUIRES: an open runtime session. Returns 0
// or the first code that stopped it; what was installed before stays (session close
// empties the tables).
RuntimeError SessionWire(const SessionWiring& wiring);

// The data layer's one-time set-up of the language's data access, for a session that
// defines its files without the data access dialogue (which runs the same set-up
// itself): the functions the data-access layer registers for expressions and every
// defined file's number variable. Call it once the files are defined. Returns 0 or the
// first code that stopped it.
RuntimeError SessionDataAccess();

}  // namespace velora

#endif  // VELORA_APP_SESSION_WIRING_H_
