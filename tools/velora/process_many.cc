// A process run for many terminals: one program per terminal, so that each has its
// own session, its own connections and its own failure; at most `jobs` at once.
//
// Each run is this program started again with the same command line naming one
// terminal. Its standard output and error come back through pipes and are passed on
// line by line, each line whole and prefixed by the terminal's name, so that the
// outputs of runs going on at once never mix inside a line. A third pipe brings the
// run's outcome (its code, the files it moved and the records it read and applied)
// for the summary table; a run that ends without saying (killed, or failed before its
// run began) is shown by its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/run_journal.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/strings.h"
#include "tools/velora/process_command.h"

extern char** environ;

namespace velora::cli {
namespace {

// The descriptor a run reports on, as its environment names it.
constexpr int kReportFd = 3;

// A pipe end moved above the standard descriptors and the report's, so that the dup2
// of the file actions never meets a descriptor that is its own target.
int HighFd(int fd) {
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

struct Stream {
  int fd = -1;
  std::string pending;  // bytes after the last line end
};

struct Job {
  ManyTerminal terminal;
  pid_t pid = -1;
  Stream out, err, report;
  std::chrono::steady_clock::time_point started;
  bool running = false;
  // The outcome.
  int status = 0;
  bool reported = false;
  RuntimeError code = kOk;
  long files = 0;
  long long read = 0, applied = 0;
  double seconds = 0;
};

std::string Prefix(const Job& job) { return "[" + Cp1252ToUtf8(job.terminal.name) + "] "; }

// Passes on the whole lines of `s` (all of it at the end), prefixed.
void Emit(Stream& s, const std::string& prefix, std::FILE* to, bool end) {
  size_t start = 0;
  for (size_t nl = s.pending.find('\n'); nl != std::string::npos; nl = s.pending.find('\n', start)) {
    const std::string line = prefix + s.pending.substr(start, nl - start + 1);
    std::fwrite(line.data(), 1, line.size(), to);
    start = nl + 1;
  }
  s.pending.erase(0, start);
  if (end && !s.pending.empty()) {
    const std::string line = prefix + s.pending + "\n";
    std::fwrite(line.data(), 1, line.size(), to);
    s.pending.clear();
  }
  std::fflush(to);
}

// Reads what is there; false at the end of the stream (the descriptor is closed).
bool Drain(Stream& s) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
    if (n > 0) {
      s.pending.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    ::close(s.fd);
    s.fd = -1;
    return false;
  }
}

bool Start(Job& job, const std::string& group) {
  int out[2], err[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return false;
  }
  for (int* fd : {&out[1], &err[1], &report[1]}) *fd = HighFd(*fd);
  std::vector<std::string> args = {"/proc/self/exe"};
  for (std::string& w : ManyRunArguments(SelfArguments(), job.terminal.number)) args.push_back(std::move(w));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.rfind(std::string(kRunGroupEnv) + "=", 0) == 0 || entry.rfind(std::string(kRunReportFdEnv) + "=", 0) == 0) {
      continue;
    }
    env_words.emplace_back(entry);
  }
  env_words.push_back(std::string(kRunGroupEnv) + "=" + group);
  env_words.push_back(std::string(kRunReportFdEnv) + "=" + std::to_string(kReportFd));
  std::vector<char*> env;
  for (std::string& e : env_words) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  const int spawned = ::posix_spawn(&job.pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {out[1], err[1], report[1]}) ::close(fd);
  if (spawned != 0) {
    for (int fd : {out[0], err[0], report[0]}) ::close(fd);
    job.pid = -1;
    return false;
  }
  job.out.fd = out[0];
  job.err.fd = err[0];
  job.report.fd = report[0];
  for (int fd : {out[0], err[0], report[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  job.started = std::chrono::steady_clock::now();
  job.running = true;
  return true;
}

// The run has ended: what is left of its output passed on, its report read.
void Finish(Job& job, int status) {
  job.running = false;
  job.status = status;
  job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
  const std::string prefix = Prefix(job);
  for (Stream* s : {&job.out, &job.err, &job.report}) {
    if (s->fd >= 0) {
      // Whatever the run left in the pipes; a process it started may still hold
      // them open, and is not waited for.
      (void)Drain(*s);
      if (s->fd >= 0) {
        ::close(s->fd);
        s->fd = -1;
      }
    }
  }
  Emit(job.out, prefix, stdout, true);
  Emit(job.err, prefix, stderr, true);
  unsigned code = 0;
  long files = 0;
  long long read = 0, applied = 0;
  if (std::sscanf(job.report.pending.c_str(), "%u %ld %lld %lld", &code, &files, &read, &applied) == 4 &&
      code <= 0xFFFF) {
    job.reported = true;
    job.code = static_cast<RuntimeError>(code);
    job.files = files;
    job.read = read;
    job.applied = applied;
  }
}

bool Failed(const Job& job) { return !(WIFEXITED(job.status) && WEXITSTATUS(job.status) == 0); }

std::string Result(const Job& job) {
  if (job.pid < 0) return "not started";
  if (WIFSIGNALED(job.status)) return "killed (signal " + std::to_string(WTERMSIG(job.status)) + ")";
  if (job.reported) {
    if (job.code == kOk) return "done";
    return (job.code < kFirstError ? "notice " : "error ") + std::to_string(job.code);
  }
  return "exit " + std::to_string(WEXITSTATUS(job.status));
}

void Summary(const std::vector<Job>& jobs, Output& out) {
  size_t name_width = 8;
  for (const Job& j : jobs) name_width = std::max(name_width, TextWidth(Cp1252ToUtf8(j.terminal.name)));
  const auto pad = PadRight;
  std::string table = "\n" + pad("terminal", name_width) + "  " + pad("result", 18) + "  " + pad("time", 8) +
                      "  files  records\n";
  size_t failed = 0;
  for (const Job& j : jobs) {
    if (Failed(j)) ++failed;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", j.seconds);
    std::string records = "-";
    if (j.reported && (j.read > 0 || j.applied > 0)) {
      records = std::to_string(j.read) + " read, " + std::to_string(j.applied) + " applied";
    }
    char files[16];
    std::snprintf(files, sizeof files, "%5ld", j.reported ? j.files : 0L);
    table += pad(Cp1252ToUtf8(j.terminal.name), name_width) + "  " + pad(Result(j), 18) + "  " + pad(time, 8) + "  " +
             files + "  " + records + "\n";
  }
  table += std::to_string(jobs.size() - failed) + " of " + std::to_string(jobs.size()) + " terminals done";
  if (failed > 0) table += ", " + std::to_string(failed) + " failed";
  out.Native(table + "\n");
}

}  // namespace

std::vector<std::string> ManyRunArguments(const std::vector<std::string>& self, uint16_t terminal) {
  std::vector<std::string> words;
  bool options = true;
  for (size_t i = 0; i < self.size(); ++i) {
    const std::string& w = self[i];
    if (options && w == "--") options = false;
    if (options && (w == "--terminal" || w == "--jobs")) {
      ++i;  // and its value
      if (w == "--terminal") words.insert(words.end(), {"--terminal", std::to_string(terminal)});
      continue;
    }
    if (options && w.rfind("--terminal=", 0) == 0) {
      words.push_back("--terminal=" + std::to_string(terminal));
      continue;
    }
    if (options && w.rfind("--jobs=", 0) == 0) continue;
    words.push_back(w);
  }
  return words;
}

RuntimeError ProcessRunMany(const std::vector<ManyTerminal>& terminals, unsigned jobs, Output& out) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The runs share one group in the journal: when and by whom they were started.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string group =
      RunJournalTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "/" + std::to_string(::getpid());
  std::vector<Job> all(terminals.size());
  for (size_t i = 0; i < terminals.size(); ++i) all[i].terminal = terminals[i];
  size_t next = 0, running = 0;
  while (next < all.size() || running > 0) {
    while (running < jobs && next < all.size()) {
      Job& job = all[next++];
      if (Start(job, group)) {
        ++running;
      } else {
        job.status = 0x7F00;  // reads as exit 127: the program could not be started
      }
    }
    std::vector<pollfd> fds;
    std::vector<Stream*> streams;
    for (Job& j : all) {
      if (!j.running) continue;
      for (Stream* s : {&j.out, &j.err, &j.report}) {
        if (s->fd < 0) continue;
        fds.push_back({s->fd, POLLIN, 0});
        streams.push_back(s);
      }
    }
    // Bounded, so that a run whose pipes a process it started keeps open is still
    // seen to end.
    if (!fds.empty()) (void)::poll(fds.data(), fds.size(), 100);
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents != 0) (void)Drain(*streams[k]);
    }
    for (Job& j : all) {
      if (!j.running) continue;
      const std::string prefix = Prefix(j);
      Emit(j.out, prefix, stdout, false);
      Emit(j.err, prefix, stderr, false);
      int status = 0;
      pid_t done = ::waitpid(j.pid, &status, WNOHANG);
      while (done < 0 && errno == EINTR) done = ::waitpid(j.pid, &status, WNOHANG);
      if (done == j.pid) {
        Finish(j, status);
        --running;
      }
    }
  }
  Summary(all, out);
  size_t failed = 0;
  RuntimeError first = kOk;
  for (const Job& j : all) {
    if (!Failed(j)) continue;
    ++failed;
    if (first == kOk) first = j.reported && j.code >= kFirstError ? j.code : kErrChildExec;
  }
  if (failed == 0) return kOk;
  ErrorRaise(first, kSubNone);
  const std::string detail = std::to_string(failed) + " of " + std::to_string(all.size()) + " terminals failed";
  return ErrorDetail(first, StrLit(detail));
}

}  // namespace velora::cli
