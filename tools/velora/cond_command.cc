// velora cond: what the server is asked for a language condition on a table. Each
// condition is translated as a range walk or a count would translate it, and a
// translation that leaves operands to the language is marked partial: such a
// condition narrows a scan, but a count or a write is decided record by record.
#include <string>

#include "data/data_file.h"
#include "data/sql_cond.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

RuntimeError RunCond(const Args& args, Output& out) {
  bool opened = false;
  if (RuntimeError rc = DataSourceOpen(args, &opened)) return rc;
  if (!opened) return UsageError("cond needs --sql DESCRIPTION");
  const StrDesc name = ArgText(args.positional[0]);
  if (!name.ok()) return StrErrorOf(name);
  const uint8_t f = FileNamed(name);
  if (f == 0) {
    ErrorRaise(kErrFileNumber, kSubNone);
    return ErrorDetail(kErrFileNumber, StrConcat(StrLit("no file or table named "), name));
  }
  // The condition's fields without a file name ("QTY{}") are those of this table.
  if (RuntimeError rc = DataFileSelect(f)) return rc;
  for (size_t i = 1; i < args.positional.size(); ++i) {
    ScratchScope scope;
    const StrDesc cond = ArgText(args.positional[i]);
    if (!cond.ok()) return StrErrorOf(cond);
    bool complete = false;
    const StrDesc sql = CondToSql(f, cond, &complete);
    if (!sql.ok()) return StrErrorOf(sql);
    // The condition, then what the server is given ("(none)" when nothing translates).
    out.Line(cond);
    out.Line(StrConcat(StrLit("  sql: "), sql.len > 0 ? sql : StrLit("(none)")));
    out.Line(StrLit(complete ? "  complete" : "  partial: the language evaluates the whole condition on each row"));
  }
  return kOk;
}

}  // namespace

const Subcommand kCondCommand = {
    "cond",
    "--sql DESCRIPTION TABLE CONDITION...",
    "print the SQL condition each language CONDITION on TABLE becomes, and whether it is complete",
    {kSqlSourceOption},
    2,
    -1,
    RunCond,
};

}  // namespace velora::cli
