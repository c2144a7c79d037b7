/*
 * Wraps a Linux terminal device as a raw, non-blocking serial line. SerialDeviceOpen returns an
 * exclusive descriptor, and SerialDeviceConfigure turns SerialSettings into a termios speed and
 * flags through the helpers above it, then reads them back to check them. Read, Write and Status
 * act on that descriptor until SerialDeviceClose releases it. No state is kept here: the caller
 * owns the descriptor and every value it needs.
 */
#include "channels/serial_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace velora {
namespace {

struct RateSpeed {
  uint32_t rate;
  speed_t speed;
};

// Every rate the terminal layer offers.
constexpr RateSpeed kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The control flags a port's settings decide; the read-back compares these.
constexpr tcflag_t kLineFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

tcflag_t SizeFlag(uint8_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// 'N' and any unknown letter give no parity bits. Mark and space both set CMSPAR, which makes the
// parity bit fixed, and PARODD then picks 1 (mark) over 0 (space).
tcflag_t ParityFlags(char parity) {
  switch (parity) {
    case 'E': return PARENB;
    case 'O': return PARENB | PARODD;
    case 'M': return PARENB | CMSPAR | PARODD;  // stuck at 1
    case 'S': return PARENB | CMSPAR;           // stuck at 0
    default: return 0;
  }
}

}  // namespace

uint32_t SerialControlFlags(const SerialSettings& s) {
  return SizeFlag(s.data_bits) | ParityFlags(s.parity) | (s.two_stop_bits ? CSTOPB : 0);
}

// A linear search of kRates. A rate that is not listed, such as 14400, gives 0, and
// SerialDeviceConfigure rejects that before it touches the device.
uint32_t SerialSpeedOf(uint32_t rate) {
  for (const RateSpeed& r : kRates) {
    if (r.rate == rate) return r.speed;
  }
  return 0;
}

int SerialDeviceOpen(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!::isatty(fd)) {
    ::close(fd);
    errno = ENOTTY;
    return -1;
  }
  // Both the lock and exclusive mode must succeed. errno is saved across close so the caller sees
  // the error of the call that failed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool SerialDeviceConfigure(int fd, const SerialSettings& s) {
  const speed_t speed = SerialSpeedOf(s.rate);
  // This check runs first, so SizeFlag's CS8 fallback is never reached with a bad count and a
  // refused setting leaves the device untouched.
  if (speed == 0 || s.data_bits < 5 || s.data_bits > 8) return false;
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  // Clearing HUPCL keeps the modem lines up when the descriptor is closed, and the CLOCAL below
  // makes the line ignore modem status.
  t.c_cflag &= ~(kLineFlags | HUPCL);
  t.c_cflag |= CREAD | CLOCAL | SerialControlFlags(s);
  // With INPCK on and both IGNPAR and PARMRK off, a byte received with a parity or framing error
  // is read as a single 0 byte; it is neither dropped nor marked.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | PARMRK | IGNPAR);
  t.c_iflag |= INPCK;
  // Reads never wait inside the driver: every wait is the caller's.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;

  termios taken{};
  if (::tcgetattr(fd, &taken) != 0) return false;
  // Only the flags that the settings decide are compared. A pseudo-terminal asked for 7 data bits
  // reports CS8, so this returns false.
  if ((taken.c_cflag & kLineFlags) != (t.c_cflag & kLineFlags)) return false;
  if (::cfgetispeed(&taken) != speed || ::cfgetospeed(&taken) != speed) return false;

  // A line without modem control (a pseudo-terminal) has no DTR or RTS to set.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &dtr);
  ::ioctl(fd, TIOCMBIC, &rts);
  ::tcflush(fd, TCIOFLUSH);
  return true;
}

void SerialDeviceClose(int fd) {
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);  // also drops the lock
}

// EAGAIN and a read of 0 bytes both give 0, so an empty queue looks the same as end of input.
// EINTR is retried.
int SerialDeviceRead(int fd, char* out, uint32_t max) {
  for (;;) {
    const ssize_t n = ::read(fd, out, max);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int SerialDeviceWrite(int fd, const char* bytes, uint32_t n) {
  for (;;) {
    const ssize_t k = ::write(fd, bytes, n);
    if (k >= 0) return static_cast<int>(k);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

// ok is set only when FIONREAD succeeds. If TIOCGICOUNT is refused, line_errors stays 0 and the
// status still counts as ok.
SerialStatus SerialDeviceStatus(int fd) {
  SerialStatus status;
  int waiting = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0) return status;
  status.ok = true;
  status.waiting = waiting > 0 ? static_cast<uint32_t>(waiting) : 0;
  serial_icounter_struct counts{};
  if (::ioctl(fd, TIOCGICOUNT, &counts) == 0) {
    status.line_errors = static_cast<uint32_t>(counts.frame + counts.overrun + counts.parity +
                                               counts.brk + counts.buf_overrun);
  }
  return status;
}

}  // namespace velora
