// Serial ports: a process-wide table of four open ports addressed by index, the
// read and write operations with which the file protocol runs over a port, and the
// watch that tells a window when bytes are waiting.
//
// A port is opened from a full specification (channels/serial_settings.h) and is open
// from SerialOpen to SerialClose; session close closes every port still open. The
// device never waits inside a read: a read takes what is waiting, and every pause
// between reads goes through NetWait (channels/net_wait.h), so tests count the
// windows instead of sitting them out. The table is used by the interactive thread
// only and is not locked.
//
// Received bytes are copies on the calling thread's scratch stack.
#ifndef VELORA_CHANNELS_SERIAL_H_
#define VELORA_CHANNELS_SERIAL_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kSerialPorts = 4;
// The most bytes one device read takes.
inline constexpr uint16_t kSerialChunk = 384;
// SerialRead's wanted size that reads one line.
inline constexpr uint16_t kSerialLine = 0xFFFF;
// The pause before a fixed-size read's second chance.
inline constexpr uint32_t kSerialRetryMs = 100;
// A line read collects bytes in windows of this length; the eleventh window in a
// row that brings nothing ends the read.
inline constexpr uint32_t kSerialLineWindowMs = 500;
inline constexpr int kSerialEmptyWindows = 11;
// A write that finds the driver full waits for room at most this long per byte
// still to be written.
inline constexpr uint32_t kSerialWriteMsPerByte = 2;

// Opens the port of a full specification ("COM1:9600,N,8,1") and returns its table
// index (0 to 3). 171 when the device cannot be opened (absent, in use, not a
// terminal), with "<name> (<device>)" as the pending detail ("COM1: (/dev/ttyS0)");
// 0xFFFF when the settings lack a parity letter, no entry is free, or the line does
// not take the settings (rate, parity, data bits, stop bits), in which case the
// device is closed again.
uint16_t SerialOpen(StrDesc spec);

// Closes the port of entry `index`, frees the entry and stops its watch. A free
// entry or an index out of range is left alone.
void SerialClose(uint16_t index);

// Writes every byte, waiting for room in the driver as needed. 0; 0xFFFF when a
// write fails, the driver takes nothing for 2 ms per byte left, or the port is not
// open. An error descriptor gives its own error and nothing is written.
RuntimeError SerialWrite(uint16_t index, StrDesc bytes);

// One read of what is waiting, at most min(maximum, 384) bytes: 0 with the bytes
// (1 or more) in `*bytes` as a copy on the scratch stack; 0xFFFF when nothing was
// waiting or the read failed; 145 when the scratch stack is full.
RuntimeError SerialReadBytes(uint16_t index, uint16_t maximum, StrDesc* bytes);

// Exactly `wanted` bytes, or with kSerialLine one line.
// Fixed size: reads what is waiting until the size is reached; when nothing is
// waiting, waits up to 100 ms for data and tries once more; nothing then gives 172
// (recorded with subsystem Streams).
// Line: collects bytes in 500 ms windows until a "\n" arrives (nothing after it is
// taken from the device); the eleventh window that brings nothing gives 171. The
// result is the text before the "\n" without a "\r" just before it; a line over
// 65,535 bytes gives 146.
// A port that is not open gives the error descriptor 0xFFFF at once.
StrDesc SerialRead(uint16_t index, uint16_t wanted);

// The watch: registers `window` for the port and starts the window runtime's timer
// with the index as id, ticking every 350 ms. On a tick that finds bytes waiting and
// no new receive error on the line, the window is posted message 0x88E0 with the
// index and the number of waiting bytes; reading them is the window's business.
// 0; 0xFFFF when the index is not an open port or the window runtime keeps no
// timers.
inline constexpr uint32_t kSerialWatchMs = 350;
inline constexpr uint32_t kSerialDataMessage = 0x88E0;  // 35040
RuntimeError SerialWatch(void* window, uint16_t index);

// The device descriptor of entry `index`; -1 for a free entry or an index out of
// range.
int SerialDescriptor(uint16_t index);
// Closes every open port (session close and tests).
void SerialReset();

}  // namespace velora

#endif  // VELORA_CHANNELS_SERIAL_H_
