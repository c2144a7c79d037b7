// velora process history: the last runs of the run journal, as a table or as the
// journal's own lines.
#include <algorithm>
#include <ctime>
#include <deque>
#include <fstream>
#include <string>
#include <utility>

#include "app/run_journal.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/strings.h"
#include "tools/velora/process_command.h"

namespace velora::cli {
namespace {

// Prints the last runs of the run journal. ProcessHistory rejects the options of process run,
// reads the journal line by line and keeps only the last N records that parse. It then prints
// either their raw lines (--json) or a padded table whose process and terminal columns widen to
// the longest name. LocalTime and Result format each record's start and outcome for that table.
constexpr unsigned long kDefaultLast = 20;

// The integer division drops the milliseconds, so the start is shown in local time to the whole
// second.
std::string LocalTime(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string Pad(std::string s, size_t width) { return PadRight(std::move(s), width); }

// A nonzero code below kFirstError is a notice; any other nonzero code is an error.
std::string Result(const RunRecord& r) {
  if (r.code == kOk) return "done";
  return (r.code < kFirstError ? "notice " : "error ") + std::to_string(r.code);
}

}  // namespace

RuntimeError ProcessHistory(const Args& args, Output& out) {
  for (const char* option : {"source", "process", "terminal", "jobs", "sql", "yes", "retries"}) {
    if (args.Option(option) != nullptr) return UsageError(std::string("--") + option + " goes with process run");
  }
  unsigned long last = kDefaultLast;
  if (const std::string* text = args.Option("last")) {
    // Zero and anything ParseNumber rejects against its bound of 1000000 are usage errors.
    if (!ParseNumber(*text, 1000000, &last) || last == 0) return UsageError("--last takes a number from 1");
  }
  const std::string path = RunJournalPath();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.Native("no runs yet (" + path + ")\n");
    return kOk;
  }
  // The last lines that read as runs; a line that does not (cut by a full disk, or
  // edited by hand) is left out.
  std::deque<std::pair<std::string, RunRecord>> runs;
  std::string line;
  while (std::getline(in, line)) {
    RunRecord record;
    if (!RunRecordParse(line, &record)) continue;
    runs.emplace_back(line, std::move(record));
    // The deque holds at most `last` records: with last = 20, the 21st parsed record pushes out
    // the oldest, so one pass over the file leaves the newest.
    if (runs.size() > last) runs.pop_front();
  }
  if (args.Option("json") != nullptr) {
    for (const auto& [text, record] : runs) out.Native(text + "\n");
    return kOk;
  }
  // The smallest widths are the header words "process" (7) and "terminal" (8), so a header never
  // outgrows its column.
  size_t process_width = 7, terminal_width = 8;
  for (const auto& [text, r] : runs) {
    process_width = std::max(process_width, TextWidth(r.process_name));
    terminal_width = std::max(terminal_width, TextWidth(r.terminal_name));
  }
  std::string table = Pad("start", 19) + "  " + Pad("time", 8) + "  " + Pad("origin", 8) + "  " +
                      Pad("process", process_width) + "  " + Pad("terminal", terminal_width) + "  " + Pad("result", 10) +
                      "  files  records\n";
  for (const auto& [text, r] : runs) {
    char time[32];
    // The end minus the start, in seconds: 2500 ms prints "2.5 s".
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(r.end_ms - r.start_ms) / 1000.0);
    char files[16];
    std::snprintf(files, sizeof files, "%5zu", r.files.size());
    std::string records = "-";
    if (!r.transfers.empty()) {
      records = std::to_string(r.RecordsRead()) + " read, " + std::to_string(r.RecordsApplied()) + " applied";
    }
    table += Pad(LocalTime(r.start_ms), 19) + "  " + Pad(time, 8) + "  " + Pad(r.origin, 8) + "  " +
             Pad(r.process_name, process_width) + "  " + Pad(r.terminal_name, terminal_width) + "  " +
             Pad(Result(r), 10) + "  " + files + "  " + records + "\n";
    // A failed run with a saved error text gets it on an indented line under its row.
    if (r.code != kOk && !r.error.empty()) table += "    " + r.error + "\n";
  }
  out.Native(table);
  return kOk;
}

}  // namespace velora::cli
