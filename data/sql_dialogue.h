// The data access dialogue: asks for server, database, user and password until a
// connection opens, and may remember them in a parameter file whose password item is
// kept encrypted (libsodium secretbox, with a per-user key file in
// $XDG_CONFIG_HOME/veloratrans/, created with mode 0600 on first use; one that others may
// read, or that is not whole, is refused with its path and what to do).
#ifndef VELORA_DATA_SQL_DIALOGUE_H_
#define VELORA_DATA_SQL_DIALOGUE_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The prefix of a password written encrypted: the base64 text of nonce and sealed
// value follows it.
inline constexpr const char kSealedPrefix[] = "$vsb1$";

// The remembered-parameter file of the flags ((flags / 4) mod 4), empty for none.
StrDesc SqlRememberedFile(uint16_t flags);
// The password item sealed for writing / opened after reading (a value without the
// prefix is a clear password written earlier and is returned as it is). Scratch
// copies; kErrFileIo when the key file cannot be had, kErrData for a value that does
// not open.
StrDesc SqlSealPassword(StrDesc clear);
StrDesc SqlOpenPassword(StrDesc stored);

// The Accept form text of the dialogue for the remembered file and form flags.
StrDesc SqlLoginForm(StrDesc remembered_file, uint16_t form_flags);
// One connection attempt from a description (server, database, user, password,
// remember), from the command line values, or from a parameter file.
RuntimeError SqlConnectDescription(StrDesc description, uint16_t flags);
// The whole dialogue; on success the description goes to register 0 slot 11 (12 when
// 11 is taken).
RuntimeError SqlDialogue(StrDesc description, uint16_t flags, StrDesc title);

}  // namespace velora

#endif  // VELORA_DATA_SQL_DIALOGUE_H_
