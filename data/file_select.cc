// FILESEL: the open lists of the data layer and the expression file handles behind
// one function. Kept apart from the other data functions because the file handles'
// open flags and the data files' open modes share names.
#include "data/data_functions.h"
#include "data/open_list.h"
#include "lang/builtin_files.h"
#include "lang/functions.h"
#include "runtime/error_codes.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Results from here up are errors of FILESEL.
constexpr RuntimeError kFirstSelError = kErrCancelled;

}  // namespace

// FILESEL(list | handle | name; [mode 1]): one text is an open list (or "RESTORE");
// one number closes that file handle and gives 0; a name and a mode open the file
// (references expanded) with the mode as open flags and give its handle. A result
// below 122 is the number; a higher one is the error.
RuntimeError FnFileSel(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 1, 2)) return rc;
  if (call.count == 1 && ArgGiven(call, 1) && ArgKind(call, 1) == kKindNumber) {
    int16_t handle = 0;
    if (RuntimeError rc = ArgInt(call, 1, 0, &handle)) return rc;
    FileHandleClose(static_cast<uint16_t>(handle));
    return FnReturnInt(call, 0);
  }
  StrDesc text;
  if (RuntimeError rc = ArgString(call, 1, StrLit(""), &text)) return rc;
  RuntimeError result = kOk;
  if (call.count == 1) {
    ScratchScope scope;
    // Opening files writes registers, the argument stack's among them.
    const StrDesc list = StrCopy(text);
    result = list.ok() ? OpenList(list) : StrErrorOf(list);
  } else {
    int16_t mode = 1;
    if (RuntimeError rc = ArgInt(call, 2, 1, &mode)) return rc;
    ScratchScope scope;
    const StrDesc path = PathExpand(text);
    result = path.ok() ? FileHandleOpen(path, static_cast<uint16_t>(mode)) : StrErrorOf(path);
  }
  if (result >= kFirstSelError) return result;
  return FnReturnInt(call, result);
}

}  // namespace velora
