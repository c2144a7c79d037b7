/*
 * Wraps many record writes on a connected-database table in one transaction with a savepoint per
 * record; elsewhere every call returns 0 and does nothing. DataBatchBegin sets `sql`, and `own`
 * when it opens the transaction itself rather than joining one by a start savepoint;
 * DataBatchRecord and DataBatchRecordEnd bracket each record, and DataBatchEnd commits, rolls back
 * or releases.
 */
#include "data/data_transaction.h"

#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// The savepoints have names of their own, so that they never meet those of the
// writes below.
RuntimeError Exec(const char* statement) { return SqlExec(StrLit(statement), -1, nullptr); }

}  // namespace

RuntimeError DataBatchBegin(uint8_t f, DataBatch* batch) {
  *batch = DataBatch{};
  FileEntry e;
  if (!FileEntryOf(f, &e) || e.origin != kFileTable || !VarIntTest(kSysAuxStat, kAuxConnected)) return kOk;
  batch->sql = true;
  // Already inside a transaction: join by savepoint, `own` stays false.
  if (VarIntTest(kSysAuxStat, kAuxTransaction)) return Exec("SAVEPOINT velora_batch_start;");
  batch->own = true;
  const RuntimeError rc = SqlTransaction(true);
  // A failed begin clears the flag and the batch, so later calls do nothing.
  if (rc != kOk) {
    VarIntFlag(kSysAuxStat, kAuxTransaction, false);
    *batch = DataBatch{};
  }
  return rc;
}

RuntimeError DataBatchRecord(const DataBatch& batch) {
  if (!batch.sql) return kOk;
  return Exec("SAVEPOINT velora_batch_record;");
}

RuntimeError DataBatchRecordEnd(const DataBatch& batch, bool keep) {
  if (!batch.sql) return kOk;
  RuntimeError rc = kOk;
  if (!keep) rc = Exec("ROLLBACK TO SAVEPOINT velora_batch_record;");
  // Released after a rollback too; the rollback's error wins.
  const RuntimeError released = Exec("RELEASE SAVEPOINT velora_batch_record;");
  return rc != kOk ? rc : released;
}

RuntimeError DataBatchEnd(DataBatch* batch, bool commit) {
  if (!batch->sql) return kOk;
  RuntimeError rc = kOk;
  if (!batch->own) {
    if (!commit) (void)Exec("ROLLBACK TO SAVEPOINT velora_batch_start;");
    rc = Exec("RELEASE SAVEPOINT velora_batch_start;");
  } else if (commit) {
    rc = SqlTransaction(false);
    // A COMMIT the server refuses ends the transaction all the same.
  } else {
    // The flag is cleared before the ROLLBACK, whose result is ignored.
    VarIntFlag(kSysAuxStat, kAuxTransaction, false);
    (void)Exec("ROLLBACK;");
  }
  *batch = DataBatch{};
  return rc;
}

}  // namespace velora
