#include "app/config_commands.h"

#include "app/config_store.h"
#include "app/process_steps.h"
#include "app/terminal_login.h"
#include "runtime/error_codes.h"
#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/forms.h"
#include "runtime/item_list.h"
#include "runtime/param_form.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr char kTerminalVarNames[] =
    "TERMINAL_TEXT$,TERMINAL_VALUE$,TERMINAL_DATAPATH$,TERMINAL_SERVER$,TERMINAL_USRPSW$,TERMINAL_OPTIONS$";

// The form over `names` of the configuration file, at `entry`.
RuntimeError EditConfiguration(StrDesc names, uint16_t entry) {
  ScratchScope scope;
  return ParamFormEdit(ConfigFileName(), names, entry, MessageText(StrLit("1002")), StrLit(kConfigHelpFile),
                       &kTerminalLoginCodec);
}

// The command's result after the configuration is loaded again: the reload's error
// when the edit itself went through or was only left, else the edit's.
RuntimeError Reload(RuntimeError edited) {
  const RuntimeError reload = LoadConfiguration();
  if ((edited == 0 || edited == kErrCancelled) && reload != 0) return reload;
  return edited;
}

}  // namespace

RuntimeError ConfigEditGeneral() {
  const StrDesc all = StrLit(kConfigVarNames);
  StrDesc names = all;
  if (RegRead(kRegSession, kSlotDatabaseValues).len > 0) {
    // From the third name on: the data sources come from the database.
    const StrDesc third = ItemGet(all, ',', kCfgProcessText);
    names = StrSub(all, static_cast<int32_t>(third.ptr - all.ptr));
  }
  return Reload(EditConfiguration(names, 0));
}

RuntimeError ConfigEditTerminals() {
  RuntimeError rc = 0;
  {
    ScratchScope scope;
    const StrDesc entries = StrJoin(ItemGet(MessageText(StrLit("0028")), ',', 1), StrLit(","),
                                    ConfigValue(StrLit("TERMINAL_TEXT$")));
    if (!entries.ok()) return StrErrorOf(entries);
    const uint16_t chosen = ListSelect(MessageText(StrLit("0049")), entries);
    rc = chosen == 0 ? kErrCancelled : EditConfiguration(StrLit(kTerminalVarNames), chosen);
  }
  return Reload(rc);
}

RuntimeError ConfigEditStructures() {
  RuntimeError rc = 0;
  {
    ScratchScope scope;
    const StrDesc transfers = StepTransferNames(ConfigValue(StrLit("PROCESS_VALUE$")));
    if (!transfers.ok()) return StrErrorOf(transfers);
    if (transfers.len == 0) {
      // Nothing to edit is no failure: the message says so.
      ShowMessage(MessageText(StrLit("0007")), StrLit(""), kBoxInfo);
      return 0;
    }
    const uint16_t chosen = ListSelect(MessageText(StrLit("1002")), transfers);
    if (chosen == 0) return kErrCancelled;
    // Each option under the transfer's own name: "PEDIDOS.TXT.FILE", ...
    const StrDesc names = TransferOptionNames(ItemGet(transfers, ',', chosen), false);
    if (!names.ok()) return StrErrorOf(names);
    rc = EditConfiguration(names, 0);
  }
  if (rc == kErrCancelled) return rc;  // nothing stored: the configuration on the stack holds
  return Reload(rc);
}

}  // namespace velora
