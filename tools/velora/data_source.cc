// The records a command works on: the tables of a PostgreSQL database (--sql) or the
// local files of a dictionary (--dict), defined and made reachable from the language
// as the console's session would have them after its data access dialogue.
#include <string>

#include "app/session_wiring.h"
#include "data/dictionary.h"
#include "data/sql_dialogue.h"
#include "data/sql_session.h"
#include "runtime/error_codes.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"

namespace velora::cli {

const OptionSpec kSqlSourceOption = {
    "sql", "DESCRIPTION", "the tables of a database: 'host,database,user,password' or a parameter file"};
const OptionSpec kDictSourceOption = {"dict", "PREFIX", "the local files of the dictionary PREFIX (default folder)"};

RuntimeError DataSourceOpen(const Args& args, bool* opened) {
  const std::string* sql = args.Option(kSqlSourceOption.name);
  const std::string* dict = args.Option(kDictSourceOption.name);
  if (opened != nullptr) *opened = sql != nullptr || dict != nullptr;
  if (sql == nullptr && dict == nullptr) return kOk;
  if (sql != nullptr && dict != nullptr) return UsageError("--sql and --dict name two sources; give one");
  ScratchScope scope;
  RuntimeError rc = kOk;
  if (sql != nullptr) {
    const StrDesc description = ArgText(*sql);
    if (!description.ok()) return StrErrorOf(description);
    // The tables with their fields and keys; the connection stays open for the
    // command and closes with the session.
    rc = SqlConnectDescription(description, kSqlLoadTables | kSqlLoadColumns | kSqlNoRemembered);
  } else {
    const StrDesc prefix = ArgText(*dict);
    if (!prefix.ok()) return StrErrorOf(prefix);
    const StrDesc folder = StrCopy(RegRead(kRegSession, kSlotDefaultFolder));
    if (!folder.ok()) return StrErrorOf(folder);
    rc = StructLoad(folder, prefix, folder);
  }
  return rc != kOk ? rc : SessionDataAccess();
}

}  // namespace velora::cli
