// The FTP client of terminals reached through an FTP server: one session per list
// operation that downloads, uploads or deletes a list of files and closes again.
// Unlike the file protocol it keeps nothing open between operations and computes no
// checksum; time-outs are the transport's (channels/ftp_link.h).
//
// The server text is the host, optionally followed by ":" and the port (21 when
// there is none; a port that reads as 0 also means 21). The list is an ItemList
// separated by "," when the text holds a comma, else by ";"; each item loses one pair
// of enclosing quotes. Items are file names; wildcards mean nothing here. A remote
// path is PathJoin(remote folder, item) sent with every '\' turned into '/', so the
// folder "\in" and the item "A.DAT" ask for "/in/A.DAT"; the bytes go to the server
// as they are (cp1252).
#ifndef VELORA_CHANNELS_FTP_H_
#define VELORA_CHANNELS_FTP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "channels/ftp_link.h"
#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kFtpDefaultPort = 21;

// Reads a TERMINAL_FTPMODE$ item: ';'-separated settings, names in any case, blanks
// around them ignored: "PASV" (or "PASSIVE"), "ACTIVE", "TLS=OFF|TRY|REQUIRE",
// "TLSCA=<file>" (an internal path, %NAME% references expanded), "TLSPIN=sha256//<key>".
// An empty text gives the defaults. 0, or 163 with the setting as detail when one is
// unknown or has a value it cannot take; `options` is then left at what came before.
RuntimeError FtpOptionsParse(StrDesc text, FtpOptions* options);

// An open FTP session. Closing is dropping it: the control connection goes with it.
struct FtpSession {
  RuntimeError error = kErrDeviceIo;  // 0 when the server answered and took the login
  std::unique_ptr<FtpLink> link;      // the control connection; null when none was made
};

// Connects to the server and logs in with `user` and `password`; both empty log in
// anonymously. The session's error is 0, or 172 when the server cannot be reached,
// does not answer, or refuses the login.
// With TLS required, a server that does not take AUTH TLS or whose certificate does
// not verify ends the session before the user and password are sent (172).
FtpSession FtpConnect(StrDesc server, StrDesc user, StrDesc password,
                      const FtpOptions& options = FtpOptions());

enum class FtpDirection { kDownload, kUpload };

// Moves each file of `list` in order over one session: a download fetches the
// remote path into PathJoin(local folder, its name and extension), replacing a local
// file of that name; an upload stores that local file as the remote path. The first
// file that fails ends the list with 164 and its remote path (as sent) as the pending
// detail; the files before it stay done, and a download that fails leaves the local
// file as it was (the bytes arrive in a temporary file beside it that takes its place
// only once complete). 0 when all moved; the connect's error when it fails.
RuntimeError FtpTransferList(FtpDirection direction, StrDesc server, StrDesc user, StrDesc password,
                             StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                             const FtpOptions& options = FtpOptions());

// Deletes each remote file of `list` over one session. A file that cannot be
// deleted is passed over. 0 once connected; the connect's error otherwise.
RuntimeError FtpDeleteList(StrDesc server, StrDesc user, StrDesc password, StrDesc remote_folder,
                           StrDesc list, const FtpOptions& options = FtpOptions());

}  // namespace velora

#endif  // VELORA_CHANNELS_FTP_H_
