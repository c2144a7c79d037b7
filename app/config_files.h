// Whole-file reads and writes of the configuration store (counters, templates, the
// work file of the assistant), on internal paths. Not for use outside app/.
#ifndef VELORA_APP_CONFIG_FILES_H_
#define VELORA_APP_CONFIG_FILES_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora::config_internal {

// Reads the file onto the scratch stack (one new entry in *out). 164 when it does not
// exist; 131 when it cannot be opened or read (a folder, for one); 146 when it is
// longer than 65,535 bytes and `whole` is set, else only its first 65,535 bytes are
// read. Nothing is left on the stack on failure.
RuntimeError ConfigFileRead(StrDesc path, bool whole, StrDesc* out);

// Writes `bytes` at `offset` of the file, creating it when missing and keeping what
// lies beyond. True when every byte was written.
bool ConfigFileWriteAt(StrDesc path, uint32_t offset, StrDesc bytes);

// Copies the whole of `from` into `to` at `offset` and cuts `to` after the copy.
// `*copied` gets the size of `from`. 0; the error of reading `from` (164, 131, with
// `from` as the pending detail); 131 with `to` as the detail when it cannot be written.
RuntimeError ConfigFileCopyAt(StrDesc from, StrDesc to, uint32_t offset, uint32_t* copied);

// Creates `path` empty (truncating one that exists): 0, or 131 with `path` as the
// pending detail.
RuntimeError ConfigFileCreate(StrDesc path);

// Renames `from` to `to`, replacing `to`: 0 or 0xFFFF with `from` as the detail.
RuntimeError ConfigFileRename(StrDesc from, StrDesc to);

}  // namespace velora::config_internal

#endif  // VELORA_APP_CONFIG_FILES_H_
