// Micro benchmarks of the file protocol's client: the checksum that guards every
// file, and whole downloads and uploads over loopback against a peer on a thread of
// this process that answers as fast as it can (raw sockets, no runtime).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "channels/net_listen.h"
#include "channels/rpc.h"
#include "channels/sockets.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "runtime/session.h"

namespace velora {
namespace {

// One runtime session for the whole run; the log goes to a scratch file.
struct Session {
  // A global, so the runtime is open before any benchmark connects or logs; the log path is passed
  // in the runtime's internal form.
  Session() {
    RuntimeOpen();
    LogSetFile(StrLit(InternalPath("/tmp/velora-channels-bench-log.txt")));
  }
  ~Session() {
    // Sockets are reset while the runtime is still open, before it closes.
    NetSocketReset();
    RuntimeClose();
  }
};
Session g_session;

// A linear congruential sequence seeded with 12345, keeping bits 16 to 23 of each state, so every
// run checksums and transfers the same bytes.
std::vector<unsigned char> Bytes(size_t n) {
  std::vector<unsigned char> v(n);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 16);
  }
  return v;
}

void BM_RpcChecksum(benchmark::State& state) {
  const std::vector<unsigned char> data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RpcChecksum(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
// One run at 16 KiB and one at 64 MiB.
BENCHMARK(BM_RpcChecksum)->Arg(16 << 10)->Arg(64 << 20);

// The same sum fed in 16 KiB pieces, as a transfer would.
void BM_RpcChecksumPieces(benchmark::State& state) {
  const std::vector<unsigned char> data = Bytes(64 << 20);
  for (auto _ : state) {
    RpcChecksumState sum;
    // 64 MiB is exactly 4096 pieces of 16384 bytes, so no partial piece is left.
    for (size_t at = 0; at < data.size(); at += 16384) sum.Update(data.data() + at, 16384);
    benchmark::DoNotOptimize(sum.Value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_RpcChecksumPieces);

// The rule as written, byte by byte: the baseline the block form is measured against.
void BM_RpcChecksumByteRule(benchmark::State& state) {
  const std::vector<unsigned char> data = Bytes(64 << 20);
  for (auto _ : state) {
    uint32_t s = 0;
    for (size_t start = 0; start < data.size(); start += 1024) {
      // Each 1024-byte block is walked from its end, and each byte is weighted by its 1-based
      // position. The last byte of a block, if it holds 200, adds 200 * 1024 = 204800. One step
      // adds at most 255 * 1024, so s cannot overflow 32 bits before it is brought back below
      // 0x7FFFFFFF.
      for (size_t i = 1024; i-- > 0;) {
        s += data[start + i] * static_cast<uint32_t>(i + 1);
        if (s > 0x7FFFFFFFu) s -= 0x7FFFFFFFu;
      }
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_RpcChecksumByteRule);

// A peer on a thread: answers the handshake, then serves "send" with a prepared
// file and swallows "recv" uploads, until "quit".
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::string file) : file_(std::move(file)) {
    // Asks for port 0 with a backlog of 4 and reads the port actually used back into port_.
    listener_ = NetListen("127.0.0.1", 0, 4, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPeer() {
    // Blocks until Serve returns: on "quit", a closed connection or no client in time. The
    // benchmarks therefore close their channel before the peer leaves scope.
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  // The header for the prepared file, built on the runtime's thread.
  void SetHeader(std::string header) { header_ = std::move(header); }

 private:
  // Reads one byte per recv and keeps the CRLF in the line; false when the connection ends first.
  bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      *line += c;
      if (line->size() >= 2 && line->compare(line->size() - 2, 2, "\r\n") == 0) return true;
    }
    return false;
  }
  // Loops over short reads; false on end of stream or error.
  bool ReadExactly(int fd, char* p, size_t n) {
    while (n > 0) {
      const ssize_t k = ::recv(fd, p, n, 0);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  void SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a closed peer into a failed send instead of a signal; the rest is then
      // dropped.
      const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
      if (k <= 0) return;
      p += k;
      n -= static_cast<size_t>(k);
    }
  }
  void Serve() {
    // Serves a single client; with none within the timeout the thread just ends.
    const int fd = NetAccept(listener_, 10000);
    if (fd < 0) return;
    std::string line;
    std::vector<char> sink(1 << 20);
    while (ReadLine(fd, &line)) {
      // An empty line is the handshake, answered with a one-line greeting.
      if (line == "\r\n") {
        SendAll(fd, "bench\r\n", 7);
      } else if (line.rfind("send ", 0) == 0) {
        // Header, raw bytes, then the status line "0\r\n" that RpcStatus reads.
        SendAll(fd, header_.data(), header_.size());
        SendAll(fd, file_.data(), file_.size());
        SendAll(fd, "0\r\n", 3);
      } else if (line.rfind("recv ", 0) == 0) {
        // The upload header is 42 bytes, and its first 12 characters are the size in decimal
        // (67108864 for the 64 MiB run). The bytes are drained in 1 MiB pieces and discarded.
        char header[42];
        if (!ReadExactly(fd, header, sizeof header)) break;
        size_t left = std::strtoull(std::string(header, 12).c_str(), nullptr, 10);
        while (left > 0) {
          const size_t n = left < sink.size() ? left : sink.size();
          if (!ReadExactly(fd, sink.data(), n)) break;
          left -= n;
        }
        SendAll(fd, "0\r\n", 3);
      } else {
        break;  // "quit"
      }
    }
    ::close(fd);
  }

  std::string file_;
  std::string header_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Native path; callers pass it through InternalPath for the runtime.
std::string NativeTemp(const char* name) { return std::string("/tmp/") + name; }

void BM_DownloadLoopback(benchmark::State& state) {
  const std::vector<unsigned char> bytes = Bytes(static_cast<size_t>(state.range(0)));
  LoopbackPeer peer(std::string(bytes.begin(), bytes.end()));
  {
    ScratchScope scope;
    // The checksum is computed over the same bytes the peer sends, so the download's check passes.
    const StrDesc h = RpcHeaderText(RpcHeader{bytes.size(), 0, 0, RpcChecksum(bytes.data(), bytes.size())});
    peer.SetHeader(std::string(h.ptr, h.len));
  }
  // One connection for all iterations; each one sends a request, downloads and reads the status.
  RpcChannel c = RpcConnect(StrLit("127.0.0.1"), peer.port(), false, nullptr);
  const std::string local = InternalPath(NativeTemp("velora-bench-download.bin"));
  for (auto _ : state) {
    ScratchScope scope;
    RpcWriteLine(c, StrLit("send BENCH.BIN"));
    RuntimeError err = RpcDownload(StrLit(local), c);
    if (err == 0) err = RpcStatus(c);
    if (err != 0) state.SkipWithError("download failed");
  }
  RpcClose(&c, nullptr);
  // Removed by its native path, not the internal one.
  std::remove(NativeTemp("velora-bench-download.bin").c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DownloadLoopback)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadLoopback(benchmark::State& state) {
  const std::vector<unsigned char> bytes = Bytes(static_cast<size_t>(state.range(0)));
  const std::string native = NativeTemp("velora-bench-upload.bin");
  // The source file is written once, outside the timed loop; if it cannot be opened, each upload
  // fails and the run is skipped.
  if (std::FILE* f = std::fopen(native.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // An empty file: this peer only takes uploads.
  LoopbackPeer peer("");
  RpcChannel c = RpcConnect(StrLit("127.0.0.1"), peer.port(), false, nullptr);
  const std::string local = InternalPath(native);
  for (auto _ : state) {
    ScratchScope scope;
    RpcWriteLine(c, StrLit("recv BENCH.BIN"));
    RuntimeError err = RpcUpload(StrLit(local), c);
    if (err == 0) err = RpcStatus(c);
    if (err != 0) state.SkipWithError("upload failed");
  }
  RpcClose(&c, nullptr);
  std::remove(native.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_UploadLoopback)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velora
