// The record loop: open, position, read and parse, filter, confirm, process, advance;
// then the apply phase of an import and the clean-up.
#include "transfer/transfer_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "data/data_file.h"
#include "data/structure.h"
#include "lang/expr.h"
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
#include "transfer/engine_parts.h"

namespace velora {
namespace {

constexpr uint16_t kUpStatLoop = 0x10;
constexpr char kEsc = 0x1B;

// Filter codes.
constexpr RuntimeError kFilterProcess = 0;
constexpr RuntimeError kFilterOutside = 1;
constexpr RuntimeError kFilterSkipped = 3;
constexpr RuntimeError kFilterExists = 5;
constexpr RuntimeError kFilterRefused = 9;

// The DOS character table of flag 0x8000: each left byte becomes the right byte.
constexpr unsigned char kDosTable[][2] = {
    {0xA7, 0xBA}, {0xA5, 0xD1}, {0xA4, 0xF1}, {0xCD, 0x3D}, {0xF0, 0x3D}, {0xDA, 0x20}, {0xD9, 0x20}, {0xC4, 0x20},
    {0xC3, 0x20}, {0xC1, 0x20}, {0xC2, 0x20}, {0xC0, 0x20}, {0xC5, 0x20}, {0xBF, 0x20}, {0xB4, 0x20}, {0xA0, 0xE1},
    {0x82, 0xE9}, {0xA1, 0xED}, {0xA2, 0xF3}, {0xA3, 0xFA}, {0xB3, 0x20}, {0x80, 0xC7}};

void Trace(const char* text) {
  if (LogEnabled(false, kTraceTransfer)) LogEvent(StrLit(text));
}

bool Importing(const TransferState& s) { return (s.flags & kTransferImport) && (s.flags & kTransferExternFile); }
bool Exporting(const TransferState& s) { return (s.flags & kTransferExternFile) && !(s.flags & kTransferImport); }
bool Batch(const TransferState& s) { return (s.flags & kTransferBatchMode) != 0; }

// Writes all of `text` to the external side; 0xFFFF for a short write.
RuntimeError WriteExternal(TransferState& s, StrDesc text) {
  size_t done = 0;
  while (done < text.len) {
    const ssize_t n = ::write(s.external, text.ptr + done, text.len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrAnonymous;
    done += static_cast<size_t>(n);
  }
  return kOk;
}

// Replaces the data file's current record (scratch copies only).
RuntimeError RecordSet(uint8_t f, StrDesc bytes) {
  const StrDesc changed = StrOverlay(RegRead(kRegRecordAreas, f - 1), 0, bytes);
  if (!changed.ok()) return StrErrorOf(changed);
  return RegWrite(kRegRecordAreas, f - 1, changed);
}

RuntimeError DosTranslate(uint8_t f) {
  ScratchScope scope;
  const StrDesc current = StrCopy(RecordView(f, 1));
  if (!current.ok()) return StrErrorOf(current);
  char* p = const_cast<char*>(current.ptr);
  for (uint16_t i = 0; i < current.len; ++i) {
    for (const auto& pair : kDosTable) {
      if (static_cast<unsigned char>(p[i]) == pair[0]) {
        p[i] = static_cast<char>(pair[1]);
        break;
      }
    }
  }
  return RecordSet(f, current);
}

// --- Open ----------------------------------------------------------------------

RuntimeError OpenExternal(TransferState& s) {
  ScratchScope scope;
  const StrDesc name = StrLit(s.name);
  if (s.flags & kTransferIsSql) {
    // The table is the external side: no file is opened.
    if (EngineOption(kOptSqlTable).len == 0) {
      if (RuntimeError rc = RegWrite(kRegTransfer, kOptSqlTable, name)) return rc;
    }
  } else if (IsStandardName(name)) {
    const StrDesc lower = StrCase(name, 2);
    s.external = StrEqual(lower, StrLit("stdout")) ? 1 : StrEqual(lower, StrLit("stderr")) ? 2 : 0;
    s.external_standard = true;
  } else {
    const StrDesc path = EngineExternalPath(s);
    if (!path.ok()) return StrErrorOf(path);
    int mode = O_RDWR | O_CREAT | O_TRUNC;
    if (s.flags & kTransferImport) {
      mode = O_RDONLY;
    } else if (s.flags & kTransferAppend) {
      mode = O_RDWR | O_CREAT | O_APPEND;
    }
    const std::string native = (s.flags & kTransferImport) ? NativePathExisting(path) : NativePath(path);
    s.external = ::open(native.c_str(), mode | O_CLOEXEC, 0644);
    if (s.external < 0) {
      const RuntimeError code = errno == ENOENT ? kErrFileNotFound : errno == EACCES ? kErrDenied : kErrOpen;
      ErrorRaise(code, kSubNone);
      return ErrorDetail(code, path);
    }
  }
  if (s.flags & kTransferImport) return EngineTempOpen(s);
  return kOk;
}

RuntimeError Open(TransferState& s) {
  if (s.flags & kTransferRelationalReset) {
    // Relations are not reset by this engine yet.
    ErrorRaise(kErrRemoved, kSubNone);
    return ErrorDetail(kErrRemoved, StrLit("RELATIONAL_RESET"));
  }
  if (s.flags & kTransferExternFile) {
    if (RuntimeError rc = OpenExternal(s)) return rc;
  }
  if ((s.flags & kTransferIsSql) && !(s.flags & kTransferStream)) {
    ScratchScope scope;
    StrDesc table = EngineOption(kOptSqlTable);
    if (table.len == 0) table = StrLit(s.name);
    const uint8_t ext = FileByRef(table);
    if (ext == 0 || ext == s.file) {
      ErrorRaise(kErrFileNumber, kSubNone);
      return ErrorDetail(kErrFileNumber, table);
    }
    RuntimeError rc = DataFileOpen(ext, kOpenWrite);
    if (IsError(rc)) return rc;
    s.external_file = ext;
  }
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
  return low == 1 || low == 3 || low == 4 || low == 8 || low == 12;
}

// 0 with *have telling whether a record is current, or an error.
RuntimeError Position(TransferState& s, bool* have) {
  ScratchScope scope;
  CurrentKey(s.file, s.index);
  RuntimeError rc = DataFileRangeFirst(s.file, s.index, StrLit(s.lower), StrLit(s.upper), StrLit(""));
  if (rc == kErrRemoved) {
    ErrorClear();
    rc = s.lower.empty() ? DataFileRead(s.file, kCmdTop)
                         : DataFileFind(s.file, s.index, StrLit(s.lower), kNavFound | kNavGreaterEqual);
  } else {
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
RuntimeError UniqueKeyFilter(TransferState& s) {
  ScratchScope scope;
  const StrDesc unicri = EngineOption(kOptUnicCri);
  const int16_t k = unicri.len > 0 ? StrToInt(StrTrim(unicri, 3)) : 0;
  const uint16_t index = static_cast<uint16_t>(k > 0 ? k : 1);
  const StrDesc unickey = EngineOption(kOptUnicKey);
  StrDesc key;
  if (unickey.len > 0) {
    key = ExprString(unickey);
  } else {
    key = KeyValue(s.file, index, RecordView(s.file, 1));
  }
  if (!key.ok()) return StrErrorOf(key);
  const StrDesc saved = StrCopy(RecordView(s.file, 3));
  if (!saved.ok()) return StrErrorOf(saved);
  const int current = CurrentKey(s.file, -1);
  RuntimeError rc = DataFileFind(s.file, index, key, kNavFound);
  CurrentKey(s.file, current);
  const RuntimeError put = RegWrite(kRegRecordAreas, s.file - 1, saved);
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
    if (rc >= kErrCancelled) return rc;
    if (rc == 0) return kFilterSkipped;
  }
  const StrDesc key = StrTrim(KeyValue(s.file, s.index, RecordView(s.file, 1)), 2);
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
  const StrDesc wrexp = EngineOption(kOptWrExp);
  if (wrexp.len > 0) {
    ScratchScope eval;
    const RuntimeError rc = ExprEval(wrexp);
    if (rc >= kErrCancelled) return rc;
  }
  StrDesc external;
  if (Exporting(s)) {
    external = EngineExportRecord(s);
    if (!external.ok()) return StrErrorOf(external);
    if (s.flags & kTransferStream) external = StrConcat(external, StrLit("\r\n"));
    if (!external.ok()) return StrErrorOf(external);
  }
  const uint16_t masked = s.flags & (kTransferImport | kTransferExternFile | kTransferDeleting | kTransferExternIndexed | kTransferIsSql);
  RuntimeError rc = kOk;
  switch (masked) {
    case kTransferImport:
      rc = DataFileRewrite(s.file);
      break;
    case kTransferExternFile:
    case kTransferExternFile | kTransferDeleting:
      rc = WriteExternal(s, external);
      break;
    case kTransferImport | kTransferExternFile:
    case kTransferImport | kTransferExternFile | kTransferDeleting:  // the apply empties the file first
      rc = EngineTempAppend(s);
      break;
    case kTransferDeleting:
      rc = DataFileDelete(s.file);
      if (rc == kNoticeKeyNotFound) rc = kOk;
      break;
    case kTransferExternFile | kTransferIsSql:
      if (s.flags & kTransferStream) {
        rc = s.record_callback != nullptr ? s.record_callback(s, external) : kErrRemoved;
      } else {
        rc = InsertIntoTable(s);
      }
      break;
    case kTransferExternFile | kTransferIsSql | kTransferImport:
      rc = kErrRemoved;
      break;
    case kTransferExternFile | kTransferExternIndexed:
    case kTransferExternFile | kTransferExternIndexed | kTransferDeleting:
      if (s.external >= 0) rc = WriteExternal(s, external);
      if (rc == kOk && !(s.flags & kTransferStream)) {
        rc = s.record_callback != nullptr ? s.record_callback(s, external) : kErrRemoved;
      }
      break;
    default:
      rc = kErrData;
      break;
  }
  if (rc != kOk) {
    if (rc == kErrData || rc == kErrRemoved) ErrorRaise(rc, kSubNone);
    return rc;
  }
  const StrDesc trigger = EngineOption(kOptTrigger);
  if (trigger.len > 0 && !StrEqual(trigger, StrLit("DISABLE"))) {
    ScratchScope eval;
    // The evaluation's status decides: a value of either kind (0 or 1) is success.
    const RuntimeError t = ExprEval(trigger);
    if (t >= kErrCancelled) return t;
  }
  return VarCountWrite(VarCountRead() + 1);
}

// --- The apply phase ------------------------------------------------------------------

RuntimeError ApplyPhase(TransferState& s) {
  if (!Batch(s)) {
    ScratchScope scope;
    const std::string count = std::to_string(s.accepted);
    const StrDesc file = FileName(s.file, 1);
    const StrDesc text = StrFormat(0xFFFF, MessageText(StrLit("0101")), {StrLit(count), file});
    if (!text.ok()) return StrErrorOf(text);
    if (!AskYesNo(text)) return kErrCancelled;
  }
  if (ApplyHook* hook = HookGet(kHookApply)) return hook(s);
  return EngineApply(s);
}

void CleanUp(TransferState& s) {
  EngineTempClose(s);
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
  if (s.external >= 0 && !s.external_standard) ::close(s.external);
  s.external = -1;
}

// The loop proper over an opened transfer.
RuntimeError Loop(TransferState& s) {
  bool have = true;
  const bool walking = Walking(s.flags);
  const bool importing = Importing(s);
  RuntimeError rc = kOk;
  if (walking) rc = Position(s, &have);
  uint32_t width = 0;
  if (rc == kOk && importing) rc = EngineRecordWidth(s, &width);
  if (rc == kOk && Exporting(s) && s.external >= 0) {
    ScratchScope scope;
    const StrDesc header = EngineExportHeader(s);
    if (!header.ok()) return StrErrorOf(header);
    if (header.len > 0) rc = WriteExternal(s, header);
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
      StrDesc record;
      const RuntimeError read = EngineReadRecord(s, width, &record);
      if (read == kNoticeEndOfFile) break;
      if (read != kOk) {
        rc = read;
        break;
      }
      ++s.read;
      s.last_length = record.len;
      const RuntimeError parsed = EngineParseRecord(s, record);
      if (parsed == kNoticeNoData) {
        skip = true;
      } else if (parsed != kOk) {
        rc = parsed;
        break;
      } else if (s.flags & kTransferDosTable) {
        if ((rc = DosTranslate(s.file)) != kOk) break;
      }
    } else {
      ++s.read;
    }
    if (!skip) {
      code = Filter(s);
      if (code > kFirstError) {
        if (!Batch(s) || code == kErrSyntax) {
          rc = code;
          break;
        }
        ErrorClear();
      } else {
        const StrDesc key = StrTrim(KeyValue(s.file, s.index, RecordView(s.file, 1)), 2);
        const int calls = importing && code != kFilterProcess ? 2 : 1;
        for (int i = 0; i < calls && rc == kOk; ++i) {
          if (s.progress != nullptr && s.progress(s, s.last_length, key) != kOk) rc = kErrCancelled;
        }
        if (rc != kOk) break;
      }
      if (code == kFilterProcess) {
        const StrDesc spec = EngineOption(kOptAcConfirm);
        if (spec.len > 0 && !Batch(s)) {
          FormAnswer answer;
          const RuntimeError form = FormAccept(spec, MessageText(StrLit("0051")), &answer);
          if (form != kOk) {
            rc = form == kErrCancelled || !IsError(form) ? kErrCancelled : form;
            break;
          }
        }
        ++s.accepted;
        if ((rc = Process(s)) != kOk) break;
      }
    }
    if (walking) rc = Advance(s, &have);
  }
  return rc;
}

}  // namespace

bool IsStandardName(StrDesc name) {
  ScratchScope scope;
  const StrDesc lower = StrCase(name, 2);
  for (const char* n : {"stdin", "stdout", "stderr", "pipe"}) {
    if (StrEqual(lower, StrLit(n))) return true;
  }
  return false;
}

StrDesc EngineExternalPath(const TransferState& state) {
  const StrDesc folder = EngineOption(kOptTarPath);
  if (!folder.ok()) return folder;
  return PathJoin(folder, StrLit(state.name));
}

RuntimeError RecordLoop(TransferState& s) {
  Trace("FileTransLow Begin");
  VarIntFlag(kSysUpStat, kUpStatLoop, true);
  RuntimeError rc = Open(s);
  if (rc == kOk) rc = Loop(s);
  Trace("FileTransLow Update");
  VarIntFlag(kSysUpStat, kUpStatLoop, false);
  // Nothing accepted leaves the data file as it was: no apply, no emptying.
  if (rc == kOk && Importing(s) && s.accepted > 0) rc = ApplyPhase(s);
  CleanUp(s);
  const RuntimeError counted = VarCountWrite(s.accepted);
  Trace("FileTransLow Ends");
  if (rc == kOk) rc = counted;
  if (rc == kOk && s.accepted == 0) rc = kNoticeNoData;
  return rc;
}

}  // namespace velora
