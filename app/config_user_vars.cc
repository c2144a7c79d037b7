// The user variable files and the language variables run before the configuration.
#include "app/config_store.h"

#include <string>

#include "lang/expr.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// One line of the language variables file: "NAME=code" or "NAME,code".
RuntimeError AssignLanguageLine(StrDesc line) {
  const StrDesc text = StrTrim(line);
  if (text.len == 0 || text.ptr[0] == ';') return 0;
  // The first '=' or ',' splits the line: "TITLE$=0049" gives the name TITLE$ and the code 0049,
  // and a quoted code loses its quotes.
  const uint16_t sep = StrFindAny(text, StrLit("=,"), 0, true);
  const StrDesc name = sep == kNotFound ? StrLit("") : StrTrim(StrSub(text, 0, sep));
  const StrDesc code = sep == kNotFound ? StrLit("") : StrUnquote(StrTrim(StrSub(text, sep + 1)));
  // A line with no separator, or with an empty side such as "TITLE$=", is 163 with the trimmed
  // line as detail.
  if (name.len == 0 || code.len == 0) {
    ErrorRaise(kErrData, kSubNone);
    return ErrorDetail(kErrData, text);
  }
  // The variable gets the message's text, not the code.
  return VarAssign(name, MessageText(code));
}

RuntimeError LoadLanguageVariables() {
  ScratchScope scope;
  const StrDesc path = PathJoin(RegRead(kRegSession, kSlotDefaultFolder),
                                StrConcat(SessionName(StrLit("APNAME")), StrLit(kLangVarsSuffix)));
  if (!path.ok()) return StrErrorOf(path);
  if (FileExists(path) != 0) return 0;  // an application without language variables
  // The file's lines are appended after the queue's current count, so first..first+count-1 are
  // exactly this file's lines, and only these are deleted after the loop, even on an error.
  const uint16_t first = RegCount(kRegLineQueue);
  uint16_t count = 0;
  LineOrigins origins;
  RuntimeError rc = ReadLinesChecked(path, kLinePlain, 0, &count, &origins);
  for (uint16_t i = 0; i < count && rc == 0; ++i) {
    ScratchScope line_scope;
    // A copy: assigning writes registers, which moves the queued lines.
    const StrDesc line = StrCopy(RegRead(kRegLineQueue, static_cast<uint16_t>(first + i)));
    rc = line.ok() ? AssignLanguageLine(line) : StrErrorOf(line);
    // The line's origin from `origins` is added to the error's detail.
    if (rc >= kFirstError) {
      const std::string where = origins.Where(i);
      ErrorDetail(rc, StrMake(where.data(), where.size()), true);
    }
  }
  while (RegCount(kRegLineQueue) > first) RegDelete(kRegLineQueue, first);
  return rc;
}

}  // namespace

// The entries run in the order of kUserVarFiles through ExprFile; the first error stops the rest,
// and the language variables come last.
RuntimeError LoadUserVariables() {
  const StrDesc files = StrLit(kUserVarFiles);
  const uint16_t count = ItemCount(files, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    ScratchScope scope;
    const StrDesc entry = ItemGet(files, ',', i);
    const StrDesc name = StrTrim(ItemGet(entry, ';', 1));
    // Only a ";1" entry is checked before it runs: "%APNAME%CLCFIX.DAT;1" missing from the default
    // folder is 164 with the joined path as detail. Every other entry goes straight to ExprFile.
    if (ItemValue(entry, ';', 2) == 1) {
      const StrDesc path = PathJoin(RegRead(kRegSession, kSlotDefaultFolder), PathExpand(name));
      if (!path.ok()) return StrErrorOf(path);
      if (FileExists(path) != 0) {
        ErrorRaise(kErrFileNotFound, kSubNone);
        return ErrorDetail(kErrFileNotFound, path);
      }
    }
    // ExprFile receives the unexpanded name; only the existence check uses the expanded, joined
    // path.
    if (const RuntimeError rc = ExprFile(name, false)) return rc;
  }
  return LoadLanguageVariables();
}

}  // namespace velora
