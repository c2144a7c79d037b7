#include "data/data_functions.h"

#include "data/data_file.h"
#include "data/open_list.h"
#include "data/relations.h"
#include "data/sort_list.h"
#include "data/structure.h"
#include "lang/builtin_files.h"
#include "lang/expr.h"
#include "lang/functions.h"
#include "lang/numbers.h"
#include "lang/script.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// FILEFIND with a condition: the first record in key order, then steps forward.
constexpr uint16_t kFindFirst = kNavEnd | kNavBackward;  // 0x24
constexpr uint16_t kFindNext = kNavStep;                  // 0x10

struct Registration {
  const char* name;
  FnImpl impl;
  int8_t rule;
};
// In this order: their numbers (31 to 36) are part of the language.
constexpr Registration kFunctions[] = {
    {"IER", FnIer, kArgRuleAll},
    {"FILEFIND", FnFileFind, kArgRuleAll},
    {"FILELOCATE", FnFileLocate, kArgRuleAll},
    {"FILEREL", FnFileRel, 4},
    {"FILESEL", FnFileSel, kArgRuleAll},
    {"KEY$", FnKey, kArgRuleAll},
};

// Argument n as a scratch copy of its text; a number through NumberToText at _PRECIS.
RuntimeError ArgCopy(const FnCall& call, uint16_t n, StrDesc* out) {
  if (ArgGiven(call, n) && ArgKind(call, n) == kKindNumber) {
    FixedNumber v = 0;
    if (RuntimeError rc = ArgNumber(call, n, 0, &v)) return rc;
    *out = NumberToText(v, static_cast<uint16_t>(FixedPrecision()));
  } else {
    StrDesc s;
    if (RuntimeError rc = ArgString(call, n, StrLit(""), &s)) return rc;
    *out = StrCopy(s);
  }
  return out->ok() ? kOk : StrErrorOf(*out);
}

// A file argument that must name a file.
RuntimeError ArgDefinedFile(const FnCall& call, uint16_t n, uint8_t* f) {
  if (RuntimeError rc = DataArgFile(call, n, f)) return rc;
  return *f == 0 ? kErrFileNumber : kOk;
}

// Key argument n: 0 (or not given) is the file's current key.
RuntimeError ArgKey(const FnCall& call, uint16_t n, uint8_t f, uint16_t* k) {
  int16_t v = 0;
  if (RuntimeError rc = ArgInt(call, n, 0, &v)) return rc;
  if (v < 0) return kErrDataBounds;
  *k = v > 0 ? static_cast<uint16_t>(v) : static_cast<uint16_t>(CurrentKey(f, -1));
  return kOk;
}

// A status below 128 is the function's numeric result; anything higher its error.
RuntimeError StatusResult(FnCall& call, RuntimeError status) {
  if (status >= kFirstError) return status;
  return FnReturnInt(call, status);
}

// The first record of file f in the order of key k, then forward steps until `cond` holds for
// the record reached. The condition rides on the steps, so the first record itself is
// not tested: the same records are found when the step carries the condition as part
// of its statement. The condition is a language expression; bare field names in it
// are fields of f, which is current while it is evaluated. A table's records are
// tested here too, one step at a time, until conditions are turned into SQL for the
// step's statement.
RuntimeError FindWhere(uint8_t f, uint16_t k, StrDesc cond) {
  const int16_t current = VarIntRead(kSysCurFil);
  RuntimeError rc = DataFileSelect(f);
  if (rc == kOk && k > 0) CurrentKey(f, k);
  if (rc == kOk) rc = DataFileRead(f, kFindFirst);
  while (rc == kOk) {
    rc = DataFileRead(f, kFindNext);
    if (rc != kOk) break;
    const RuntimeError holds = ExprCondition(cond);
    if (holds >= kErrCancelled) rc = holds;
    if (holds != 0) break;
  }
  (void)VarIntWrite(kSysCurFil, current);  // a system integer always takes a value
  return rc;
}

RuntimeError RestoreLevel() { return OpenList(StrLit("RESTORE")); }
uint16_t DefinedFiles() { return FileCount(); }

}  // namespace

RuntimeError DataArgFile(const FnCall& call, uint16_t n, uint8_t* f) {
  if (!ArgGiven(call, n)) {
    const uint8_t current = CurrentFile(0);
    *f = current <= FileCount() ? current : 0;
    return kOk;
  }
  if (ArgKind(call, n) == kKindNumber) {
    int16_t v = 0;
    if (RuntimeError rc = ArgInt(call, n, 0, &v)) return rc;
    if (v < 0 || v > FileCount()) return kErrFileNumber;
    *f = static_cast<uint8_t>(v);
    return kOk;
  }
  StrDesc name;
  if (RuntimeError rc = ArgString(call, n, StrLit(""), &name)) return rc;
  *f = FileByRef(name);
  if (*f == 0 || *f > FileCount()) return ErrorDetail(kErrFileNumber, name);
  return kOk;
}

// IER([file]): the status the file's last record operation left in its block.
RuntimeError FnIer(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 0, 1)) return rc;
  uint8_t f = 0;
  if (RuntimeError rc = ArgDefinedFile(call, 1, &f)) return rc;
  return FnReturnInt(call, FileControl(f).status);
}

// FILEFIND(value; [file]; [key]; [mode]): with mode bit 8 the value is a condition
// (FindWhere); otherwise the record whose key equals the value is read with the mode
// as navigation flags, and with mode bit 4 a value not found is written into the
// key's fields and inserted as a new record (the insertion's code is then the result).
RuntimeError FnFileFind(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 1, 4)) return rc;
  uint8_t f = 0;
  uint16_t k = 0;
  int16_t mode = 0;
  if (RuntimeError rc = ArgDefinedFile(call, 2, &f)) return rc;
  if (RuntimeError rc = ArgKey(call, 3, f, &k)) return rc;
  if (RuntimeError rc = ArgInt(call, 4, 0, &mode)) return rc;
  const uint16_t flags = static_cast<uint16_t>(mode);
  RuntimeError rc = kOk;
  {
    ScratchScope scope;
    StrDesc value;
    if (RuntimeError e = ArgCopy(call, 1, &value)) return e;
    if ((flags & kFindCondition) != 0) {
      rc = FindWhere(f, k, value);
    } else {
      rc = DataFileFind(f, k, value, flags);
      if (rc == kNoticeEndOfFile && (flags & kFindInsert) != 0) {
        rc = KeyPut(f, k, value);
        if (rc == kOk) rc = DataFileInsert(f);
      }
    }
  }
  return StatusResult(call, rc);
}

// FILELOCATE(word; [file]): the navigation command the word names; DEL deletes the
// current record.
RuntimeError FnFileLocate(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 1, 2)) return rc;
  StrDesc word;
  uint8_t f = 0;
  if (RuntimeError rc = ArgString(call, 1, StrLit(""), &word)) return rc;
  const uint16_t flags = NavCommandFlags(word);
  if (RuntimeError rc = ArgDefinedFile(call, 2, &f)) return rc;
  return StatusResult(call, flags == kCmdDel ? DataFileDelete(f) : DataFileRead(f, flags));
}

// FILEREL(file; relation; mode; [data]): the record of `file` that relation number
// `relation` of the current file reaches from its current record, read and changed by
// the mode (RelatedRecord flags) and the data (statements, or a condition with mode
// bit 8). The related file is a number or a name; it must name a file.
RuntimeError FnFileRel(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 3, 4)) return rc;
  uint8_t r = 0;
  int16_t relation = 0;
  int16_t mode = 0;
  if (RuntimeError rc = ArgDefinedFile(call, 1, &r)) return rc;
  if (RuntimeError rc = ArgInt(call, 2, 0, &relation)) return rc;
  if (RuntimeError rc = ArgInt(call, 3, 0, &mode)) return rc;
  if (relation < 0) return kErrDataBounds;
  const uint8_t f = CurrentFile(0);
  if (f < 1 || f > FileCount()) return kErrFileNumber;
  RuntimeError rc = kOk;
  {
    ScratchScope scope;
    StrDesc data = StrLit("");
    if (ArgGiven(call, 4)) {
      if (RuntimeError e = ArgCopy(call, 4, &data)) return e;
    }
    rc = RelatedRecord(f, r, static_cast<uint16_t>(relation), static_cast<uint16_t>(mode), data);
  }
  return StatusResult(call, rc);
}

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
  if (result >= kErrCancelled) return result;
  return FnReturnInt(call, result);
}

// KEY$([file]; [key]; [half 1]; [n 0]): the key built from the record's current half
// (1) or saved half (2), cut to its first n fields (all for 0); empty for file 0.
RuntimeError FnKey(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 0, 4)) return rc;
  uint8_t f = 0;
  int16_t half = 1;
  int16_t n = 0;
  if (RuntimeError rc = DataArgFile(call, 1, &f)) return rc;
  if (f == 0) return FnReturnString(call, StrLit(""));
  uint16_t k = 0;
  if (RuntimeError rc = ArgKey(call, 2, f, &k)) return rc;
  if (RuntimeError rc = ArgInt(call, 3, 1, &half)) return rc;
  if (RuntimeError rc = ArgInt(call, 4, 0, &n)) return rc;
  if (half != 1 && half != 2) return kErrSyntax;
  if (n < 0) return kErrDataBounds;
  uint16_t segments = 0;
  KeySegments unused;
  if (!KeyOf(f, k, &segments, &unused)) return kErrDataBounds;
  ScratchScope scope;
  const StrDesc record = RecordView(f, half);
  if (!record.ok()) return StrErrorOf(record);
  const StrDesc key = KeyValue(f, k, record);
  if (!key.ok()) return StrErrorOf(key);
  call.result_kind = kKindString;
  return StrErrorOf(scope.Return(StrSub(key, 0, KeyLength(f, k, n))));
}

RuntimeError DataFunctionsInstall() {
  SortListInstall();
  ScriptStateHooks state;
  state.data_files = &DefinedFiles;
  state.struct_restore = &StructRestore;
  state.open_list_restore = &RestoreLevel;
  ScriptSetStateHooks(state);
  // The names stay in the function list until the session closes.
  if (FnLookup(StrLit(kFunctions[0].name)) != 0) return kOk;
  for (const Registration& r : kFunctions) {
    if (RuntimeError rc = FnRegister(StrLit(r.name), r.impl, r.rule)) return rc;
  }
  return kOk;
}

}  // namespace velora
