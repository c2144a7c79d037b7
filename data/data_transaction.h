// One transaction around many record writes, with a savepoint per record, for callers
// above the data layer that apply a batch of records and must never leave half of it
// written (the run driver's apply of an imported file).
//
// On a table of the connected database the batch is one transaction: a failure or a
// killed process leaves none of it. A record's own failure can be taken back alone by
// rolling back to its savepoint, so that the batch goes on over it. Writes below that
// begin their own transaction see _AUXSTAT 0x1000 and nest as savepoints instead.
// A local indexed file has no transactions: every call does nothing there and the
// writes stand as they are made.
#ifndef VELORA_DATA_DATA_TRANSACTION_H_
#define VELORA_DATA_DATA_TRANSACTION_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

struct DataBatch {
  bool sql = false;  // the file is a table and a transaction is open for the batch
  bool own = false;  // this batch began the transaction (it ends it)
};

// Begins the batch for file f. Inside a transaction someone else opened, the batch
// joins it and leaves its end to its owner. 0, or the error of the statement.
RuntimeError DataBatchBegin(uint8_t f, DataBatch* batch);
// Marks the start of one record.
RuntimeError DataBatchRecord(const DataBatch& batch);
// Ends the record: kept, or taken back to its mark (`keep` false).
RuntimeError DataBatchRecordEnd(const DataBatch& batch, bool keep);
// Ends the batch: commits when `commit` and the batch owns the transaction, else
// rolls back (a joined batch that fails rolls back to its start mark). The result of
// a refused COMMIT is returned; a rollback's is not.
RuntimeError DataBatchEnd(DataBatch* batch, bool commit);

}  // namespace velora

#endif  // VELORA_DATA_DATA_TRANSACTION_H_
