// PtyRun: a program of the build tree run on a pseudo-terminal of its own, as a person
// at a terminal runs it: standard input, output and error are the terminal, so the
// program asks whatever it asks a person. The test waits for each prompt and types the
// reply; everything the program wrote, and the terminal echoed, is kept in the
// transcript (line ends as the terminal sends them, "\r\n").
//
// Every wait is bounded by kWaitMs; a program still running when the runner goes is
// killed.
#ifndef VELORA_TESTS_SUPPORT_PTY_RUN_H_
#define VELORA_TESTS_SUPPORT_PTY_RUN_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace velora::testing {

class PtyRun {
 public:
  static constexpr int kWaitMs = 10000;

  // Starts `program` with `args` in `cwd` (the test's own folder when empty), with the
  // test's environment. A program that cannot be started fails the test.
  PtyRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "") {
    // Everything the child needs is built before the fork.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "no pseudo-terminal for " << program;
  }

  ~PtyRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Waits until `text` is shown after what the waits before consumed, and consumes it.
  // False, with a test failure naming the text, when it is not shown in time or the
  // program ends first.
  bool WaitFor(const std::string& text) {
    const auto deadline = Deadline();
    size_t at;
    while ((at = transcript_.find(text, seen_)) == std::string::npos) {
      if (!ReadUntil(deadline)) {
        ADD_FAILURE() << "never shown: " << text << "\nshown:\n" << transcript_;
        return false;
      }
    }
    seen_ = at + text.size();
    return true;
  }

  // Waits until the terminal stops echoing: the program reads a hidden field. Typing
  // before that would show what is typed.
  bool WaitEchoOff() {
    const auto deadline = Deadline();
    for (;;) {
      struct termios mode;
      if (::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) == 0) return true;
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "the terminal kept echoing\nshown:\n" << transcript_;
        return false;
      }
      ::usleep(2000);
    }
  }

  // Types `line` and Enter.
  void Type(const std::string& line) {
    const std::string keys = line + "\n";
    size_t done = 0;
    while (done < keys.size()) {
      const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "cannot type " << line;
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  // Reads what is left and waits for the program to end: its exit code, or -1 when it
  // did not exit normally or in time (it is killed then).
  int Finish() {
    if (pid_ <= 0) return -1;
    const auto deadline = Deadline();
    while (ReadUntil(deadline)) {
    }
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) ::usleep(2000);
    if (done != pid_) {
      ADD_FAILURE() << "the program did not end\nshown:\n" << transcript_;
      return -1;
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& transcript() const { return transcript_; }

 private:
  using Clock = std::chrono::steady_clock;
  static Clock::time_point Deadline() { return Clock::now() + std::chrono::milliseconds(kWaitMs); }

  // Reads the next piece of output; false at the deadline or when the terminal closed
  // (the program ended).
  bool ReadUntil(Clock::time_point deadline) {
    if (master_ < 0 || closed_) return false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      struct pollfd p = {master_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {  // EIO: every copy of the terminal's other side is closed
        closed_ = true;
        return false;
      }
      transcript_.append(buffer, static_cast<size_t>(n));
      return true;
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool closed_ = false;
  std::string transcript_;
  size_t seen_ = 0;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_PTY_RUN_H_
