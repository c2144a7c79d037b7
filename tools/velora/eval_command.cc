// velora eval [--precis N] [--sql DESCRIPTION | --dict PREFIX] [-f FILE] EXPR...:
// evaluates expressions in one session and prints one line per value; numbers with
// _PRECIS decimals, strings as they are.
//
// Arguments are taken in order, so "-f vars.txt 'TOTAL#*2'" first runs the file of
// expressions and then prints the value. Without expressions the lines of the
// standard input are evaluated; on a terminal that is a small read-eval-print loop
// with line editing, where an error is reported and the loop goes on.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tools/velora/cli.h"
#include "tools/velora/line_editor.h"

namespace velora::cli {
namespace {

// Evaluates one expression and prints its value. Returns 0 or the status.
RuntimeError EvalPrint(StrDesc text, Output& out) {
  ScratchScope scope;
  const RuntimeError kind = ExprEval(text);
  if (kind > kExprString) return kind;
  if (kind == kExprString) {
    out.Line(ScratchTop());
    return kOk;
  }
  const StrDesc number = NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision()));
  if (!number.ok()) return StrErrorOf(number);
  out.Line(number);
  return kOk;
}

// "error N: <text>" on the error stream, and the detail is consumed.
void Report(RuntimeError code, bool raw) {
  ScratchScope scope;
  std::fflush(stdout);
  std::fprintf(stderr, "error %u: ", unsigned{code});
  Output err(raw, stderr);
  err.Line(ErrorText(code));
  ErrorDetailClear();
}

// Evaluates each line of the standard input; on a terminal with editing, reporting
// errors and going on.
RuntimeError EvalInput(Output& out) {
  if (::isatty(0)) {
    LineEditor editor(0, 1);
    std::string line;
    while (editor.Read("velora> ", &line)) {
      const std::string bytes = Utf8ToCp1252(line);
      if (StrTrim(ArgText(bytes), 3).len == 0) continue;
      const RuntimeError rc = EvalPrint(ArgText(bytes), out);
      std::fflush(stdout);
      if (rc != kOk) Report(rc, out.raw());
    }
    return kOk;
  }
  std::string line;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF || !line.empty()) {
    if (c != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string bytes = Utf8ToCp1252(line);
    line.clear();
    if (StrTrim(ArgText(bytes), 3).len > 0) {
      if (RuntimeError rc = EvalPrint(ArgText(bytes), out)) return rc;
    }
    if (c == EOF) break;
  }
  return kOk;
}

RuntimeError RunEval(const Args& args, Output& out) {
  if (RuntimeError rc = DataSourceOpen(args, nullptr)) return rc;
  if (const std::string* precis = args.Option("precis")) {
    unsigned long n = 0;
    if (!ParseNumber(*precis, kFixedMaxPrecision, &n)) return UsageError("--precis takes 0 to 18");
    if (RuntimeError e = VarIntWrite(kSysPrecis, static_cast<int16_t>(n))) return e;
  }
  bool evaluated = false;
  for (size_t i = 0; i < args.positional.size(); ++i) {
    const std::string& arg = args.positional[i];
    if (arg == "-f") {
      if (i + 1 >= args.positional.size()) return UsageError("-f needs a file");
      ScratchScope scope;
      // A name from the command line is native: '/' becomes the runtime's '\'.
      const std::string internal = InternalPath(Cp1252ToUtf8(args.positional[++i]));
      const StrDesc path = ArgText(internal);
      if (!path.ok()) return StrErrorOf(path);
      if (RuntimeError e = ExprFile(path, true)) return e;
      evaluated = true;
      continue;
    }
    if (RuntimeError e = EvalPrint(ArgText(arg), out)) return e;
    evaluated = true;
  }
  return evaluated ? 0 : EvalInput(out);
}

}  // namespace

const Subcommand kEvalCommand = {
    "eval",
    "[--precis N] [--sql DESCRIPTION | --dict PREFIX] [-f FILE] [EXPR...]",
    "evaluate expressions and print their values (no EXPR: read them from the input); "
    "-f runs a file of expressions; --sql or --dict defines the files of a database or a dictionary first",
    {{"precis", "N", "decimals of numbers (_PRECIS), 0 to 18; default 2"}, kSqlSourceOption, kDictSourceOption},
    0,
    -1,
    RunEval,
};

}  // namespace velora::cli
