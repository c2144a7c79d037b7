/*
 * Connects the file protocol to a serial port. SerialOpener turns a port text into a full
 * specification, opens the port and proves it with a one-line handshake. It then fills an
 * RpcChannel whose reads and writes go to SerialRead and SerialWrite. Given a handle, the same
 * function closes that port instead, and kSerialRpcOpener exposes both uses through two adapters.
 */
#include "channels/serial_opener.h"

#include "channels/serial.h"
#include "channels/serial_settings.h"
#include "runtime/error_codes.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

RpcChannel OpenerOpen(StrDesc server) { return SerialOpener(server, kSerialNoHandle); }
// Closing needs no server text, so an empty one is passed along with the handle.
void OpenerClose(uint16_t handle) { SerialOpener(StrLit(""), handle); }

// The handshake: an empty line out, a non-empty line back.
bool Handshake(uint16_t index) {
  ScratchScope scope;
  if (SerialWrite(index, StrLit("\r\n")) != 0) return false;
  const StrDesc line = SerialRead(index, kSerialLine);
  return line.ok() && line.len > 0;
}

}  // namespace

const RpcOpener kSerialRpcOpener = {&OpenerOpen, &OpenerClose};

RpcChannel SerialOpener(StrDesc server, uint16_t handle) {
  const RpcChannel closed;
  if (handle != kSerialNoHandle) {
    SerialClose(handle);
    return closed;
  }
  if (!server.ok() || server.len == 0) return closed;
  uint16_t index = 0;
  {
    // The specification lives only inside this scope; the port index is all that outlasts it.
    ScratchScope scope;
    const StrDesc spec = SerialSpec(server, kSerialOpenerRateItem);
    if (!spec.ok() || spec.len == 0) return closed;  // not a port: TCP's turn
    index = SerialOpen(spec);
  }
  // Values from kErrCancelled upward are error codes, not port indices.
  if (index >= kErrCancelled) return closed;
  if (!Handshake(index)) {
    SerialClose(index);
    return closed;
  }
  RpcChannel c = RpcChannelDefaults(RpcKind::kSerial, /*slow=*/false);
  c.read_handle = index;
  c.write_handle = index;
  c.read = RpcSerialRead;
  c.write = RpcSerialWrite;
  return c;
}

StrDesc RpcSerialRead(void*, uint16_t handle, uint16_t size) { return SerialRead(handle, size); }
RuntimeError RpcSerialWrite(void*, uint16_t handle, StrDesc bytes) { return SerialWrite(handle, bytes); }

}  // namespace velora
