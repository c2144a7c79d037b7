// Test support for the remote channels: a fixture that leaves the socket table and
// the wait function as it found them, a recorder of the channels' pauses, and small
// fake peers that listen on a loopback port and play a script on their own thread.
//
// A peer's thread uses only plain sockets, never the runtime (whose context belongs
// to the test's thread), and every read it makes gives up after a few seconds, so a
// client that goes wrong ends the test instead of hanging it.
#ifndef VELORA_TESTS_CHANNELS_CHANNEL_FIXTURE_H_
#define VELORA_TESTS_CHANNELS_CHANNEL_FIXTURE_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channels/net_listen.h"
#include "channels/net_wait.h"
#include "channels/sockets.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora::testing {

// Every wait the channels made, in order.
struct WaitCall {
  bool socket;  // a wait on a socket (false: a plain pause)
  uint32_t ms;
};

class WaitRecorder {
 public:
  // Plain pauses are recorded and skipped. Socket waits are recorded and, unless
  // `skip_socket_waits`, really made (they end as soon as data arrives).
  static void Install(bool skip_socket_waits) {
    calls().clear();
    skip() = skip_socket_waits;
    NetWaitInstall(&Wait);
  }
  static std::vector<WaitCall>& calls() {
    static std::vector<WaitCall> c;
    return c;
  }
  // The plain pauses' lengths.
  static std::vector<uint32_t> Pauses() {
    std::vector<uint32_t> out;
    for (const WaitCall& c : calls()) {
      if (!c.socket) out.push_back(c.ms);
    }
    return out;
  }
  // The socket waits' lengths.
  static std::vector<uint32_t> SocketWaits() {
    std::vector<uint32_t> out;
    for (const WaitCall& c : calls()) {
      if (c.socket) out.push_back(c.ms);
    }
    return out;
  }

 private:
  static bool& skip() {
    static bool s = false;
    return s;
  }
  static int Wait(int fd, short events, uint32_t ms) {
    calls().push_back({fd >= 0, ms});
    if (fd < 0) return 0;
    return NetWaitPoll(fd, events, skip() ? 0 : ms);
  }
};

// `n` bytes of a fixed pseudo-random sequence.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// A transport over bytes held in memory: reads take from `input` (a line read up to
// CR LF; a fixed read gives fewer bytes only where the input ends, and `end_error`
// once nothing is left), writes append to `output` unless `write_error` is set.
struct MemoryTransport {
  static MemoryTransport& Get() {
    static MemoryTransport t;
    return t;
  }
  static void Reset(std::string input) {
    MemoryTransport& t = Get();
    t = MemoryTransport{};
    t.input = std::move(input);
  }
  static StrDesc Read(void*, uint16_t, uint16_t size);
  static RuntimeError Write(void*, uint16_t, StrDesc bytes) {
    MemoryTransport& t = Get();
    if (t.write_error != 0) return t.write_error;
    if (!bytes.ok()) return StrErrorOf(bytes);
    t.output.append(bytes.ptr, bytes.len);
    return 0;
  }

  std::string input;
  size_t at = 0;
  std::string output;
  RuntimeError end_error = 139;
  RuntimeError write_error = 0;
  std::vector<uint16_t> read_sizes;
};

// Also sends the session log to a file of its own (LogText), so that no test writes
// one into the current folder.
class ChannelTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    NetSocketReset();
    NetWaitInstall(nullptr);
    LogSetFile(StrLit(InternalPath(log_dir_.path() + "/log.txt")));
  }
  std::string LogText() const { return log_dir_.Read("log.txt"); }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  void TearDown() override {
    NetSocketReset();
    NetWaitInstall(nullptr);
    RuntimeTest::TearDown();
  }

  TempFolder log_dir_;
};

// The accepted end of a fake peer's connection. Reads give up after `kPeerWaitMs`.
class PeerConn {
 public:
  static constexpr int kPeerWaitMs = 5000;

  explicit PeerConn(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // Up to and including the next CR LF (or what came before the peer closed or the
  // wait ran out).
  std::string ReadLine() {
    std::string line;
    char c;
    while (ReadSome(&c, 1) == 1) {
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
    }
    return line;
  }
  // Exactly n bytes, or fewer when the client closed or the wait ran out.
  std::string Read(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t k = ReadSome(out.data() + got, n - got);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    out.resize(got);
    return out;
  }
  // Everything until the client closes (or the wait runs out).
  std::string ReadToEnd() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t k = ReadSome(buffer, sizeof buffer);
      if (k <= 0) break;
      out.append(buffer, static_cast<size_t>(k));
    }
    return out;
  }
  void Send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t k = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (k <= 0) return;
      done += static_cast<size_t>(k);
    }
  }
  // Sends nothing more (the client sees the end of the data).
  void Shutdown() { ::shutdown(fd_, SHUT_WR); }
  // Waits until `flag` is set by the test's thread (at most kPeerWaitMs).
  static void AwaitFlag(const std::atomic<bool>& flag) {
    for (int i = 0; i < kPeerWaitMs / 5 && !flag.load(); ++i) ::usleep(5000);
  }

 private:
  ssize_t ReadSome(char* p, size_t n) {
    pollfd w{fd_, POLLIN, 0};
    if (::poll(&w, 1, kPeerWaitMs) <= 0) return -1;
    return ::recv(fd_, p, n, 0);
  }
  int fd_;
};

// Listens on 127.0.0.1 on a free port and serves each of `connections` accepted
// connections with `serve` on its own thread, one after another. A
// `receive_buffer` (bytes) makes the accepted sockets take little before the peer
// reads. The destructor waits for the thread.
class FakePeer {
 public:
  using Serve = std::function<void(PeerConn&)>;

  explicit FakePeer(Serve serve, int connections = 1, int receive_buffer = 0) {
    listener_ = NetListen("127.0.0.1", 0, 8, &port_);
    if (receive_buffer > 0) {
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    thread_ = std::thread([this, serve, connections] {
      for (int i = 0; i < connections; ++i) {
        const int fd = NetAccept(listener_, PeerConn::kPeerWaitMs);
        if (fd < 0) return;
        PeerConn conn(fd);
        serve(conn);
        ::close(fd);
      }
    });
  }
  ~FakePeer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  uint16_t port() const { return port_; }
  // Waits until the peer's script has ended.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

inline StrDesc MemoryTransport::Read(void*, uint16_t, uint16_t size) {
  MemoryTransport& t = Get();
  t.read_sizes.push_back(size);
  if (t.at >= t.input.size()) return StrError(t.end_error);
  size_t n;
  if (size == 0xFFFF) {
    const size_t end = t.input.find("\r\n", t.at);
    const size_t stop = end == std::string::npos ? t.input.size() : end;
    n = stop - t.at;
    const StrDesc line = StrMake(t.input.data() + t.at, n);
    t.at = end == std::string::npos ? t.input.size() : end + 2;
    if (RuntimeError e = ScratchPush(line)) return StrError(e);
    return ScratchTop();
  }
  n = std::min<size_t>(size, t.input.size() - t.at);
  const StrDesc part = StrMake(t.input.data() + t.at, n);
  t.at += n;
  if (RuntimeError e = ScratchPush(part)) return StrError(e);
  return ScratchTop();
}

}  // namespace velora::testing

#endif  // VELORA_TESTS_CHANNELS_CHANNEL_FIXTURE_H_
