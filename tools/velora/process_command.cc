// velora process run: one process of the transfer configuration carried out for one
// data source and one terminal without a window, for cron jobs and systemd timers.
//
// Nobody is asked anything. Every question takes its safe answer: a failed CONNECT is
// tried again only --retries times (then it is the network error naming the server),
// a limits form is confirmed with its defaults, and the "apply?" and "proceed?"
// confirmations are answered yes only with --yes. The progress is one line on the
// error stream when that is a terminal, and nothing elsewhere. The outcome is printed:
// "done" on success, "notice N: <text>" for a notice (both exit with 0), and an error
// as every command reports it.
//
// The database comes from --sql, else from the console's own start: the command-line
// values or "sqlparams.dat" of the default folder, when there is one.
//
// "--terminal all" runs the process for every terminal it is offered for, each in a
// program of its own (tools/velora/process_many.cc). Every run appends its line to the
// run journal, which "velora process history" prints.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/run_driver.h"
#include "app/run_journal.h"
#include "app/session_wiring.h"
#include "data/sql_dialogue.h"
#include "data/sql_session.h"
#include "runtime/catalog.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"
#include "tools/velora/process_command.h"
#include "ui/tty/tty_window.h"

namespace velora::cli {
namespace {

// The window runtime of an unattended run: the terminal window without input (so it
// draws its progress line on a terminal and asks nobody), with the safe answers.
class HeadlessWindow : public TtyWindow {
 public:
  HeadlessWindow(int null_fd, bool yes) : TtyWindow(null_fd, 2), yes_(yes) {}

  MessageAnswer ShowMessage(const MessageBoxRequest& box) override {
    switch (box.buttons) {
      case MessageButtons::kYesNo:
      case MessageButtons::kYesNoCancel:
        return yes_ ? MessageAnswer::kYes : MessageAnswer::kNo;
      case MessageButtons::kOkCancel:
        return yes_ ? MessageAnswer::kOk : MessageAnswer::kCancel;
      case MessageButtons::kRetryCancel:
        return MessageAnswer::kCancel;
      case MessageButtons::kOk:
        break;
    }
    return MessageAnswer::kOk;  // the outcome is printed at the end
  }
  // A limits form (message "0057") is confirmed as it is shown, with its defaults;
  // any other form asks for what only a person can give, and is cancelled.
  void AcceptForm(const FormRequest& form, FormAnswer* answer) override {
    ScratchScope scope;
    if (!StrEqual(form.title, MessageText(StrLit("0057")))) return;
    answer->result = kOk;
    answer->exit = kFormExitConfirm;
  }

 private:
  bool yes_;
};

unsigned long g_retries = 0;
bool g_progress = false;
// The journal record of the last run, for the report to a run of many.
RunRecord g_recorded;
bool g_has_record = false;

void Recorded(const RunRecord& record) {
  g_recorded = record;
  g_has_record = true;
}

// A run started by a run of many tells it how it went on the descriptor it was given:
// "code files records-read records-applied", one line.
void Report(RuntimeError rc) {
  const char* fd_text = std::getenv(kRunReportFdEnv);
  if (fd_text == nullptr) return;
  unsigned long fd = 0;
  const bool ok = ParseNumber(fd_text, 1024, &fd) && fd > 2;
  ::unsetenv(kRunReportFdEnv);  // nothing this run starts inherits it
  if (!ok) return;
  // The run's own code: a notice counts as done for the exit code, not in the summary.
  if (g_has_record) rc = g_recorded.code;
  const std::string line = std::to_string(rc) + " " + std::to_string(g_has_record ? g_recorded.files.size() : 0) +
                           " " + std::to_string(g_has_record ? g_recorded.RecordsRead() : 0) + " " +
                           std::to_string(g_has_record ? g_recorded.RecordsApplied() : 0) + "\n";
  (void)!::write(static_cast<int>(fd), line.data(), line.size());
  ::close(static_cast<int>(fd));
}

bool Retry(StrDesc /*server*/, uint16_t attempt) { return attempt <= g_retries; }

void StepBegin(uint16_t n, uint16_t count, StrDesc step) {
  if (!g_progress) return;
  const std::string text = Cp1252ToUtf8(step.view());
  std::fprintf(stderr, "\r\033[K[%u/%u] %s", unsigned{n}, unsigned{count}, text.c_str());
  std::fflush(stderr);
}

void StepEnd(uint16_t /*n*/, StrDesc /*step*/, RuntimeError /*rc*/) {
  if (!g_progress) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

// The entry of configuration variable `var` that `word` names: its number, else its
// name (exactly, else ignoring case). 0 when none does.
uint16_t FindEntry(uint16_t var, const std::string& word) {
  ScratchScope scope;
  const StrDesc names = ConfigValue(ItemGet(StrLit(kConfigVarNames), ',', var));
  const uint16_t count = names.ok() && names.len > 0 ? ItemCount(names, ',') : 0;
  unsigned long number = 0;
  if (ParseNumber(word, count, &number)) return static_cast<uint16_t>(number);
  const StrDesc wanted = StrLit(word);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint16_t i = 1; i <= count; ++i) {
      ScratchScope item_scope;
      const StrDesc name = StrTrim(ConfigItem(var, i));
      if (pass == 0 ? StrEqual(name, wanted) : StrEqual(StrCase(name, 1), StrCase(wanted, 1))) return i;
    }
  }
  return 0;
}

// The database of the run. A connection held is named in register 0 slot 11 (server,
// database and user; never the password), which tells the driver that a data source
// needs no folder.
RuntimeError OpenDatabase(const Args& args) {
  bool opened = false;
  RuntimeError rc = DataSourceOpen(args, &opened);
  std::string description;
  if (rc == kOk && opened) {
    ScratchScope scope;
    const StrDesc given = ArgText(*args.Option("sql"));
    if (ItemCount(given, ',') >= 3) {
      description = std::string(StrUnquote(StrTrim(ItemGet(given, ',', 1))).view()) + "," +
                    std::string(StrUnquote(StrTrim(ItemGet(given, ',', 2))).view()) + "," +
                    std::string(StrUnquote(StrTrim(ItemGet(given, ',', 3))).view());
    } else {
      description = *args.Option("sql");
    }
  } else if (rc == kOk) {
    ScratchScope scope;
    const StrDesc command_line = RegRead(kRegSession, kSlotCommandLine);
    const bool from_line = StrParam(command_line, StrLit("sqlhost")).len > 0;
    const StrDesc remembered = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), StrLit("sqlparams.dat"));
    if (!from_line && (!remembered.ok() || remembered.len == 0)) return kOk;  // no database
    rc = SqlConnectDescription(from_line ? StrLit("") : remembered, kSqlLoadTables | kSqlLoadColumns | kSqlNoRemembered);
    if (rc == kOk) rc = SessionDataAccess();
    description = "sqlparams.dat";
  }
  if (rc == kOk && !description.empty()) {
    if (description.size() > kMaxStrLen) description.resize(kMaxStrLen);
    rc = RegWrite(kRegSession, kSlotDatabaseValues, StrLit(description));
  }
  return rc;
}

RuntimeError CheckConfigFile() {
  ScratchScope scope;
  const StrDesc name = ConfigFileName();
  if (!name.ok()) return StrErrorOf(name);
  const StrDesc found = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), name);
  if (found.ok() && found.len > 0) return kOk;
  ErrorRaise(kErrFileNotFound, kSubNone);
  return ErrorDetail(kErrFileNotFound, name);
}

// The number of the entry an option names; a usage error when it names none.
RuntimeError Entry(const Args& args, const char* option, uint16_t var, const char* what, uint16_t* out) {
  const std::string* word = args.Option(option);
  if (word == nullptr) return UsageError(std::string("process run needs --") + option);
  *out = FindEntry(var, *word);
  if (*out == 0) return UsageError(std::string("no ") + what + " " + Cp1252ToUtf8(*word) + " in the configuration");
  return kOk;
}

// "all" as --terminal: every terminal the process is offered for. The configuration is
// read here only to list them; each run reads it again in its own program.
RuntimeError RunAll(const Args& args, Output& out) {
  unsigned long jobs = 0;
  if (const std::string* text = args.Option("jobs")) {
    if (!ParseNumber(*text, 256, &jobs) || jobs == 0) return UsageError("--jobs takes a number from 1 to 256");
  } else {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    jobs = cpus > 0 ? static_cast<unsigned long>(cpus) : 1;
  }
  RuntimeError rc = CheckConfigFile();
  if (rc == kOk) rc = LoadConfiguration();
  if (rc != kOk) return rc;
  uint16_t source = 0, process = 0;
  rc = Entry(args, "source", kCfgTargetText, "data source", &source);
  if (rc == kOk) rc = Entry(args, "process", kCfgProcessText, "process", &process);
  std::vector<ManyTerminal> terminals;
  if (rc == kOk) {
    ScratchScope scope;
    const StrDesc names = ConfigValue(ItemGet(StrLit(kConfigVarNames), ',', kCfgTerminalText));
    const uint16_t count = names.ok() && names.len > 0 ? ItemCount(names, ',') : 0;
    for (uint16_t t = 1; t <= count; ++t) {
      ScratchScope item_scope;
      if (TerminalOffered(t, process)) terminals.push_back({t, std::string(ConfigItem(kCfgTerminalText, t).view())});
    }
  }
  while (ConfigLoaded()) UnloadConfiguration();
  if (rc != kOk) return rc;
  if (terminals.empty()) return UsageError("the process is offered for no terminal");
  return ProcessRunMany(terminals, static_cast<unsigned>(jobs), out);
}

RuntimeError RunOne(const Args& args, Output& out) {
  if (args.Option("jobs") != nullptr) return UsageError("--jobs goes with --terminal all");
  // The report's descriptor is this run's alone: a program a step starts does not
  // inherit it (and so cannot keep it open).
  if (const char* fd_text = std::getenv(kRunReportFdEnv)) {
    unsigned long fd = 0;
    if (ParseNumber(fd_text, 1024, &fd) && fd > 2) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  RuntimeError rc = OpenDatabase(args);
  if (rc == kOk) rc = CheckConfigFile();
  if (rc == kOk) rc = LoadConfiguration();
  if (rc != kOk) return rc;
  uint16_t source = 0, process = 0, terminal = 0;
  rc = Entry(args, "source", kCfgTargetText, "data source", &source);
  if (rc == kOk) rc = Entry(args, "process", kCfgProcessText, "process", &process);
  if (rc == kOk) rc = Entry(args, "terminal", kCfgTerminalText, "terminal", &terminal);
  std::string process_name, terminal_name;
  if (rc == kOk) {
    ScratchScope scope;
    process_name = std::string(ConfigItem(kCfgProcessText, process).view());
    terminal_name = std::string(ConfigItem(kCfgTerminalText, terminal).view());
  }
  if (rc == kOk) {
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    HeadlessWindow window(null_fd, args.Option("yes") != nullptr);
    WindowRuntime* const previous = WindowInstall(&window);
    g_progress = ::isatty(2) != 0;
    RunSeams seams;
    seams.connect_retry = &Retry;
    seams.connect_failure_is_error = true;
    seams.step_begin = &StepBegin;
    seams.step_end = &StepEnd;
    seams.journal_origin = "headless";
    seams.journal_group = std::getenv(kRunGroupEnv);
    seams.run_recorded = &Recorded;
    RunSeamsSet(&seams);
    rc = RunProcess(source, process, terminal);
    RunSeamsSet(nullptr);
    WindowInstall(previous);
    if (null_fd >= 0) ::close(null_fd);
  }
  while (ConfigLoaded()) UnloadConfiguration();
  const std::string head = "process " + Cp1252ToUtf8(process_name) + ", terminal " + Cp1252ToUtf8(terminal_name);
  if (rc == kOk) {
    out.Native(head + ": done\n");
  } else if (rc <= kNoticeUndefined && process != 0) {
    // A notice: the run did what it could; it is said, and the run counts as done.
    ScratchScope scope;
    out.Native(head + ": notice " + std::to_string(rc) + ": ");
    out.Line(ErrorText(rc));
    ErrorClear();
    rc = kOk;
  }
  return rc;
}

RuntimeError RunProcessCommand(const Args& args, Output& out) {
  if (args.positional[0] == "history") return ProcessHistory(args, out);
  if (args.positional[0] != "run") {
    return UsageError("process run --source N --process N|NAME --terminal N|NAME|all, or process history");
  }
  for (const char* option : {"last", "json"}) {
    if (args.Option(option) != nullptr) return UsageError(std::string("--") + option + " goes with process history");
  }
  g_retries = 0;
  if (const std::string* retries = args.Option("retries")) {
    if (!ParseNumber(*retries, 1000, &g_retries)) return UsageError("--retries takes a number up to 1000");
  }
  const std::string* terminal = args.Option("terminal");
  if (terminal != nullptr && *terminal == "all") return RunAll(args, out);
  g_has_record = false;
  const RuntimeError rc = RunOne(args, out);
  Report(rc);
  return rc;
}

}  // namespace

const Subcommand kProcessCommand = {
    "process",
    "run --source N|NAME --process N|NAME --terminal N|NAME|all [--jobs N] [--sql DESCRIPTION] [--yes] "
    "[--retries N] | history [--last N] [--json]",
    "run: carry out a process of the transfer configuration of the default folder for a data source and a "
    "terminal, without a window: questions take their safe answer (no retry of a failed CONNECT unless --retries; "
    "limits forms their defaults; 'apply?' and 'proceed?' no unless --yes); prints the outcome; exit code 0 for "
    "success and notices. --terminal all runs it for every terminal the process is offered for, --jobs at a time, "
    "and prints a summary. history: the runs of the run journal",
    {{"source", "N|NAME", "the data source: its number or its name"},
     {"process", "N|NAME", "the process: its number or its name"},
     {"terminal", "N|NAME|all", "the terminal: its number or its name; all: every terminal offered for the process"},
     {"jobs", "N", "with --terminal all: how many terminals run at once (default: the number of CPUs)"},
     kSqlSourceOption,
     {"yes", nullptr, "answer yes to the confirmations of the transfers (apply the records read)"},
     {"retries", "N", "try a failed CONNECT N more times before giving up (default 0)"},
     {"last", "N", "history: the last N runs (default 20)"},
     {"json", nullptr, "history: the journal's lines as they are (one JSON object a line)"}},
    1,
    1,
    RunProcessCommand,
};

}  // namespace velora::cli
