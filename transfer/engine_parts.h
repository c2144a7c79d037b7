// The pieces the transfer engine calls around its loop: reading the definition from
// register 10, preparing a transfer, reading and parsing external records, building
// exported records, the temporary import file and the engine's own apply phase.
//
// Internal to transfer/: the engine (transfer_engine.cc) is their only caller.
#ifndef VELORA_TRANSFER_ENGINE_PARTS_H_
#define VELORA_TRANSFER_ENGINE_PARTS_H_

#include <cstdint>

#include "runtime/str_desc.h"
#include "transfer/transfer_engine.h"

namespace velora {

// A scratch copy of option slot `slot` of the running transfer.
StrDesc EngineOption(uint16_t slot);

// Reads the next external record onto the scratch stack (*record): a line without its
// end with STREAM, else `width` bytes. kNoticeEndOfFile at the end of the input; an
// error of the descriptor as 130.
RuntimeError EngineReadRecord(TransferState& state, uint32_t width, StrDesc* record);
// The width of a fixed external record (0xFFFF with STREAM); 163 with its text when
// there is none.
RuntimeError EngineRecordWidth(TransferState& state, uint32_t* width);
// Parses `record` into the data file's record buffer. 127 for an empty record or one
// beginning with ESC, else 0 or the error of a field.
RuntimeError EngineParseRecord(TransferState& state, StrDesc record);

// The external record of the current record (exports), as a scratch entry.
StrDesc EngineExportRecord(TransferState& state);
// The header of an export (empty when none), as a scratch entry.
StrDesc EngineExportHeader(TransferState& state);

// The temporary import file: created private and empty; closed and deleted.
RuntimeError EngineTempOpen(TransferState& state);
void EngineTempClose(TransferState& state);
// Appends the data file's current record to the temporary file.
RuntimeError EngineTempAppend(TransferState& state);

// The engine's own apply phase: the temporary file's records into the data file.
RuntimeError EngineApply(TransferState& state);

}  // namespace velora

#endif  // VELORA_TRANSFER_ENGINE_PARTS_H_
