// velora-termd serving a serial line, end to end: the console's serial port opener on
// one pseudo-terminal, the built server on another, and the test wiring their far
// ends together as the cable between them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "channels/rpc.h"
#include "channels/serial_opener.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/termd_process.h"
#include "tests/support/tool_run.h"

extern char** environ;

namespace velora {
namespace {

using testing::RandomBytes;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::TermdProcess;

constexpr int kWaitMs = 10000;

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

  // The first line on stdout, waiting at most kWaitMs for it.
  std::string FirstLine() {
    std::string line;
    pollfd p{out_, POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, kWaitMs) > 0 && ::read(out_, &c, 1) == 1) {
      line += c;
    }
    return line;
  }
  // Sends `signal` (none with 0) and waits at most kWaitMs for the end: the exit
  // status, or -1 when it did not end in time (or not by exiting).
  int End(int signal) {
    if (pid_ <= 0) return -1;
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    for (int waited = 0; waited < kWaitMs; waited += 10) {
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
    while (::poll(&p, 1, kWaitMs) > 0 && (n = ::read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

class TermdSerialTest : public testing::ChannelTest {
 protected:
  std::string Local(const std::string& name) const { return InternalPath(work_.path() + "/" + name); }
  std::string Log() const { return std::filesystem::exists(log_) ? work_.Read("termd.log") : std::string(); }

  TempFolder root_;
  TempFolder work_;
  const std::string log_ = work_.path() + "/termd.log";
};

TEST_F(TermdSerialTest, AConsoleOnASerialLineDownloadsAndUploads) {
  Pty console;
  Pty terminal;
  ASSERT_FALSE(console.name().empty());
  ASSERT_FALSE(terminal.name().empty());
  ScopedEnv com5("VELORA_COM5", console.name().c_str());
  ScopedEnv com6("VELORA_COM6", terminal.name().c_str());
  std::filesystem::create_directory(root_.path() + "/TERM");
  const std::string down = RandomBytes(40000, 31);
  const std::string up = RandomBytes(30000, 32);
  root_.Write("TERM/A.DAT", down);
  work_.Write("UP.DAT", up);
  root_.Write("TERM/B.DAT", "old contents");

  Cable cable(console.master(), terminal.master());
  Termd server({"--serial", "COM6:57600,N,8,1", "--root", root_.path(), "--log", log_});
  ASSERT_EQ(server.FirstLine(), "velora-termd: serving " + std::filesystem::canonical(root_.path()).string() +
                                    " on " + terminal.name() + "\n")
      << server.Errors();

  RpcChannel channel = RpcConnect(S("COM5"), kRpcDefaultPort, /*slow=*/false, &kSerialRpcOpener);
  ASSERT_EQ(channel.kind, RpcKind::kSerial);
  {
    ScratchScope scope;
    // The download checks the checksum of the header against the bytes it gets.
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("send"), S("TERM\\A.DAT"))), 0);
    ASSERT_EQ(RpcDownload(S(Local("A.DAT")), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0);
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("recv"), S("TERM\\B.DAT"))), 0);
    ASSERT_EQ(RpcUpload(S(Local("UP.DAT")), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0) << "the server found the checksum right";
    // A file that is not there is one message in place of a header.
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("send"), S("TERM\\NONE.DAT"))), 0);
    EXPECT_NE(RpcDownload(S(Local("NONE.DAT")), channel), 0);
  }
  EXPECT_EQ(RpcClose(&channel, &kSerialRpcOpener), 0);
  EXPECT_TRUE(work_.Read("A.DAT") == down);
  EXPECT_TRUE(root_.Read("TERM/B.DAT") == up);

  // The line is served again for the next console, which gets the uploaded file back.
  channel = RpcConnect(S("COM5"), kRpcDefaultPort, /*slow=*/false, &kSerialRpcOpener);
  ASSERT_EQ(channel.kind, RpcKind::kSerial);
  {
    ScratchScope scope;
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("send"), S("TERM\\B.DAT"))), 0);
    ASSERT_EQ(RpcDownload(S(Local("B.DAT")), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0);
  }
  EXPECT_EQ(RpcClose(&channel, &kSerialRpcOpener), 0);
  EXPECT_TRUE(work_.Read("B.DAT") == up);

  EXPECT_EQ(server.End(SIGTERM), 0) << "stops on SIGTERM";
  const std::string log = Log();
  EXPECT_NE(log.find(" send TERM\\A.DAT -> 0 (40000 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find(" recv TERM\\B.DAT -> 0 (30000 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find(" send TERM\\NONE.DAT -> 164"), std::string::npos) << log;
  EXPECT_NE(log.find(" send TERM\\B.DAT -> 0 (30000 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

TEST_F(TermdSerialTest, VeloraRpcReachesATerminalOnASerialLine) {
  Pty console;
  Pty terminal;
  ASSERT_FALSE(console.name().empty());
  ASSERT_FALSE(terminal.name().empty());
  ScopedEnv com5("VELORA_COM5", console.name().c_str());
  ScopedEnv com6("VELORA_COM6", terminal.name().c_str());
  std::filesystem::create_directory(root_.path() + "/TERM");
  const std::string down = RandomBytes(20000, 33);
  root_.Write("TERM/A.DAT", down);
  Cable cable(console.master(), terminal.master());
  Termd server({"--serial", "COM6:57600,N,8,1", "--root", root_.path(), "--log", log_});
  ASSERT_NE(server.FirstLine().find("serving"), std::string::npos) << server.Errors();

  TempFolder io;
  const testing::ToolRun listed = testing::RunVelora({"rpc", "COM5", "ls", "TERM\\*"}, io);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("        20000  A.DAT\n"), std::string::npos) << listed.out;
  const std::string local = work_.path() + "/got.dat";
  const testing::ToolRun got = testing::RunVelora({"rpc", "COM5", "get", "TERM/A.DAT", local}, io);
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out.rfind("got TERM\\A.DAT -> " + local + ": 20000 bytes in ", 0), 0u) << got.out;
  EXPECT_TRUE(work_.Read("got.dat") == down);
}

TEST_F(TermdSerialTest, ALineThatCannotBeServedIsRefusedAtStart) {
  Pty line;
  ASSERT_FALSE(line.name().empty());
  ScopedEnv com6("VELORA_COM6", line.name().c_str());
  ScopedEnv com7("VELORA_COM7", "/nonexistent/ttyVEL0");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  } rows[] = {
      {"a parity letter that is none", {"--serial", "COM6:57600,X,8,1"}, 1, "bad serial settings 57600,X,8,1"},
      {"a rate that is no number", {"--serial", "COM6:fast,N,8,1"}, 1, "bad serial settings fast,N,8,1"},
      {"settings the line does not take", {"--serial", "COM6:9600,E,7,1"}, 1, "does not take the settings"},
      {"a port without a device", {"--serial", "COM7"}, 1, "cannot open /nonexistent/ttyVEL0"},
      {"no device", {"--serial", ":9600,N,8,1"}, 2, "--serial needs DEVICE[:SETTINGS]"},
      {"a line and a port at once", {"--serial", "COM6", "--listen", "127.0.0.1:0"}, 2, "exclude each other"},
  };
  for (Row& row : rows) {
    row.args.insert(row.args.end(), {"--root", root_.path()});
    Termd server(row.args);
    EXPECT_EQ(server.End(0), row.status) << row.name;
    EXPECT_NE(server.Errors().find(row.says), std::string::npos) << row.name;
  }
}

}  // namespace
}  // namespace velora
