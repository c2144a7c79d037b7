// The terminal server's log: one line per event (a client coming and going, every
// command with its result), written with a single write so that the lines of the
// processes serving clients side by side do not mix.
#ifndef VELORA_TOOLS_TERMD_TERMD_LOG_H_
#define VELORA_TOOLS_TERMD_TERMD_LOG_H_

#include <string>
#include <string_view>

namespace velora::termd {

// Appends "<yyyy-mm-dd hh:mm:ss> [<pid>] <who> <text>" and LF to `fd`; nothing when
// fd < 0. `text` is cp1252 from a client: it is written as UTF-8 with control
// characters shown as \xNN, so that no client can forge or break a log line.
void TermdLog(int fd, std::string_view who, std::string_view text);

// The bytes of a client's text made safe for a log line (as TermdLog writes it).
std::string TermdLogSafe(std::string_view text);

}  // namespace velora::termd

#endif  // VELORA_TOOLS_TERMD_TERMD_LOG_H_
