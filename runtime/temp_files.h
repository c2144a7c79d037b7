// Unique temporary file names in the temporary folder.
#ifndef VELORA_RUNTIME_TEMP_FILES_H_
#define VELORA_RUNTIME_TEMP_FILES_H_

#include "runtime/str_desc.h"

namespace velora {

// Creates an empty file of a new name in the temporary folder (EnvValue "TEMP") and
// returns the name joined with `extension` by '.' (the bare name when it is empty);
// the empty file reserves the name. Names are a letter and five digits of the
// thread's number ("a04711"); the letter advances past names that exist. Files that
// earlier calls of the same thread left behind are cleaned up: once four or more
// earlier letters exist, those older than the fourth letter below the new one are
// deleted. 131 (the name as the pending detail) when no file can be made.
StrDesc TempFileCreate(StrDesc extension);

}  // namespace velora

#endif  // VELORA_RUNTIME_TEMP_FILES_H_
