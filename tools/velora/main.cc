// velora: the runtime's own command line.
//
//   velora [--raw] [--lang XX] [--folder DIR] COMMAND [ARGS...]
//
// Every run opens a runtime session as the console does, runs one subcommand and
// closes the session. Texts go to stdout in UTF-8 (cp1252 bytes with --raw); an error
// is reported on stderr as "error N: <text>" and ends the process with 1, or with N
// when N is 128 or more.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/velora_trans_app.h"
#include "runtime/cp1252.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/window.h"
#include "tools/velora/cli.h"
#include "lang/format_params.h"
#include "lang/script.h"
#include "ui/tty/tty_window.h"

namespace velora::cli {
namespace {

// New subcommands are added here.
const Subcommand* const kSubcommands[] = {&kMsgCommand, &kErrCommand, &kEvalCommand, &kPathCommand,
                                          &kRpcCommand, &kDictCommand, &kRunCommand, &kConfigCommand};

// The global options; they may stand anywhere on the command line.
const OptionSpec kGlobalOptions[] = {
    {"raw", nullptr, "print texts as cp1252 bytes, without conversion to UTF-8"},
    {"lang", "XX", "language code (EN, ES, FR, DE, IT); default ES"},
    {"folder", "DIR", "default folder, where QV_LANG_XX.MSJ is looked for; default: the current one"},
    {"help", nullptr, "show this help"},
};

struct CommandLine {
  bool raw = false;
  bool help = false;
  std::string lang = "ES";
  bool has_folder = false;
  std::string folder;               // native, as given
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

const Subcommand* FindCommand(std::string_view name) {
  for (const Subcommand* c : kSubcommands) {
    if (name == c->name) return c;
  }
  return nullptr;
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
    } else if (name == "lang") {
      line.lang = value;
    } else if (name == "folder") {
      line.has_folder = true;
      line.folder = value;
    }
  }
  if (!line.usage_error.empty() || line.help) return line;
  if (!words.empty() && words[0] == "help") {
    line.help = true;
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
               "usage: velora [--raw] [--lang XX] [--folder DIR] COMMAND [ARGS...]\n"
               "\nThe runtime's own command line.\n\nCommands:\n");
  for (const Subcommand* c : kSubcommands) {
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
               "\nErrors are reported on stderr as \"error N: <text>\"; the exit code is 1,\n"
               "or N when N is 128 or more.\n");
}

// 1 for notices, the code itself for errors; never a code that reads as success.
int ExitCodeOf(RuntimeError code) {
  if (code == 0) return 0;
  if (code < 128) return 1;
  return code > 255 ? 255 : code;
}

// "error N: <ErrorText>" on stderr. REQUIRES: an open session.
void ReportError(RuntimeError code, bool raw) {
  ScratchScope scope;
  std::fprintf(stderr, "error %u: ", unsigned{code});
  Output err(raw, stderr);
  err.Line(ErrorText(code));
  if (code == 158) std::fprintf(stderr, "Try 'velora --help'.\n");
}

// Sets the session strings a console run would have.
RuntimeError SetupSession(const CommandLine& line) {
  const std::string lang = Utf8ToCp1252(line.lang);
  const std::string folder = line.has_folder ? InternalPath(line.folder) : std::string();
  if (lang.size() > kMaxStrLen || folder.size() > kMaxStrLen) return UsageError("argument too long");
  RuntimeError rc = RegWrite(kRegSession, kSlotAppCode, StrLit(kAppCode));
  if (rc == 0) rc = RegWrite(kRegSession, kSlotAppDescription, StrLit(kAppDescription));
  if (rc == 0) rc = RegWrite(kRegSession, kSlotLanguage, StrLit(lang));
  if (rc == 0) rc = RegWrite(kRegSession, kSlotDefaultFolder, StrLit(folder));
  // Number and date formats follow the language's messages, so they come last.
  if (rc == 0) rc = FormatParamsInit();
  // EXEC$ with an entry point reaches the script interpreter through its hook.
  if (rc == 0) ScriptInstall();
  return rc;
}

int Run(int argc, char** argv) {
  const CommandLine line = Parse(argc, argv);
  if (line.help && line.usage_error.empty()) {
    PrintHelp(stdout);
    return 0;
  }
  if (RuntimeError e = RuntimeOpen()) {
    std::fprintf(stderr, "error %u: the runtime session could not be opened\n", unsigned{e});
    return ExitCodeOf(e);
  }
  TtyWindow tty;
  WindowInstall(&tty);

  RuntimeError rc = SetupSession(line);
  if (rc == 0 && !line.usage_error.empty()) rc = UsageError(line.usage_error);
  if (rc == 0) {
    Output out(line.raw);
    rc = line.command->run(line.args, out);
    std::fflush(stdout);
  }
  if (rc != 0) ReportError(rc, line.raw);

  WindowInstall(nullptr);
  if (RuntimeError closed = RuntimeClose(); closed != 0 && rc == 0) {
    // The session is gone; a fresh one gives the text.
    rc = closed;
    if (RuntimeOpen() == 0) {
      ReportError(rc, line.raw);
      RuntimeClose();
    }
  }
  return ExitCodeOf(rc);
}

}  // namespace
}  // namespace velora::cli

int main(int argc, char** argv) { return velora::cli::Run(argc, argv); }
