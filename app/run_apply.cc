// The application's apply of an import while a run's transfer runs (hook slot 21), and
// the SAVE record event it raises for each record posted.
#include <string>

#include "app/config_store.h"
#include "app/run_driver.h"
#include "app/process_hook.h"
#include "app/run_steps.h"
#include "data/data_file.h"
#include "data/relations.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/progress.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "transfer/transfer_def.h"
#include "transfer/transfer_engine.h"

namespace velora {
namespace {

std::string Copy(StrDesc s) { return s.ok() ? std::string(s.view()) : std::string(); }

RuntimeError RaiseEvent(uint16_t event, uint8_t file, StrDesc transfer) {
  const RunSeams* seams = RunSeamsGet();
  if (seams != nullptr && seams->record_event != nullptr) return seams->record_event(event, file, transfer);
  return RunRecordEvent(event, file, transfer);
}

// A record the data file refuses as one it has already: passed over alone.
bool PassedOver(RuntimeError rc) {
  return rc == kErrExists || rc == kNoticeBadKey || rc == kNoticeDuplicateKey;
}

}  // namespace

RuntimeError RunRecordEvent(uint16_t event, uint8_t file, StrDesc /*transfer*/) { return RecordEvent(file, event); }

RuntimeError RunApplyHook(TransferState& s) {
  FileEntry e;
  if (!FileEntryOf(s.file, &e)) return kErrFileNumber;
  std::string transfer, relopt, selection;
  {
    ScratchScope scope;
    transfer = Copy(TransferNameOf(StrLit(s.name)));
    relopt = Copy(StrTrim(ConfigValue(StrConcat(StrLit(transfer), StrLit(".RELOPT%")))));
  }
  RuntimeError rc = ActionsLoad(s.file, StrLit(relopt));
  if (rc > kNoticeUndefined) return rc;
  {
    ScratchScope scope;
    selection = Copy(ActionsSelect(s.file, StrLit(relopt)));
  }
  rc = s.temp.Rewind();
  // One unit of work for the whole file, where the file has units (a table).
  bool unit = false;
  if (rc == kOk) {
    rc = DataFileWorkBegin(s.file);
    unit = rc == kOk;
    if (rc == kErrRemoved) rc = kOk;
  }
  uint32_t done = 0;
  while (rc < kErrCancelled) {
    const RuntimeError next = s.temp.Next();
    if (next == kNoticeEndOfFile) break;
    if (next != kOk) {
      rc = next;
      break;
    }
    ScratchScope scope;
    if (unit) rc = DataFileWorkMark(s.file, kWorkMarkSet);
    if (rc != kOk) break;
    rc = RecordPost(kPostInsert, s.file, StrLit(selection), StrLit(""));
    if (rc == kOk) rc = RaiseEvent(kRecordEventSave, s.file, StrLit(transfer));
    if (PassedOver(rc)) {
      // The one record is taken back; the file goes on.
      LogEvent(ErrorText(rc));
      ErrorClear();
      ++s.report.passed_over;
      rc = unit ? DataFileWorkMark(s.file, kWorkMarkUndo) : kOk;
    } else if (rc < kErrCancelled) {
      if (rc == kOk) ++s.report.inserted;
      if (unit) {
        const RuntimeError forgot = DataFileWorkMark(s.file, kWorkMarkForget);
        if (forgot != kOk) rc = forgot;
      }
    } else {
      ++s.report.rejected;
    }
    if (rc < kErrCancelled && ProgressStep(s.report.accepted, ++done, StrLit("")) == kErrCancelled) {
      rc = kErrCancelled;
    }
  }
  // All or nothing: a failure or a cancel takes back every record of the file.
  const bool keep = rc < kErrCancelled && !s.dry_run;
  if (unit) {
    const RuntimeError ended = DataFileWorkEnd(s.file, keep);
    if (keep && ended != kOk) rc = ended;
  }
  s.report.applied = unit ? keep && rc < kErrCancelled : s.report.inserted > 0;
  if (unit && !s.report.applied) s.report.inserted = 0;
  ActionsUnload(s.file, 0);
  return rc > kNoticeUndefined ? rc : kOk;
}

}  // namespace velora
