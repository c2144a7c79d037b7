// The velora command line: how arguments reach a subcommand and how its output
// reaches the terminal.
//
// Each subcommand is one entry of the table in main.cc: a name, its synopsis, its own
// options and a run function. main.cc parses the global options (--raw, --lang,
// --folder, --log, --trace, --help, --version) wherever they stand, starts the application's session, checks the
// subcommand's arguments against its entry and calls it; a non-zero RuntimeError from
// the run function is reported as "error N: <ErrorText>".
#ifndef VELORA_TOOLS_VELORA_CLI_H_
#define VELORA_TOOLS_VELORA_CLI_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/str_desc.h"

namespace velora {
struct CommandArgs;
}  // namespace velora

namespace velora::cli {

// An option of a subcommand: "--name VALUE", "--name=VALUE", or a bare flag when
// value_name is null.
struct OptionSpec {
  const char* name;        // without the leading "--"
  const char* value_name;  // as shown in the help ("TEXT"); null for a flag
  const char* help;
};

// The arguments of one subcommand. Texts are cp1252 bytes, converted from the
// UTF-8 of the command line.
class Args {
 public:
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name without "--", value

  // The value of the last occurrence of `name`, or null.
  const std::string* Option(std::string_view name) const;
};

// Writes texts to stdout: cp1252 converted to UTF-8, or the bytes as they are.
class Output {
 public:
  explicit Output(bool raw, std::FILE* stream = stdout) : raw_(raw), stream_(stream) {}
  void Text(StrDesc text);
  void Line(StrDesc text);
  // Native text (a path as the system spells it), written as it is in either mode.
  void Native(std::string_view text);
  bool raw() const { return raw_; }

 private:
  bool raw_;
  std::FILE* stream_;
};

struct Subcommand {
  const char* name;
  const char* synopsis;  // arguments after the name, for the help
  const char* summary;
  std::vector<OptionSpec> options;
  int min_args;
  int max_args;  // -1: no limit
  RuntimeError (*run)(const Args& args, Output& out);
};

// Records the usage error 158 with `what` as its detail and returns 158.
RuntimeError UsageError(std::string_view what);

// A JSON string of cp1252 bytes (quotes, backslashes and control bytes escaped); the
// output converts it to UTF-8.
std::string JsonText(StrDesc s);

// Where a command's records come from: "--sql DESCRIPTION" (a PostgreSQL database,
// "host,database,user,password" or a parameter file, as dict --sql takes it) or
// "--dict PREFIX" (the dictionary of local files in the default folder).
// Dialogue flags 0x4 | 0x8: no remembered-parameter file, so a description given on
// the command line is never written anywhere.
inline constexpr uint16_t kSqlNoRemembered = 0xC;
extern const OptionSpec kSqlSourceOption;
extern const OptionSpec kDictSourceOption;
// Defines the files of the source the arguments name (the schema with its fields and
// keys, or the dictionary) and runs the session's one-time set-up of data access.
// *opened (may be null) tells whether a source was named; none is no error. Both at
// once is the usage error 158. The connection closes with the session.
RuntimeError DataSourceOpen(const Args& args, bool* opened);

// The file named `name`: the exact name, else the one name that matches it with case
// ignored. 0 when none does (or two names differ only in case).
uint8_t FileNamed(StrDesc name);

// The columns a UTF-8 text takes on a terminal (one per character), and the text
// padded with blanks to `width` columns, for tables.
size_t TextWidth(std::string_view utf8);
std::string PadRight(std::string utf8, size_t width);

// A view over a cp1252 argument; 146 when it is longer than a runtime string.
StrDesc ArgText(const std::string& arg);

// Parses a whole decimal number (or 0x hex) up to `maximum`; false otherwise.
bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long* value);

// The configuration file must exist before a command that only reads it loads it: a
// missing one would start the console's assistant. 0, or 164 naming the file.
RuntimeError ConfigFileCheck();

// velora config check (tools/velora/config_check_command.cc), reached through config.
RuntimeError RunConfigCheck(const Args& args, Output& out);

// The script command handler of velora's sessions (MESSAGE, WAIT, SYSTEM; 148 for any
// other command), and where MESSAGE writes (null: nowhere, every command gives 148).
RuntimeError ScriptCommand(uint16_t code, const CommandArgs& args);
void ScriptCommandsOutput(Output* out);

// Parses the command line (global options anywhere, then one of `commands` with its
// arguments), starts the session, runs the command, reports its error and closes the
// session. Returns the exit code: 0, 1 for notices and usage errors below 128, else
// the code (at most 255).
int CliMain(int argc, char** argv, std::span<const Subcommand* const> commands);

// How this program is started again with the same command line (a run of many
// terminals starts one of itself per terminal): the words after the program's path.
// CliMain takes them from its argv unless the entry point set them first.
void SelfArgumentsSet(std::vector<std::string> words);
const std::vector<std::string>& SelfArguments();

// The subcommands, defined in their own files.
extern const Subcommand kMsgCommand;
extern const Subcommand kErrCommand;
extern const Subcommand kPathCommand;
extern const Subcommand kEvalCommand;
extern const Subcommand kRpcCommand;
extern const Subcommand kRunCommand;
extern const Subcommand kDictCommand;
extern const Subcommand kConfigCommand;
extern const Subcommand kBrowseCommand;
extern const Subcommand kCondCommand;
extern const Subcommand kTransferCommand;
// The run word of "velora transfer" (transfer_run_command.cc); the show word, the
// options of both and the command itself are in transfer_command.cc.
RuntimeError TransferRunMain(const Args& args, Output& out);
extern const Subcommand kProcessCommand;

}  // namespace velora::cli

#endif  // VELORA_TOOLS_VELORA_CLI_H_
