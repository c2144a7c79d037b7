// The configuration commands of the console's menu: each edits the configuration
// file in the parameter form (title message "1002", help "Trans.hlp") and then loads
// the configuration again, so the console reads what was stored.
//
// Each returns the form's result (0 confirmed, 122 left without confirming or nothing
// chosen), or an error of the form or of the reload.
#ifndef VELORA_APP_CONFIG_COMMANDS_H_
#define VELORA_APP_CONFIG_COMMANDS_H_

#include "runtime/str_desc.h"

namespace velora {

// The help file every configuration form offers.
inline constexpr char kConfigHelpFile[] = "Trans.hlp";

// The options of a transfer definition, in the order of the transfer register.
inline constexpr char kTransferOptionNames[] =
    "FILE,BUFFSIZE,SET$,MERGE$,COND$,UNICKEY$,UNICCRI$,STRUCT$,RESETS$,INICS$,FINS$,RSTCRIS$,"
    "FLDELIM$,RCDELIM$,WREXP$,TRIGGER$,ACBOUND$,ACCONFIRM$,HEADER$,SQLTABLE$,TARPATH$,LIMITS$,INDEX$";

// The mode flags a transfer definition may set to 1, by bit (item n is bit 2^(n-1)).
inline constexpr char kTransferFlagNames[] =
    "IMPORT,UPDATE,EXTERNFILE,DELETING,STREAM,DELIMITED,APPEND,INDEXCHK,BATCHMODE,OVERWRITE,"
    "RELATIONAL_RESET,EXTERN_INDEXED,IS_SQL,USR_UPDATE,HUMAN_READ";

// The names a transfer definition's form edits: the options, preceded by the flag
// names when `with_flags` is set, each prefixed by `transfer` and a dot when it is not
// empty ("PEDIDOS.TXT.FILE"). A scratch ItemList.
StrDesc TransferOptionNames(StrDesc transfer, bool with_flags);

// The ten configuration variables whole; without the two TARGETPATH_ ones while a
// database connection is held (its data sources are the database's).
RuntimeError ConfigEditGeneral();

// A list of "Nuevo" and the terminals; the chosen position is the form's entry
// number, so "Nuevo" appends a terminal and position n edits terminal n - 1 in the
// six TERMINAL_ lists.
RuntimeError ConfigEditTerminals();

// A list of the transfer names of the record transfers, DOWNLOAD and UPLOAD steps of
// the processes; the chosen transfer's definition options, each named by the
// transfer name, a dot and the option. When no step names one, message "0007" is
// shown and the result is 0.
RuntimeError ConfigEditStructures();

}  // namespace velora

#endif  // VELORA_APP_CONFIG_COMMANDS_H_
