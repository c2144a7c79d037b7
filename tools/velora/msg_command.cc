// velora msg CODE...: the message text of each code, one per line.
#include <string>

#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/scratch.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

// A message code is four digits, alone or followed by a blank and a text of one's own
// ("0500 own text"). The catalog search finds a shorter or longer text anywhere in a
// message, so anything else would print a piece of another message.
bool IsMessageCode(const std::string& arg) {
  if (arg.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (arg[i] < '0' || arg[i] > '9') return false;
  }
  return arg.size() == 4 || arg[4] == ' ';
}

RuntimeError RunMsg(const Args& args, Output& out) {
  for (const std::string& code : args.positional) {
    if (!IsMessageCode(code)) return UsageError("a message code is four digits, such as 0033: " + code);
  }
  for (const std::string& code : args.positional) {
    ScratchScope scope;
    const StrDesc arg = ArgText(code);
    if (!arg.ok()) return StrErrorOf(arg);
    // A code the language has no text for prints an empty line.
    const StrDesc text = MessageText(arg);
    if (!text.ok()) return StrErrorOf(text);
    out.Line(text);
  }
  return kOk;
}

}  // namespace

const Subcommand kMsgCommand = {
    "msg",
    "CODE...",
    "print the message text of each four-digit code (\"0033\", or \"0500 own text\" for a "
    "text of one's own where the language has none)",
    {},
    1,
    -1,
    RunMsg,
};

}  // namespace velora::cli
