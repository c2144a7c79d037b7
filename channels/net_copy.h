// NetCopy: the copy of one file to a terminal reached through a shared folder.
#ifndef VELORA_CHANNELS_NET_COPY_H_
#define VELORA_CHANNELS_NET_COPY_H_

#include "runtime/str_desc.h"

namespace velora {

// Copies `source` onto `destination` (internal paths), replacing a file that is
// there. When the first attempt fails for another reason than a refused permission
// and the destination's folder is missing, the folder is made and the copy tried once
// more. Returns 0; 164 when a file or folder of the way is not found; 175 when
// permission is refused or the medium is read-only (never tried twice); 0xFFFF for
// anything else. On failure the source path is the pending detail.
RuntimeError NetCopy(StrDesc source, StrDesc destination);

// The result a failed copy's system error (an errno value) maps to: 164, 175 or
// 0xFFFF.
RuntimeError NetCopyError(int system_error);

}  // namespace velora

#endif  // VELORA_CHANNELS_NET_COPY_H_
