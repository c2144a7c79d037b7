// Pty, Cable and Termd: a serial line for tests, and the terminal server on it. A pseudo-terminal pair stands for each end's
// port, and a thread copies what each master gives to the other, as the cable between
// two machines would.
#ifndef VELORA_TESTS_SUPPORT_SERIAL_CABLE_H_
#define VELORA_TESTS_SUPPORT_SERIAL_CABLE_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/termd_process.h"

extern char** environ;

namespace velora::testing {

// A pseudo-terminal pair; the slave side stays open in raw mode, so that the line
// keeps its settings and its master sees no hang-up between the sessions of a test.
class Pty {
 public:
  Pty() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    name_ = name;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& name() const { return name_; }
  int master() const { return master_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// The cable: copies what each master gives to the other, until it is destroyed.
class Cable {
 public:
  Cable(int a, int b) : thread_([this, a, b] { Run(a, b); }) {}
  ~Cable() {
    stop_ = true;
    thread_.join();
  }
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

 private:
  void Run(int a, int b) {
    char buffer[4096];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      bool moved = false;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          Put(p[1 - i].fd, buffer, static_cast<size_t>(n));
          moved = true;
        }
      }
      // A side nobody holds hangs up without input: do not spin on it.
      if (!moved) ::poll(nullptr, 0, 20);
    }
  }
  void Put(int fd, const char* bytes, size_t n) {
    size_t done = 0;
    while (done < n && !stop_) {
      const ssize_t k = ::write(fd, bytes + done, n - done);
      if (k > 0) {
        done += static_cast<size_t>(k);
      } else {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How long Termd waits for the server's first line and for its end.
inline constexpr int kTermdWaitMs = 10000;

// The built velora-termd with the given arguments, its stdout and stderr collected.
class Termd {
 public:
  explicit Termd(std::vector<std::string> args) {
    args.insert(args.begin(), TermdProcess::Binary());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Termd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  Termd(const Termd&) = delete;
  Termd& operator=(const Termd&) = delete;

  // The first line on stdout, waiting at most kTermdWaitMs for it.
  std::string FirstLine() {
    std::string line;
    pollfd p{out_, POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, kTermdWaitMs) > 0 && ::read(out_, &c, 1) == 1) {
      line += c;
    }
    return line;
  }
  // Sends `signal` (none with 0) and waits at most kTermdWaitMs for the end: the exit
  // status, or -1 when it did not end in time (or not by exiting).
  int End(int signal) {
    if (pid_ <= 0) return -1;
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    for (int waited = 0; waited < kTermdWaitMs; waited += 10) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    return -1;
  }
  // What it wrote on stderr (read once it has ended).
  std::string Errors() {
    std::string text;
    char buffer[512];
    pollfd p{err_, POLLIN, 0};
    ssize_t n = 0;
    while (::poll(&p, 1, kTermdWaitMs) > 0 && (n = ::read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_SERIAL_CABLE_H_
