// The application's apply of an import while a run's transfer runs (hook slot 21), and
// the SAVE record event it raises for each record posted.
#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/run_driver.h"
#include "app/run_steps.h"
#include "data/data_transaction.h"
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

// The hook number of the application's process hook in a PRCNAME$ action.
constexpr int16_t kProcessHookNumber = 10;

// Reads exactly `size` bytes; fewer only where the file ends.
size_t ReadRecord(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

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

RuntimeError RunRecordEvent(uint16_t event, uint8_t /*file*/, StrDesc transfer) {
  ProcessHook* const hook = HookGet(kHookProcess);
  if (hook == nullptr) return kOk;
  ScratchScope scope;
  const StrDesc actions = ConfigValue(StrConcat(transfer, StrLit(".PRCNAME$")));
  if (!actions.ok() || StrTrim(actions).len == 0) return StrErrorOf(actions);
  const StrDesc conditions = ConfigValue(StrConcat(transfer, StrLit(".USR_COND$")));
  const int16_t saved = VarIntRead(kSysAux);
  RuntimeError rc = VarIntWrite(kSysAux, static_cast<int16_t>(event));
  const uint16_t count = ItemCount(actions, ';');
  for (uint16_t i = 1; i <= count && rc == kOk; ++i) {
    ScratchScope item_scope;
    const StrDesc action = StrTrim(ItemGet(actions, ';', i));
    const uint16_t colon = StrFind(action, ':', 0, true);
    if (colon == kNotFound || StrToInt(StrTrim(StrSub(action, 0, colon))) != kProcessHookNumber) continue;
    const StrDesc condition = StrTrim(ItemGet(conditions, ';', i));
    if (condition.ok() && condition.len > 0) {
      const RuntimeError holds = ExprCondition(condition);
      if (holds >= kErrCancelled) {
        rc = holds;
        break;
      }
      if (holds != 1) continue;
    }
    rc = hook(StrTrim(StrSub(action, colon + 1)));
  }
  (void)VarIntWrite(kSysAux, saved);
  return rc;
}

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
  if (::lseek(s.temp, 0, SEEK_SET) != 0) {
    ActionsUnload(s.file, 0);
    return ErrorRaise(kErrFileIo, kSubNone);
  }
  DataBatch batch;
  rc = DataBatchBegin(s.file, &batch);
  std::vector<char> record(e.record_length);
  uint32_t done = 0;
  while (rc < kErrCancelled) {
    if (ReadRecord(s.temp, record.data(), record.size()) < record.size() || record.empty()) break;
    ScratchScope scope;
    const StrDesc bytes = StrMake(record.data(), record.size());
    rc = RegWrite(kRegRecordAreas, s.file - 1, StrConcat(bytes, bytes));
    if (rc == kOk) rc = DataBatchRecord(batch);
    if (rc != kOk) break;
    rc = RecordPost(kPostInsert, s.file, StrLit(selection), StrLit(""));
    if (rc == kOk) rc = RaiseEvent(kRecordEventSave, s.file, StrLit(transfer));
    if (PassedOver(rc)) {
      // The one record is taken back; the file goes on.
      LogEvent(ErrorText(rc));
      ErrorClear();
      ++s.passed_over;
      rc = DataBatchRecordEnd(batch, false);
    } else if (rc < kErrCancelled) {
      if (rc == kOk) ++s.inserted;
      const RuntimeError kept = DataBatchRecordEnd(batch, true);
      if (kept != kOk) rc = kept;
    } else {
      ++s.rejected;
    }
    if (rc < kErrCancelled && ProgressStep(s.accepted, ++done, StrLit("")) == kErrCancelled) rc = kErrCancelled;
  }
  // All or nothing: a failure or a cancel takes back every record of the file.
  const bool atomic = batch.sql;
  const RuntimeError ended = DataBatchEnd(&batch, rc < kErrCancelled);
  if (rc < kErrCancelled && ended != kOk) rc = ended;
  if (rc >= kErrCancelled && atomic) s.inserted = 0;
  ActionsUnload(s.file, 0);
  return rc > kNoticeUndefined ? rc : kOk;
}

}  // namespace velora
