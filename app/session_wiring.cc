#include "app/session_wiring.h"

#include "app/app_functions.h"
#include "app/process_hook.h"

#include "data/data_functions.h"
#include "data/field_hooks.h"
#include "data/sql_session.h"
#include "lang/script.h"

namespace velora {

RuntimeError SessionWire(const SessionWiring& wiring) {
  // EXEC$ and procedure calls reach the script interpreter through its hook.
  ScriptInstall();
  // Field references in expressions and the result slots of other layers.
  FieldHooksInstall();
  SqlHooksInstall();
  // The data-access functions of expressions, the sort lists of SORT$ and what a
  // returning procedure restores of the data files.
  if (RuntimeError rc = DataFunctionsInstall()) return rc;
  // The application's functions after the data layer's, then its process hook, which
  // the record events of forms call with their command lists.
  if (RuntimeError rc = AppFunctionsRegister()) return rc;
  ProcessHookInstall();
  ScriptSetCommandHandler(0, wiring.commands);
  return 0;
}

RuntimeError SessionDataAccess() {
  // The hooks are the session's already (SessionWire); installing them again is what
  // the dialogue does and changes nothing.
  FieldHooksInstall();
  SqlHooksInstall();
  return FileNumberVariables();
}

}  // namespace velora
