// The run journal: one JSON line per run of a process, appended to runs.jsonl in the
// user's state folder ($XDG_STATE_HOME/velora, else ~/.local/state/velora).
//
// The run driver fills a RunRecord while a run goes on (the steps with their results
// and durations, the files moved with their size and checksum, the record counts of
// every transfer) and appends it when the run ends, whoever started it: the console,
// `velora process run`, or one of the runs of `--terminal all`. Runs of several
// programs may end at once; each line goes to the file in one write under an
// exclusive lock on a file opened for appending, so lines never mix.
//
// Texts in a record are UTF-8 (converted from the runtime's cp1252 when recorded).
// No password reaches a record: step texts and error texts pass through
// RunJournalMask first.
#ifndef VELORA_APP_RUN_JOURNAL_H_
#define VELORA_APP_RUN_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

inline constexpr char kRunJournalName[] = "runs.jsonl";

struct JournalStep {
  std::string text;  // masked
  uint16_t code = 0;
  int64_t ms = 0;
};

// A file a step moved between the terminal folder and the remote side, as it stands
// in the terminal folder after the move.
struct JournalFile {
  uint16_t step = 0;      // 1-based
  std::string direction;  // "download" or "upload"
  std::string name;
  int64_t size = -1;   // -1 when the file could not be read afterwards
  std::string sha256;  // lowercase hex; empty when it could not be read
};

// What one record transfer did (the engine's report).
struct JournalTransfer {
  uint16_t step = 0;
  std::string file;
  uint16_t code = 0;
  int64_t read = 0;
  int64_t accepted = 0;
  int64_t inserted = 0;
  int64_t replaced = 0;
  int64_t passed_over = 0;
  int64_t rejected = 0;
};

struct RunRecord {
  int64_t start_ms = 0;  // milliseconds since 1970 (UTC)
  int64_t end_ms = 0;
  std::string origin;  // "console", "headless"
  std::string group;   // shared by the runs of one --terminal all; empty otherwise
  uint16_t source = 0;
  uint16_t process = 0;
  uint16_t terminal = 0;
  std::string source_name;
  std::string process_name;
  std::string terminal_name;
  std::vector<JournalStep> steps;
  std::vector<JournalFile> files;
  std::vector<JournalTransfer> transfers;
  uint16_t code = 0;
  std::string error;  // the result's text as reported ("Error de Red: host:5039"), masked

  // Sums over the transfers, for summaries.
  int64_t RecordsRead() const;
  int64_t RecordsApplied() const;  // inserted and replaced
};

// The journal's path (native): $XDG_STATE_HOME/velora/runs.jsonl when the variable
// holds an absolute path, else $HOME/.local/state/velora/runs.jsonl. Empty when
// neither can be found.
std::string RunJournalPath();

// `text` with every password it may carry replaced by "***": each of `secrets` where
// it stands as a whole word, the value of a password=... pair, the password of a
// user:password@host, and everything after the first ';' of a CONNECT step's
// argument.
std::string RunJournalMask(std::string_view text, const std::vector<std::string>& secrets);

// The record as one line of JSON, without the line end.
std::string RunRecordJson(const RunRecord& record);

// Reads a line of the journal back. False (and *record partly filled) when the line is
// not a JSON object of the journal's shape; members it does not know are skipped.
bool RunRecordParse(std::string_view line, RunRecord* record);

// Appends the record's line to the journal at `path` (RunJournalPath() when empty),
// creating the file (mode 0600) and its folder as needed. 0 on success; otherwise the
// errno of the failing call (the run's outcome does not depend on it).
int RunJournalAppend(const RunRecord& record, const std::string& path = std::string());

// The size and SHA-256 (lowercase hex) of the file at native path `path`; false when
// it cannot be read.
bool RunJournalFileSum(const std::string& path, int64_t* size, std::string* sha256);

// A timestamp as "2026-12-14T02:30:00.125Z".
std::string RunJournalTime(int64_t ms);

}  // namespace velora

#endif  // VELORA_APP_RUN_JOURNAL_H_
