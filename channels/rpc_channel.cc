/*
 * Builds and ends file-protocol channels. RpcConnect prefers an opener's transport; otherwise it
 * opens a socket with retries, sets the TCP defaults and the socket operations, overlays the
 * settings file's timings and checks the server with an empty-line handshake. RpcClose sends
 * "quit" and closes the transport according to the channel's kind. The socket wrappers adapt the
 * socket table's calls to the channel's signatures and ignore the context.
 */
#include "channels/rpc_channel.h"

#include "channels/net_wait.h"
#include "channels/sockets.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr int kConnectTries = 3;
constexpr uint32_t kConnectRetryMs = 100;
constexpr uint32_t kSlowBlockDelay = 1500;
constexpr uint32_t kSlowConnDelay = 350;
constexpr uint32_t kSerialBigDelay = 500;

// The name of the settings file: "<AP>RPC_settings.dat".
StrDesc SettingsFileName() {
  const StrDesc code = ItemGet(RegRead(kRegSession, kSlotAppCode), ':', 1);
  return StrConcat(StrSub(code, 0, 2), StrLit("RPC_settings.dat"));
}

// Item n of the settings value: -1 keeps `current`, anything else (an empty item
// reads as 0) replaces it.
uint32_t SettingItem(StrDesc value, uint16_t n, uint32_t current) {
  ScratchScope scope;
  // The item is parsed and cast to 16 bits, so "-1" becomes 0xFFFF, the keep marker. For example,
  // "1500" gives 1,500, and an empty item reads 0 and replaces the current value.
  const uint16_t read = static_cast<uint16_t>(StrToInt(StrNormWord(ItemGet(value, ',', n))));
  return read == 0xFFFF ? current : read;
}

}  // namespace

RpcChannel RpcChannelDefaults(RpcKind kind, bool slow) {
  RpcChannel c;
  c.kind = kind;
  if (kind == RpcKind::kTcp) {
    c.block_delay = slow ? kSlowBlockDelay : 0;
    // The connection delay follows the block delay rather than `slow` itself, so the two are
    // either both set or both 0.
    c.conn_delay = c.block_delay == kSlowBlockDelay ? kSlowConnDelay : 0;
  } else if (kind == RpcKind::kSerial) {
    c.big_delay = kSerialBigDelay;
  }
  return c;
}

void RpcApplySettings(RpcChannel* channel, StrDesc host) {
  ScratchScope scope;
  const StrDesc file = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), SettingsFileName());
  if (!file.ok() || file.len == 0) return;
  if (LoadParameters(file, kLinePlain, 0) != 0) return;
  // The host's own value wins. SET$ is asked only when that gives an empty valid text or no host
  // was given; an error descriptor from the host lookup ends at the check below.
  StrDesc value = host.ok() && host.len > 0 ? ParamValue(host, kParamNorm) : StrLit("");
  if (value.ok() && value.len == 0) value = ParamValue(StrLit("SET$"), kParamNorm);
  UnloadParameters();
  if (!value.ok() || value.len == 0) return;
  channel->timeout = SettingItem(value, 1, channel->timeout);
  channel->block_delay = SettingItem(value, 2, channel->block_delay);
  channel->big_delay = SettingItem(value, 3, channel->big_delay);
  channel->conn_delay = SettingItem(value, 4, channel->conn_delay);
}

RpcChannel RpcConnect(StrDesc server, uint16_t port, bool slow, const RpcOpener* opener) {
  if (opener != nullptr && opener->open != nullptr) {
    // An opener's channel is returned as it comes, with no settings and no handshake; a closed
    // answer falls through to TCP.
    const RpcChannel other = opener->open(server);
    if (other.open()) return other;
  }
  const RpcChannel closed;
  if (NetSocketStart() != 0) return closed;

  uint16_t socket = kNoFreeSocket;
  // Up to three opens with a 100 ms pause only between them, so a total failure costs two pauses.
  for (int attempt = 1; attempt <= kConnectTries; ++attempt) {
    socket = NetSocketOpen(server, port);
    if (!IsError(socket)) break;
    if (attempt < kConnectTries) NetPause(kConnectRetryMs);
  }
  if (IsError(socket)) return closed;

  RpcChannel c = RpcChannelDefaults(RpcKind::kTcp, slow);
  c.read_handle = socket;
  c.write_handle = socket;
  c.read = RpcSocketRead;
  c.write = RpcSocketWrite;
  c.send_file = RpcSocketSendFile;
  c.read_into = RpcSocketReadInto;
  RpcApplySettings(&c, server);

  // Handshake: an empty line out, any non-empty line back.
  bool answered = false;
  {
    ScratchScope scope;
    if (RpcWriteLine(c, StrLit("")) == 0) {
      // With kRpcLine the transport gives one line without its end; any non-empty text counts as
      // the server's answer.
      const StrDesc line = RpcRead(c, kRpcLine);
      answered = line.ok() && line.len > 0;
    }
  }
  if (!answered) {
    // Closed here because the caller receives only a closed channel and has no handle to close.
    NetSocketClose(socket);
    return closed;
  }
  if (c.conn_delay != 0) NetPause(c.conn_delay);
  return c;
}

RuntimeError RpcClose(RpcChannel* channel, const RpcOpener* opener) {
  // A channel that is already closed gets a warning and nothing is sent.
  if (!channel->open()) return kNoticeWarning;
  const RuntimeError err = RpcWriteLine(*channel, StrLit("quit"));
  // On a write error the transport stays open and the channel keeps its kind.
  if (IsError(err)) return err;
  if (channel->kind == RpcKind::kTcp) {
    NetSocketClose(channel->read_handle);
  } else if (opener != nullptr && opener->close != nullptr) {
    opener->close(channel->read_handle);
  }
  channel->kind = RpcKind::kClosed;
  return 0;
}

StrDesc RpcSocketRead(void*, uint16_t handle, uint16_t size) { return NetSocketStreamRead(handle, size); }
RuntimeError RpcSocketReadInto(void*, uint16_t handle, char* buffer, uint32_t size) {
  return NetSocketReadInto(handle, buffer, size);
}
RuntimeError RpcSocketWrite(void*, uint16_t handle, StrDesc bytes) { return NetSocketSend(handle, bytes); }
RuntimeError RpcSocketSendFile(void*, uint16_t handle, int fd, uint64_t offset, uint32_t size, uint32_t* sent) {
  return NetSocketSendFile(handle, fd, offset, size, sent);
}

StrDesc RpcCommandLine(StrDesc word, StrDesc path) {
  return StrJoin(word, StrLit(" "), path);
}

RuntimeError RpcWriteLine(const RpcChannel& channel, StrDesc line) {
  ScratchScope scope;
  return RpcWrite(channel, StrConcat(line, StrLit("\r\n")));
}

}  // namespace velora
