/*
 * Tests single-file transfers. RpcDownload reads a header and the data, checks the checksum and
 * writes the local file, keeping any old file when a fault occurs. RpcUpload sends a header and
 * the file's bytes, or the abort header when the file cannot be opened. RpcPump and RpcPumpFile
 * move a counted number of bytes in blocks, with pauses and progress texts, and RpcStatus reads a
 * status line as a code. Most tests run a FakePeer on a local socket that first exchanges a
 * greeting line, and WaitRecorder records the pauses and socket waits.
 */
#include "channels/rpc_transfer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <filesystem>

#include <atomic>
#include <string>
#include <vector>

#include "channels/rpc_checksum.h"
#include "channels/rpc_header.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"

namespace velora {
namespace {

using testing::FakePeer;
using testing::MemoryTransport;
using testing::PeerConn;
using testing::RandomBytes;
using testing::TempFolder;
using testing::WaitRecorder;

// Reads the client's first line and answers with a greeting line, as each peer here does before
// its commands.
void Handshake(PeerConn& p) {
  p.ReadLine();
  p.Send("velora-test\r\n");
}

// The peer's side of an upload: the command line, the header, the bytes it announces.
struct Received {
  std::string command;
  std::string header;
  // Stays empty when the abort header arrives in place of a real one.
  std::string data;
};

// Reads the command line and exactly one header. The abort header is answered with "134".
// Otherwise the announced number of bytes is read and answered with "0".
void ReceiveUpload(PeerConn& p, Received* got) {
  got->command = p.ReadLine();
  got->header = p.Read(kRpcHeaderSize);
  if (got->header == kRpcAbortHeader) {
    p.Send("134\r\n");
    return;
  }
  // The size is the header's first 12 characters, and stoull skips their leading blanks, so "
  // 12345678" gives 12345678; a header cut short gives 0.
  const size_t size = got->header.size() == kRpcHeaderSize ? std::stoull(got->header.substr(0, 12)) : 0;
  got->data = p.Read(size);
  p.Send("0\r\n");
}

class RpcTransferTest : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // Paths under test are given in the runtime's internal form.
    folder_ = InternalPath(dir_.path());
  }
  std::string Local(const std::string& name) const { return folder_ + "\\" + name; }
  // The names in the test's folder, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  RpcChannel Connect(const FakePeer& peer, bool slow = false) {
    // EXPECT rather than ASSERT, so the channel is returned even when it failed to open.
    const RpcChannel c = RpcConnect(S("127.0.0.1"), peer.port(), slow, nullptr);
    EXPECT_TRUE(c.open());
    return c;
  }
  static std::string Header(uint64_t size, uint64_t checksum) {
    ScratchScope scope;
    return Str(RpcHeaderText(RpcHeader{size, 20240131, 45296789, checksum}));
  }
  static std::string HeaderFor(const std::string& data) {
    return Header(data.size(), RpcChecksum(data.data(), data.size()));
  }

  // Serves one "send" command with `reply`; the peer then either waits for the
  // client to close or, with `close_after`, closes at once. Gives RpcDownload's
  // result into `local`, and the status read after it when the channel should be in
  // step (otherwise -1).
  std::pair<RuntimeError, int> Download(const std::string& reply, bool close_after, const std::string& local) {
    // The peer answers "send" with `reply`, then reads until the client closes, or with
    // close_after ends at once.
    FakePeer peer([&](PeerConn& p) {
      Handshake(p);
      p.ReadLine();
      p.Send(reply);
      if (!close_after) p.ReadToEnd();
    });
    RpcChannel c = Connect(peer);
    EXPECT_EQ(RpcWriteLine(c, S("send REMOTE.DAT")), 0);
    const RuntimeError result = RpcDownload(StrLit(local), c);
    // The status is only read after 0, 131 or 134, the results after which the channel is expected
    // to be in step; reading after other results would wait on a stream that is out of step.
    const int status = result == 0 || result == 131 || result == 134 ? RpcStatus(c) : -1;
    RpcClose(&c, nullptr);
    return {result, status};
  }

  TempFolder dir_;
  std::string folder_;
};

TEST_F(RpcTransferTest, DownloadWritesTheFileAndLogsBothEnds) {
  const std::string data = RandomBytes(40000, 1);
  const uint32_t crc = RpcChecksum(data.data(), data.size());
  const std::string local = Local("got.dat");
  // A good download gives 0, and the "0" status after the data is read in step.
  EXPECT_EQ(Download(HeaderFor(data) + data + "0\r\n", false, local), std::make_pair(RuntimeError{0}, 0));
  EXPECT_TRUE(dir_.Read("got.dat") == data);
  const std::string n = std::to_string(crc);
  EXPECT_TRUE(Logged("Begin download " + local + " (size:40000, crc:" + n + ")\r\n")) << LogText();
  EXPECT_TRUE(Logged("End download " + local + " (size:40000, crc:" + n + ", curoff:40000, errcode: 0)\r\n"))
      << LogText();
}

// A zero-length file becomes an empty file. A cut or wrong transfer keeps the old content, and a
// wrong checksum still drains the data, so the status "0" is read. After a message in place of a
// header, the peer has closed, so the status read fails with 139. In every row only got.dat is
// left.
TEST_F(RpcTransferTest, DownloadFaultsAreReported) {
  const std::string data = RandomBytes(40000, 2);
  const uint32_t crc = RpcChecksum(data.data(), data.size());
  const std::string message = "ERROR: REMOTE.DAT not found on terminal...";
  ASSERT_EQ(message.size(), kRpcHeaderSize);
  struct Row {
    const char* name;
    std::string reply;
    bool close_after;
    RuntimeError result;
    int status;            // the status read after it, -1 when none
    std::string content;   // the local file afterwards ("old": left as it was)
  } rows[] = {
      {"a zero-length file", Header(0, 0) + "0\r\n", false, 0, 0, ""},
      {"the peer closes mid-download", HeaderFor(data) + data.substr(0, 20000), true, 139, -1, "old"},
      {"a wrong checksum", Header(data.size(), crc + 1) + data + "0\r\n", false, 134, 0, "old"},
      {"a message instead of a header", message, true, 134, 139, "old"},
      {"a header cut short", "      1234", true, 139, -1, "old"},
  };
  for (const Row& row : rows) {
    ErrorDetailClear();
    // Each row starts from an old file, so whether it was kept or replaced shows.
    dir_.Write("got.dat", "old");
    const auto [result, status] = Download(row.reply, row.close_after, Local("got.dat"));
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(status, row.status) << row.name;
    EXPECT_TRUE(dir_.Read("got.dat") == row.content) << row.name << ": " << dir_.Read("got.dat").size() << " bytes";
    EXPECT_EQ(Entries(), std::vector<std::string>{"got.dat"}) << row.name << ": no part file is left";
  }
}

TEST_F(RpcTransferTest, DownloadLargerThanTheFileSystemTakesKeepsTheOldFile) {
  const std::string data = RandomBytes(200000, 12);
  dir_.Write("got.dat", "old");
  // The file system takes at most 64 KiB per file (the log stays far below it).
  struct rlimit keep{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &keep), 0);
  // By default SIGXFSZ ends the process; ignored, the over-limit write fails with an error
  // instead.
  const sighandler_t old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = keep;
  small.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto [result, status] = Download(HeaderFor(data) + data + "0\r\n", false, Local("got.dat"));
  ::setrlimit(RLIMIT_FSIZE, &keep);
  // The limit and the handler are put back before the checks, so a failed check cannot leave them
  // set.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, kErrWrite);
  EXPECT_EQ(status, -1) << "a failed write ends the transfer";
  EXPECT_EQ(dir_.Read("got.dat"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"got.dat"});
}

// Replacing kept.dat keeps its mode 0640, while new.dat gets 0666 less the umask.
TEST_F(RpcTransferTest, DownloadedFileTakesTheOldModeOrTheUsualOne) {
  const std::string data = RandomBytes(100, 13);
  dir_.Write("kept.dat", "old");
  ASSERT_EQ(::chmod((dir_.path() + "/kept.dat").c_str(), 0640), 0);
  ASSERT_EQ(Download(HeaderFor(data) + data + "0\r\n", false, Local("kept.dat")).first, 0);
  ASSERT_EQ(Download(HeaderFor(data) + data + "0\r\n", false, Local("new.dat")).first, 0);
  // umask can only be read by setting it, so it is set to 0 and at once set back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat kept{}, fresh{};
  ASSERT_EQ(::stat((dir_.path() + "/kept.dat").c_str(), &kept), 0);
  ASSERT_EQ(::stat((dir_.path() + "/new.dat").c_str(), &fresh), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0640u);
  EXPECT_EQ(fresh.st_mode & 0777, 0666u & ~mask) << "not the partial file's private mode";
  EXPECT_TRUE(dir_.Read("kept.dat") == data);
}

TEST_F(RpcTransferTest, WrongChecksumNamesBothSums) {
  const std::string data = RandomBytes(3000, 3);
  const uint32_t crc = RpcChecksum(data.data(), data.size());
  const std::string local = Local("got.dat");
  // The header announces 12345 while the data's real checksum differs.
  EXPECT_EQ(Download(Header(data.size(), 12345) + data + "0\r\n", false, local).first, 134);
  EXPECT_EQ(ErrorPending().code, 134);
  EXPECT_EQ(Str(ErrorDetailText()),
            "Bad CRC, File:" + local + ", Demanded CRC:12345, actual CRC:" + std::to_string(crc));
  // The end log shows the announced sum and that all 3000 bytes were read.
  EXPECT_TRUE(Logged("End download " + local + " (size:3000, crc:12345, curoff:3000, errcode: 134)")) << LogText();
}

TEST_F(RpcTransferTest, DownloadThatCannotMakeItsFileDrainsTheData) {
  // A folder named "taken" stands where the file should be made.
  ASSERT_EQ(::mkdir((dir_.path() + "/taken").c_str(), 0700), 0);
  const std::string data = RandomBytes(5000, 4);
  // The status "0" after the data is read in step: the data was taken off the channel.
  EXPECT_EQ(Download(HeaderFor(data) + data + "0\r\n", false, Local("taken")), std::make_pair(RuntimeError{131}, 0));
}

// Both missing folders, new and deeper, are made before the file is written.
TEST_F(RpcTransferTest, DownloadMakesAMissingFolder) {
  const std::string data = RandomBytes(100, 5);
  EXPECT_EQ(Download(HeaderFor(data) + data + "0\r\n", false, Local("new\\deeper\\got.dat")),
            std::make_pair(RuntimeError{0}, 0));
  EXPECT_TRUE(dir_.Read("new/deeper/got.dat") == data);
}

TEST_F(RpcTransferTest, DownloadDoesNotPauseBetweenBlocks) {
  const std::string data = RandomBytes(16385, 6);
  // Built here: the peer's thread shares the runtime's scratch stack with this one.
  const std::string reply = HeaderFor(data) + data + "0\r\n";
  FakePeer peer([&](PeerConn& p) {
    Handshake(p);
    p.ReadLine();
    p.Send(reply);
    p.ReadToEnd();
  });
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  RpcChannel c = Connect(peer, /*slow=*/true);
  // A slow connection gets a block delay of 1500.
  ASSERT_EQ(c.block_delay, 1500u);
  ASSERT_EQ(RpcWriteLine(c, S("send REMOTE.DAT")), 0);
  EXPECT_EQ(RpcDownload(StrLit(Local("got.dat")), c), 0);
  EXPECT_EQ(RpcStatus(c), 0);
  EXPECT_EQ(WaitRecorder::Pauses(), std::vector<uint32_t>{350}) << "the connection delay only";
  EXPECT_TRUE(dir_.Read("got.dat") == data);
  RpcClose(&c, nullptr);
}

// The block delay comes before every block but the first, and the big delay after the last block
// when there was more than one. 16,384 bytes are one block and give no pause, while 16,385 give
// 1500 then 500. 1 MiB is 64 blocks of 16,384, so 63 block delays and then 500.
TEST_F(RpcTransferTest, UploadSendsHeaderAndBlocksWithTheDelays) {
  struct Row {
    const char* name;
    size_t size;
    std::vector<uint32_t> pauses;
  } rows[] = {
      {"empty", 0, {}},
      {"one block exactly", 16384, {}},
      {"one byte over a block", 16385, {1500, 500}},
      {"1 MiB", 1 << 20, [] {
         std::vector<uint32_t> p(63, 1500);
         p.push_back(500);
         return p;
       }()},
  };
  for (const Row& row : rows) {
    const std::string data = RandomBytes(row.size, 7);
    dir_.Write("up.dat", data);
    Received got;
    FakePeer peer([&got](PeerConn& p) {
      Handshake(p);
      ReceiveUpload(p, &got);
      p.ReadToEnd();
    });
    WaitRecorder::Install(/*skip_socket_waits=*/false);
    RpcChannel c = Connect(peer);
    // The delays are set by hand, since the channel's own values are not the ones tested.
    c.block_delay = 1500;
    c.big_delay = 500;
    ASSERT_EQ(RpcWriteLine(c, S("recv REMOTE.DAT")), 0);
    EXPECT_EQ(RpcUpload(StrLit(Local("up.dat")), c), 0) << row.name;
    EXPECT_EQ(RpcStatus(c), 0) << row.name;
    EXPECT_EQ(WaitRecorder::Pauses(), row.pauses) << row.name;
    RpcClose(&c, nullptr);
    peer.Join();

    EXPECT_EQ(got.command, "recv REMOTE.DAT\r\n") << row.name;
    // The peer got a valid header whose size, checksum and written date and time match the local
    // file.
    ASSERT_TRUE(RpcHeaderValid(StrLit(got.header))) << row.name << ": " << got.header;
    const RpcHeader h = RpcHeaderParse(StrLit(got.header));
    EXPECT_EQ(h.size, row.size) << row.name;
    EXPECT_EQ(h.checksum, RpcChecksum(data.data(), data.size())) << row.name;
    const FileInfo info = FileInfoOf(StrLit(Local("up.dat")));
    EXPECT_EQ(h.date, info.written_date) << row.name;
    EXPECT_EQ(h.time, info.written_time) << row.name;
    EXPECT_TRUE(got.data == data) << row.name;
  }
}

// Files larger than a transfer's block and than the step at which a download starts
// its writing to the disk arrive whole both ways, with the byte count reported as
// they go.
TEST_F(RpcTransferTest, LargeFilesMoveWholeBothWays) {
  // 9 MiB and 5 bytes, more than a block and more than the step at which a download starts writing
  // to disk.
  const std::string data = RandomBytes((size_t{9} << 20) + 5, 14);
  const std::string reply = HeaderFor(data) + data + "0\r\n";
  Received got;
  FakePeer peer([&](PeerConn& p) {
    Handshake(p);
    p.ReadLine();
    p.Send(reply);
    ReceiveUpload(p, &got);
    p.ReadToEnd();
  });
  RpcChannel c = Connect(peer);
  std::vector<uint64_t> moved;
  c.moved_context = &moved;
  // The moved callback gets its context back; the first count is 0 and the last the whole size.
  c.moved = [](void* context, uint64_t bytes, uint64_t) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(bytes);
  };
  ASSERT_EQ(RpcWriteLine(c, S("send REMOTE.DAT")), 0);
  EXPECT_EQ(RpcDownload(StrLit(Local("got.dat")), c), 0);
  EXPECT_EQ(RpcStatus(c), 0);
  EXPECT_TRUE(dir_.Read("got.dat") == data);
  ASSERT_GE(moved.size(), 3u);
  EXPECT_EQ(moved.front(), 0u);
  EXPECT_EQ(moved.back(), data.size());
  EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
  // The same channel then sends the downloaded file back, and ReceiveUpload on the peer takes it.
  ASSERT_EQ(RpcWriteLine(c, S("recv REMOTE.DAT")), 0);
  EXPECT_EQ(RpcUpload(StrLit(Local("got.dat")), c), 0);
  EXPECT_EQ(RpcStatus(c), 0);
  RpcClose(&c, nullptr);
  peer.Join();
  const RpcHeader h = RpcHeaderParse(StrLit(got.header));
  EXPECT_EQ(h.size, data.size());
  EXPECT_EQ(h.checksum, RpcChecksum(data.data(), data.size()));
  EXPECT_TRUE(got.data == data);
}

// A file sent straight from its pages is paced and counted like any other source,
// and one shorter than announced (it shrank) ends the transfer with kErrDeviceIo.
TEST_F(RpcTransferTest, FileSentFromItsPagesStopsWhereItEnds) {
  const std::string data = RandomBytes(100000, 15);
  std::string received;
  FakePeer peer([&](PeerConn& p) {
    Handshake(p);
    received = p.Read(data.size());
    p.ReadToEnd();
  });
  RpcChannel c = Connect(peer);
  ASSERT_NE(c.send_file, nullptr);
  // A count of 150,000 over a file of 100,000 in blocks of 40,000 gives blocks of 40,000, 40,000
  // and 20,000, with a pause of 7 before the second and the third, and then the file's end.
  c.block_size = 40000;
  c.block_delay = 7;
  // dir_.Write returns the native path of the file it wrote.
  const int fd = ::open(dir_.Write("f.bin", data).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  const RpcPumpResult r = RpcPumpFile(c, fd, 150000, S("f"));
  EXPECT_EQ(r.error, kErrDeviceIo);
  EXPECT_EQ(r.moved, data.size());
  EXPECT_EQ(WaitRecorder::Pauses(), (std::vector<uint32_t>{7, 7}));
  ::close(fd);
  RpcClose(&c, nullptr);
  peer.Join();
  EXPECT_TRUE(received == data);
}

// The end of an upload is always logged, its beginning only at kTraceTransfer.
TEST_F(RpcTransferTest, UploadLogsItsEndAndAtTraceLevelItsBeginning) {
  dir_.Write("up.dat", "hello");
  const std::string local = Local("up.dat");
  const FileInfo info = FileInfoOf(StrLit(local));
  for (uint16_t trace : {uint16_t{0}, kTraceTransfer}) {
    // Each pass starts a fresh log, so it only sees its own lines.
    LogSetFile(StrLit(InternalPath(log_dir_.path() + "/log.txt")));  // a fresh log
    TraceLevelSet(trace);
    Received got;
    FakePeer peer([&got](PeerConn& p) {
      Handshake(p);
      ReceiveUpload(p, &got);
      p.ReadToEnd();
    });
    RpcChannel c = Connect(peer);
    ASSERT_EQ(RpcWriteLine(c, S("recv REMOTE.DAT")), 0);
    EXPECT_EQ(RpcUpload(StrLit(local), c), 0);
    RpcClose(&c, nullptr);
    EXPECT_TRUE(Logged("End upload for " + local + " (size:5, curoff:5)\r\n")) << LogText();
    const std::string begin = "Begin upload for " + local + " (size:5, date:" + std::to_string(info.written_date) +
                              ", time:" + std::to_string(info.written_time) + ", crc:" +
                              std::to_string(RpcChecksum(S("hello"))) + "\r\n";
    EXPECT_EQ(Logged(begin), trace != 0) << LogText();
  }
  // The trace level is set back so that it does not carry over into later tests.
  TraceLevelSet(0);
}

TEST_F(RpcTransferTest, UploadOfAFileThatCannotBeOpenedSendsTheAbortText) {
  Received got;
  std::string next;
  FakePeer peer([&](PeerConn& p) {
    Handshake(p);
    ReceiveUpload(p, &got);
    next = p.ReadLine();  // the channel is still in step
    p.Send("0\r\n");
    p.ReadToEnd();
  });
  RpcChannel c = Connect(peer);
  const std::string local = Local("missing.dat");
  ASSERT_EQ(RpcWriteLine(c, S("recv REMOTE.DAT")), 0);
  // The missing file gives 164 once the peer has answered the abort header with "134".
  EXPECT_EQ(RpcUpload(StrLit(local), c), 164);
  // The next command and its status "0" show that the channel stayed in step after the abort.
  ASSERT_EQ(RpcWriteLine(c, S("del OTHER.DAT")), 0);
  EXPECT_EQ(RpcStatus(c), 0);
  RpcClose(&c, nullptr);
  peer.Join();
  EXPECT_EQ(got.header, kRpcAbortHeader);
  EXPECT_FALSE(RpcHeaderValid(StrLit(got.header)));
  EXPECT_EQ(next, "del OTHER.DAT\r\n");
  EXPECT_TRUE(Logged("Fail opening " + local + " for upload with error: 164\r\n")) << LogText();
}

TEST_F(RpcTransferTest, UploadToAPeerThatGoesAwayFails) {
  dir_.Write("up.dat", RandomBytes(4 << 20, 8));
  // The peer reads the header and 1000 bytes of the 4 MiB and then closes, so the later sends
  // fail.
  FakePeer peer([](PeerConn& p) {
    Handshake(p);
    p.ReadLine();
    p.Read(kRpcHeaderSize + 1000);
  });
  RpcChannel c = Connect(peer);
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  ASSERT_EQ(RpcWriteLine(c, S("recv REMOTE.DAT")), 0);
  EXPECT_EQ(RpcUpload(StrLit(Local("up.dat")), c), 139);
  // The pending error names the socket send as its source.
  EXPECT_EQ(ErrorPending().subsystem, kSubNetSocketSend);
  EXPECT_TRUE(WaitRecorder::Pauses().empty()) << "no big delay after a failed upload";
  RpcClose(&c, nullptr);
}

// Progress texts of RpcPump.
std::vector<std::string> g_progress;
RuntimeError RecordProgress(StrDesc text) {
  g_progress.emplace_back(text.view());
  return 0;
}

class RpcPumpTest : public testing::ChannelTest {
 protected:
  // A serial-kind channel over memory with the given block size; progress texts go into
  // g_progress, cleared here.
  static RpcChannel Channel(const std::string& input, uint16_t block) {
    MemoryTransport::Reset(input);
    g_progress.clear();
    RpcChannel c = RpcChannelDefaults(RpcKind::kSerial, false);
    c.block_size = block;
    c.read = MemoryTransport::Read;
    c.write = MemoryTransport::Write;
    c.progress = RecordProgress;
    return c;
  }
};

// Under 100 bytes a named transfer reports "In progress" once. From 100 bytes on it reports the
// share already moved before each block, rounded down: 1000 bytes in blocks of 300 give 0, 30, 60
// and 90 percent. Block size 0 means 16,384, so 20,000 bytes give 0% and 81%, since 16384 × 100 /
// 20000 is 81.92. Nothing is reported for an empty name or for a count of 0.
TEST_F(RpcPumpTest, ProgressIsReportedBeforeEachBlock) {
  struct Row {
    const char* name;
    size_t count;
    uint16_t block;
    const char* progress_name;
    std::vector<std::string> texts;
  } rows[] = {
      {"99 bytes", 99, 16384, "file.txt", {"file.txt In progress"}},
      {"99 bytes without a name", 99, 16384, "", {}},
      {"100 bytes", 100, 16384, "file.txt", {"file.txt (0%)"}},
      {"100 bytes in blocks of 40", 100, 40, "f", {"f (0%)", "f (40%)", "f (80%)"}},
      {"1000 bytes in blocks of 300", 1000, 300, "f", {"f (0%)", "f (30%)", "f (60%)", "f (90%)"}},
      {"block size 0 means 16384", 20000, 0, "f", {"f (0%)", "f (81%)"}},
      {"nothing to move", 0, 16384, "f", {}},
  };
  for (const Row& row : rows) {
    const std::string data = RandomBytes(row.count, 9);
    const RpcChannel c = Channel(data, row.block);
    const RpcPumpResult r = RpcPump(c, row.count, StrLit(row.progress_name));
    EXPECT_EQ(r.error, 0) << row.name;
    EXPECT_EQ(r.moved, row.count) << row.name;
    EXPECT_EQ(g_progress, row.texts) << row.name;
    EXPECT_TRUE(MemoryTransport::Get().output == data) << row.name;
  }
}

TEST_F(RpcPumpTest, BlockDelayComesBeforeEveryBlockButTheFirst) {
  RpcChannel c = Channel(RandomBytes(100, 10), 40);
  c.block_delay = 7;
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  EXPECT_EQ(RpcPump(c, 100, S("f")).error, 0);
  EXPECT_EQ(WaitRecorder::Pauses(), (std::vector<uint32_t>{7, 7}));
  // Reads are asked for in block sizes: 40, 40 and the last 20 of the 100 bytes.
  EXPECT_EQ(MemoryTransport::Get().read_sizes, (std::vector<uint16_t>{40, 40, 20}));
}

// A source that ends early gives kErrDeviceIo with the bytes it gave. With an unknown count, the
// end error 130 ends the transfer with 0, while 139 is returned as a failure. A target that fails
// at once gives its own error, with 0 bytes moved.
TEST_F(RpcPumpTest, EndsOfTransfer) {
  struct Row {
    const char* name;
    size_t available;
    uint64_t count;
    RuntimeError end_error;
    RuntimeError write_error;
    RuntimeError result;
    uint64_t moved;
  } rows[] = {
      {"a source shorter than the count", 50, 100, 139, 0, kErrDeviceIo, 50},
      {"a source that fails", 0, 100, 139, 0, 139, 0},
      {"an unknown count ends at the end of the data", 100, kRpcCountUnknown, 130, 0, 0, 100},
      {"an unknown count ends at a failure", 100, kRpcCountUnknown, 139, 0, 139, 100},
      {"a target that fails", 100, 100, 139, 137, 137, 0},
  };
  for (const Row& row : rows) {
    const RpcChannel c = Channel(RandomBytes(row.available, 11), 40);
    MemoryTransport::Get().end_error = row.end_error;
    MemoryTransport::Get().write_error = row.write_error;
    const RpcPumpResult r = RpcPump(c, row.count, S(""));
    EXPECT_EQ(r.error, row.result) << row.name;
    EXPECT_EQ(r.moved, row.moved) << row.name;
  }
}

class RpcStatusTest : public testing::ChannelTest {};

// Only "0" is 0, and "00" or a text gives 150. An empty line gives 171 and "-1" gives 172. A
// leading code is taken from "7 files", and the detail keeps at most 64 characters of the line.
TEST_F(RpcStatusTest, StatusLinesReadAsCodes) {
  const std::string long_text(100, 'X');
  struct Row {
    const char* name;
    std::string line;
    RuntimeError result;
    std::string detail;
  } rows[] = {
      {"zero", "0", 0, ""},
      {"zero twice", "00", 150, "00"},
      {"a code", "164", 164, "164"},
      {"an empty line", "", 171, ""},
      {"minus one", "-1", 172, "-1"},
      {"a text", "OK", 150, "OK"},
      {"a code with a text", "7 files", 7, "7 files"},
      {"a long text", long_text, 150, long_text.substr(0, 64)},
  };
  std::string all;
  for (const Row& row : rows) all += row.line + "\r\n";
  // The peer sends every line at once and closes, so the statuses are read one by one from the
  // socket.
  FakePeer peer([&all](PeerConn& p) { p.Send(all); });
  RpcChannel c = RpcChannelDefaults(RpcKind::kTcp, false);
  c.read_handle = c.write_handle = NetSocketOpen(S("127.0.0.1"), peer.port());
  // The test expects the socket to get handle 0, which serves both for reading and for writing.
  ASSERT_EQ(c.read_handle, 0);
  c.read = RpcSocketRead;
  c.write = RpcSocketWrite;
  for (const Row& row : rows) {
    ErrorDetailClear();
    EXPECT_EQ(RpcStatus(c), row.result) << row.name;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.name;
  }
  peer.Join();
  // Socket waits are skipped, so the status read after the close fails without waiting.
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  // Once all lines are read, the closed socket gives 139.
  EXPECT_EQ(RpcStatus(c), 139) << "the peer has closed";
}

}  // namespace
}  // namespace velora
