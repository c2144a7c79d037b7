// A terminal's FTP settings: item i of TERMINAL_FTPMODE$ says how terminal i's FTP
// server is reached (passive data connections, TLS and how its certificate is
// trusted). The variable is optional and its items may be empty: a configuration
// written without it keeps active data connections in clear.
#ifndef VELORA_APP_TERMINAL_FTP_H_
#define VELORA_APP_TERMINAL_FTP_H_

#include <cstdint>

#include "channels/ftp.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr char kTerminalFtpModeName[] = "TERMINAL_FTPMODE$";

// Item `terminal` of TERMINAL_FTPMODE$ (a scratch copy, unquoted; empty when absent).
StrDesc TerminalFtpMode(uint16_t terminal);

// The FTP options of terminal `terminal` read from its TERMINAL_FTPMODE$ item
// (FtpOptionsParse). 0; or 163 naming the terminal and the setting that does not
// read, with `options` left as it was.
RuntimeError TerminalFtpOptions(uint16_t terminal, FtpOptions* options);

}  // namespace velora

#endif  // VELORA_APP_TERMINAL_FTP_H_
