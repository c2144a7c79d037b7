#include "channels/serial.h"

#include <poll.h>

#include <chrono>
#include <string>

#include "channels/net_wait.h"
#include "channels/serial_device.h"
#include "channels/serial_settings.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/window.h"

namespace velora {
namespace {

struct Port {
  int fd = -1;                // -1: the entry is free
  void* watcher = nullptr;    // the window whose timer watches the port
  uint32_t line_errors = 0;   // the driver's receive-error count at the last look
};

// The process's serial port table.
Port g_ports[kSerialPorts];

Port* OpenPort(uint16_t index) {
  return index < kSerialPorts && g_ports[index].fd >= 0 ? &g_ports[index] : nullptr;
}

// One device read of at most min(max, 384) bytes into `out`: the count, 0 when
// nothing was waiting, -1 when the read failed.
int ReadSome(int fd, char* out, uint32_t max) {
  return SerialDeviceRead(fd, out, max < kSerialChunk ? max : kSerialChunk);
}

// Milliseconds since `start`.
uint32_t Elapsed(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<uint32_t>(ms.count());
}

StrDesc ReadFixed(int fd, uint16_t wanted) {
  const ScratchSpace free = ScratchFree();
  if (free.len < wanted) return StrError(kErrOutOfMemory);
  uint32_t len = 0;
  while (len < wanted) {
    int n = ReadSome(fd, free.ptr + len, wanted - len);
    if (n <= 0) {
      // A second chance once the line had time to bring something.
      NetWait(fd, POLLIN, kSerialRetryMs);
      n = ReadSome(fd, free.ptr + len, wanted - len);
    }
    if (n <= 0) return StrError(ErrorRaise(kErrDeviceIo, kSubStreams));
    len += static_cast<uint32_t>(n);
  }
  RuntimeError err = 0;
  char* p = ScratchReserve(wanted, &err);
  if (p == nullptr) return StrError(err);
  return StrDesc{p, wanted};
}

// Collects single bytes into base[*len] for one window, up to a "\n". Returns
// whether the "\n" came; `*got` counts the bytes of the window; false with
// `*full` when the room ran out.
bool ReadWindow(int fd, char* base, uint32_t cap, uint32_t* len, uint32_t* got, bool* full) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (*len >= cap) {
      *full = true;
      return false;
    }
    const int n = SerialDeviceRead(fd, base + *len, 1);
    if (n == 1) {
      ++*got;
      if (base[(*len)++] == '\n') return true;
      continue;
    }
    if (n < 0) return false;  // a line that fails (hung up) brings nothing more
    const uint32_t spent = Elapsed(start);
    if (spent >= kSerialLineWindowMs) return false;
    // Nothing came in the rest of the window: it is over.
    if (NetWait(fd, POLLIN, kSerialLineWindowMs - spent) <= 0) return false;
  }
}

StrDesc ReadLine(int fd) {
  const ScratchSpace free = ScratchFree();
  const uint32_t cap = free.len < kMaxStrLen + 2 ? free.len : kMaxStrLen + 2;
  uint32_t len = 0;
  int empty = 0;
  for (;;) {
    uint32_t got = 0;
    bool full = false;
    if (ReadWindow(fd, free.ptr, cap, &len, &got, &full)) break;
    if (full) return StrError(cap < kMaxStrLen + 2 ? kErrOutOfMemory : kErrTooLong);
    if (got == 0 && ++empty == kSerialEmptyWindows) return StrError(kErrDeviceTimeout);
  }
  uint32_t line = len - 1;  // without the "\n"
  if (line > 0 && free.ptr[line - 1] == '\r') --line;
  if (line > kMaxStrLen) return StrError(kErrTooLong);
  RuntimeError err = 0;
  char* p = ScratchReserve(line, &err);
  if (p == nullptr) return StrError(err);
  return StrDesc{p, static_cast<uint16_t>(line)};
}

// The watch timer's tick: posts the waiting byte count to the window when the line
// has bytes and no new receive error.
void WatchTick(void* window, uint16_t index) {
  Port* port = OpenPort(index);
  if (port == nullptr || port->watcher != window) return;
  const SerialStatus status = SerialDeviceStatus(port->fd);
  if (!status.ok) return;
  const bool line_error = status.line_errors != port->line_errors;
  port->line_errors = status.line_errors;
  if (line_error || status.waiting == 0) return;
  Window().PostWindowMessage(window, kSerialDataMessage, index, status.waiting);
}

}  // namespace

uint16_t SerialOpen(StrDesc spec) {
  StrDesc device;
  StrDesc settings;
  if (!SerialSplit(spec, &device, &settings) || settings.len == 0 || !SerialHasParity(settings)) {
    return kErrAnonymous;
  }
  uint16_t index = 0;
  while (index < kSerialPorts && g_ports[index].fd >= 0) ++index;
  if (index == kSerialPorts) return kErrAnonymous;

  const std::string path = SerialDevicePath(device);
  const int fd = path.empty() ? -1 : SerialDeviceOpen(path);
  if (fd < 0) {
    ScratchScope scope;
    StrDesc detail = device;
    if (!path.empty()) {
      const std::string shown = " (" + Utf8ToCp1252(path) + ")";
      detail = StrConcat(device, StrLit(shown));
    }
    ErrorRaise(kErrDeviceTimeout, kSubDevices);
    return ErrorDetail(kErrDeviceTimeout, detail);
  }
  SerialSettings line;
  if (!SerialParseSettings(settings, &line) || !SerialDeviceConfigure(fd, line)) {
    SerialDeviceClose(fd);
    return kErrAnonymous;
  }
  RuntimeOnClose(&SerialReset);
  g_ports[index] = Port{fd, nullptr, SerialDeviceStatus(fd).line_errors};
  return index;
}

void SerialClose(uint16_t index) {
  Port* port = OpenPort(index);
  if (port == nullptr) return;
  if (port->watcher != nullptr) Window().TimerStop(port->watcher, index);
  SerialDeviceClose(port->fd);
  *port = Port{};
}

RuntimeError SerialWrite(uint16_t index, StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return e;
  const Port* port = OpenPort(index);
  if (port == nullptr) return kErrAnonymous;
  uint32_t done = 0;
  while (done < bytes.len) {
    const int n = SerialDeviceWrite(port->fd, bytes.ptr + done, bytes.len - done);
    if (n < 0) return kErrAnonymous;
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    // The driver is full: the line drains at its own pace.
    if (NetWait(port->fd, POLLOUT, kSerialWriteMsPerByte * (bytes.len - done)) <= 0) return kErrAnonymous;
  }
  return 0;
}

RuntimeError SerialReadBytes(uint16_t index, uint16_t maximum, StrDesc* bytes) {
  const Port* port = OpenPort(index);
  if (port == nullptr || maximum == 0) return kErrAnonymous;
  char buffer[kSerialChunk];
  const int n = ReadSome(port->fd, buffer, maximum);
  if (n <= 0) return kErrAnonymous;
  if (RuntimeError e = ScratchPush(StrMake(buffer, static_cast<size_t>(n)))) return e;
  *bytes = ScratchTop();
  return 0;
}

StrDesc SerialRead(uint16_t index, uint16_t wanted) {
  const Port* port = OpenPort(index);
  if (port == nullptr) return StrError(kErrAnonymous);
  return wanted == kSerialLine ? ReadLine(port->fd) : ReadFixed(port->fd, wanted);
}

RuntimeError SerialWatch(void* window, uint16_t index) {
  Port* port = OpenPort(index);
  if (port == nullptr) return kErrAnonymous;
  if (port->watcher != nullptr && port->watcher != window) Window().TimerStop(port->watcher, index);
  port->watcher = window;
  port->line_errors = SerialDeviceStatus(port->fd).line_errors;
  if (!Window().TimerStart(window, index, kSerialWatchMs, &WatchTick)) {
    port->watcher = nullptr;
    return kErrAnonymous;
  }
  return 0;
}

int SerialDescriptor(uint16_t index) {
  const Port* port = OpenPort(index);
  return port != nullptr ? port->fd : -1;
}

void SerialReset() {
  for (uint16_t i = 0; i < kSerialPorts; ++i) SerialClose(i);
}

}  // namespace velora
