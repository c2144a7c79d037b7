// The file protocol over a serial port: the opener that RpcConnect asks before it
// tries TCP, and that RpcClose asks to close a port.
//
// A server text that names a port ("COM2", "COM1:9600,E,7,1"; channels/serial_settings.h)
// opens that port, 57600 baud with no parity, 8 data bits and 1 stop bit where the
// text gives no settings, and makes the protocol's handshake on it. Any other text
// is left to TCP.
#ifndef VELORA_CHANNELS_SERIAL_OPENER_H_
#define VELORA_CHANNELS_SERIAL_OPENER_H_

#include <cstdint>

#include "channels/rpc_channel.h"
#include "runtime/str_desc.h"

namespace velora {

// SerialOpener's handle when it is asked to open, not to close.
inline constexpr uint16_t kSerialNoHandle = 0xFFFF;
// The rate item (of kSerialBaudList) a port text without settings runs at: 57600.
inline constexpr uint16_t kSerialOpenerRateItem = 2;

// With a `handle`: closes that port; the result is a closed channel. Otherwise, for
// a server text that names a port: opens it, writes an empty line and reads one line
// back. The result is the serial channel (kind RpcKind::kSerial, both handles the port index,
// time-out 5,000, block 16,384, big delay 500, no block or connection delay, read
// RpcSerialRead, write RpcSerialWrite, no progress operation), or a closed channel when
// the text names no port, the port cannot be opened (the open's error and detail
// stay pending), or the handshake gets no line or an empty one (the port is closed
// again).
RpcChannel SerialOpener(StrDesc server, uint16_t handle);

// A serial port as a channel's transport: SerialRead and SerialWrite. The context is
// not used.
StrDesc RpcSerialRead(void* context, uint16_t handle, uint16_t size);
RuntimeError RpcSerialWrite(void* context, uint16_t handle, StrDesc bytes);

// SerialOpener in the form RpcConnect and RpcClose take.
extern const RpcOpener kSerialRpcOpener;

}  // namespace velora

#endif  // VELORA_CHANNELS_SERIAL_OPENER_H_
