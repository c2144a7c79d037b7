// velora run [--sql DESCRIPTION | --dict PREFIX] SCRIPT [ENTRY]: loads a process script
// and runs an entry point (the whole script when none is named), with the files of a
// database or a dictionary defined first when one is named.
//
// The system itself installs no command handler, so scripts run by velora (here, or
// through EXEC$ in any command) get a small one of this tool's own, installed with the
// session: MESSAGE prints its arguments on one line, WAIT pauses the given
// milliseconds, SYSTEM runs a program with its arguments (no shell) and waits for it.
// Every other command ends the run with 148.
#include <time.h>

#include <cstdio>
#include <string>

#include "lang/functions.h"
#include "lang/launch.h"
#include "lang/numbers.h"
#include "lang/script.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

Output* g_out = nullptr;

// The longest pause WAIT takes: a script cannot hold the terminal for ever.
constexpr int64_t kMaxWaitMs = 3600 * 1000;

// An argument as text: strings as they are, numbers at _PRECIS decimals.
StrDesc AsText(const CommandArgs& args, uint16_t i) {
  if (args.kinds[i] == kKindString) return args.values[i];
  return NumberToText(FixedRead(args.values[i]), static_cast<uint16_t>(FixedPrecision()));
}

RuntimeError Message(const CommandArgs& args) {
  ScratchScope scope;
  StrDesc line = StrLit("");
  for (uint16_t i = 0; i < args.count; ++i) line = StrJoin(line, StrLit(" "), AsText(args, i));
  if (!line.ok()) return StrErrorOf(line);
  g_out->Line(line);
  std::fflush(stdout);
  return kOk;
}

RuntimeError Wait(const CommandArgs& args) {
  if (args.count != 1 || args.kinds[0] != kKindNumber) return kErrSyntax;
  const int64_t scale = FixedScale();
  int64_t ms = RoundDiv(FixedRead(args.values[0]), scale > 0 ? scale : 1);
  if (ms < 0) return kErrSyntax;
  if (ms > kMaxWaitMs) ms = kMaxWaitMs;
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
  return kOk;
}

// The program and its arguments become one command line; an argument with a blank
// is quoted so that it stays one word.
RuntimeError System(const CommandArgs& args) {
  if (args.count == 0) return kErrSyntax;
  ScratchScope scope;
  StrDesc line = StrLit("");
  for (uint16_t i = 0; i < args.count; ++i) {
    StrDesc word = AsText(args, i);
    if (word.ok() && i > 0 && StrFind(word, ' ', 0, true) != kNotFound) word = StrWrap(word, '"');
    line = StrJoin(line, StrLit(" "), word);
  }
  if (!line.ok()) return StrErrorOf(line);
  std::fflush(stdout);
  return ProgramStart(line, kLaunchSpawn);
}

}  // namespace

void ScriptCommandsOutput(Output* out) { g_out = out; }

RuntimeError ScriptCommand(uint16_t code, const CommandArgs& args) {
  if (g_out == nullptr) return kErrRemoved;
  switch (code) {
    case kScriptMessage:
      return Message(args);
    case kScriptWait:
      return Wait(args);
    case kScriptSystem:
      return System(args);
    default:
      return kErrRemoved;
  }
}

namespace {

RuntimeError RunScript(const Args& args, Output& /*out*/) {
  ScratchScope scope;
  if (RuntimeError rc = DataSourceOpen(args, nullptr)) return rc;
  // A name from the command line is native: '/' becomes the runtime's '\'.
  const std::string internal = InternalPath(Cp1252ToUtf8(args.positional[0]));
  const StrDesc path = ArgText(internal);
  if (!path.ok()) return StrErrorOf(path);
  const StrDesc entry = args.positional.size() > 1 ? ArgText(args.positional[1]) : StrLit("");
  if (!entry.ok()) return StrErrorOf(entry);
  const uint16_t index = ScriptLoad(path);
  if (index >= kScriptMaxLoaded) return index;
  const RuntimeError rc = ScriptRun(entry, StrLit(""), kScriptRestoreVars);
  return ScriptUnloadAfter(index, rc);
}

}  // namespace

const Subcommand kRunCommand = {
    "run",
    "[--sql DESCRIPTION | --dict PREFIX] SCRIPT [ENTRY]",
    "load a process script and run an entry point (none: the script from its start), with the files of "
    "a database or a dictionary when one is named; "
    "the commands MESSAGE, WAIT and SYSTEM work, any other ends the run with 148",
    {kSqlSourceOption, kDictSourceOption},
    1,
    2,
    RunScript,
};

}  // namespace velora::cli
