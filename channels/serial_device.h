// The serial line as the operating system offers it: a terminal device set up with
// termios. This file and its source are the only place of the serial ports that
// makes terminal calls; everything above works on a descriptor and these operations.
//
// A device is opened non-blocking and stays so: a read returns at once with what is
// waiting, and a write takes what fits in the driver's buffer.
#ifndef VELORA_CHANNELS_SERIAL_DEVICE_H_
#define VELORA_CHANNELS_SERIAL_DEVICE_H_

#include <cstdint>
#include <string>

namespace velora {

// The line settings of a port. Intentionally copyable.
struct SerialSettings {
  uint32_t rate = 9600;       // bits per second
  char parity = 'N';          // one of "EMNOS": even, mark, none, odd, space
  uint8_t data_bits = 8;      // 5 to 8
  bool two_stop_bits = false;
};

// Opens the device at `path` (native) for reading and writing, for this process
// alone: the terminal's exclusive mode keeps other openers out, and an exclusive
// lock on the device keeps out even those the exclusive mode lets through (the
// superuser, a second open in this process). The device does not become the
// controlling terminal. Returns the descriptor, or -1 with errno set.
int SerialDeviceOpen(const std::string& path);

// Sets the line up: the rate, data bits, parity (mark and space as stuck parity),
// stop bits and parity checking of `settings`; raw bytes in and out; no hardware or
// XON/XOFF flow control; modem status lines ignored; DTR on and RTS off where the
// line has modem control; input and output waiting in the driver are dropped. The
// settings are read back afterwards: false when the rate is one the terminal layer
// does not offer, or the driver did not take one of the settings (a pseudo-terminal
// keeps 8 data bits and no parity whatever it is asked).
bool SerialDeviceConfigure(int fd, const SerialSettings& settings);

// The termios speed constant of a rate; 0 for a rate the terminal layer lacks.
uint32_t SerialSpeedOf(uint32_t rate);
// The termios control flags of the data bits, parity and stop bits: CS5 to CS8;
// PARENB for every parity but none, PARODD for odd and mark, CMSPAR for mark and
// space; CSTOPB for two stop bits.
uint32_t SerialControlFlags(const SerialSettings& settings);

void SerialDeviceClose(int fd);

// Reads at most `max` bytes: the count read, 0 when nothing is waiting, -1 when the
// read failed (errno set).
int SerialDeviceRead(int fd, char* out, uint32_t max);

// Writes at most `n` bytes: the count written, 0 when the driver has no room now, -1
// when the write failed (errno set).
int SerialDeviceWrite(int fd, const char* bytes, uint32_t n);

// The line's state as seen now. `line_errors` counts the receive errors the driver
// has seen since the device was opened (overrun, buffer overflow, parity, framing,
// break); a line without such counters (a pseudo-terminal) reports 0.
struct SerialStatus {
  bool ok = false;           // false when the device could not be asked
  uint32_t waiting = 0;      // bytes in the input queue
  uint32_t line_errors = 0;  // cumulative since the driver started counting
};
SerialStatus SerialDeviceStatus(int fd);

}  // namespace velora

#endif  // VELORA_CHANNELS_SERIAL_DEVICE_H_
