// FtpServerProcess: the FTP server of the tests (tests/channels/ftp_server.py) run as a
// child process on a free loopback port.
//
// Start-up waits at most kStartMs for the server to greet; the destructor stops it with
// SIGTERM and, should it not end within kStopMs, SIGKILL.
#ifndef VELORA_TESTS_SUPPORT_FTP_SERVER_PROCESS_H_
#define VELORA_TESTS_SUPPORT_FTP_SERVER_PROCESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace velora::testing {

// The test server (tests/channels/ftp_server.py) run by /usr/bin/python3, which has
// the server library where another python3 on the PATH may not. It serves `root`
// on a free loopback port to the user "velora" with the password "clave" and, read
// only, to anonymous, and notes its events in a file of its own.
class FtpServerProcess {
 public:
  static constexpr const char* kPython = "/usr/bin/python3";
  static constexpr int kStartMs = 10000;
  static constexpr int kStopMs = 5000;

  // Whether the server library can be loaded.
  static bool Available() {
    const char* argv[] = {kPython, "-c", "import pyftpdlib", nullptr};
    return Run(argv) == 0;
  }

  // `tls` holds the certificate and key files when the server offers TLS.
  FtpServerProcess(const std::string& root, const std::string& events, const std::string& log,
                   const std::vector<std::string>& tls = {})
      : events_(events) {
    const std::string script = std::string(VELORA_SOURCE_DIR) + "/tests/channels/ftp_server.py";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<const char*> args = {kPython, script.c_str(), "--root", root.c_str(), "--user", "velora:clave",
                                     "--events", events.c_str()};
    if (tls.size() == 2) args.insert(args.end(), {"--tls", tls[0].c_str(), tls[1].c_str()});
    args.push_back(nullptr);
    const char* const* argv = args.data();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int spawned =
        posix_spawn(&pid_, kPython, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // "listening on PORT", printed once the socket listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, kStartMs) > 0 && ::read(out[0], &c, 1) == 1) {
      line += c;
    }
    ::close(out[0]);
    if (line.compare(0, 13, "listening on ") != 0) return;
    const uint16_t port = static_cast<uint16_t>(std::strtoul(line.c_str() + 13, nullptr, 10));
    if (Greets(port) && AwaitEvent("connect")) {
      // The greeting check was a connection of its own: the tests count theirs.
      ::truncate(events_.c_str(), 0);
      port_ = port;
    }
  }
  ~FtpServerProcess() { Stop(); }
  FtpServerProcess(const FtpServerProcess&) = delete;
  FtpServerProcess& operator=(const FtpServerProcess&) = delete;

  // 0 when the server did not start.
  uint16_t port() const { return port_; }

  std::string Events() const {
    FILE* f = std::fopen(events_.c_str(), "rb");
    if (f == nullptr) return "";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
  }

 private:
  // Runs a program to its end (at most kStopMs) and returns its exit status, -1 when
  // it could not run or did not end.
  static int Run(const char* const* argv) {
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    for (int waited = 0; waited < kStopMs; waited += 10) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }

  // Whether the server greets a connection within kStartMs.
  static bool Greets(uint16_t port) { return FtpGreets(port, kStartMs); }


  bool AwaitEvent(const std::string& text) const {
    for (int waited = 0; waited < kStartMs; waited += 10) {
      if (Events().find(text) != std::string::npos) return true;
      ::usleep(10000);
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    StopChild(pid_, kStopMs);
    pid_ = -1;
  }

  std::string events_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_FTP_SERVER_PROCESS_H_
