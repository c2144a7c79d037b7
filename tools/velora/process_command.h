// The words of "velora process" beside run (tools/velora/process_command.cc): the run
// of one process for every terminal it is offered for (process_many.cc) and the run
// journal's history (process_history.cc).
#ifndef VELORA_TOOLS_VELORA_PROCESS_COMMAND_H_
#define VELORA_TOOLS_VELORA_PROCESS_COMMAND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/velora/cli.h"

namespace velora::cli {

// A terminal of a run of many: its number and name (cp1252).
struct ManyTerminal {
  uint16_t number = 0;
  std::string name;
};

// The environment through which a run of many hands each of its runs the group they
// share in the journal and the descriptor on which a run reports its outcome.
inline constexpr char kRunGroupEnv[] = "VELORA_RUN_GROUP";
inline constexpr char kRunReportFdEnv[] = "VELORA_RUN_REPORT_FD";

// The command line (after the program's path) of the run for `terminal`: `self`, this
// program's own, with --terminal naming that terminal and without --jobs.
std::vector<std::string> ManyRunArguments(const std::vector<std::string>& self, uint16_t terminal);

// Runs the process for each of `terminals`, `jobs` at a time, each as a program of its
// own started with this one's command line (SelfArguments) naming the one terminal;
// prints their output line by line, prefixed by the terminal, and a summary table.
// 0 when every run succeeded; otherwise the code of the first that failed, with the
// number of failures as its detail.
RuntimeError ProcessRunMany(const std::vector<ManyTerminal>& terminals, unsigned jobs, Output& out);

// velora process history [--last N] [--json].
RuntimeError ProcessHistory(const Args& args, Output& out);

}  // namespace velora::cli

#endif  // VELORA_TOOLS_VELORA_PROCESS_COMMAND_H_
