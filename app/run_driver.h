// The run driver: one process of the configuration carried out for one data source and
// one terminal, step by step, as the console's "Iniciar" and `velora process run` ask.
//
// The process's steps (the item of PROCESS_VALUE$, app/process_steps.h) move files
// between the terminal's local folder and its remote side (FTP, the file protocol over
// TCP or a serial line), run record transfers between a file of the terminal folder and
// the data files, delete files, synchronise a folder, and open and close the file
// protocol's connection. The first step that fails ends the run; the connection is
// closed and the process script unloaded on every path.
//
// A run never leaves a file half done: downloads land through a temporary name, a
// renamed transfer file is renamed back on every path, and the records of an imported
// file are applied in one transaction (a table of the database) with a savepoint per
// record.
//
// Everything runs on the interactive thread; questions, forms and the progress window
// are the installed window runtime's. Texts returned are scratch copies.
#ifndef VELORA_APP_RUN_DRIVER_H_
#define VELORA_APP_RUN_DRIVER_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

struct TransferState;
struct RunRecord;

inline constexpr char kProcessScript[] = "%APNAME%TransExec%s.PRX";
inline constexpr char kProcessLimits[] = "%APNAME%TransAccepts.PPN";
inline constexpr char kSnapshotFolder[] = "folderSync";
// The record event a posted record raises (the fourth of INIT,LOAD,CHECK,SAVE,DELETE).
inline constexpr uint16_t kRecordEventSave = 4;

// What a front end may bring to a run. Every member may be null.
struct RunSeams {
  // Prepares the form structure a transfer's LOAD$ names and releases it again;
  // null: the parameter file of app/process_hook.h (FormStructureLoad).
  RuntimeError (*structure_prepare)(StrDesc name, uint16_t* handle) = nullptr;
  RuntimeError (*structure_release)(uint16_t handle) = nullptr;
  // Raises a record event for data file `file` while the transfer `transfer` applies
  // its records; null: RunRecordEvent.
  RuntimeError (*record_event)(uint16_t event, uint8_t file, StrDesc transfer) = nullptr;
  // Asked after attempt `attempt` to connect to `server` failed: true tries again.
  // Null: the operator is asked (message "1008").
  bool (*connect_retry)(StrDesc server, uint16_t attempt) = nullptr;
  // When no connection is made and no retry follows: true makes it the network error
  // 139 naming the server (an unattended run), false the operator's cancel (122).
  bool connect_failure_is_error = false;
  // Told before each step (1-based of `count`) and after it with its result; for a
  // progress line or a run record.
  void (*step_begin)(uint16_t n, uint16_t count, StrDesc step) = nullptr;
  void (*step_end)(uint16_t n, StrDesc step, RuntimeError rc) = nullptr;
  // How the run's line of the run journal (app/run_journal.h) names where it came
  // from (null: "console"), and the group of runs it belongs to (null: none).
  const char* journal_origin = nullptr;
  const char* journal_group = nullptr;
  // Told the run's journal record once the run has ended and the line is written.
  void (*run_recorded)(const RunRecord& record) = nullptr;
};

// Installs the seams of the runs that follow (null: none). The caller keeps them alive.
void RunSeamsSet(const RunSeams* seams);

// Runs process `process` for data source `source` and terminal `terminal` (1-based; 0
// is nothing selected) with the configuration on the parameter stack. Returns 0 (the
// success message was shown), a notice (121: no process or no terminal selected, a
// transfer without FILE; 122: the operator said no to a retry) or an error; the
// pending detail names what failed (step, folder, server, file). 0 is also the result
// when the operator cancels the process's limits form: no step has run. Every run,
// whatever its result, appends its line to the run journal; a journal that cannot be
// written is logged and changes nothing else.
RuntimeError RunProcess(uint16_t source, uint16_t process, uint16_t terminal);

// --- Pieces of a run, for the console and the tests -------------------------------------

// The file list argument `argument` with its part in square brackets expanded: the
// expression inside is evaluated and each item of its comma list takes the bracketed
// text's place in turn, giving a comma list. Without brackets the argument as it is;
// empty when the expression is empty or fails.
StrDesc RunExpandList(StrDesc argument);

// The list a file channel gets from a DOWNLOAD or UPLOAD argument: without a trailing
// ";<number>" item (the transfer's mode flags share the word with the list).
StrDesc RunChannelList(StrDesc argument);

// The snapshot file FOLDERSYNC keeps for `local_folder` (internal path) on `server`:
// "folderSync\<server>.<folder with '\' as '_'>", every ':' removed.
StrDesc RunSnapshotName(StrDesc server, StrDesc local_folder);

// The application's apply of an import (hook slot 21 while a run's transfer runs): the
// records of the temporary file posted one by one with their actions (RecordPost,
// insert and run posted) and the SAVE event, in one transaction with a savepoint per
// record. A record refused as existing (184, or the existing-key notice) is passed over
// alone; any other failure, or the operator's cancel, takes the whole file back.
RuntimeError RunApplyHook(TransferState& state);

// The SAVE event of a record applied by transfer `transfer`, when no front end brings
// its own: the record event of the application's process hook (RecordEvent of
// app/process_hook.h), whose actions come from the form structure the transfer's
// LOAD$ named (PRCNAME$, USR_COND$). 0 when there is nothing to run.
RuntimeError RunRecordEvent(uint16_t event, uint8_t file, StrDesc transfer);

}  // namespace velora

#endif  // VELORA_APP_RUN_DRIVER_H_
