// RpcChannel: one open connection of the file protocol to a terminal's server.
//
// A channel is a small value record: the transport's kind and handles, the timing
// values that slow a transfer down for slow links, and the transport's read and write
// operations. Copies are cheap and intended: a transfer runs on a copy whose one side
// is replaced by a local file (RpcPump). The transport is pluggable: TCP (the socket
// table, channels/sockets.h) is built in; another transport (a serial port) comes in
// through an RpcOpener.
//
// Between RpcConnect and RpcClose a channel carries any number of commands strictly
// one at a time: command line, then header and data, then the status line. A channel
// is used by the interactive thread only, and every step blocks until its bytes have
// moved.
#ifndef VELORA_CHANNELS_RPC_CHANNEL_H_
#define VELORA_CHANNELS_RPC_CHANNEL_H_

#include <cstdint>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

// What carries a channel: its kind flags. A process step names its channel in words
// of its own (app/process_steps.h), mapped onto these in one place.
enum class RpcKind : uint16_t {
  kTcp = 2,
  kSerial = 4,
  kClosed = 0xFFFF,
};

inline constexpr uint16_t kRpcDefaultPort = 5039;
inline constexpr uint16_t kRpcDefaultBlock = 0x4000;
inline constexpr uint32_t kRpcDefaultTimeout = 5000;
// The read size that asks the transport for one line.
inline constexpr uint16_t kRpcLine = 0xFFFF;

// A transport's operations take the context of their side of the channel (what the
// transport keeps per link, or null when the handle says all) and the handle.
//
// Reads exactly `size` bytes from `handle`, or one line (without its end) when size
// is kRpcLine. The result is a copy on the scratch stack, or an error descriptor. A
// transport may give fewer bytes than asked only where its data ends.
using RpcReadFn = StrDesc (*)(void* context, uint16_t handle, uint16_t size);
// Reads exactly `size` bytes (any number) into `buffer`: 0 or the read's error.
using RpcReadIntoFn = RuntimeError (*)(void* context, uint16_t handle, char* buffer, uint32_t size);
// Writes every byte to `handle`: 0 or the error. An error descriptor gives its error.
using RpcWriteFn = RuntimeError (*)(void* context, uint16_t handle, StrDesc bytes);
// Writes `size` bytes of the open file `fd`, from `offset` on, to `handle` without
// passing them through the process's memory; `*sent` counts the bytes that went out.
// 0, kErrDeviceIo when the file ends before `size` bytes, or the write's error.
using RpcSendFileFn = RuntimeError (*)(void* context, uint16_t handle, int fd, uint64_t offset, uint32_t size,
                                       uint32_t* sent);
// Shows a progress text (ProgressText of runtime/progress.h fits); its answer is
// not acted on.
using RpcProgressFn = RuntimeError (*)(StrDesc text);
// Told the bytes a transfer has moved of its count (kRpcCountUnknown when not known)
// before each block and once at its end; for a display that counts bytes and rate.
using RpcMovedFn = void (*)(void* context, uint64_t moved, uint64_t count);

struct RpcChannel {
  RpcKind kind = RpcKind::kClosed;
  uint16_t read_handle = 0;        // what `read` reads from (socket index, port index)
  uint16_t write_handle = 0;       // what `write` writes to
  uint32_t timeout = kRpcDefaultTimeout;  // "Timeout", ms: carried and logged, no read waits on it
  uint16_t block_size = kRpcDefaultBlock;  // bytes per block; 0 means 0x4000
  uint32_t block_delay = 0;  // "Block Delay", ms: before every block but the first
  uint32_t big_delay = 0;    // "Big Delay", ms: after an upload larger than one block
  uint32_t conn_delay = 0;   // "Conn Delay", ms: after a successful handshake
  RpcReadFn read = nullptr;
  RpcWriteFn write = nullptr;
  void* read_context = nullptr;   // what `read` gets with read_handle
  void* write_context = nullptr;  // what `write` gets with write_handle
  RpcProgressFn progress = nullptr;  // may be empty; the run driver installs its display
  RpcMovedFn moved = nullptr;        // may be empty
  void* moved_context = nullptr;     // what `moved` gets
  // May be empty; where present an upload sends its file with it (RpcPumpFile). It
  // gets write_context and write_handle.
  RpcSendFileFn send_file = nullptr;
  // May be empty; where present a download receives its file with it, in blocks
  // larger than a read can give. It gets read_context and read_handle.
  RpcReadIntoFn read_into = nullptr;

  bool open() const { return kind != RpcKind::kClosed; }
};

// How a transport other than TCP joins in. `open` gets the server text and answers
// the channel of the port it names, fully set up (kind, handles, timings, operations),
// or a channel of kind RpcKind::kClosed when the text names none of its ports; no
// settings file and no handshake apply to it. `close` closes the port of a handle.
struct RpcOpener {
  RpcChannel (*open)(StrDesc server) = nullptr;
  void (*close)(uint16_t handle) = nullptr;
};

// A channel of `kind` with that transport's default timings and no operations:
// TCP: time-out 5,000, block 16,384, block delay 1,500 in slow mode (else 0), big
// delay 0, connection delay 350 in slow mode (else 0); serial: time-out 5,000,
// block 16,384, big delay 500, the others 0.
RpcChannel RpcChannelDefaults(RpcKind kind, bool slow);

// Applies the settings file to a TCP channel's four timings: "<AP>RPC_settings.dat",
// where <AP> is the first two characters of the application code's first ':' item,
// looked for in the current folder and then in the default folder. The value named by
// `host` is used, else the one named "SET$": "time-out,block delay,big delay,
// connection delay" in ms; an item reading -1 keeps the current value, an empty item
// reads as 0. A missing file or value changes nothing.
void RpcApplySettings(RpcChannel* channel, StrDesc host);

// Opens a channel to `server` (host name or address, without the port) and `port`
// (kRpcDefaultPort when the server text gave none). With an opener, it is asked first.
// Otherwise the socket is opened (up to 3 tries, 100 ms apart), the defaults and the
// settings file applied, and the handshake made: an empty line out, one line back,
// which must not be empty; then the connection delay is paused. Every failure gives a
// channel of kind RpcKind::kClosed (with the socket closed again).
RpcChannel RpcConnect(StrDesc server, uint16_t port, bool slow, const RpcOpener* opener);

// Ends the session ("quit") and closes the transport (the socket, or the opener's
// close for any other kind); the channel's kind becomes RpcKind::kClosed. Returns 0,
// 124 for a channel that is already closed, or the write's error of 128 or more, in
// which case the channel stays open.
RuntimeError RpcClose(RpcChannel* channel, const RpcOpener* opener);

// The channel's read and write; 139 when the channel has no such operation (a closed
// channel), so that a step on a closed channel fails instead of crashing.
inline StrDesc RpcRead(const RpcChannel& channel, uint16_t size) {
  return channel.read != nullptr ? channel.read(channel.read_context, channel.read_handle, size)
                                 : StrError(kErrNetwork);
}
inline RuntimeError RpcWrite(const RpcChannel& channel, StrDesc bytes) {
  return channel.write != nullptr ? channel.write(channel.write_context, channel.write_handle, bytes)
                                  : kErrNetwork;
}

// The socket table (channels/sockets.h) as a channel's transport: NetSocketStreamRead,
// NetSocketReadInto, NetSocketSend and NetSocketSendFile. The context is not used.
StrDesc RpcSocketRead(void* context, uint16_t handle, uint16_t size);
RuntimeError RpcSocketReadInto(void* context, uint16_t handle, char* buffer, uint32_t size);
RuntimeError RpcSocketWrite(void* context, uint16_t handle, StrDesc bytes);
RuntimeError RpcSocketSendFile(void* context, uint16_t handle, int fd, uint64_t offset, uint32_t size,
                               uint32_t* sent);

// "word path" (the blank only when the path is not empty), without the line end: the
// command line as logged. A copy on the scratch stack.
StrDesc RpcCommandLine(StrDesc word, StrDesc path);
// Writes `line` followed by CR LF in one write: 0 or the write's error.
RuntimeError RpcWriteLine(const RpcChannel& channel, StrDesc line);

}  // namespace velora

#endif  // VELORA_CHANNELS_RPC_CHANNEL_H_
