// The record transfer engine: one transfer between a data file and its external side.
//
// RunTransfer executes a transfer by its name and mode flags: an import reads the
// external records (a file, a standard stream), parses and filters each into the data
// file's record buffer and collects the accepted ones in a private temporary file,
// which is applied to the data file only after the operator's confirmation; an export
// writes the data file's records within the key bounds to the external side; the other
// kinds walk the data file within the bounds to rewrite, delete or count its records.
// Every data-file operation goes through the data-file seam (data/data_file.h), so a
// PostgreSQL table and a local indexed file behave alike.
//
// The transfer's definition lives in register 10 while it runs (transfer/
// transfer_def.h); the engine's own state of one run is a TransferState, which the
// apply hook (hook slot 21) receives when it replaces the engine's own apply phase.
#ifndef VELORA_TRANSFER_TRANSFER_ENGINE_H_
#define VELORA_TRANSFER_TRANSFER_ENGINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"
#include "transfer/record_layout.h"
#include "transfer/transfer_def.h"

namespace velora {

struct TransferState;

// The external record callback: receives each exported record (EXTERN_INDEXED, IS_SQL
// stream exports) while the data file's record buffer holds it. 0 or an error.
using TransferRecordFn = RuntimeError(TransferState& state, StrDesc record);
// The per-record progress callback: the record's length in bytes and its key text;
// 122 once the operator has cancelled, else 0.
using TransferProgressFn = RuntimeError(TransferState& state, uint32_t length, StrDesc key);

// Buffered reading of the external side (imports).
struct TransferInput {
  std::vector<char> buffer;
  size_t begin = 0;
  size_t end = 0;
  bool at_end = false;  // the descriptor gave its end (buffered bytes may remain)
  bool Exhausted() const { return at_end && begin == end; }
};

// The engine's state of one transfer. Owned by RunTransfer; valid during the run.
struct TransferState {
  RuntimeError status = kOk;  // the result so far
  uint16_t flags = 0;         // the effective mode flags
  uint8_t file = 0;           // the data file
  bool file_opened = false;   // this transfer opened the data file (closes it at the end)
  std::string name;           // the transfer name (cp1252)
  // The external side: a descriptor (0, 1 or 2 for the standard streams, not closed
  // at the end), or the data file that stands for a PostgreSQL table.
  int external = -1;
  bool external_standard = false;
  uint8_t external_file = 0;
  TransferInput input;
  // The temporary import file of the accepted records, each one record long.
  int temp = -1;
  std::string temp_path;  // native path
  // The key bounds, unquoted (empty: none), and the index that carries them.
  std::string lower;
  std::string upper;
  uint16_t index = 1;
  bool walking = false;   // the kind walks the data file through a key range
  bool range_set = false;
  RecordLayout layout;
  std::string condition;  // COND$, joined with the bounds form's condition
  uint32_t accepted = 0;
  uint32_t read = 0;       // external records read (imports), records visited (walks)
  uint32_t last_length = 0;
  // Counts of the apply phase.
  uint32_t inserted = 0;
  uint32_t replaced = 0;
  uint32_t passed_over = 0;
  uint32_t rejected = 0;
  bool dry_run = false;  // the apply rolls its transaction back
  TransferRecordFn* record_callback = nullptr;
  TransferProgressFn* progress = nullptr;
  uint32_t progress_total = 0;  // the bar's total (twice the external file's size)
};

// Options of one run that are not part of the transfer's definition.
struct TransferRunOptions {
  bool dry_run = false;
  // Receives the state's counts when the run ends (may be null).
  TransferState* report = nullptr;
};

// Runs the transfer `name` (a path, or "stdin", "stdout", "stderr", "pipe") with the
// caller's `flags`; `callback` is the external record callback (may be null). Returns
// 0, 121 (BATCHMODE: problems were written to the session log), 122 (cancelled), 127
// (nothing transferred) or an error. Register 10 is empty afterwards, the temporary
// import file deleted, and the record counter (_COUNT/_HCOUNT) holds the number of
// accepted records.
RuntimeError RunTransfer(StrDesc name, uint16_t flags, TransferRecordFn* callback,
                         const TransferRunOptions* options = nullptr);

}  // namespace velora

#endif  // VELORA_TRANSFER_TRANSFER_ENGINE_H_
