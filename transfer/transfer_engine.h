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
#include <memory>
#include <string>
#include <unordered_set>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"
#include "transfer/import_file.h"
#include "transfer/record_format.h"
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

// What a transfer did, for the caller's report.
struct TransferReport {
  RuntimeError status = kOk;
  uint16_t flags = 0;     // the effective flags (the configured ones added)
  uint8_t file = 0;       // the data file (0 when preparing failed)
  uint32_t read = 0;      // external records read (imports), records visited (walks)
  uint32_t accepted = 0;  // records that passed the filter and were processed
  int64_t inserted = 0;   // apply phase of an import
  int64_t replaced = 0;
  int64_t passed_over = 0;
  int64_t rejected = 0;
  bool applied = false;   // the apply phase ran and what it wrote was kept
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
  RecordCharset charset = RecordCharset::kCp1252;
  RecordFormat format;
  std::unique_ptr<RecordReader> reader;  // imports
  std::unique_ptr<RecordParser> parser;  // imports
  std::unique_ptr<RecordWriter> writer;  // exports
  // The temporary import file of the accepted records (imports).
  ImportFile temp;
  // The key bounds, unquoted (empty: none), and the index that carries them.
  std::string lower;
  std::string upper;
  uint16_t index = 1;
  bool range_set = false;
  RecordLayout layout;
  std::string condition;  // COND$
  // Options evaluated per record, read once before the first.
  std::string write_expression;  // WREXP$
  std::string trigger;           // TRIGGER$
  std::string confirm_form;      // ACCONFIRM$
  // How an import's filter learns whether a record's unique key exists: by finding it
  // in the data file, not at all (the file is empty, or DELETING empties it before the
  // records are applied), or in the keys read once before the first record.
  enum class KeyCheck : uint8_t { kFind, kNone, kSet };
  KeyCheck key_check = KeyCheck::kFind;
  std::unordered_set<std::string> keys;
  uint32_t last_length = 0;
  bool dry_run = false;  // the apply undoes what it wrote
  TransferReport report;
  TransferRecordFn* record_callback = nullptr;
  TransferProgressFn* progress = nullptr;
  uint32_t progress_total = 0;  // the bar's total (twice the external file's size)
};

// Options of one run that are not part of the transfer's definition.
struct TransferRunOptions {
  bool dry_run = false;
  // The external file's character set ("CP1252", "UTF-8"); empty: the transfer's
  // option CHARSET$, else cp1252.
  std::string charset;
  // Receives what the transfer did (may be null).
  TransferReport* report = nullptr;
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
