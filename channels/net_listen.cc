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
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_port = htons(port);
  if (::inet_pton(AF_INET, address, &self.sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t size = sizeof self;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (bound_port != nullptr) *bound_port = ntohs(self.sin_port);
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
