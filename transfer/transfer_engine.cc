// RunTransfer and the top level of a transfer: preparation, progress, bounds, the
// count question of an SQL import, INDEXCHK, the record loop and what the operator is
// told at the end.
#include "transfer/transfer_engine.h"

#include <sys/stat.h>

#include <string>

#include "data/data_file.h"
#include "data/open_list.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/form_entry.h"
#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/forms.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/progress.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "transfer/extern_indexed.h"
#include "transfer/transfer_def.h"
#include "transfer/transfer_loop.h"
#include "transfer/transfer_prepare.h"

namespace velora {
namespace {

// _UPSTAT bits the engine uses.
constexpr uint16_t kUpStatTriggers = 0x1;

// Bytes of the session log so far (0 when it does not exist).
uint64_t LogSize() {
  ScratchScope scope;
  const StrDesc name = LogFileName();
  if (!name.ok() || name.len == 0) return 0;
  const std::string native = NativePath(name);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The data file's name for the texts shown to the operator.
std::string FileTitle(uint8_t f) {
  ScratchScope scope;
  const StrDesc name = FileName(f, 1);
  return name.ok() ? std::string(name.view()) : std::string();
}

// Message "0101" filled with a count and the data file's name, as a scratch entry.
StrDesc CountText(uint32_t count, uint8_t f) {
  const std::string n = std::to_string(count);
  const std::string title = FileTitle(f);
  return StrFormat(0xFFFF, MessageText(StrLit("0101")), {StrLit(n), StrLit(title)});
}

// Progress callbacks: by record lengths on a bar, or the key as text.
RuntimeError ProgressByBytes(TransferState& state, uint32_t length, StrDesc key) {
  return ProgressStep(state.progress_total, length, key);
}
RuntimeError ProgressByKey(TransferState& /*state*/, uint32_t /*length*/, StrDesc key) {
  return key.len > 0 ? ProgressText(key) : ProgressCancelled();
}

// Bounds: the limits form, or LIMITS$, or none. 122 when the form was cancelled.
RuntimeError SetBounds(TransferState& state) {
  ScratchScope scope;
  const StrDesc acbound = TransferSlot(kOptAcBound);
  if (acbound.len > 0 && (state.flags & kTransferBatchMode) == 0) {
    // The fields as the bounds' condition compares them: 'N' a number, 'A' a text.
    std::string letters;
    FileEntry entry;
    FieldEntry field;
    for (uint16_t j = 1; FileEntryOf(state.file, &entry) && j <= entry.field_count; ++j) {
      letters += FieldEntryOf(state.file, j, &field) && FieldIsNumeric(static_cast<char>(field.type)) ? 'N' : 'A';
    }
    FormAnswer answer;
    std::string condition;
    const RuntimeError rc =
        FormAcceptFitted(acbound, MessageText(StrLit("0057")), &answer, &condition, StrLit(letters));
    if (rc != kOk) return rc == kErrCancelled || !IsError(rc) ? kErrCancelled : rc;
    // A bound is the start of a key: blanks a field's width added after it would narrow it.
    if (!answer.values.empty()) state.lower.assign(StrTrim(StrLit(answer.values[0]), 2).view());
    if (answer.values.size() > 1) state.upper.assign(StrTrim(StrLit(answer.values[1]), 2).view());
    if (!condition.empty()) {
      // "&&" applies to all of COND$ before it: the language reads its logical operators
      // from the left, and so does their translation for the server.
      state.condition = state.condition.empty() ? condition : state.condition + "&&" + condition;
    }
    return kOk;
  }
  const StrDesc limits = TransferSlot(kOptLimits);
  for (uint16_t i = 1; i <= 2 && limits.len > 0; ++i) {
    const StrDesc item = StrTrim(ItemGet(limits, ',', i), 3);
    if (item.len == 0) continue;
    // Each item is read as a value: a quoted text or an expression.
    const StrDesc value = ExprString(item);
    if (!value.ok()) return StrErrorOf(value);
    (i == 1 ? state.lower : state.upper) = std::string(value.view());
  }
  return kOk;
}

// Exactly IMPORT and IS_SQL: the records meeting COND$ are updated by WREXP$ after
// the operator agreed to their number.
RuntimeError CountAndProceed(TransferState& state) {
  ScratchScope scope;
  const StrDesc cond = StrLit(state.condition);
  int64_t n = 0;
  RuntimeError rc = DataFileCount(state.file, state.index, StrLit(""), StrLit(""), cond, &n);
  if (IsError(rc)) return rc;
  if (n == 0) return kErrCancelled;
  const std::string text = std::to_string(n) + " records. Proceed?";
  if ((state.flags & kTransferBatchMode) == 0 && !AskYesNo(StrLit(text))) return kErrCancelled;
  int64_t written = 0;
  rc = DataFileUpdateWhere(state.file, cond, TransferSlot(kOptWrExp), &written);
  if (IsError(rc)) return kErrAnonymous;
  state.report.accepted = static_cast<uint32_t>(written);
  return kOk;
}

// INDEXCHK: the count of the records within the bounds that meet COND$, as a notice.
RuntimeError IndexCheck(TransferState& state) {
  ScratchScope scope;
  int64_t n = 0;
  const RuntimeError rc = DataFileCount(state.file, state.index, StrLit(state.lower), StrLit(state.upper),
                                        StrLit(state.condition), &n);
  if (IsError(rc)) return rc;
  state.report.accepted = static_cast<uint32_t>(n);
  const StrDesc text = CountText(state.report.accepted, state.file);
  if (!text.ok()) return StrErrorOf(text);
  if ((state.flags & kTransferBatchMode) == 0) {
    ShowMessage(text, StrLit(""), kBoxInfo);
  } else {
    LogEvent(text);
  }
  return kNoticeUndefined;
}

// The top level for the prepared transfer.
RuntimeError TopLevel(TransferState& state) {
  bool cleared_triggers = false;
  if ((state.flags & (kTransferImport | kTransferUpdate)) != 0) {
    ScratchScope scope;
    const StrDesc trigger = TransferSlot(kOptTrigger);
    if (trigger.len == 0 || StrEqual(trigger, StrLit("DISABLE"))) {
      // The open query would see the rows as they were before the triggers went off.
      DataFileRangeRelease(state.file);
      VarIntFlag(kSysUpStat, kUpStatTriggers, false);
      cleared_triggers = true;
    }
  }
  {
    ScratchScope scope;
    const StrDesc cond = TransferSlot(kOptCond);
    state.condition.assign(cond.view());
    const StrDesc index = TransferSlot(kOptIndex);
    const int16_t k = index.len > 0 ? StrToInt(StrTrim(index, 3)) : 0;
    if (k > 0) {
      state.index = static_cast<uint16_t>(k);
    } else if ((state.flags & kTransferBatchMode) != 0) {
      const int current = CurrentKey(state.file, -1);
      state.index = static_cast<uint16_t>(current > 0 ? current : 1);
    }
  }
  const uint64_t log_before = LogSize();
  RuntimeError rc = SetBounds(state);
  if (rc == kOk) {
    if (state.flags == (kTransferImport | kTransferIsSql)) {
      rc = CountAndProceed(state);
    } else if ((state.flags & kTransferIndexChk) != 0) {
      rc = IndexCheck(state);
    } else {
      rc = RecordLoop(state);
      if (rc == kOk && (state.flags & kTransferBatchMode) != 0 && LogSize() > log_before) rc = kNoticeUndefined;
    }
  }
  if (cleared_triggers && rc == kOk) VarIntFlag(kSysUpStat, kUpStatTriggers, true);
  TransferRegisterClear();
  return rc;
}

// The title of the progress window: message "0016" and the name without folder and
// extension.
void ProgressCaption(StrDesc name) {
  ScratchScope scope;
  const StrDesc text = StrConcat(MessageText(StrLit("0016")), PathPart(name, kPartName));
  if (text.ok()) ProgressTitle(text);
}

// The external file's character set: the caller's choice, else the option CHARSET$
// of the transfer.
RuntimeError ChooseCharset(TransferState& state, const TransferRunOptions* options) {
  ScratchScope scope;
  StrDesc name;
  if (options != nullptr && !options->charset.empty()) {
    name = StrLit(options->charset);
  } else {
    name = TransferOption(TransferNameOf(StrLit(state.name)), StrLit("CHARSET$"));
  }
  if (!name.ok()) return StrErrorOf(name);
  const RuntimeError rc = RecordCharsetParse(name, &state.charset);
  if (rc != kOk) ErrorRaise(rc, kSubNone);
  return rc;
}

// The copy an EXTERN_INDEXED run writes (one transfer at a time runs on a thread).
thread_local ExternIndexedCopy* g_indexed = nullptr;

// The external-indexed record callback: the record into the data file's local copy;
// a copy begun for another file starts again for the transfer's data file.
RuntimeError ExternIndexedRecord(TransferState& state, StrDesc /*record*/) {
  if (g_indexed == nullptr) return kErrRemoved;
  if (g_indexed->file() != state.file) {
    if (RuntimeError rc = g_indexed->Begin(state.file)) return rc;
  }
  return g_indexed->Append();
}

// The run proper, once any EXTERN_INDEXED wrapping is in place.
RuntimeError RunSteps(StrDesc name, uint16_t flags, TransferRecordFn* callback, const TransferRunOptions* options) {
  TransferState state;
  state.name.assign(name.view());
  state.flags = flags;
  state.record_callback = callback;
  state.dry_run = options != nullptr && options->dry_run;
  const uint16_t open_lists = RegCount(kRegOpenLists);
  PreparedTransfer prepared;
  RuntimeError rc = PrepareTransfer(name, flags, &prepared);
  if (rc == kOk) {
    state.name = std::move(prepared.name);
    state.flags = prepared.flags;
    state.file = prepared.file;
    state.layout = std::move(prepared.layout);
    name = StrLit(state.name);
    rc = ChooseCharset(state, options);
  }
  if (rc == kOk) {
    const uint16_t f = state.flags;
    const bool by_bytes = (f & kTransferImport) && (f & kTransferExternFile) && !(f & (kTransferDelimited | kTransferExternIndexed | kTransferIsSql)) &&
                          name.len > 0;
    uint32_t total = 0;
    if (by_bytes) {
      ScratchScope scope;
      const StrDesc path = EngineExternalPath(state);
      if (path.ok() && !IsStandardName(name)) total = 2 * FileSize(path);
    }
    state.progress = by_bytes && total > 0 ? &ProgressByBytes : &ProgressByKey;
    state.progress_total = total;
    ProgressBarStart(kProgressDefaultWidth, total);
    ProgressCaption(name);
    rc = TopLevel(state);
    ProgressClose();
  }
  // Open lists pushed during the transfer are taken back, closing what they opened.
  while (RegCount(kRegOpenLists) > open_lists) {
    if (IsError(OpenList(StrLit("RESTORE")))) break;
  }
  TransferRegisterClear();
  if (rc != kErrCancelled && (state.flags & kTransferUsrUpdate) != 0 && (state.flags & kTransferBatchMode) == 0) {
    // The count notice only after success; after a failure the operator sees the error.
    if (rc == kOk) {
      ScratchScope scope;
      const StrDesc text = CountText(VarCountRead(), state.file);
      if (text.ok()) ShowMessage(text, StrLit(""), kBoxInfo);
    } else {
      ShowError(rc);
    }
  }
  state.report.status = rc;
  state.report.flags = state.flags;
  state.report.file = state.file;
  if (options != nullptr && options->report != nullptr) *options->report = state.report;
  return rc;
}

}  // namespace

RuntimeError RunTransfer(StrDesc name, uint16_t flags, TransferRecordFn* callback, const TransferRunOptions* options) {
  if ((flags & kTransferExternIndexed) == 0) return RunSteps(name, flags, callback, options);
  // The indexed copy of a table: its records go to the external file, their index is
  // built in the data file's local files and copied beside the external file.
  const uint8_t f = CurrentFile(0);
  FileEntry e;
  if (FileEntryOf(f, &e) && e.origin == kFileLocal) {
    // The local files are the data file itself: making the copy would destroy it.
    ErrorRaise(kErrRemoved, kSubNone);
    return ErrorDetail(kErrRemoved, StrLit("EXTERN_INDEXED of a local file"));
  }
  ExternIndexedCopy copy;
  RuntimeError rc = f != 0 ? copy.Begin(f) : kOk;
  if (rc != kOk) return rc;
  g_indexed = &copy;
  rc = RunSteps(name, flags, &ExternIndexedRecord, options);
  g_indexed = nullptr;
  if (rc == kOk) {
    ScratchScope scope;
    const StrDesc target =
        StrConcatList({PathPart(name, kPartDrive | kPartFolder | kPartName), StrLit("."), FileKindExt(3)});
    rc = target.ok() ? copy.Finish(target) : StrErrorOf(target);
  }
  copy.Remove();
  (void)callback;
  return rc;
}

}  // namespace velora
