// velora msg CODE...: the message text of each code, one per line.
#include "runtime/catalog.h"
#include "runtime/scratch.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

RuntimeError RunMsg(const Args& args, Output& out) {
  for (const std::string& code : args.positional) {
    ScratchScope scope;
    const StrDesc arg = ArgText(code);
    if (!arg.ok()) return StrErrorOf(arg);
    // An unknown code has an empty text, shown as an empty line.
    const StrDesc text = MessageText(arg);
    if (!text.ok()) return StrErrorOf(text);
    out.Line(text);
  }
  return 0;
}

}  // namespace

const Subcommand kMsgCommand = {
    "msg",
    "CODE...",
    "print the message text of each code (\"0033\", or \"0500 own text\")",
    {},
    1,
    -1,
    RunMsg,
};

}  // namespace velora::cli
