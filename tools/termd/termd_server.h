// velora-termd's service: the terminal's side of the file protocol over TCP or a
// serial line, serving one root folder.
//
// A client opens with an empty line and is answered with a greeting line; then it
// sends one command line at a time:
//   "send PATH"    the regular file's header, its bytes and a status line; a file that cannot
//                  be sent is answered with a 42-character message in place of the
//                  header ("<code> <text>"), and nothing follows it.
//   "recv PATH"    reads a header and the bytes it announces into a temporary file
//                  in the target's folder (or the nearest one of its path that
//                  exists), checks the checksum, and only then makes the missing
//                  folders and renames it into place, with the mode (and owner) of
//                  the file it replaces; answers a status line. A text that is no
//                  header (the console's upload abort) is answered with 134 at once,
//                  and nothing is read or written.
//   "ls PATTERN"   the listing of the matching files (RpcListing) moved as a file,
//                  then a status line.
//   "del PATH"     a status line; a file that is not there is answered with a text.
//   "quit"         ends the session.
// Paths are the console's internal form, taken inside the root (termd_root.h); one
// that would leave it, or that passes through or names a symbolic link, is refused
// with 175. Any other word is logged and not answered, so a client that expects
// nothing after it stays in step.
//
// A client holds a place while it is served, so none may hold one by being slow: a
// command line must come whole within line_ms of its first byte, and while data
// moves each patience_ms must move at least 1 KiB (or the rest) either way.
//
// The runtime keeps one context per process, so each TCP client is served by a
// process of its own (fork), on the runtime session it inherits. A serial line has
// one client at a time and is served by the calling process.
#ifndef VELORA_TOOLS_TERMD_TERMD_SERVER_H_
#define VELORA_TOOLS_TERMD_TERMD_SERVER_H_

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/termd/termd_allow.h"
#include "tools/termd/termd_root.h"

namespace velora::termd {

inline constexpr char kTermdGreeting[] = "velora-termd ready";
// Temporary files of uploads in progress begin with this and end with ".part"; they
// are never listed.
inline constexpr char kTermdTempPrefix[] = ".termd-";

struct TermdOptions {
  int log_fd = 2;                // the log (termd_log.h); -1 for none
  uint32_t idle_ms = 600000;     // a client silent this long between commands is let go
  uint32_t line_ms = 30000;      // the longest a command line may take to come whole
  uint32_t patience_ms = 30000;  // each such time within a command must move 1 KiB
  int max_clients = 16;          // served at the same time; more wait to be accepted
  std::vector<TermdNetwork> allow;  // TCP clients served; empty: every one (termd_allow.h)
};

// Serves the connected client `fd` (closed at the end) on the calling thread's
// runtime session, until it quits, goes away, breaks the protocol, or stays silent
// for options.idle_ms. `who` names it in the log. REQUIRES: an open runtime session.
void TermdServeClient(int fd, const TermdRoot& root, const TermdOptions& options, const std::string& who);

// Serves the serial line `fd` (already set up; made non-blocking, not closed): one
// client session after the other, each from its handshake (an empty line) until it
// quits, goes away or stays silent for options.idle_ms, until `*stop` is set (seen
// within a second). A line whose other end is closed is waited on like a silent one.
// `who` names the line in the log. REQUIRES: an open runtime session.
void TermdServeLine(int fd, const TermdRoot& root, const TermdOptions& options, const std::string& who,
                    const volatile std::sig_atomic_t* stop);

// Accepts clients on `listener` until `*stop` is set, each served by a child process
// (at most options.max_clients at a time). A client whose address options.allow does
// not hold is logged and closed at once, before the greeting. Clients being served when it returns are
// served to their end. REQUIRES: an open runtime session.
void TermdServe(int listener, const TermdRoot& root, const TermdOptions& options,
                const volatile std::sig_atomic_t* stop);

}  // namespace velora::termd

#endif  // VELORA_TOOLS_TERMD_TERMD_SERVER_H_
