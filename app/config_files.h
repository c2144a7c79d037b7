// Whole-file reads and in-place writes of the configuration store (counters,
// templates), on internal paths; files replaced whole go through
// runtime/file_replace.h. Not for use outside app/.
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
// lies beyond; a name that is a symbolic link is refused. True when every byte was
// written.
bool ConfigFileWriteAt(StrDesc path, uint32_t offset, StrDesc bytes);

}  // namespace velora::config_internal

#endif  // VELORA_APP_CONFIG_FILES_H_
