// The configuration commands of the console's menu: each edits the configuration
// file in the parameter form (title message "1002", help "Trans.hlp") and then loads
// the configuration again, so the console reads what was stored.
//
// Each returns the form's result (0 confirmed, 122 left without confirming or nothing
// chosen), or an error of the form or of the reload.
#ifndef VELORA_APP_CONFIG_COMMANDS_H_
#define VELORA_APP_CONFIG_COMMANDS_H_

#include "runtime/str_desc.h"
#include "transfer/transfer_def.h"

namespace velora {

// The help file every configuration form offers.
inline constexpr char kConfigHelpFile[] = "Trans.hlp";

// The ten configuration variables whole; without the two TARGETPATH_ ones while a
// database connection is held (its data sources are the database's).
RuntimeError ConfigEditGeneral();

// A list of "Nuevo" and the terminals; the chosen position is the form's entry
// number, so "Nuevo" appends a terminal and position n edits terminal n - 1 in the
// six TERMINAL_ lists.
RuntimeError ConfigEditTerminals();

// A list of the transfer names of the record transfers, DOWNLOAD and UPLOAD steps of
// the processes; the chosen transfer's definition options (TransferOptionNames of
// transfer/transfer_def.h), each named by the transfer name, a dot and the option.
// When no step names one, message "0007" is shown and the result is 0.
RuntimeError ConfigEditStructures();

}  // namespace velora

#endif  // VELORA_APP_CONFIG_COMMANDS_H_
