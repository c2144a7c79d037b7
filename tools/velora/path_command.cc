// velora path TEXT...: what a path text expands to and the file it names.
#include <unistd.h>

#include <climits>
#include <string>

#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

// The program's folder (APPPATH_RUNPATH) is read from the command line's first word,
// as the console's is.
RuntimeError SetProgramName() {
  if (RegRead(kRegSession, kSlotCommandLine).len > 0) return 0;
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return 0;  // APPPATH_RUNPATH stays empty
  const std::string program = InternalPath(std::string(buffer, static_cast<size_t>(n)));
  ScratchScope scope;
  return RegWrite(kRegSession, kSlotCommandLine, StrQuote(StrLit(program), '"'));
}

RuntimeError RunPath(const Args& args, Output& out) {
  if (RuntimeError e = SetProgramName()) return e;
  for (const std::string& text : args.positional) {
    ScratchScope scope;
    const StrDesc arg = ArgText(text);
    if (!arg.ok()) return StrErrorOf(arg);
    const StrDesc expanded = ShellPathExpand(arg);
    if (!expanded.ok()) return StrErrorOf(expanded);
    out.Text(expanded);
    out.Native("\t");
    out.Native(NativePathExisting(expanded));
    out.Native("\n");
  }
  return 0;
}

}  // namespace

const Subcommand kPathCommand = {
    "path",
    "TEXT...",
    "print each text with its %NAME% references expanded, a TAB, and the native path it names",
    {},
    1,
    -1,
    RunPath,
};

}  // namespace velora::cli
