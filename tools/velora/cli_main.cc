// The velora command line's start: the global options, the session, one subcommand,
// the error report and the exit code, shared by every program that carries velora's
// subcommands (velora itself, and the console's batch mode with "process run").
//
//   velora [--raw] [--lang XX] [--folder DIR] [--log FILE] [--trace HEX] COMMAND [ARGS...]
//   velora [COMMAND] --help | --version
//
// Every run starts the application's session as the console does (SessionStart, with
// the same wiring), without the data access dialogue, runs one subcommand and closes
// the session. Texts go to stdout in UTF-8 (cp1252 bytes with --raw); an error
// is reported on stderr as "error N: <text>" and ends the process with 1, or with N
// when N is 128 or more.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/session_start.h"
#include "app/velora_trans_app.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/window.h"
#include "tools/velora/cli.h"
#include "tools/velora/process_batch.h"
#include "ui/tty/tty_window.h"

namespace velora::cli {
namespace {

// The global options; they may stand anywhere on the command line.
const OptionSpec kGlobalOptions[] = {
    {"raw", nullptr, "print texts as cp1252 bytes, without conversion to UTF-8"},
    {"lang", "XX", "language code (EN, ES, FR, DE, IT); default ES"},
    {"folder", "DIR", "default folder, where QV_LANG_XX.MSJ is looked for; default: the current one"},
    {"log", "FILE", "append the session log to FILE (default: no log)"},
    {"trace", "HEX", "trace bits (_TRACE), in hexadecimal: 4 the SQL statements, 8 script lines"},
    {"help", nullptr, "show this help, or with a command that command's help"},
    {"version", nullptr, "print the version of velora"},
};

struct CommandLine {
  bool raw = false;
  bool help = false;
  bool version = false;
  std::string lang = "ES";            // one of kLanguageCodes
  bool has_folder = false;
  std::string folder;               // native, as given
  bool has_log = false;
  std::string log;                  // native, as given
  bool has_trace = false;
  uint16_t trace = 0;
  const Subcommand* command = nullptr;
  Args args;
  std::string usage_error;          // UTF-8; empty when the line is well formed
};

const OptionSpec* FindOption(const OptionSpec* begin, const OptionSpec* end, std::string_view name) {
  for (const OptionSpec* o = begin; o != end; ++o) {
    if (name == o->name) return o;
  }
  return nullptr;
}

// The subcommands of the program that runs.
std::span<const Subcommand* const> g_commands;

const Subcommand* FindCommand(std::string_view name) {
  for (const Subcommand* c : g_commands) {
    if (name == c->name) return c;
  }
  return nullptr;
}

// The language code of --lang, in capitals; an error text when it is none of ours.
std::string CheckLanguage(const std::string& value, std::string* lang) {
  std::string upper = value;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const std::string_view known = kLanguageCodes;
  for (size_t start = 0; start <= known.size();) {
    size_t end = known.find(',', start);
    if (end == std::string_view::npos) end = known.size();
    if (known.substr(start, end - start) == upper) {
      *lang = upper;
      return "";
    }
    start = end + 1;
  }
  return "unknown language " + value + " (one of EN, ES, FR, DE, IT)";
}

// The trace bits of --trace: up to four hexadecimal digits, "0x" before them or not;
// an error text otherwise.
std::string CheckTrace(const std::string& value, uint16_t* trace) {
  const std::string digits = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')
                                 ? value.substr(2) : value;
  unsigned bits = 0;
  for (char c : digits) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0 || digits.size() > 4) return "--trace takes up to four hexadecimal digits, not " + value;
    bits = bits * 16 + static_cast<unsigned>(d);
  }
  if (digits.empty()) return "--trace takes up to four hexadecimal digits, not " + value;
  *trace = static_cast<uint16_t>(bits);
  return "";
}

// An error text when --folder names no folder.
std::string CheckFolder(const std::string& value) {
  std::error_code error;
  if (!value.empty() && std::filesystem::is_directory(value, error)) return "";
  return "no folder " + value;
}

CommandLine Parse(int argc, char** argv) {
  CommandLine line;
  std::vector<std::string> words;
  bool options_done = false;
  for (int i = 1; i < argc && line.usage_error.empty(); ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h") {
      line.help = true;
      continue;
    }
    if (arg[1] != '-') {  // "-5" and the like are arguments
      words.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* spec = FindOption(std::begin(kGlobalOptions), std::end(kGlobalOptions), name);
    const bool global = spec != nullptr;
    if (!global && line.command == nullptr && !words.empty()) {
      line.command = FindCommand(words[0]);
      if (line.command == nullptr) {
        line.usage_error = "unknown command " + words[0];
        break;
      }
    }
    if (!global && line.command != nullptr) {
      spec = FindOption(line.command->options.data(),
                        line.command->options.data() + line.command->options.size(), name);
    }
    if (spec == nullptr) {
      line.usage_error = "unknown option " + arg;
      break;
    }
    std::string value;
    if (spec->value_name != nullptr) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        line.usage_error = "option --" + name + " needs a value (" + spec->value_name + ")";
        break;
      }
    } else if (eq != std::string::npos) {
      line.usage_error = "option --" + name + " takes no value";
      break;
    }
    if (!global) {
      line.args.options.emplace_back(name, Utf8ToCp1252(value));
    } else if (name == "raw") {
      line.raw = true;
    } else if (name == "help") {
      line.help = true;
    } else if (name == "version") {
      line.version = true;
    } else if (name == "lang") {
      line.usage_error = CheckLanguage(value, &line.lang);
    } else if (name == "log") {
      line.has_log = !value.empty();
      line.log = value;
      if (value.empty()) line.usage_error = "option --log needs a file name";
    } else if (name == "trace") {
      line.usage_error = CheckTrace(value, &line.trace);
      line.has_trace = line.usage_error.empty();
    } else if (name == "folder") {
      line.usage_error = CheckFolder(value);
      line.has_folder = line.usage_error.empty();
      if (line.has_folder) line.folder = value;
    }
  }
  if (!line.usage_error.empty() || line.version) return line;
  if (!words.empty() && words[0] == "help") {
    line.help = true;
    words.erase(words.begin());
  }
  if (line.help) {
    // "velora COMMAND --help" and "velora help COMMAND": that command's help.
    if (!words.empty()) {
      line.command = FindCommand(words[0]);
      if (line.command == nullptr) line.usage_error = "unknown command " + words[0];
    }
    return line;
  }
  if (words.empty()) {
    line.usage_error = "no command given";
    return line;
  }
  line.command = FindCommand(words[0]);
  if (line.command == nullptr) {
    line.usage_error = "unknown command " + words[0];
    return line;
  }
  for (size_t i = 1; i < words.size(); ++i) line.args.positional.push_back(Utf8ToCp1252(words[i]));
  const int count = static_cast<int>(line.args.positional.size());
  if (count < line.command->min_args ||
      (line.command->max_args >= 0 && count > line.command->max_args)) {
    line.usage_error = std::string("usage: velora ") + line.command->name + " " + line.command->synopsis;
  }
  return line;
}

void PrintHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: velora [--raw] [--lang XX] [--folder DIR] [--log FILE] [--trace HEX] COMMAND [ARGS...]\n"
               "\nThe runtime's own command line.\n\nCommands:\n");
  for (const Subcommand* c : g_commands) {
    std::fprintf(out, "  %s %s\n      %s\n", c->name, c->synopsis, c->summary);
    for (const OptionSpec& o : c->options) {
      std::fprintf(out, "      --%s %s  %s\n", o.name, o.value_name != nullptr ? o.value_name : "",
                   o.help);
    }
  }
  std::fprintf(out, "\nOptions:\n");
  for (const OptionSpec& o : kGlobalOptions) {
    std::string head = std::string("--") + o.name;
    if (o.value_name != nullptr) head += std::string(" ") + o.value_name;
    std::fprintf(out, "  %-14s %s\n", head.c_str(), o.help);
  }
  std::fprintf(out,
               "\n'velora COMMAND --help' shows the help of one command.\n"
               "Errors are reported on stderr as \"error N: <text>\"; the exit code is 1,\n"
               "or N when N is 128 or more.\n");
}

// One command's help: its synopsis, what it does and its own options.
void PrintCommandHelp(std::FILE* out, const Subcommand& command) {
  std::fprintf(out, "usage: velora [--raw] [--lang XX] [--folder DIR] [--log FILE] [--trace HEX] %s %s\n\n%s\n",
               command.name, command.synopsis, command.summary);
  if (!command.options.empty()) std::fprintf(out, "\nOptions:\n");
  for (const OptionSpec& o : command.options) {
    std::string head = std::string("--") + o.name;
    if (o.value_name != nullptr) head += std::string(" ") + o.value_name;
    std::fprintf(out, "  %-18s %s\n", head.c_str(), o.help);
  }
  std::fprintf(out, "\nThe options of every command: velora --help.\n");
}

// 1 for notices, the code itself for errors; never a code that reads as success.
int ExitCodeOf(RuntimeError code) {
  if (code == kOk) return 0;
  if (code < kErrTypes) return 1;
  return code > 255 ? 255 : code;
}

// "error N: <ErrorText>" on stderr. REQUIRES: an open session.
void ReportError(RuntimeError code, bool raw) {
  ScratchScope scope;
  std::fprintf(stderr, "error %u: ", unsigned{code});
  Output err(raw, stderr);
  err.Line(ErrorText(code));
  if (code == kErrCommandLine) std::fprintf(stderr, "Try 'velora --help'.\n");
}

// Without --log the session log goes nowhere: a run leaves no file behind.
constexpr char kNoLog[] = "/dev/null";

// The command line this session runs for: its event callback reads it.
const CommandLine* g_line = nullptr;

// The session's event callback. Before the set-up: the language, the default folder
// and the session log of the command line, so that the start keeps them. After it: the
// trace bits, over those the start took. At close: every database connection a
// command opened is closed, as in the console.
RuntimeError CliEvent(uint16_t event) {
  const uint16_t phase = event & 0xF;
  if (phase == kEventBeforeSetup) {
    const std::string lang = Utf8ToCp1252(g_line->lang);
    const std::string folder = g_line->has_folder ? InternalPath(g_line->folder) : std::string();
    if (lang.size() > kMaxStrLen || folder.size() > kMaxStrLen) return UsageError("argument too long");
    const std::string log = InternalPath(g_line->has_log ? g_line->log : std::string(kNoLog));
    if (lang.size() > kMaxStrLen || folder.size() > kMaxStrLen || log.size() > kMaxStrLen) {
      return UsageError("argument too long");
    }
    RuntimeError rc = RegWrite(kRegSession, kSlotLanguage, StrLit(lang));
    if (rc == kOk) rc = RegWrite(kRegSession, kSlotDefaultFolder, StrLit(folder));
    // Named straight in its register: the log's own call would empty the file, and
    // --log appends.
    if (rc == kOk) rc = RegWrite(kRegMessages, kSlotLogFile, StrLit(log));
    return rc;
  }
  if (phase == kEventAfterSetup && g_line->has_trace) {
    TraceLevelSet(g_line->trace);
    return kOk;
  }
  if (phase == kEventClosing) return VeloraTransEvent(event);
  return kOk;
}

}  // namespace

int CliMain(int argc, char** argv, std::span<const Subcommand* const> commands) {
  g_commands = commands;
  std::vector<std::string> self;
  for (int i = 1; i < argc; ++i) self.emplace_back(argv[i]);
  if (SelfArguments().empty()) SelfArgumentsSet(std::move(self));
  const CommandLine line = Parse(argc, argv);
  if (line.version && line.usage_error.empty()) {
    std::printf("velora %s\n", VELORA_VERSION);
    return 0;
  }
  if (line.help && line.usage_error.empty()) {
    if (line.command != nullptr) {
      PrintCommandHelp(stdout, *line.command);
    } else {
      PrintHelp(stdout);
    }
    return 0;
  }
  TtyWindow tty;
  WindowInstall(&tty);
  Output out(line.raw);
  ScriptCommandsOutput(&out);
  g_line = &line;

  // The session a console run would have, without its data access dialogue.
  StartRequest request;
  request.app_code = StrLit(kAppCode);
  request.description = StrLit(kAppDescription);
  request.callback = &CliEvent;
  request.wiring.commands = &ScriptCommand;
  RuntimeError rc = SessionStart(request);
  if (!RuntimeIsOpen()) {
    std::fprintf(stderr, "error %u: the runtime session could not be opened\n", unsigned{rc});
    WindowInstall(nullptr);
    return ExitCodeOf(rc);
  }
  if (rc == kOk && !line.usage_error.empty()) rc = UsageError(line.usage_error);
  if (rc == kOk) {
    rc = line.command->run(line.args, out);
    std::fflush(stdout);
  }
  if (rc != kOk) ReportError(rc, line.raw);

  if (RuntimeError closed = SessionClose(&CliEvent, kOk); closed != kOk && rc == kOk) {
    // The session is gone; a fresh one gives the text.
    rc = closed;
    if (RuntimeOpen() == kOk) {
      ReportError(rc, line.raw);
      RuntimeClose();
    }
  }
  WindowInstall(nullptr);
  ScriptCommandsOutput(nullptr);
  return ExitCodeOf(rc);
}

}  // namespace velora::cli


namespace velora::cli {

int ProcessRunBatch(int argc, char** argv) {
  std::vector<std::string> self;
  std::vector<char*> line = {argv[0], const_cast<char*>("process"), const_cast<char*>("run")};
  for (int i = 0; i < argc; ++i) self.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) line.push_back(argv[i]);
  line.push_back(nullptr);
  SelfArgumentsSet(std::move(self));
  static const Subcommand* const kBatchCommands[] = {&kProcessCommand};
  return CliMain(static_cast<int>(line.size()) - 1, line.data(), kBatchCommands);
}

}  // namespace velora::cli
