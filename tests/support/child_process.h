// What the fixtures that start a server (the terminal server, the FTP servers) share:
// stopping the child within a bound, and asking an FTP server for its greeting.
#ifndef VELORA_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VELORA_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace velora::testing {

// Sends SIGTERM to `pid` and reaps it; SIGKILL when it has not ended within `stop_ms`.
// True when it ended on SIGTERM in time.
inline bool StopChild(pid_t pid, int stop_ms) {
  ::kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < stop_ms && !ended; waited += 10) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) ::usleep(10000);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return ended;
}

// Whether a connection to `port` on loopback is greeted with an FTP "220" within
// `wait_ms`; the connection is closed with QUIT either way.
inline bool FtpGreets(uint16_t port, int wait_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool greeted = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    pollfd p{fd, POLLIN, 0};
    char reply[3] = {};
    greeted = ::poll(&p, 1, wait_ms) > 0 && ::recv(fd, reply, 3, MSG_WAITALL) == 3 && std::string(reply, 3) == "220";
    ::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
  }
  ::close(fd);
  return greeted;
}

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_CHILD_PROCESS_H_
