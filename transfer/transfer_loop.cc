// The record loop: open, position, read and parse, filter, confirm, process, advance;
// then the apply phase of an import and the clean-up.
#include "transfer/transfer_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "data/data_file.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/field_values.h"
#include "lang/form_entry.h"
#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/forms.h"
#include "runtime/hooks.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "transfer/import_apply.h"
#include "transfer/transfer_def.h"

namespace velora {
namespace {

// Runs the record loop of one prepared transfer, then the apply phase of an import, then releases
// what the run opened. RecordLoop calls Open, which builds the record format, opens the external
// file, stream or target table, and opens and selects the data file. It then calls Loop, which
// positions within the key bounds for kinds that walk and reads and parses each external record
// for imports. Each record goes through Filter, an optional confirm form and Process before the
// loop advances. All steps share one TransferState, so Open must come before Loop, and CleanUp
// runs last whatever the result.
constexpr uint16_t kUpStatLoop = 0x10;
// A record whose first byte is this escape character is skipped by Filter before COND$ or the
// bounds are looked at.
constexpr char kEsc = 0x1B;

// Filter codes.
constexpr RuntimeError kFilterProcess = 0;
// The codes below the error range: 1 a key outside the bounds, 3 skipped by the escape byte or
// COND$, 5 the unique key already exists, 9 refused under OVERWRITE. Loop processes only code 0.
constexpr RuntimeError kFilterOutside = 1;
constexpr RuntimeError kFilterSkipped = 3;
constexpr RuntimeError kFilterExists = 5;
constexpr RuntimeError kFilterRefused = 9;

// Writes to the session log only while transfer tracing is enabled.
void Trace(const char* text) {
  if (LogEnabled(false, kTraceTransfer)) LogEvent(StrLit(text));
}

// Both IMPORT and EXTERN_FILE are needed; a plain IMPORT without an external file takes Process's
// rewrite case instead.
bool Importing(const TransferState& s) { return (s.flags & kTransferImport) && (s.flags & kTransferExternFile); }
// Also true for IS_SQL and EXTERN_INDEXED kinds, which write through a writer, a table or the
// record callback.
bool Exporting(const TransferState& s) { return (s.flags & kTransferExternFile) && !(s.flags & kTransferImport); }
bool Batch(const TransferState& s) { return (s.flags & kTransferBatchMode) != 0; }

// Writes a built record (or the header) to the external side.
RuntimeError WriteExternal(TransferState& s, const std::string& text, bool line_end) {
  // A writer exists only when OpenExternal got a descriptor for a non-import; otherwise the write
  // fails with kErrAnonymous.
  return s.writer != nullptr ? s.writer->WriteRecord(text, line_end) : kErrAnonymous;
}

// A whole-number option of the register: its leading digits (0 when there are none,
// 65535 at most: BUFFSIZE may pass a 16-bit signed integer).
uint32_t NumberOption(uint16_t slot) {
  ScratchScope scope;
  const StrDesc text = StrTrim(TransferSlot(slot), 3);
  uint32_t n = 0;
  // Digits are read up to the first non-digit, so "12ab" gives 12 and "ab" gives 0. The value is
  // clamped at every step, so "99999" gives 65535 without overflowing.
  for (uint16_t i = 0; i < text.len && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = std::min<uint32_t>(n * 10 + (text[i] - '0'), 0xFFFF);
  }
  return n;
}

// A number the table cannot hold as NULL, left blank by the record (an empty
// delimited field: how an export writes 0), is 0.
RuntimeError ZeroBlankNumbers(uint8_t f) {
  FileEntry e;
  // Only table-backed files are changed; other origins keep their blank fields.
  if (!FileEntryOf(f, &e) || e.origin != kFileTable) return kOk;
  for (uint16_t j = 1; j <= e.field_count; ++j) {
    FieldEntry field;
    // Nullable and non-numeric fields are left blank.
    if (!FieldEntryOf(f, j, &field) || (field.flags & kFieldNotNull) == 0) continue;
    if (!FieldIsNumeric(static_cast<char>(field.type))) continue;
    ScratchScope scope;
    const StrDesc value = FieldGet(f, j, 1);
    if (!value.ok()) return StrErrorOf(value);
    // A field that still has text after trimming is kept; one that trims to empty gets "0", stored
    // in the field's own type and length.
    if (StrTrim(value, 3).len != 0) continue;
    const StrDesc zero = FieldStore(static_cast<char>(field.type), StrLit("0"), field.length);
    if (RuntimeError rc = zero.ok() ? FieldPut(f, j, zero) : StrErrorOf(zero)) return rc;
  }
  return kOk;
}

// --- Open ----------------------------------------------------------------------

RuntimeError OpenExternal(TransferState& s) {
  ScratchScope scope;
  const StrDesc name = StrLit(s.name);
  // For IS_SQL, an empty SQL-table slot takes the transfer's name so that Open can find the table.
  // No descriptor is set, so no reader or writer is built.
  if (s.flags & kTransferIsSql) {
    // The table is the external side: no file is opened.
    if (TransferSlot(kOptSqlTable).len == 0) {
      if (RuntimeError rc = RegWrite(kRegTransfer, kOptSqlTable, name)) return rc;
    }
  } else if (IsStandardName(name)) {
    const StrDesc lower = StrCase(name, 2);
    // The name is matched in lower case: stdout gives 1, stderr gives 2, and stdin or pipe gives
    // 0. The standard flag keeps CleanUp from closing them.
    s.external = StrEqual(lower, StrLit("stdout")) ? 1 : StrEqual(lower, StrLit("stderr")) ? 2 : 0;
    s.external_standard = true;
  } else {
    const StrDesc path = EngineExternalPath(s);
    if (!path.ok()) return StrErrorOf(path);
    // An export creates or truncates the file by default, and APPEND keeps its existing content.
    // An import opens read-only, through the native path of an existing file.
    int mode = O_RDWR | O_CREAT | O_TRUNC;
    if (s.flags & kTransferImport) {
      mode = O_RDONLY;
    } else if (s.flags & kTransferAppend) {
      mode = O_RDWR | O_CREAT | O_APPEND;
    }
    const std::string native = (s.flags & kTransferImport) ? NativePathExisting(path) : NativePath(path);
    s.external = ::open(native.c_str(), mode | O_CLOEXEC, 0644);
    if (s.external < 0) {
      // errno is mapped to the runtime's codes, and the path goes into the error detail.
      const RuntimeError code = errno == ENOENT ? kErrFileNotFound : errno == EACCES ? kErrDenied : kErrOpen;
      ErrorRaise(code, kSubNone);
      return ErrorDetail(code, path);
    }
  }
  if (s.external >= 0) {
    if (s.flags & kTransferImport) {
      // The parser copies s.format, so Open must build the format before it calls this function.
      s.reader = std::make_unique<RecordReader>(s.external, s.charset);
      s.parser = std::make_unique<RecordParser>(s.format);
    } else {
      s.writer = std::make_unique<RecordWriter>(s.external, s.charset);
    }
  }
  // Every import gets its temporary file, standard streams included; failing to create it fails
  // the open.
  if (s.flags & kTransferImport) return s.temp.Create(s.file);
  return kOk;
}

RuntimeError Open(TransferState& s) {
  {
    ScratchScope scope;
    // BUFFSIZE is read by NumberOption, so it is at most 65535.
    if (RuntimeError rc = RecordFormatInit(s.file, &s.layout, s.flags, TransferSlot(kOptFlDelim),
                                           NumberOption(kOptBuffSize), &s.format)) {
      return rc;
    }
  }
  if (s.flags & kTransferRelationalReset) {
    // Relations are not reset by this engine yet.
    ErrorRaise(kErrRemoved, kSubNone);
    return ErrorDetail(kErrRemoved, StrLit("RELATIONAL_RESET"));
  }
  // An EXTERN_INDEXED copy has an external file only when STRUCT$ gives its records.
  const bool indexed_without_file = (s.flags & kTransferExternIndexed) && s.layout.from_file;
  // A layout that comes from the file means no external file is opened: external stays -1, and
  // Process then only calls the record callback.
  if ((s.flags & kTransferExternFile) && !indexed_without_file) {
    if (RuntimeError rc = OpenExternal(s)) return rc;
  }
  if ((s.flags & kTransferIsSql) && !(s.flags & kTransferStream)) {
    ScratchScope scope;
    StrDesc table = TransferSlot(kOptSqlTable);
    if (table.len == 0) table = StrLit(s.name);
    const uint8_t ext = FileByRef(table);
    // A non-stream IS_SQL run writes into another data file. An unknown table name, or the data
    // file itself, is a file-number error.
    if (ext == 0 || ext == s.file) {
      ErrorRaise(kErrFileNumber, kSubNone);
      return ErrorDetail(kErrFileNumber, table);
    }
    RuntimeError rc = DataFileOpen(ext, kOpenWrite);
    if (IsError(rc)) return rc;
    s.external_file = ext;
  }
  // A data file that is already open is used as it is and left open. Import, update and deleting
  // need write access, and a notice above end-of-file counts as an open failure.
  if (!DataFileIsOpen(s.file)) {
    const bool write = (s.flags & (kTransferImport | kTransferUpdate | kTransferDeleting)) != 0;
    const RuntimeError rc = DataFileOpen(s.file, write ? kOpenWrite : kOpenRead);
    if (IsError(rc) || rc > kNoticeEndOfFile) return IsError(rc) ? rc : kErrOpen;
    s.file_opened = true;
  }
  // Conditions and expressions name the data file's fields without a file.
  return DataFileSelect(s.file);
}

// --- Position and advance ------------------------------------------------------

bool Walking(uint16_t flags) {
  const uint16_t low = flags & 0xF;
  // Only the low four flag bits decide; other flag bits never make a kind walk.
  return low == 1 || low == 3 || low == 4 || low == 8 || low == 12;
}

// 0 with *have telling whether a record is current, or an error.
RuntimeError Position(TransferState& s, bool* have) {
  ScratchScope scope;
  // Makes s.index the file's current key before the range is requested.
  CurrentKey(s.file, s.index);
  RuntimeError rc = DataFileRangeFirst(s.file, s.index, StrLit(s.lower), StrLit(s.upper), StrLit(""));
  // kErrRemoved means the range request is not available. The error is cleared and the walk starts
  // at the top or at the first key at or above the lower bound, and Advance then checks the upper
  // bound itself.
  if (rc == kErrRemoved) {
    ErrorClear();
    rc = s.lower.empty() ? DataFileRead(s.file, kCmdTop)
                         : DataFileFind(s.file, s.index, StrLit(s.lower), kNavFound | kNavGreaterEqual);
  } else {
    // range_set also tells CleanUp to release the range.
    s.range_set = true;
  }
  if (IsError(rc)) return rc;
  *have = rc == kOk || rc == kNoticeKeyNotFound;
  return kOk;
}

RuntimeError Advance(TransferState& s, bool* have) {
  ScratchScope scope;
  const RuntimeError rc = s.range_set ? DataFileRangeNext(s.file) : DataFileRead(s.file, kCmdNxt);
  if (IsError(rc)) return rc;
  *have = rc == kOk || rc == kNoticeKeyNotFound;
  // Only the first upper.size() characters of the trimmed key are compared: with an upper bound of
  // "AB", the key "ABZZ" continues and "AC" ends the walk.
  if (*have && !s.range_set && !s.upper.empty()) {
    // Without a range the upper bound ends the walk here.
    const StrDesc key = StrTrim(KeyValue(s.file, s.index, RecordView(s.file, 1)), 2);
    if (StrCompare(StrSub(key, 0, static_cast<uint16_t>(s.upper.size())), StrLit(s.upper)) > 0) *have = false;
  }
  return kOk;
}

// --- Filter ----------------------------------------------------------------------

// The unique key of an imported record: found in the data file gives 5, else 0. The
// record buffer and the current key are as they were afterwards.
uint16_t UniqueIndex() {
  // UNICCRI's leading digits choose the index, and 0 or no digits fall back to index 1.
  const uint32_t k = NumberOption(kOptUnicCri);
  return static_cast<uint16_t>(k > 0 ? k : 1);
}

// The most keys read into memory before an import; a larger file is asked per record.
constexpr int64_t kKeySetMax = 2000000;

// Settles how the filter checks unique keys. Reading the keys once costs one walk of
// the file (in pages of 512 rows for a table) instead of one lookup per record.
void KeyCheckPrepare(TransferState& s) {
  // Starts from per-record lookups, so any early return below leaves a working check.
  s.keys.clear();
  s.key_check = TransferState::KeyCheck::kFind;
  if (s.flags & kTransferDeleting) {
    // The apply empties the file before it writes the records: no key exists.
    s.key_check = TransferState::KeyCheck::kNone;
    return;
  }
  ScratchScope scope;
  // kFind stays, because UniqueKeyFilter evaluates UNICKEY for each record.
  if (TransferSlot(kOptUnicKey).len > 0) return;  // the key is an expression's value
  const uint16_t index = UniqueIndex();
  int64_t n = 0;
  // A failed count, or more keys than kKeySetMax, keeps kFind and clears the error. A count of 0
  // means no key can exist.
  if (DataFileCount(s.file, index, StrLit(""), StrLit(""), StrLit(""), &n) != kOk || n > kKeySetMax) {
    ErrorClear();
    return;
  }
  if (n == 0) {
    s.key_check = TransferState::KeyCheck::kNone;
    return;
  }
  // The current key is saved and the range released afterwards, so the walk does not disturb the
  // positioning the loop relies on.
  const int current = CurrentKey(s.file, -1);
  RuntimeError rc = DataFileRangeFirst(s.file, index, StrLit(""), StrLit(""), StrLit(""));
  while (rc == kOk || rc == kNoticeKeyNotFound) {
    ScratchScope row;
    s.keys.emplace(KeyValue(s.file, index, RecordView(s.file, 1)).view());
    rc = DataFileRangeNext(s.file);
  }
  DataFileRangeRelease(s.file);
  CurrentKey(s.file, current);
  // An error partway through the walk drops the partial set, since it would miss keys, and keeps
  // per-record lookups.
  if (IsError(rc)) {
    ErrorClear();
    s.keys.clear();
    return;
  }
  s.key_check = TransferState::KeyCheck::kSet;
}

RuntimeError UniqueKeyFilter(TransferState& s) {
  if (s.key_check == TransferState::KeyCheck::kNone) return kFilterProcess;
  ScratchScope scope;
  const uint16_t index = UniqueIndex();
  if (s.key_check == TransferState::KeyCheck::kSet) {
    const StrDesc key = KeyValue(s.file, index, RecordView(s.file, 1));
    if (!key.ok()) return StrErrorOf(key);
    return s.keys.count(std::string(key.view())) != 0 ? kFilterExists : kFilterProcess;
  }
  const StrDesc unickey = TransferSlot(kOptUnicKey);
  StrDesc key;
  if (unickey.len > 0) {
    key = ExprString(unickey);
  } else {
    key = KeyValue(s.file, index, RecordView(s.file, 1));
  }
  if (!key.ok()) return StrErrorOf(key);
  // The find loads the found record into the buffer. The copy taken here is written back to the
  // record-area register afterwards, so the parsed import record survives the lookup.
  const StrDesc saved = StrCopy(RecordView(s.file, 3));
  if (!saved.ok()) return StrErrorOf(saved);
  const int current = CurrentKey(s.file, -1);
  RuntimeError rc = DataFileFind(s.file, index, key, kNavFound);
  CurrentKey(s.file, current);
  const RuntimeError put = RegWrite(kRegRecordAreas, s.file - 1, saved);
  // A find error comes before a failed restore. kOk means found (5); any notice means absent (0).
  if (IsError(rc)) return rc;
  if (put != kOk) return put;
  return rc == kOk ? kFilterExists : kFilterProcess;
}

RuntimeError Filter(TransferState& s) {
  ScratchScope scope;
  const StrDesc record = RecordView(s.file, 1);
  if (!record.ok()) return StrErrorOf(record);
  if (record.len > 0 && record[0] == kEsc) return kFilterSkipped;
  if (!s.condition.empty()) {
    const RuntimeError rc = ExprCondition(StrLit(s.condition));
    // Results at or above kErrCancelled are errors and are passed up; 0 means the condition is
    // false.
    if (rc >= kErrCancelled) return rc;
    if (rc == 0) return kFilterSkipped;
  }
  const StrDesc key = StrTrim(KeyValue(s.file, s.index, RecordView(s.file, 1)), 2);
  // The bounds compare a prefix of the trimmed key as long as the bound: a lower bound of "B"
  // rejects "AZ" with code 1 and accepts "BA".
  if (!s.lower.empty() && StrCompare(StrSub(key, 0, static_cast<uint16_t>(s.lower.size())), StrLit(s.lower)) < 0) {
    return kFilterOutside;
  }
  if (!s.upper.empty() && StrCompare(StrSub(key, 0, static_cast<uint16_t>(s.upper.size())), StrLit(s.upper)) > 0) {
    return kFilterOutside;
  }
  RuntimeError code = kFilterProcess;
  if (Importing(s)) {
    code = UniqueKeyFilter(s);
    if (IsError(code)) return code;
  }
  // With OVERWRITE, code 5 becomes 0 and every other code becomes 9, so only records whose unique
  // key exists are processed.
  if (s.flags & kTransferOverwrite) code = code == kFilterExists ? kFilterProcess : kFilterRefused;
  return code;
}

// --- Processing --------------------------------------------------------------------

// A table record of the external side filled from the data file's fields of the same
// names, then inserted.
RuntimeError InsertIntoTable(TransferState& s) {
  FileEntry ext;
  if (!FileEntryOf(s.external_file, &ext)) return kErrFileNumber;
  RuntimeError rc = RecordClear(s.external_file);
  // Fields are matched by name. External fields with no namesake in the data file keep what
  // RecordClear left in them.
  for (uint16_t j = 1; rc == kOk && j <= ext.field_count; ++j) {
    ScratchScope scope;
    const StrDesc name = StrCopy(FieldNameOf(s.external_file, j));
    const int own = FieldByName(s.file, name);
    if (own <= 0) continue;
    const StrDesc value = StrCopy(FieldGet(s.file, static_cast<uint16_t>(own), 1));
    rc = FieldPut(s.external_file, j, value);
  }
  return rc == kOk ? DataFileInsert(s.external_file) : rc;
}

RuntimeError Process(TransferState& s) {
  ScratchScope scope;
  const StrDesc wrexp = StrLit(s.write_expression);
  if (wrexp.len > 0) {
    ScratchScope eval;
    const RuntimeError rc = ExprEval(wrexp);
    // WREXP$ is evaluated before the export record is built, so the record holds the values it
    // set. Only error statuses stop processing.
    if (rc >= kErrCancelled) return rc;
  }
  std::string external;
  if (Exporting(s)) {
    if (RuntimeError rc = RecordBuild(s.format, &external)) return rc;
  }
  const bool line_end = (s.flags & kTransferStream) != 0;
  // Only these five flags choose the case. For example, IMPORT|EXTERN_FILE|DELETING appends to the
  // temporary file just like a plain import.
  const uint16_t masked = s.flags & (kTransferImport | kTransferExternFile | kTransferDeleting | kTransferExternIndexed | kTransferIsSql);
  RuntimeError rc = kOk;
  switch (masked) {
    case kTransferImport:
      rc = DataFileRewrite(s.file);
      break;
    case kTransferExternFile:
    case kTransferExternFile | kTransferDeleting:
      rc = WriteExternal(s, external, line_end);
      break;
    case kTransferImport | kTransferExternFile:
    case kTransferImport | kTransferExternFile | kTransferDeleting:  // the apply empties the file first
      rc = s.temp.Append();
      break;
    case kTransferDeleting:
      rc = DataFileDelete(s.file);
      // A key-not-found from the delete is treated as success.
      if (rc == kNoticeKeyNotFound) rc = kOk;
      break;
    case kTransferExternFile | kTransferIsSql:
      if (s.flags & kTransferStream) {
        rc = s.record_callback != nullptr ? s.record_callback(s, StrLit(external)) : kErrRemoved;
      } else {
        rc = InsertIntoTable(s);
      }
      break;
    case kTransferExternFile | kTransferIsSql | kTransferImport:
      // An IS_SQL import that has an external file is not handled by the loop.
      rc = kErrRemoved;
      break;
    case kTransferExternFile | kTransferExternIndexed:
    case kTransferExternFile | kTransferExternIndexed | kTransferDeleting:
      if (s.external >= 0) rc = WriteExternal(s, external, line_end);
      if (rc == kOk && !(s.flags & kTransferStream)) {
        rc = s.record_callback != nullptr ? s.record_callback(s, StrLit(external)) : kErrRemoved;
      }
      break;
    default:
      // Any other combination of the five flags is a data error.
      rc = kErrData;
      break;
  }
  if (rc != kOk) {
    if (rc == kErrData || rc == kErrRemoved) ErrorRaise(rc, kSubNone);
    return rc;
  }
  const StrDesc trigger = StrLit(s.trigger);
  // TRIGGER$ runs after each processed record unless it is empty or DISABLE.
  if (trigger.len > 0 && !StrEqual(trigger, StrLit("DISABLE"))) {
    ScratchScope eval;
    // The evaluation's status decides: a value of either kind (0 or 1) is success.
    const RuntimeError t = ExprEval(trigger);
    if (t >= kErrCancelled) return t;
  }
  // The counter rises with each processed record; RecordLoop later overwrites it with
  // report.accepted.
  return VarCountWrite(VarCountRead() + 1);
}

// --- The apply phase ------------------------------------------------------------------

RuntimeError ApplyPhase(TransferState& s) {
  // Interactive runs ask with message 0101, filled with the count and the file name. A refusal
  // cancels before anything is applied.
  if (!Batch(s)) {
    ScratchScope scope;
    const std::string count = std::to_string(s.report.accepted);
    const StrDesc file = FileName(s.file, 1);
    const StrDesc text = StrFormat(0xFFFF, MessageText(StrLit("0101")), {StrLit(count), file});
    if (!text.ok()) return StrErrorOf(text);
    if (!AskYesNo(text)) return kErrCancelled;
  }
  // A registered hook replaces the whole engine apply, so the report's apply counts stay 0.
  if (ApplyHook* hook = HookGet(kHookApply)) return hook(s);
  ApplyRequest req;
  req.file = s.file;
  req.records = &s.temp;
  req.overwrite = (s.flags & kTransferOverwrite) != 0;
  req.batch = Batch(s);
  req.empty_first = (s.flags & kTransferDeleting) != 0;
  req.unique_index = UniqueIndex();
  {
    ScratchScope scope;
    req.merge.assign(TransferSlot(kOptMerge).view());
    if (!s.external_standard && !(s.flags & kTransferIsSql)) {
      const StrDesc path = EngineExternalPath(s);
      // Rejected records go to the external path with ".rej" appended: "data.txt" gives
      // "data.txt.rej". Standard streams and IS_SQL runs get no reject path.
      if (path.ok()) req.reject_path = std::string(path.view()) + ".rej";
    }
  }
  req.dry_run = s.dry_run;
  if (s.progress != nullptr) {
    // The lambda captures s by reference, so it is valid only while ApplyImport runs.
    req.progress = [&s](uint32_t length, StrDesc key) { return s.progress(s, length, key); };
  }
  ApplyCounts counts;
  const RuntimeError rc = ApplyImport(req, &counts);
  s.report.inserted = counts.inserted;
  s.report.replaced = counts.replaced;
  s.report.passed_over = counts.passed_over;
  s.report.rejected = counts.rejected;
  s.report.applied = counts.kept;
  return rc;
}

// Closes and deletes what the transfer opened. `rc` is the result so far: a short
// write of the external side's last bytes turns success into 0xFFFF.
RuntimeError CleanUp(TransferState& s, RuntimeError rc) {
  // The temporary import file is removed whatever the result.
  s.temp.Remove();
  s.parser.reset();
  s.reader.reset();
  if (s.writer != nullptr) {
    // The flush runs even after a failure, but its status replaces only a success.
    const RuntimeError flushed = s.writer->Flush();
    if (rc == kOk) rc = flushed;
    s.writer.reset();
  }
  if (s.range_set) {
    DataFileRangeRelease(s.file);
    s.range_set = false;
  }
  if (s.file_opened) {
    DataFileClose(s.file);
    s.file_opened = false;
  }
  if (s.external_file != 0) {
    DataFileClose(s.external_file);
    s.external_file = 0;
  }
  // Descriptors of the standard streams are never closed; external is reset in both cases.
  if (s.external >= 0 && !s.external_standard) ::close(s.external);
  s.external = -1;
  return rc;
}

// The loop proper over an opened transfer.
RuntimeError Loop(TransferState& s) {
  // have starts true so that kinds which do not walk enter the loop.
  bool have = true;
  const bool walking = Walking(s.flags);
  const bool importing = Importing(s);
  RuntimeError rc = kOk;
  if (walking) rc = Position(s, &have);
  {
    ScratchScope scope;
    // These options are copied once here. Process and the confirm step read the copies, not the
    // register.
    s.write_expression.assign(TransferSlot(kOptWrExp).view());
    s.trigger.assign(TransferSlot(kOptTrigger).view());
    s.confirm_form.assign(TransferSlot(kOptAcConfirm).view());
  }
  // Keys are prepared after Position, because KeyCheckPrepare restores the current key it found.
  if (rc == kOk && importing) KeyCheckPrepare(s);
  if (rc == kOk && Exporting(s) && s.writer != nullptr) {
    ScratchScope scope;
    std::string header;
    rc = RecordHeader(s.format, TransferSlot(kOptHeader), &header);
    // A header is written only when the format produces a non-empty one.
    if (rc == kOk && !header.empty()) rc = s.writer->Write(header);
  }
  bool once = false;
  while (rc == kOk) {
    ScratchScope scope;
    if (walking && !have) break;
    if (!walking && !importing) {
      // A kind that neither walks nor reads visits the current record once.
      if (once) break;
      once = true;
    }
    RuntimeError code = kFilterProcess;
    bool skip = false;
    if (importing) {
      if (s.reader == nullptr) break;
      const RuntimeError read = RecordImportNext(s.reader.get(), s.parser.get());
      // kErrAnonymous together with AtEnd is the normal end of the input. kErrAnonymous before the
      // end stops the loop as an error.
      if (read == kErrAnonymous && s.reader->AtEnd()) break;  // the end of the input
      s.last_length = s.reader->last_length();
      // A record without data still counts as read, but it skips the filter and processing.
      if (read == kNoticeNoData) {
        skip = true;
      } else if (read != kOk) {
        rc = read;
        break;
      } else if ((rc = ZeroBlankNumbers(s.file)) != kOk) {
        break;
      }
      ++s.report.read;
    } else {
      ++s.report.read;
    }
    if (!skip) {
      code = Filter(s);
      if (code > kFirstError) {
        // In BATCHMODE, filter errors other than syntax errors are cleared and the record is
        // dropped; interactive runs stop on any filter error.
        if (!Batch(s) || code == kErrSyntax) {
          rc = code;
          break;
        }
        ErrorClear();
      } else {
        const StrDesc key = StrTrim(KeyValue(s.file, s.index, RecordView(s.file, 1)), 2);
        // An import record that is not processed steps the progress twice, covering its share of a
        // bar that spans twice the file's size. A processed record steps once here, and the apply
        // gets the same callback.
        const int calls = importing && code != kFilterProcess ? 2 : 1;
        for (int i = 0; i < calls && rc == kOk; ++i) {
          // Any non-zero progress result, such as 122 after the operator cancels, becomes
          // kErrCancelled.
          if (s.progress != nullptr && s.progress(s, s.last_length, key) != kOk) rc = kErrCancelled;
        }
        if (rc != kOk) break;
      }
      if (code == kFilterProcess) {
        const StrDesc spec = StrLit(s.confirm_form);
        if (spec.len > 0 && !Batch(s)) {
          FormAnswer answer;
          // An ACCONFIRM$ form is shown only in interactive runs; any notice or a cancel ends the
          // run as 122.
          const RuntimeError form = FormAcceptFitted(spec, MessageText(StrLit("0051")), &answer);
          if (form != kOk) {
            rc = form == kErrCancelled || !IsError(form) ? kErrCancelled : form;
            break;
          }
        }
        // The record is counted as accepted before Process runs, so a record whose processing
        // fails is still counted.
        ++s.report.accepted;
        if ((rc = Process(s)) != kOk) break;
      }
    }
    // Advance also runs after records that were skipped or filtered out.
    if (walking) rc = Advance(s, &have);
  }
  return rc;
}

}  // namespace

bool IsStandardName(StrDesc name) {
  ScratchScope scope;
  // The match ignores case: "STDOUT" and "Pipe" are standard names.
  const StrDesc lower = StrCase(name, 2);
  for (const char* n : {"stdin", "stdout", "stderr", "pipe"}) {
    if (StrEqual(lower, StrLit(n))) return true;
  }
  return false;
}

StrDesc EngineExternalPath(const TransferState& state) {
  const StrDesc folder = TransferSlot(kOptTarPath);
  // A failed read of TARPATH is returned unchanged.
  if (!folder.ok()) return folder;
  return PathJoin(folder, StrLit(state.name));
}

RuntimeError RecordLoop(TransferState& s) {
  Trace("FileTransLow Begin");
  // The loop bit of _UPSTAT covers only Open and Loop; it is cleared before the apply phase.
  VarIntFlag(kSysUpStat, kUpStatLoop, true);
  RuntimeError rc = Open(s);
  if (rc == kOk) rc = Loop(s);
  Trace("FileTransLow Update");
  VarIntFlag(kSysUpStat, kUpStatLoop, false);
  // Nothing accepted leaves the data file as it was: no apply, no emptying.
  if (rc == kOk && Importing(s) && s.report.accepted > 0) rc = ApplyPhase(s);
  // CleanUp runs after failures too, and the accepted count is written into the counter in every
  // case.
  rc = CleanUp(s, rc);
  const RuntimeError counted = VarCountWrite(s.report.accepted);
  Trace("FileTransLow Ends");
  if (rc == kOk) rc = counted;
  // Success with nothing accepted becomes kNoticeNoData.
  if (rc == kOk && s.report.accepted == 0) rc = kNoticeNoData;
  return rc;
}

}  // namespace velora
