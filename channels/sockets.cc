/*
 * Keeps a fixed table of TCP socket descriptors addressed by small indices, and offers connect,
 * send, file send, receive and line reading on them. Entry 0 doubles as the started flag:
 * kSocketsNotStarted there means the table is not set up, and once NetSocketStart zeroes it, 0 in
 * any entry means free. Receives go through ReceiveAttempts with its retry schedule and land in
 * the free part of the scratch stack, which ScratchReserve then claims. Failures are noted with
 * NetNoteError and raised as kErrNetwork with a subsystem and a detail.
 */
#include "channels/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "channels/dec_text.h"
#include "channels/net_error.h"
#include "channels/net_wait.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// The process's socket table; entry 0 marks whether the layer is started.
uint32_t g_sockets[kSocketSlots] = {kSocketsNotStarted};

bool Started() { return g_sockets[0] != kSocketsNotStarted; }

// Records 139 with `subsystem` and the receive detail.
void RaiseReceiveFailure(uint32_t subsystem, int attempts) {
  ScratchScope scope;
  ErrorRaise(kErrNetwork, subsystem);
  // The detail gives the last noted error subcode and the attempt count, which is 0 when there was
  // no descriptor at all.
  ErrorDetail(kErrNetwork, StrFormat(64, StrLit("sysError: %s, retries: %s"),
                             {DecText(NetErrorSubcode()), DecText(attempts)}));
}

// Receives at most `size` (> 0) bytes into `buf` with recv `flags`, following the
// retry schedule: after failed attempts 1 to 4 it waits for data at most 400, 800,
// 1,600 and 3,200 ms. Returns the count received, or 0 with 139 in `*err` after the
// fifth failed attempt (recorded with `subsystem`).
uint32_t ReceiveAttempts(int fd, char* buf, uint32_t size, int flags, uint32_t subsystem,
                         RuntimeError* err) {
  if (fd < 0) {
    NetNoteError(EBADF);
    RaiseReceiveFailure(subsystem, 0);
    *err = kErrNetwork;
    return 0;
  }
  // recv returning 0 (the peer closed) counts as a failed attempt, just like an error.
  for (int attempt = 1; attempt <= kReceiveAttempts; ++attempt) {
    const ssize_t n = ::recv(fd, buf, size, flags);
    if (n > 0) return static_cast<uint32_t>(n);
    NetNoteError(n == 0 ? 0 : errno);  // 0: the peer closed the connection
    // The wait doubles from 100 << 2: attempt 1 waits up to 400 ms and attempt 4 up to 3,200 ms.
    // No wait follows the last attempt.
    if (attempt < kReceiveAttempts) NetWait(fd, POLLIN, 100u << (attempt + 1));
  }
  RaiseReceiveFailure(subsystem, kReceiveAttempts);
  *err = kErrNetwork;
  return 0;
}

// Takes `count` bytes that a peek has shown to be waiting. 0 or 139.
RuntimeError Consume(int fd, char* buf, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, buf + got, count - got, 0);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      continue;
    }
    // A peek has already shown these bytes, so only EINTR is retried. End of stream or any other
    // error fails the read at once.
    if (n < 0 && errno == EINTR) continue;
    NetNoteError(n == 0 ? 0 : errno);
    RaiseReceiveFailure(kSubNetSocketStreamRead, 1);
    return kErrNetwork;
  }
  return 0;
}

// One line into `base` (at most `cap` bytes with its end), never taking a byte past
// the CR LF from the socket: each receive first looks at what is waiting and then
// takes only up to the line's end.
StrDesc ReadLine(int fd, char* base, uint32_t cap) {
  uint32_t len = 0;
  for (;;) {
    // cap leaves room for the line and its CR LF. If it fills up before a line end appears, the
    // line is too long.
    const uint32_t chunk = cap - len < kLineChunk ? cap - len : kLineChunk;
    if (chunk == 0) return StrError(kErrTooLong);
    RuntimeError err = 0;
    const uint32_t n = ReceiveAttempts(fd, base + len, chunk, MSG_PEEK, kSubNetSocketStreamRead, &err);
    if (n == 0) return StrError(err);
    // A CR at the end of what was taken before may pair with an LF now.
    uint32_t end = len > 0 ? len - 1 : 0;
    const uint32_t seen = len + n;
    while (end + 1 < seen && !(base[end] == '\r' && base[end + 1] == '\n')) ++end;
    const bool found = end + 1 < seen;
    // With no line end, everything peeked is consumed and the next peek continues after it.
    const uint32_t take = found ? end + 2 - len : n;
    if (RuntimeError e = Consume(fd, base + len, take)) return StrError(e);
    len += take;
    if (found) {
      uint32_t line = end;
      // line stops before the CR of CR LF, and a second CR just before that one is dropped as
      // well.
      if (line > 0 && base[line - 1] == '\r') --line;
      if (line > kMaxStrLen) return StrError(kErrTooLong);
      // The bytes already sit at the start of the scratch stack's free space, so reserving line
      // bytes turns them into the returned string. The CR LF after them stays unclaimed.
      char* p = ScratchReserve(line, &err);
      if (p == nullptr) return StrError(err);
      return StrDesc{p, static_cast<uint16_t>(line)};
    }
  }
}

}  // namespace

// The table is zeroed only on the first call, so a later call keeps open sockets.
RuntimeError NetSocketStart() {
  if (!Started()) {
    for (uint32_t& entry : g_sockets) entry = 0;
  }
  return 0;
}

StrDesc NetHostAddress(StrDesc host) {
  // A text of only digits, dots and colons is taken as an address already and returned unchanged.
  // The host is also returned unchanged when lookup fails, after the lookup error is raised.
  if (!host.ok() || StrOnlyOf(host, StrLit("0123456789.:"))) return host;
  ScratchScope scope;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(StrToC(host), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    NetNoteLookupError(rc != 0 ? rc : EAI_NONAME);
    ErrorRaise(kErrDeviceIo, kSubNetHostLookup);
    ErrorDetail(kErrDeviceIo, StrFormat(96, StrLit("Tarvo.subcode: %s, system code: %s"),
                               {DecText(NetErrorSubcode()), DecText(NetLastSystemError())}));
    return host;
  }
  char text[INET_ADDRSTRLEN] = {};
  // Only the first IPv4 result is used.
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  return scope.Return(StrFromC(text));
}

uint16_t NetSocketOpen(StrDesc host, uint16_t port) {
  NetSocketStart();
  uint16_t index = 0;
  while (index < kSocketSlots && g_sockets[index] != 0) ++index;
  if (index == kSocketSlots) return kNoFreeSocket;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    NetNoteError(errno);
    return kErrDeviceIo;
  }
  // Entry value 0 means free and 0xFFFF in entry 0 means not started.
  if (fd == 0 || fd >= 0xFFFF) {
    ::close(fd);
    return kErrDeviceIo;
  }
  g_sockets[index] = static_cast<uint32_t>(fd);

  ScratchScope scope;
  StrDesc address = StrFilter(host, StrLit(" \t"), /*exclude=*/true);
  // Blanks and tabs are removed first. A first character above '9' marks a name that needs a
  // lookup.
  if (address.ok() && address.len > 0 && address[0] > '9') address = NetHostAddress(address);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (!address.ok() || ::inet_aton(StrToC(address), &peer.sin_addr) == 0) {
    NetNoteError(EINVAL);
    // Closing through the table also frees the entry taken above.
    NetSocketClose(index);
    return kErrNetwork;
  }

  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The socket is non-blocking, so connect usually reports EINPROGRESS. The outcome is then
  // decided by waiting up to kConnectWaitMs for the socket to become writable.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    const int e = errno;
    NetNoteError(e);
    if (e != EINPROGRESS && e != EAGAIN && e != EINTR) {
      NetSocketClose(index);
      return kErrNetwork;
    }
    if (NetSocketWait(index, /*for_write=*/true, kConnectWaitMs) != 0) {
      NetSocketClose(index);
      return kErrNetwork;
    }
    // Writable also means "the attempt is over": a refused connect shows up here.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
    if (pending != 0) {
      NetNoteError(pending);
      NetSocketClose(index);
      return kErrNetwork;
    }
  }
  // Splits the millisecond constant into seconds and microseconds for timeval; a value of 2,500
  // would give {2, 500000}.
  const timeval timeout{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return index;
}

uint16_t NetSocketAdopt(int fd) {
  NetSocketStart();
  // Uses the same bounds as NetSocketOpen. When the table is full, the caller's descriptor is left
  // open and untouched.
  if (fd <= 0 || fd >= 0xFFFF) return kErrDeviceIo;
  uint16_t index = 0;
  while (index < kSocketSlots && g_sockets[index] != 0) ++index;
  if (index == kSocketSlots) return kNoFreeSocket;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  g_sockets[index] = static_cast<uint32_t>(fd);
  return index;
}

void NetSocketClose(uint16_t index) {
  const int fd = NetSocketDescriptor(index);
  // Indices that are out of range or free, and any index while the table is not started, are
  // ignored.
  if (fd < 0) return;
  ::close(fd);
  g_sockets[index] = 0;
}

RuntimeError NetSocketWait(uint16_t index, bool for_write, uint32_t pause_ms) {
  const int fd = NetSocketDescriptor(index);
  int n = -1;
  if (fd < 0) {
    NetNoteError(EBADF);
  } else {
    n = NetWait(fd, for_write ? POLLOUT : POLLIN, pause_ms);
    if (n < 0) NetNoteError(errno);
  }
  // A timeout while waiting to write gives kErrDeviceTimeout, while waiting to read only
  // kNoticeNoData, and neither raises an error. A poll failure raises kErrNetwork.
  if (n > 0) return 0;
  if (n == 0) {
    NetNoteError(ETIMEDOUT);
    return for_write ? kErrDeviceTimeout : kNoticeNoData;
  }
  ErrorRaise(kErrNetwork, kSubNetSocketWait);
  ErrorDetail(kErrNetwork, StrLit(""));
  return kErrNetwork;
}

RuntimeError NetSocketSend(uint16_t index, StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return e;
  const int fd = NetSocketDescriptor(index);
  if (fd < 0) {
    NetNoteError(EBADF);
    return ErrorRaise(kErrNetwork, kSubNetSocketSend);
  }
  uint32_t sent = 0;
  int failed_calls = 0;
  while (sent < bytes.len) {
    const ssize_t n = ::send(fd, bytes.ptr + sent, bytes.len - sent, MSG_NOSIGNAL);
    if (n > 0) {
      // A part sent is progress: the rest goes out with the next call.
      sent += static_cast<uint32_t>(n);
      failed_calls = 0;
      continue;
    }
    // A send of 0 bytes is treated like a full buffer.
    const int e = n < 0 ? errno : EAGAIN;
    NetNoteError(e);
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return ErrorRaise(kErrNetwork, kSubNetSocketSend);
    // failed_calls counts calls in a row that made no progress. kSendCalls of them end the send,
    // and each is followed by a wait of up to kSendPauseMs for room.
    if (++failed_calls >= kSendCalls) return ErrorRaise(kErrNetwork, kSubNetSocketSend);
    NetWait(fd, POLLOUT, kSendPauseMs);
  }
  return 0;
}

ssize_t NetSendFromFile(int socket, int fd, off_t* offset, size_t count) {
  constexpr size_t kStep = 128u << 10;
  // One 128 KiB buffer per thread, allocated on first use and kept for the thread's life.
  thread_local std::unique_ptr<char[]> buffer;
  if (buffer == nullptr) buffer.reset(new (std::nothrow) char[kStep]);
  if (buffer == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  const size_t want = count < kStep ? count : kStep;
  ssize_t got;
  do {
    got = ::pread(fd, buffer.get(), want, *offset);
  } while (got < 0 && errno == EINTR);
  // Any read failure becomes EIO, which the caller maps to kErrRead.
  if (got < 0) errno = EIO;  // the file's side, whatever the reason
  if (got <= 0) return got;
  ssize_t n;
  do {
    n = ::send(socket, buffer.get(), static_cast<size_t>(got), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // Only bytes actually sent advance the offset, so after a partial send the rest is read again
  // from the file on the next call.
  if (n > 0) *offset += n;
  return n;
}

RuntimeError NetSocketSendFile(uint16_t index, int fd, uint64_t offset, uint32_t size, uint32_t* sent) {
  *sent = 0;
  const int socket = NetSocketDescriptor(index);
  if (socket < 0) {
    NetNoteError(EBADF);
    return ErrorRaise(kErrNetwork, kSubNetSocketSend);
  }
  off_t at = static_cast<off_t>(offset);
  int failed_calls = 0;
  while (*sent < size) {
    const ssize_t n = NetSendFromFile(socket, fd, &at, size - *sent);
    if (n > 0) {
      *sent += static_cast<uint32_t>(n);
      failed_calls = 0;
      continue;
    }
    // pread returned 0: the file ended before size bytes were sent.
    if (n == 0) return kErrDeviceIo;  // the file is shorter than it was
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EIO) return kErrRead;  // the file's side
    NetNoteError(e);
    if (e != EAGAIN && e != EWOULDBLOCK) return ErrorRaise(kErrNetwork, kSubNetSocketSend);
    if (++failed_calls >= kSendCalls) return ErrorRaise(kErrNetwork, kSubNetSocketSend);
    NetWait(socket, POLLOUT, kSendPauseMs);
  }
  return 0;
}

StrDesc NetSocketRecv(uint16_t index, uint16_t size, uint32_t subsystem, RuntimeError* err) {
  *err = 0;
  if (size == 0) return StrLit("");
  const ScratchSpace free = ScratchFree();
  // Bytes are received into free scratch space before it is claimed, so that space must hold size
  // bytes.
  if (free.len < size) {
    *err = kErrOutOfMemory;
    return StrLit("");
  }
  const uint32_t n = ReceiveAttempts(NetSocketDescriptor(index), free.ptr, size, 0, subsystem, err);
  if (n == 0) return StrLit("");
  char* p = ScratchReserve(n, err);
  if (p == nullptr) return StrLit("");
  return StrDesc{p, static_cast<uint16_t>(n)};
}

StrDesc NetSocketStreamRead(uint16_t index, uint16_t wanted) {
  const int fd = NetSocketDescriptor(index);
  // The bytes are received straight into the unused part of the scratch stack and
  // pushed there once complete.
  const ScratchSpace free = ScratchFree();
  if (wanted == kReadLine) {
    // Lines are capped at kMaxStrLen plus two bytes for the CR LF.
    const uint32_t cap = free.len < kMaxStrLen + 2 ? free.len : kMaxStrLen + 2;
    return ReadLine(fd, free.ptr, cap);
  }
  if (free.len < wanted) return StrError(kErrOutOfMemory);
  // NetSocketReadInto loops until every wanted byte has arrived, so no partial string is returned.
  if (RuntimeError e = NetSocketReadInto(index, free.ptr, wanted)) return StrError(e);
  RuntimeError err = 0;
  char* p = ScratchReserve(wanted, &err);
  if (p == nullptr) return StrError(err);
  return StrDesc{p, wanted};
}

RuntimeError NetSocketReadInto(uint16_t index, char* buffer, uint32_t size) {
  const int fd = NetSocketDescriptor(index);
  uint32_t len = 0;
  while (len < size) {
    RuntimeError err = 0;
    const uint32_t n = ReceiveAttempts(fd, buffer + len, size - len, 0, kSubNetSocketStreamRead, &err);
    // Each receive gets its own full retry schedule, so a slow stream can run through several
    // schedules in all.
    if (n == 0) return err;
    len += n;
  }
  return 0;
}

int NetSocketDescriptor(uint16_t index) {
  if (!Started() || index >= kSocketSlots || g_sockets[index] == 0) return -1;
  return static_cast<int>(g_sockets[index]);
}

// Closes every descriptor still in the table and puts it back in the not-started state, so the
// next use starts afresh.
void NetSocketReset() {
  if (Started()) {
    for (uint32_t& entry : g_sockets) {
      if (entry != 0) ::close(static_cast<int>(entry));
    }
  }
  for (uint32_t& entry : g_sockets) entry = 0;
  g_sockets[0] = kSocketsNotStarted;
}

}  // namespace velora
