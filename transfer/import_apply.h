// The apply phase of an import: the records collected in the temporary import file
// (transfer/import_file.h) are written to the data file, the engine's own way (the
// apply hook, when one is installed, replaces this whole phase).
//
// For each stored record, while the result is below 122: the record is loaded into
// the data file's record buffer; without `overwrite` it is inserted; with `overwrite`
// the existing record of the same unique key (index `unique_index`) is found (141,
// kErrInternal, when there is none), the stored record is put over it as the current
// half (the existing one stays the saved half), the `merge` items are evaluated in
// turn (a failing item stops the apply with the item appended to the error's
// detail) and the record is rewritten. A result above 127 writes two lines to the
// session log — the error's text and the record's key by index 1 — and a line to
// the reject file; then kErrExists (184, the unique key is taken) is passed over
// always, and kErrSql (162) in batch mode; any other stops the apply. After each
// record below 122 the progress callback is called (its 122 stops the apply). A
// final error above 127 gets the record's key as its detail; results of 121 and
// below become 0.
//
// The session log's first line is the error's text as ErrorText gives it, with only
// the first line of the detail; for kErrExists without the detail (the server's
// message names the constraint, the key line names the record).
//
// On a file with units of work (a table of the database) the whole apply is one unit:
// it is kept only when the result is 0 and this is no dry run, and undone otherwise
// (an error that stopped the apply, a cancel, a failed commit), so that nobody ever
// sees half an import and a killed process leaves the table as it was. Each record is
// written inside a mark, so that a refusal that is passed over undoes only that
// record. With `empty_first` (an import with DELETING) the data file is emptied as the
// first step of the apply, inside the same unit: only a kept apply replaces the old
// records. A local indexed file has no units: its records are written as they come,
// emptied first as well; a dry run then writes nothing (it counts what would be
// inserted and finds what would be replaced).
//
// Without `overwrite` the records go to a table in one bulk insert (DataFileBulkInsert
// of data/data_file.h) whose outcome is that of inserting them one by one: the same
// rows, the same records passed over with the same session-log and reject lines in
// file order. When the bulk insert cannot promise that (or the server refuses
// anything but a taken key), it leaves nothing behind and the records are written one
// by one as above; the progress callback is still called once per record.
//
// Reject file: written only when records were refused (passed over or stopping the
// apply), beside the transfer file as the caller names it; one line per refused
// record: its key by index 1, a tab, the error's text, a tab, the record, each with
// backslash, tab, CR and LF written as \\, \t, \r and \n so that a line is a record.
// The bytes are the runtime's code page 1252. It is written to a new file beside the
// target and renamed into place when complete; an old reject file is deleted when
// this apply refused nothing. A dry run writes none.
#ifndef VELORA_TRANSFER_IMPORT_APPLY_H_
#define VELORA_TRANSFER_IMPORT_APPLY_H_

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"
#include "transfer/import_file.h"

namespace velora {

// Called after each record: the record length in bytes and the record's key by index
// 1 (a view valid during the call). Returns 0, or kErrCancelled when the operator
// cancelled.
using ApplyProgress = std::function<RuntimeError(uint32_t length, StrDesc key)>;

struct ApplyRequest {
  uint8_t file = 0;              // the data file, open for writing
  ImportFile* records = nullptr;  // the collected records (rewound by the apply)
  bool overwrite = false;         // OVERWRITE: replace existing records, never insert
  bool batch = false;             // BATCHMODE: kErrSql is passed over
  bool empty_first = false;       // IMPORT with EXTERNFILE and DELETING
  uint16_t unique_index = 1;      // UNICCRI$ (0 counts as 1)
  std::string merge;              // MERGE$: comma list of expressions (cp1252)
  ApplyProgress progress;         // may be empty
  bool dry_run = false;           // undo everything at the end
  std::string reject_path;        // internal path of the reject file; empty: none
  bool one_by_one = false;        // never the bulk insert (tests and benchmarks compare)
};

struct ApplyCounts {
  int64_t read = 0;         // records taken from the temporary file
  int64_t inserted = 0;
  int64_t replaced = 0;
  int64_t passed_over = 0;  // refused because the unique key was taken (184)
  int64_t rejected = 0;     // refused otherwise (162 passed over in batch mode, or the stopping error)
  bool kept = false;        // what was written stays (false after an undo or a dry run)
  bool bulk = false;        // the records went in by one bulk insert
};

// Applies the records of req.records to req.file, which becomes the current file (the
// MERGE$ items name its fields with "{}"); see the top of this file. The thread's error
// record is cleared first, so that each refused record is logged with its own error;
// a result of 128 and above is left recorded with its detail (the record's key) for
// the caller to show. `counts`
// (may be null) receives what happened; for an apply that was undone they say what
// it had done before.
RuntimeError ApplyImport(const ApplyRequest& req, ApplyCounts* counts);

}  // namespace velora

#endif  // VELORA_TRANSFER_IMPORT_APPLY_H_
