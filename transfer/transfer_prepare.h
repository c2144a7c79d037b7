// Preparing a record transfer: everything the engine settles once before its first
// record — the external file asked for when none is named, the configured flags, the
// record counter, the transfer definition in register 10, SET$, the data file, and the
// external record layout parsed from STRUCT$.
#ifndef VELORA_TRANSFER_TRANSFER_PREPARE_H_
#define VELORA_TRANSFER_TRANSFER_PREPARE_H_

#include <cstdint>
#include <string>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"
#include "transfer/record_layout.h"

namespace velora {

// What a prepared transfer hands the engine. Owns its texts (cp1252).
struct PreparedTransfer {
  std::string name;    // the transfer name: as given, or the external file the user chose
  uint16_t flags = 0;  // the caller's flags, APPEND when chosen, and the configured ones
  uint8_t file = 0;    // the data file, made current
  RecordLayout layout; // STRUCT$ (register 10 slot 8) parsed for `file`
};

// Prepares the transfer `transfer` (a name or a path; empty with EXTERNFILE asks for
// the external file) for the caller's `flags`, in this order:
//  1. EXTERNFILE without a name: a file-selection window (title message "0085", "*.*"
//     of the program folder, for saving unless IMPORT) and then the form of message
//     "0095" (title "0088") with the chosen path; its first value, trimmed and
//     unquoted, is the transfer name, a non-zero second one adds APPEND. Nothing chosen,
//     the form left, or an empty name: 122.
//  2. The configured flags are added (TransferModes).
//  3. The record counter (_COUNT, _HCOUNT) is cleared.
//  4. LoadTransferDefinition.
//  5. SET$ is evaluated; a result of 128 or more ends the preparation with it.
//  6. The data file: TransferFileOf(FILE). When there is none, outside BATCHMODE the
//     form of message "0056" (title "0055") asks for a name or number until one names a
//     file or the form is left (its code, 122, ends the preparation); in BATCHMODE the
//     result is 163 with "FILE" as detail. The file is made current.
//  7. IS_SQL with an empty STRUCT$ and a transfer name that names another data file:
//     STRUCT$ is built from that table (TransferSqlStruct) and stored in slot 8.
//  8. STRUCT$ is parsed for the data file: 147 with the item as detail for an item
//     that names no field.
// Register 10 keeps the definition on every return; the engine empties it.
RuntimeError PrepareTransfer(StrDesc transfer, uint16_t flags, PreparedTransfer* out);

// The data file a FILE value names: a number when the value holds only digits, '.' and
// '-'; otherwise the file of that name (data/structure.h FileByRef); an empty value
// the current data file (_CURFIL). 0 when the value names no file.
uint8_t TransferFileOf(StrDesc value);

// The table of an IS_SQL transfer: the data file the transfer name (without its
// folder) names, 0 when none does.
uint8_t TransferTableOf(StrDesc transfer);

// The STRUCT$ of an IS_SQL transfer from table `table` into data file `f`: the table's
// fields in order, each as the bare name of f's field of the same name when f has one,
// else as the table's own field ("NAME{TABLE}"). An ItemList copy, or an error
// descriptor (146 when it would pass 65,535 bytes).
StrDesc TransferSqlStruct(uint8_t table, uint8_t f);

}  // namespace velora

#endif  // VELORA_TRANSFER_TRANSFER_PREPARE_H_
