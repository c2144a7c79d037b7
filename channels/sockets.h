// The TCP transport under the file protocol: a process-wide table of open sockets
// addressed by index, connect by host name or IPv4 address, and sends and receives
// with fixed retry counts and pauses.
//
// The table has 30 entries; an entry holds the descriptor of an open socket, or 0
// when free. Before the layer is started, entry 0 holds 0xFFFF. Sockets are
// non-blocking for their whole life and carry TCP_NODELAY (the protocol's header and
// status lines are small writes that must not wait for an acknowledgement). Every
// pause goes through NetWait (channels/net_wait.h). The table is used by the
// interactive thread only and is not locked.
//
// Received bytes are copies on the calling thread's scratch stack. A line read never
// takes bytes beyond the line's end from the socket, so what the peer sent after a
// line is there for the next read.
#ifndef VELORA_CHANNELS_SOCKETS_H_
#define VELORA_CHANNELS_SOCKETS_H_

#include <sys/types.h>

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kSocketSlots = 30;
// Entry 0's value while the layer is not started.
inline constexpr uint32_t kSocketsNotStarted = 0xFFFF;
// NetSocketOpen's answer when every entry is in use.
inline constexpr uint16_t kNoFreeSocket = 0xFFFF;
// NetSocketStreamRead's wanted size that reads one line.
inline constexpr uint16_t kReadLine = 0xFFFF;

inline constexpr uint32_t kConnectWaitMs = 150;
inline constexpr uint32_t kReceiveTimeoutMs = 3000;
inline constexpr int kSendCalls = 20;
inline constexpr uint32_t kSendPauseMs = 10;
inline constexpr int kReceiveAttempts = 5;
inline constexpr uint16_t kLineChunk = 1024;

// Starts the layer when it is not started: every entry becomes free. Returns 0 (the
// layer cannot fail to start here; 172 is kept for a platform where it can).
RuntimeError NetSocketStart();

// Connects to host:port and returns the table index (0 to 29) of the new socket.
// Blanks in the host are removed; a host whose first character is above '9' is a
// name and is looked up (NetHostAddress). Failures: kNoFreeSocket when the table is
// full (no socket is made), 172 when no socket can be made or its descriptor does not
// fit 16 bits, 139 when the address is unusable, the connection is refused or not
// made within 150 ms (the socket is closed and its entry freed). Starts the layer
// when needed.
uint16_t NetSocketOpen(StrDesc host, uint16_t port);

// Takes a connected socket made elsewhere (a server's accepted connection) into the
// table, so that the transfers and line reads here serve it too: it becomes
// non-blocking and carries TCP_NODELAY. Returns the index, kNoFreeSocket when the
// table is full, or 172 when the descriptor does not fit 16 bits; in both failures
// the descriptor is left to the caller. Starts the layer when needed.
uint16_t NetSocketAdopt(int fd);

// Closes the socket of entry `index` and frees the entry; a free entry or an index
// out of range is left alone.
void NetSocketClose(uint16_t index);

// Waits at most `pause_ms` for the socket to be readable (or writable with
// `for_write`). 0 when ready; 127 (read) or 171 (write) when not; 139 on failure
// (recorded with subsystem 1002) and for an entry that holds no socket.
RuntimeError NetSocketWait(uint16_t index, bool for_write, uint32_t pause_ms);

// Sends every byte. A call that finds no room waits up to 10 ms for it and tries
// again; 20 such calls without progress, or any other failure, give 139 (recorded
// with subsystem 27). An error descriptor gives its own error, nothing is sent.
RuntimeError NetSocketSend(uint16_t index, StrDesc bytes);

// One step of sending the file `fd` from `*offset` to the socket `socket`: up to
// 128 KiB of it (and at most `count` bytes) are read into a buffer of the calling
// thread and sent (MSG_NOSIGNAL: a peer that has gone raises no SIGPIPE). The bytes
// sent, `*offset` moved on by them; 0 when the file has no byte at `*offset`; -1 with
// errno EIO when the file cannot be read, or with the send's errno. Bytes read but
// not taken by the socket are read again by the next step. The file's own position
// does not move.
//
// Not sendfile(2): it hands the file's pages to the socket, and a receiver on this
// machine then copies them cold from memory; copied through a buffer that stays in
// the processor's cache, they reach it sooner (on one CPU a sixth sooner, measured
// with bench/rpc_transfer.sh), and a remote peer is not slowed by the copy.
ssize_t NetSendFromFile(int socket, int fd, off_t* offset, size_t count);

// Sends `size` bytes of the open file `fd` from `offset` on, under the rules of
// NetSocketSend, in steps of NetSendFromFile. `*sent` counts the bytes that went out.
// 0; kErrDeviceIo when the file ends before `size` bytes (it shrank); kErrRead when
// it cannot be read; otherwise 139 as NetSocketSend gives it.
RuntimeError NetSocketSendFile(uint16_t index, int fd, uint64_t offset, uint32_t size, uint32_t* sent);

// Receives 1 to `size` bytes. An attempt that finds no data (or a closed peer) is
// followed by a wait of at most 400, 800, 1,600 and 3,200 ms for data; the fifth
// failed attempt ends the receive: an empty string, 139 in `*err`, and the error
// recorded with `subsystem` and the detail "sysError: <subcode>, retries: 5".
// A failure to reserve the bytes on the scratch stack gives that error.
StrDesc NetSocketRecv(uint16_t index, uint16_t size, uint32_t subsystem, RuntimeError* err);

// Exactly `wanted` bytes, or with kReadLine one line: the text before the first
// CR LF, with one further CR removed from its end. Line reads take at most 1,024
// bytes per receive and never past the CR LF. The first failed receive ends the read
// with its error descriptor (subsystem 29); a line over 65,535 bytes gives 146.
StrDesc NetSocketStreamRead(uint16_t index, uint16_t wanted);

// NetSocketStreamRead's exact read of `size` bytes, into `buffer` (any size; no
// scratch space): 0 or the read's error.
RuntimeError NetSocketReadInto(uint16_t index, char* buffer, uint32_t size);

// The dotted IPv4 address of a host name; a host made only of "0123456789.:" is
// returned as it is. A name that cannot be looked up records 172 with subsystem 1001
// and the detail "Tarvo.subcode: <subcode>, system code: <code>", and is returned
// unchanged (so the connect that follows fails).
StrDesc NetHostAddress(StrDesc host);

// The descriptor in entry `index`, or -1 for a free entry or an index out of range.
int NetSocketDescriptor(uint16_t index);
// Closes every open socket and marks the layer not started (session end and tests).
void NetSocketReset();

}  // namespace velora

#endif  // VELORA_CHANNELS_SOCKETS_H_
