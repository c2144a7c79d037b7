// velora config: the transfer configuration of a folder as an administrator reads it
// (data sources, processes with their steps, terminals with the processes they are
// offered for), a terminal's counters read or written by hand, and the console's
// configuration commands (the three edit forms and the reset) run on a terminal.
//
// The configuration is the one the console would load from the default folder. When
// its file is missing, show and counters say so (164 naming it) and never start the
// assistant that creates one from templates; edit and reset load it as the console
// does, so there the assistant is offered. Forms, lists and yes/no boxes are the
// terminal window runtime's: without a terminal each takes its default answer, which
// leaves an edit or a reset cancelled (122). Passwords are never printed: a terminal
// shows its user only. check is in config_check_command.cc.
#include <algorithm>
#include <string>
#include <vector>

#include "app/config_commands.h"
#include "app/config_store.h"
#include "app/terminal_login.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

std::string Bytes(StrDesc s) { return std::string(s.view()); }

// A JSON string of cp1252 bytes; the output converts it to UTF-8.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Writes a piece of text of any length through the output, 60,000 bytes at a time.
void Emit(Output& out, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += 60000) out.Text(StrLit(std::string_view(text).substr(at, 60000)));
}

// What the command shows, read out of the loaded configuration into plain strings so
// that no scratch entry outlives the read.
struct Source {
  std::string text, value;
};
struct Process {
  std::string text;
  std::vector<std::string> steps;
};
struct Terminal {
  std::string text, folder, datapath, server, user;
  std::vector<uint16_t> processes;
};
struct Config {
  std::vector<Source> sources;
  std::vector<Process> processes;
  std::vector<Terminal> terminals;
};

uint16_t VarCount(uint16_t var) {
  ScratchScope scope;
  const StrDesc name = ItemGet(StrLit(kConfigVarNames), ',', var);
  return ItemCount(ConfigValue(name), ',');
}

// Item `entry` of variable `var` as bytes; the first error is kept in *rc.
std::string Item(uint16_t var, uint16_t entry, RuntimeError* rc) {
  ScratchScope scope;
  const StrDesc item = ConfigItem(var, entry);
  if (*rc == 0) *rc = StrErrorOf(item);
  return Bytes(item);
}

RuntimeError ReadConfig(Config* config) {
  RuntimeError rc = 0;
  const uint16_t sources = VarCount(kCfgTargetText);
  for (uint16_t i = 1; i <= sources && rc == 0; ++i) {
    config->sources.push_back({Item(kCfgTargetText, i, &rc), Item(kCfgTargetValue, i, &rc)});
  }
  const uint16_t processes = VarCount(kCfgProcessText);
  for (uint16_t i = 1; i <= processes && rc == 0; ++i) {
    Process p;
    p.text = Item(kCfgProcessText, i, &rc);
    // The item comes without the quotes that keep the step list one item.
    const std::string steps = Item(kCfgProcessValue, i, &rc);
    const StrDesc list = StrLit(steps);
    const uint16_t count = ItemCount(list, ',');
    for (uint16_t k = 1; k <= count; ++k) p.steps.push_back(Bytes(StrTrim(ItemGet(list, ',', k))));
    config->processes.push_back(std::move(p));
  }
  const uint16_t terminals = VarCount(kCfgTerminalText);
  for (uint16_t i = 1; i <= terminals && rc == 0; ++i) {
    ScratchScope scope;
    Terminal t;
    t.text = Item(kCfgTerminalText, i, &rc);
    const StrDesc folder = TerminalFolder(i);
    if (rc == 0) rc = StrErrorOf(folder);
    t.folder = Bytes(folder);
    t.datapath = Item(kCfgTerminalDataPath, i, &rc);
    t.server = Item(kCfgTerminalServer, i, &rc);
    const StrDesc user = TerminalUser(i);
    if (rc == 0) rc = StrErrorOf(user);
    t.user = Bytes(user);
    for (uint16_t p = 1; p <= processes; ++p) {
      if (TerminalOffered(i, p)) t.processes.push_back(p);
    }
    config->terminals.push_back(std::move(t));
  }
  return rc;
}

std::string ShowJson(const Config& config) {
  std::string out = "{\"sources\":[";
  for (size_t i = 0; i < config.sources.size(); ++i) {
    const Source& s = config.sources[i];
    if (i > 0) out += ',';
    out += "{\"number\":" + std::to_string(i + 1) + ",\"text\":" + Json(s.text) + ",\"value\":" + Json(s.value) + "}";
  }
  out += "],\"processes\":[";
  for (size_t i = 0; i < config.processes.size(); ++i) {
    const Process& p = config.processes[i];
    if (i > 0) out += ',';
    out += "{\"number\":" + std::to_string(i + 1) + ",\"text\":" + Json(p.text) + ",\"steps\":[";
    for (size_t k = 0; k < p.steps.size(); ++k) out += (k > 0 ? "," : "") + Json(p.steps[k]);
    out += "]}";
  }
  out += "],\"terminals\":[";
  for (size_t i = 0; i < config.terminals.size(); ++i) {
    const Terminal& t = config.terminals[i];
    if (i > 0) out += ',';
    out += "{\"number\":" + std::to_string(i + 1) + ",\"text\":" + Json(t.text) + ",\"folder\":" + Json(t.folder) +
           ",\"datapath\":" + Json(t.datapath) + ",\"server\":" + Json(t.server) + ",\"user\":" + Json(t.user) +
           ",\"processes\":[";
    for (size_t k = 0; k < t.processes.size(); ++k) out += (k > 0 ? "," : "") + std::to_string(t.processes[k]);
    out += "]}";
  }
  return out + "]}\n";
}

// `text` followed by blanks up to `width` characters (cp1252: one byte each).
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t k = 0; k < items.size(); ++k) out += (k > 0 ? sep : "") + items[k];
  return out;
}

std::string ShowText(const Config& config) {
  // One width for the numbers and one for the names of all three lists, so that the
  // columns line up down the whole listing.
  size_t count = std::max({config.sources.size(), config.processes.size(), config.terminals.size(), size_t{1}});
  const size_t num_width = std::to_string(count).size();
  size_t name_width = 4;
  for (const Source& s : config.sources) name_width = std::max(name_width, s.text.size());
  for (const Process& p : config.processes) name_width = std::max(name_width, p.text.size());
  for (const Terminal& t : config.terminals) name_width = std::max(name_width, t.text.size());
  auto head = [&](size_t i, const std::string& text) {
    const std::string n = std::to_string(i + 1);
    return "  " + std::string(num_width - n.size(), ' ') + n + "  " + Pad(text, name_width);
  };
  const std::string indent(2 + num_width + 2, ' ');

  std::string out = "Data sources (" + std::to_string(config.sources.size()) + ")\n";
  for (size_t i = 0; i < config.sources.size(); ++i) {
    out += head(i, config.sources[i].text) + "  " + config.sources[i].value + "\n";
  }
  out += "\nProcesses (" + std::to_string(config.processes.size()) + ")\n";
  for (size_t i = 0; i < config.processes.size(); ++i) {
    out += head(i, config.processes[i].text) + "  " + Joined(config.processes[i].steps, ", ") + "\n";
  }
  out += "\nTerminals (" + std::to_string(config.terminals.size()) + ")\n";
  for (size_t i = 0; i < config.terminals.size(); ++i) {
    const Terminal& t = config.terminals[i];
    std::vector<std::string> numbers;
    for (const uint16_t p : t.processes) numbers.push_back(std::to_string(p));
    out += head(i, t.text) + "\n";
    out += indent + "folder     " + t.folder + "\n";
    out += indent + "data path  " + t.datapath + "\n";
    out += indent + "server     " + t.server + "\n";
    out += indent + "user       " + t.user + "\n";
    out += indent + "processes  " + (numbers.empty() ? std::string("none") : Joined(numbers, ", ")) + "\n";
  }
  // Trailing blanks of padded names that end a line are dropped.
  std::string trimmed;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    trimmed += line + "\n";
    start = end + 1;
  }
  return trimmed;
}

// The terminal a command-line word names: its number, else its name (exactly, else
// ignoring case). 0 when none does.
uint16_t FindTerminal(const std::string& word) {
  const uint16_t count = VarCount(kCfgTerminalText);
  unsigned long number = 0;
  if (ParseNumber(word, count, &number)) return static_cast<uint16_t>(number);
  const StrDesc wanted = StrLit(word);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint16_t i = 1; i <= count; ++i) {
      ScratchScope item_scope;
      const StrDesc name = StrTrim(ConfigItem(kCfgTerminalText, i));
      if (pass == 0 ? StrEqual(name, wanted) : StrEqual(StrCase(name, 1), StrCase(wanted, 1))) return i;
    }
  }
  return 0;
}

// A counters list as written on the command line: numbers of up to six digits (the
// width of a field), separated by commas.
bool ValidCounters(const std::string& list) {
  size_t digits = 0;
  for (const char c : list + ",") {
    if (c == ',') {
      if (digits == 0) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9' && ++digits <= 6) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

RuntimeError RunCounters(const Args& args, Output& out) {
  if (args.positional.size() < 2) return UsageError("config counters needs a terminal");
  const uint16_t terminal = FindTerminal(args.positional[1]);
  if (terminal == 0) {
    return UsageError("no terminal " + Cp1252ToUtf8(args.positional[1]) + " in the configuration");
  }
  if (args.positional.size() == 3) {
    if (!ValidCounters(args.positional[2])) {
      return UsageError("counters are numbers of up to 6 digits separated by commas: " +
                        Cp1252ToUtf8(args.positional[2]));
    }
    const StrDesc counters = ArgText(args.positional[2]);
    if (!counters.ok()) return StrErrorOf(counters);
    if (RuntimeError rc = WriteCounters(terminal, counters)) return rc;
  }
  // After a write too: the file keeps fields beyond those written, and this shows them.
  ScratchScope scope;
  const StrDesc counters = ReadCounters(terminal);
  if (!counters.ok()) return StrErrorOf(counters);
  out.Line(counters);
  return 0;
}

// `config edit general|terminals|structures`: the console's edit command on the
// configuration as it loads it, then unloaded again.
RuntimeError RunEdit(const Args& args) {
  if (args.positional.size() != 2) return UsageError("config edit general | terminals | structures");
  const std::string& what = args.positional[1];
  RuntimeError (*const edit)() = what == "general"      ? ConfigEditGeneral
                                 : what == "terminals"  ? ConfigEditTerminals
                                 : what == "structures" ? ConfigEditStructures
                                                        : nullptr;
  if (edit == nullptr) {
    return UsageError("config edit general | terminals | structures, not " + Cp1252ToUtf8(what));
  }
  RuntimeError rc = LoadConfiguration();
  if (rc == 0) rc = edit();
  UnloadConfiguration();
  return rc;
}

// `config reset`: the old file goes to its dated backup and the assistant makes a new
// one. The user variable files run first, as when the console opened, so that a folder
// where they fail keeps its configuration file instead of losing it to the backup.
RuntimeError RunReset(const Args& args) {
  if (args.positional.size() != 1) return UsageError("config reset takes no arguments");
  RuntimeError rc = LoadUserVariables();
  if (rc == 0) rc = ResetConfiguration();
  UnloadConfiguration();
  return rc;
}

RuntimeError RunConfig(const Args& args, Output& out) {
  const std::string& action = args.positional[0];
  const bool show = action == "show";
  if (action == "check") {
    if (args.Option("json") != nullptr) return UsageError("--json is for config show");
    return RunConfigCheck(args, out);
  }
  if (args.Option("probe") != nullptr || args.Option("sql") != nullptr || args.Option("dict") != nullptr) {
    return UsageError("--probe, --sql and --dict are for config check");
  }
  if (!show && action != "counters" && action != "edit" && action != "reset") {
    return UsageError("config show | counters TERMINAL [A,B] | edit general|terminals|structures | reset | check");
  }
  if (show && args.positional.size() > 1) return UsageError("config show takes no arguments");
  if (!show && args.Option("json") != nullptr) return UsageError("--json is for config show");
  if (action == "edit") return RunEdit(args);
  if (action == "reset") return RunReset(args);

  RuntimeError rc = ConfigFileCheck();
  if (rc == 0) rc = LoadConfiguration();
  if (rc != 0) return rc;
  if (show) {
    Config config;
    rc = ReadConfig(&config);
    if (rc == 0) Emit(out, args.Option("json") != nullptr ? ShowJson(config) : ShowText(config));
  } else {
    rc = RunCounters(args, out);
  }
  UnloadConfiguration();
  return rc;
}

}  // namespace

RuntimeError ConfigFileCheck() {
  ScratchScope scope;
  const StrDesc name = ConfigFileName();
  if (!name.ok()) return StrErrorOf(name);
  const StrDesc found = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), name);
  if (found.ok() && found.len > 0) return 0;
  return ErrorDetail(kErrFileNotFound, name);
}

const Subcommand kConfigCommand = {
    "config",
    "show | counters TERMINAL [A,B] | edit general|terminals|structures | reset | check",
    "print the transfer configuration of the default folder (data sources, processes, terminals; never a "
    "password), read or write a terminal's counters (TERMINAL: its number or name), or, on a terminal, edit "
    "the configuration in the console's forms or reset it (a dated backup, then the assistant), or check it "
    "before a run (steps, transfer definitions, terminal folders and servers; exit 0 only when nothing is wrong)",
    {{"json", nullptr, "config show: print one JSON document"},
     {"probe", nullptr, "config check: also connect to each terminal's server (file protocol, FTP or serial)"},
     kDictSourceOption,
     kSqlSourceOption},
    1,
    3,
    RunConfig,
};

}  // namespace velora::cli
