/*
 * Settles a record transfer before its first record. PrepareTransfer fills a PreparedTransfer step
 * by step: it asks for the external file when EXTERNFILE comes without a name, adds the configured
 * flags, clears the counter, loads the definition, runs SET$, picks and selects the data file,
 * then parses STRUCT$ into the layout. TransferFileOf and TransferTableOf turn texts into data
 * file numbers, and each answers 0 for anything outside 1..FileCount(). TransferSqlStruct builds a
 * STRUCT$ for an IS_SQL transfer that has none. Each step returns its error at once, which can
 * leave out partly filled.
 */
#include "transfer/transfer_prepare.h"

#include "data/data_file.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/form_entry.h"
#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/forms.h"
#include "runtime/item_list.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "transfer/transfer_def.h"

namespace velora {
namespace {

// Data file numbers run from 1 to FileCount(), so 0 and negative numbers are rejected here.
bool ValidFile(int f) { return f >= 1 && f <= FileCount(); }

// A text that a file reference reads as a name (data/structure.h FileByRef).
bool StartsName(StrDesc s) {
  // Only the first byte decides: a byte from 65 ('A') through 127 starts a name, so digits, spaces
  // and high cp1252 bytes do not, and an empty text never does.
  return s.len > 0 && static_cast<unsigned char>(s.ptr[0]) >= 65 && static_cast<unsigned char>(s.ptr[0]) <= 127;
}

// The external file of a transfer named by nobody: chosen in a file-selection window
// over the program folder, then confirmed in a form that also asks for APPEND.
RuntimeError AskExternalFile(uint16_t* flags, std::string* name) {
  ScratchScope scope;
  // Without IMPORT the window opens as a save window.
  const bool save = (*flags & kTransferImport) == 0;
  const StrDesc path = FileSelect(MessageText(StrLit("0085")), save, StrLit("*.*"), FolderOf(kFolderRun));
  if (!path.ok()) return StrErrorOf(path);
  // An empty path, as opposed to an error descriptor, means the user left the window.
  if (path.len == 0) return kErrCancelled;
  const StrDesc spec = StrFormat(kMaxStrLen, MessageText(StrLit("0095")), {path});
  if (!spec.ok()) return StrErrorOf(spec);
  FormAnswer answer;
  if (const RuntimeError rc = FormAcceptFitted(spec, MessageText(StrLit("0088")), &answer)) return rc;
  const StrDesc chosen = answer.values.empty() ? StrLit("") : StrUnquote(StrTrim(StrLit(answer.values[0])));
  if (chosen.len == 0) return kErrCancelled;
  name->assign(chosen.ptr, chosen.len);
  // A non-zero trimmed second value turns on APPEND. A missing second value leaves the flags as
  // they were.
  if (answer.values.size() > 1 && StrToInt(StrTrim(StrLit(answer.values[1]))) != 0) *flags |= kTransferAppend;
  return kOk;
}

// The data file of the transfer: FILE, else the one the user names in the form of
// message "0056", asked again until a name names a file.
RuntimeError SelectFile(uint16_t flags, uint8_t* out) {
  ScratchScope scope;
  uint8_t f = TransferFileOf(StrTrim(TransferSlot(kOptFile)));
  // In BATCHMODE no form can be answered, so an unnamed or invalid FILE fails at once.
  if (f == 0 && (flags & kTransferBatchMode) != 0) {
    return ErrorDetail(ErrorRaise(kErrData, kSubDataFile), StrLit("FILE"));
  }
  // The loop ends only when a name yields a valid file or the form returns a non-zero code. There
  // is no retry limit.
  while (f == 0) {
    ScratchScope form_scope;
    FormAnswer answer;
    if (const RuntimeError rc = FormAcceptFitted(MessageText(StrLit("0056")), MessageText(StrLit("0055")), &answer)) {
      return rc;
    }
    // An empty answer is no choice: the current file did not do before.
    const StrDesc named = answer.values.empty() ? StrLit("") : StrTrim(StrLit(answer.values[0]));
    if (named.len > 0) f = TransferFileOf(named);
  }
  *out = f;
  // *out is set before DataFileSelect, so the caller sees the file even when selecting it fails.
  return DataFileSelect(f);
}

}  // namespace

uint8_t TransferFileOf(StrDesc value) {
  if (!value.ok()) return 0;
  int f = 0;
  // The cases are checked in order: empty, then only number characters, then a leading name byte.
  // Anything else leaves f at 0.
  if (value.len == 0) {
    f = VarIntRead(kSysCurFil);
  } else if (StrOnlyOf(value, StrLit("0123456789.-"))) {
    f = StrToInt(value);
  } else if (StartsName(value)) {
    f = FileByRef(value);
  }
  return ValidFile(f) ? static_cast<uint8_t>(f) : 0;
}

uint8_t TransferTableOf(StrDesc transfer) {
  ScratchScope scope;
  const StrDesc name = TransferNameOf(transfer);
  // A failed descriptor, or a name that does not start with a name byte, gives no table.
  if (!name.ok() || !StartsName(name)) return 0;
  const uint8_t f = FileByRef(name);
  return ValidFile(f) ? f : 0;
}

StrDesc TransferSqlStruct(uint8_t table, uint8_t f) {
  FileEntry entry;
  if (!FileEntryOf(table, &entry) || !ValidFile(f)) return StrError(kErrFileBounds);
  ScratchScope scope;
  // The table by name when its name reads back as the table, else by number.
  StrDesc table_ref = StrCopy(RegRead(kRegFileNames, table - 1));
  // The number is the fallback when the stored name is not a name or refers to another file. For
  // example, table 3 becomes "3".
  if (!StartsName(table_ref) || FileByRef(table_ref) != table) table_ref = StrFormat(8, StrLit("%u"), {static_cast<unsigned>(table)});
  // On each pass, ScratchReturn brings the new list back to mark base. This keeps earlier partial
  // lists from piling up in scratch.
  const ScratchMark base = ScratchGetMark();
  StrDesc spec = StrLit("");
  for (uint16_t j = 1; j <= entry.field_count; ++j) {
    const StrDesc name = StrCopy(FieldNameOf(table, j));
    // A field that f has under the same name is used bare. Otherwise the table's field is
    // qualified, as in PRICE{3} or PRICE{ITEMS}.
    const StrDesc item = FieldByName(f, name) > 0 ? name : StrConcatList({name, StrLit("{"), table_ref, StrLit("}")});
    const StrDesc next = j == 1 ? StrCopy(item) : StrJoin(spec, StrLit(","), item);
    // A join that fails ends the build, and that error descriptor is returned.
    if (!next.ok()) return scope.Return(next);
    spec = ScratchReturn(base, next);
  }
  return scope.Return(spec);
}

RuntimeError PrepareTransfer(StrDesc transfer, uint16_t flags, PreparedTransfer* out) {
  if (!transfer.ok()) return StrErrorOf(transfer);
  out->name.assign(transfer.view());
  out->flags = flags;
  out->file = 0;
  out->layout = RecordLayout{};
  // Only EXTERNFILE with an empty name asks. AskExternalFile may add APPEND to the local flags
  // before TransferModes merges in the configured ones.
  if ((flags & kTransferExternFile) != 0 && out->name.empty()) {
    if (const RuntimeError rc = AskExternalFile(&flags, &out->name)) return rc;
  }
  ScratchScope scope;
  // out->name may now hold the chosen path rather than the caller's text.
  const StrDesc name = StrCopy(StrLit(out->name));
  if (!name.ok()) return StrErrorOf(name);
  flags = TransferModes(name, 0, flags);
  out->flags = flags;
  RuntimeError rc = VarCountWrite(0);
  if (rc == kOk) rc = LoadTransferDefinition(name, flags);
  if (rc != kOk) return rc;

  const StrDesc set = TransferSlot(kOptSet);
  if (set.len > 0) {
    rc = ExprRun(set);
    // Results below kFirstError are not failures and are dropped, because SelectFile overwrites
    // rc.
    if (rc >= kFirstError) return rc;
  }
  if ((rc = SelectFile(flags, &out->file)) != kOk) return rc;

  StrDesc layout = TransferSlot(kOptStruct);
  // A STRUCT$ is built only for IS_SQL with a blank STRUCT$, and only when the name names a table
  // other than the data file. Otherwise the slot's STRUCT$, even an empty one, is parsed as it
  // stands.
  if ((flags & kTransferIsSql) != 0 && StrTrim(layout).len == 0) {
    const uint8_t table = TransferTableOf(name);
    if (table != 0 && table != out->file) {
      layout = TransferSqlStruct(table, out->file);
      if (!layout.ok()) return StrErrorOf(layout);
      // It is stored back so that slot 8 holds the STRUCT$ that is parsed.
      if ((rc = TransferSlotSet(kOptStruct, layout)) != kOk) return rc;
    }
  }
  return LayoutParse(layout, out->file, &out->layout);
}

}  // namespace velora
