// The record loop of a transfer: opening both sides, positioning in the data file,
// reading, filtering and processing each record, the apply phase of an import and the
// clean-up on every path. Internal to transfer/.
#ifndef VELORA_TRANSFER_TRANSFER_LOOP_H_
#define VELORA_TRANSFER_TRANSFER_LOOP_H_

#include "runtime/str_desc.h"
#include "transfer/transfer_engine.h"

namespace velora {

// Runs the loop for the prepared transfer in `state` (bounds and condition set).
// Returns the loop's result: 127 when it succeeded without accepting a record.
// Everything the loop opened is closed again and the temporary file deleted.
RuntimeError RecordLoop(TransferState& state);

// True for the names that stand for a standard stream: "stdin", "stdout", "stderr"
// and "pipe" (any case).
bool IsStandardName(StrDesc name);
// The external file's internal path: the transfer name joined to TARPATH$ (scratch).
StrDesc EngineExternalPath(const TransferState& state);

}  // namespace velora

#endif  // VELORA_TRANSFER_TRANSFER_LOOP_H_
