#include "channels/rpc_checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <memory>
#include <new>
#include <thread>

#include "channels/local_file.h"
#include "runtime/memory.h"
#include "runtime/os_env.h"

namespace velora {
namespace {

// Weights 1 to 1,024 as 16-bit values: a byte times a weight fits 32 bits, and the
// 16-bit operands let the compiler use a multiply-and-add of pairs.
constexpr std::array<int16_t, kChecksumBlock> MakeWeights() {
  std::array<int16_t, kChecksumBlock> w{};
  for (uint32_t i = 0; i < kChecksumBlock; ++i) w[i] = static_cast<int16_t>(i + 1);
  return w;
}
alignas(64) constexpr std::array<int16_t, kChecksumBlock> kWeights = MakeWeights();

// The weighted sum of one whole block; at most 255 x 1024 x 1025 / 2, so 32 bits hold it.
// The fixed trip count lets the loop vectorise without a scalar tail; it is built twice,
// the wider vectors taken where the processor has them (both sides of a transfer sum
// every byte).
__attribute__((target_clones("avx2", "default"))) uint32_t WholeBlock(const unsigned char* p) {
  int32_t sum = 0;
  for (uint32_t i = 0; i < kChecksumBlock; ++i) {
    sum += static_cast<int32_t>(static_cast<int16_t>(p[i]) * kWeights[i]);
  }
  return static_cast<uint32_t>(sum);
}

// The weighted sum of `n` bytes that begin at position `first` of their block.
// REQUIRES: first + n <= 1,024.
uint64_t PartBlock(const unsigned char* p, uint32_t n, uint32_t first) {
  uint64_t weighted = 0;
  for (uint32_t i = 0; i < n; ++i) weighted += static_cast<uint64_t>(p[i]) * (first + i + 1);
  return weighted;
}

// Buffer size for reading files: a whole number of blocks, and large, since the
// sending side reads the whole file this way before the first byte goes out, and
// each read has a cost of its own besides the bytes it copies.
constexpr uint32_t kFileChunk = 1024 * kChecksumBlock;
constexpr uint16_t kTagChecksum = 0;
// Files from this size are read in two halves at once.
constexpr off_t kSplitSize = 8 << 20;

// Adds the bytes of fd from `from` to `to` (-1: to the end of the file) to *state,
// read through `buffer` of kFileChunk bytes; *end (may be null) is where the reading
// stopped. False when a read fails.
bool SumRange(int fd, off_t from, off_t to, char* buffer, RpcChecksumState* state, off_t* end = nullptr) {
  off_t at = from;
  while (to < 0 || at < to) {
    const size_t want = to < 0 || to - at > kFileChunk ? kFileChunk : static_cast<size_t>(to - at);
    const ssize_t n = ::pread(fd, buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    state->Update(buffer, static_cast<size_t>(n));
    at += n;
  }
  if (end != nullptr) *end = at;
  return true;
}

}  // namespace

void RpcChecksumState::Update(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t total = total_;
  uint64_t added = 0;
  // Finish a block begun by an earlier piece.
  if (position_ != 0 && size > 0) {
    const uint32_t n = size < kChecksumBlock - position_ ? static_cast<uint32_t>(size)
                                                          : kChecksumBlock - position_;
    const uint64_t part = PartBlock(p, n, position_);
    added |= part;
    total += part;
    p += n;
    size -= n;
    position_ = (position_ + n) % kChecksumBlock;
  }
  // Whole blocks: up to 64 of them are summed before the total is reduced (64 block
  // sums stay far below 2^63).
  while (size >= kChecksumBlock) {
    uint64_t run = 0;
    for (int k = 0; k < 64 && size >= kChecksumBlock; ++k) {
      run += WholeBlock(p);
      p += kChecksumBlock;
      size -= kChecksumBlock;
    }
    added |= run;
    total = (total + run) % kChecksumModulus;
  }
  if (size > 0) {
    const uint64_t part = PartBlock(p, static_cast<uint32_t>(size), 0);
    added |= part;
    total += part;
    position_ = static_cast<uint32_t>(size);
  }
  total_ = total % kChecksumModulus;
  any_ = any_ || added != 0;
}

void RpcChecksumState::Append(const RpcChecksumState& later) {
  assert(position_ == 0);
  total_ = (total_ + later.total_) % kChecksumModulus;
  any_ = any_ || later.any_;
  position_ = later.position_;
}

uint32_t RpcChecksumState::Value() const {
  if (!any_) return 0;
  return total_ == 0 ? kChecksumModulus : static_cast<uint32_t>(total_);
}

uint32_t RpcChecksum(const void* data, size_t size) {
  RpcChecksumState state;
  state.Update(data, size);
  return state.Value();
}

uint32_t RpcDescriptorChecksum(int fd) {
  if (fd < 0) return 0;
  // The file is read once from start to end: the system may read ahead further.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat st {};
  const off_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  off_t half = 0;
  if (size >= kSplitSize && OsCpusAvailable() > 1) half = size / 2 / kChecksumBlock * kChecksumBlock;
  if (half == 0) {
    const uint16_t block = MemAllocEntry(kTagChecksum, kFileChunk, kNoFill);
    if (block == kNoEntry) return 0;
    RpcChecksumState state;
    const bool read = SumRange(fd, 0, -1, MemEntryData(block), &state);
    MemFree(kTagChecksum, MemEntryData(block));
    return read ? state.Value() : 0;
  }
  // The second half on a thread of its own, with a buffer of its own (the runtime's
  // memory belongs to this thread); it reads on to the end, whatever the size now.
  RpcChecksumState first, second;
  bool second_read = false;
  std::thread later([fd, half, &second, &second_read] {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFileChunk]);
    second_read = buffer != nullptr && SumRange(fd, half, -1, buffer.get(), &second);
  });
  const uint16_t block = MemAllocEntry(kTagChecksum, kFileChunk, kNoFill);
  off_t end = 0;
  const bool first_read = block != kNoEntry && SumRange(fd, 0, half, MemEntryData(block), &first, &end);
  if (block != kNoEntry) MemFree(kTagChecksum, MemEntryData(block));
  later.join();
  if (!first_read || !second_read) return 0;
  // A file cut short meanwhile ends within the first half.
  if (end < half) return first.Value();
  first.Append(second);
  return first.Value();
}

uint32_t RpcFileChecksum(StrDesc name) {
  const uint16_t handle = LocalFileOpenRead(name);
  if (handle == kNoLocalFile) return 0;
  const uint32_t sum = RpcDescriptorChecksum(LocalFileDescriptor(handle));
  LocalFileClose(handle);
  return sum;
}

}  // namespace velora
