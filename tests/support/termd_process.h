// TermdProcess: the built velora-termd run as a child process on a free loopback
// port, serving a folder of the test's, with its log in a file of its own.
//
// Start-up waits at most kStartMs for the server to say where it listens; the
// destructor stops it with SIGTERM and, should it not end within kStopMs, SIGKILL.
// The processes serving clients end when their clients go; a test closes its
// connections before the server goes out of scope.
#ifndef VELORA_TESTS_SUPPORT_TERMD_PROCESS_H_
#define VELORA_TESTS_SUPPORT_TERMD_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace velora::testing {

class TermdProcess {
 public:
  static constexpr int kStartMs = 10000;
  static constexpr int kStopMs = 5000;

  static std::string Binary() {
    const char* dir = std::getenv("VELORA_BINARY_DIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : VELORA_BINARY_DIR) +
           "/tools/termd/velora-termd";
  }

  // Serves `root` (native); `log` names the log file (appended to).
  TermdProcess(const std::string& root, const std::string& log, std::vector<std::string> extra = {})
      : log_(log) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {Binary(), "--root", root, "--listen", "127.0.0.1:0", "--log", log};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // "velora-termd: serving ROOT on 127.0.0.1:PORT"
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, kStartMs) > 0 &&
           ::read(out[0], &c, 1) == 1) {
      line += c;
    }
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.compare(0, 22, "velora-termd: serving ") == 0 && colon != std::string::npos) {
      port_ = static_cast<uint16_t>(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
    }
  }
  ~TermdProcess() { Stop(); }
  TermdProcess(const TermdProcess&) = delete;
  TermdProcess& operator=(const TermdProcess&) = delete;

  // 0 when the server did not start.
  uint16_t port() const { return port_; }

  // Ends the server and waits for it; true when it ended on SIGTERM in time.
  bool Stop() {
    if (pid_ <= 0) return false;
    const bool ended = StopChild(pid_, kStopMs);
    pid_ = -1;
    return ended;
  }

  std::string Log() const {
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits up to kStopMs for `text` to appear in the log (the processes serving
  // clients write it on their own time); true when it did.
  bool AwaitLog(const std::string& text) const {
    for (int waited = 0; waited < kStopMs; waited += 10) {
      if (Log().find(text) != std::string::npos) return true;
      ::usleep(10000);
    }
    return false;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_TERMD_PROCESS_H_
