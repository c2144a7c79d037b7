// velora err CODE [--detail TEXT] [--subsystem N]: the text an error is shown with.
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

RuntimeError RunErr(const Args& args, Output& out) {
  unsigned long code = 0;
  if (!ParseNumber(args.positional[0], 0xFFFF, &code)) {
    return UsageError("not an error code (0 to 65535): " + args.positional[0]);
  }
  unsigned long subsystem = 0;
  if (const std::string* s = args.Option("subsystem");
      s != nullptr && !ParseNumber(*s, 0xFFFFFFFFul, &subsystem)) {
    return UsageError("not a subsystem number: " + *s);
  }
  ScratchScope scope;
  // As an operation that fails would: record the error, then attach the detail.
  ErrorRaise(static_cast<RuntimeError>(code), static_cast<uint32_t>(subsystem));
  if (const std::string* detail = args.Option("detail")) {
    const StrDesc text = ArgText(*detail);
    if (!text.ok()) return StrErrorOf(text);
    ErrorDetail(static_cast<RuntimeError>(code), text);
  }
  const StrDesc text = ErrorText(static_cast<RuntimeError>(code));
  if (!text.ok()) return StrErrorOf(text);
  out.Line(text);
  return 0;
}

}  // namespace

const Subcommand kErrCommand = {
    "err",
    "CODE [--detail TEXT] [--subsystem N]",
    "print the text of an error or notice code",
    {{"detail", "TEXT", "the pending detail shown after the error's text"},
     {"subsystem", "N", "the subsystem number recorded with the error"}},
    1,
    1,
    RunErr,
};

}  // namespace velora::cli
