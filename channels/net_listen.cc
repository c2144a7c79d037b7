/*
 * Opens listening and accepted TCP sockets as plain descriptors. NetListen parses the address as
 * IPv4 first, then as IPv6, binds with SO_REUSEADDR, listens and reads back the bound port.
 * NetAccept polls before accepting so that a time-out applies, then sets TCP_NODELAY on the new
 * socket.
 */
#include "channels/net_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velora {

int NetListen(const char* address, uint16_t port, int backlog, uint16_t* bound_port) {
  sockaddr_storage self{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&self);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&self);
  if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  } else {
    // Text that parses as neither family fails before any socket exists, with errno EINVAL.
    errno = EINVAL;
    return -1;
  }
  const int fd = ::socket(self.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), size) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0) {
    // errno is saved across close so the caller sees the error of the failed bind, listen or
    // getsockname, not that of close.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  // getsockname has refilled self, so with port 0 this reads the port the system chose.
  if (bound_port != nullptr) *bound_port = ntohs(self.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return fd;
}

int NetAccept(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n == 0) errno = ETIMEDOUT;
  if (n <= 0) return -1;
  int fd;
  do {
    fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) NetSetNoDelay(fd);
  return fd;
}

int NetSetNoDelay(int fd) {
  const int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace velora
