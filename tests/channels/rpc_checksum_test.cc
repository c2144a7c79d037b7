#include "channels/rpc_checksum.h"

#include <string>
#include <vector>

#include "runtime/native_path.h"
#include "tests/channels/channel_fixture.h"

namespace velora {
namespace {

using testing::RandomBytes;
using testing::TempFolder;

class RpcChecksumTest : public testing::ChannelTest {};

// The sum exactly as the protocol states it: byte by byte, last position of each
// block first, with the subtraction after every addition.
uint32_t ReferenceChecksum(const std::string& bytes) {
  uint32_t s = 0;
  for (size_t start = 0; start < bytes.size(); start += 1024) {
    const size_t n = std::min<size_t>(1024, bytes.size() - start);
    for (size_t i = n; i-- > 0;) {
      s += static_cast<uint32_t>(static_cast<unsigned char>(bytes[start + i])) * static_cast<uint32_t>(i + 1);
      if (s > 0x7FFFFFFFu) s -= 0x7FFFFFFFu;
    }
  }
  return s;
}

// Bytes whose weighted total is exactly 0x7FFFFFFF: sixteen blocks of 0xFF and a
// last block that makes up the rest, filled from its heaviest position down.
std::string TotalOfExactlyTheModulus() {
  std::string out(16 * 1024, '\xFF');
  uint64_t rest = 0x7FFFFFFFull - 16ull * 255 * 1024 * 1025 / 2;
  std::string last(1024, '\0');
  for (size_t i = 1024; i-- > 0 && rest > 0;) {
    const uint64_t b = std::min<uint64_t>(255, rest / (i + 1));
    last[i] = static_cast<char>(b);
    rest -= b * (i + 1);
  }
  return out + last;
}

TEST_F(RpcChecksumTest, AbcIs590) {
  EXPECT_EQ(RpcChecksum(S("abc")), 590u);
  EXPECT_EQ(RpcChecksum(S("")), 0u);
}

TEST_F(RpcChecksumTest, AgreesWithTheByteByByteRule) {
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"one byte", "\x01"},
      {"one block less one", RandomBytes(1023, 1)},
      {"one block", RandomBytes(1024, 2)},
      {"one block and one", RandomBytes(1025, 3)},
      {"many blocks and a tail", RandomBytes(200 * 1024 + 333, 4)},
      {"high bytes that wrap often", std::string(300 * 1024 + 5, '\xFF')},
      {"zeros", std::string(5000, '\0')},
      {"a total of exactly the modulus", TotalOfExactlyTheModulus()},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RpcChecksum(row.bytes.data(), row.bytes.size()), ReferenceChecksum(row.bytes)) << row.name;
  }
  EXPECT_EQ(RpcChecksum(rows[6].bytes.data(), rows[6].bytes.size()), 0u) << "zeros";
  EXPECT_EQ(ReferenceChecksum(rows[7].bytes), 0x7FFFFFFFu) << "a total of exactly the modulus";
}

TEST_F(RpcChecksumTest, PositionsCountWithinTheirBlock) {
  std::string base = RandomBytes(4096, 5);
  base[10] = 'a';
  base[11] = 'b';
  std::string swapped = base;
  std::swap(swapped[10], swapped[11]);
  EXPECT_NE(RpcChecksum(base.data(), base.size()), RpcChecksum(swapped.data(), swapped.size()));

  // A byte moved by exactly one block into the same position weighs the same.
  std::string a(4096, '\0');
  std::string b(4096, '\0');
  a[100] = 'x';
  b[100 + 1024] = 'x';
  EXPECT_EQ(RpcChecksum(a.data(), a.size()), RpcChecksum(b.data(), b.size()));
}

TEST_F(RpcChecksumTest, PiecesOfAnySizeGiveTheSameSum) {
  const std::string bytes = RandomBytes(50000, 6);
  const uint32_t whole = RpcChecksum(bytes.data(), bytes.size());
  for (size_t piece : {1u, 7u, 1000u, 1024u, 3000u, 16384u}) {
    RpcChecksumState state;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      state.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(state.Value(), whole) << "pieces of " << piece;
  }
}

TEST_F(RpcChecksumTest, FileChecksumReadsTheFileOnDisk) {
  TempFolder dir;
  const std::string bytes = RandomBytes(70000, 7);
  dir.Write("data.bin", bytes);
  dir.Write("empty.bin", "");
  const std::string folder = InternalPath(dir.path());
  EXPECT_EQ(RpcFileChecksum(StrLit(folder + "\\data.bin")), RpcChecksum(bytes.data(), bytes.size()));
  EXPECT_EQ(RpcFileChecksum(StrLit(folder + "\\DATA.BIN")), RpcChecksum(bytes.data(), bytes.size()))
      << "names match without regard to case";
  EXPECT_EQ(RpcFileChecksum(StrLit(folder + "\\empty.bin")), 0u);
  EXPECT_EQ(RpcFileChecksum(StrLit(folder + "\\missing.bin")), 0u);
  EXPECT_EQ(RpcFileChecksum(StrLit(folder)), 0u) << "a folder is unreadable as a file";
}

// Files from 8 MiB are read in two halves at once (on a machine with more than one
// CPU): the halves' sums join into the sum of the whole, whatever the halves hold.
TEST_F(RpcChecksumTest, LargeFilesSumAsAWhole) {
  TempFolder dir;
  const std::string folder = InternalPath(dir.path());
  std::string zeros_then_one(8 << 20, '\0');
  zeros_then_one[(6 << 20) + 5] = '\x01';
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"8 MiB", RandomBytes(8 << 20, 8)},
      {"8 MiB and a part block", RandomBytes((8 << 20) + 1537, 9)},
      {"zeros", std::string((8 << 20) + 3, '\0')},
      {"zeros and one byte in the second half", zeros_then_one},
  };
  for (const Case& c : cases) {
    dir.Write("big.bin", c.bytes);
    EXPECT_EQ(RpcFileChecksum(StrLit(folder + "\\big.bin")), RpcChecksum(c.bytes.data(), c.bytes.size())) << c.name;
  }
  EXPECT_EQ(RpcChecksum(zeros_then_one.data(), zeros_then_one.size()), 6u) << "the byte at position 5 of its block";
}

}  // namespace
}  // namespace velora
