/*
 * Tests the list commands, which turn a comma- or semicolon-separated list, or a wildcard, into
 * one command line per item on an RPC channel. Most tests use a memory channel whose input is the
 * terminal's scripted answers, and Lines() then picks the command lines out of what was written.
 * HeaderOf, FileReply and ListingReply build replies in the wire form of a header text, the data
 * and a status line. RecordProgress gathers the progress texts into g_progress, which SetUp
 * clears. A fake peer on a local socket covers a connection that closes, and RpcCommandsTermdTest
 * runs the lists end to end against a terminal server process.
 */
#include "channels/rpc_commands.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channels/rpc.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/termd_process.h"

namespace velora {
namespace {

using testing::FakePeer;
using testing::MemoryTransport;
using testing::PeerConn;
using testing::RandomBytes;
using testing::TempFolder;
using testing::TermdProcess;
using testing::WaitRecorder;

// Every progress text the channel reports, in order; shared by all tests here, so SetUp and the
// per-row loops clear it.
std::vector<std::string> g_progress;
// Progress callback for the memory channels: copies each text into g_progress and returns 0 every
// time.
RuntimeError RecordProgress(StrDesc text) {
  g_progress.emplace_back(text.view());
  return 0;
}

// Date and time are fixed values, and the checksum is passed in so that a test can announce a
// wrong one. The text is copied into the std::string before the ScratchScope ends, because
// RpcHeaderText's result lives in scratch memory.
std::string HeaderOf(const std::string& data, uint32_t checksum) {
  ScratchScope scope;
  return std::string(RpcHeaderText(RpcHeader{data.size(), 20240131, 45296789, checksum}).view());
}
// The header a well-behaved terminal sends: the checksum computed over `data` itself.
std::string HeaderOf(const std::string& data) {
  return HeaderOf(data, RpcChecksum(data.data(), data.size()));
}

// What a terminal answers to "send": the file and the status "0".
std::string FileReply(const std::string& data) { return HeaderOf(data) + data + "0\r\n"; }

// What a terminal answers to "ls": the listing of `names` (each 1 byte long) as a
// file, and the status "0".
std::string ListingReply(const std::vector<std::string>& names) {
  // Names are joined with '\0' only between them, so {"A.DAT", "B.DAT"} gives "A.DAT\0B.DAT", not
  // a terminated list. Each name gets one FileInfo record, appended as the raw bytes of the
  // struct. RpcListingBuild turns both into listing text, which is then framed like any downloaded
  // file.
  ScratchScope scope;
  std::string joined, infos;
  for (const std::string& n : names) {
    if (!infos.empty()) joined += '\0';
    joined += n;
    FileInfo info;
    info.size = 1;
    info.attributes = kAttrFile;
    infos.append(reinterpret_cast<const char*>(&info), sizeof info);
  }
  // The listing lives in scratch memory, so it is copied into a std::string while the scope is
  // still open.
  const StrDesc listing = RpcListingBuild(StrLit(joined), StrLit(infos));
  return FileReply(std::string(listing.view()));
}

// Gives each test a folder named "local" inside a temporary folder; local_ holds its path in the
// runtime's internal form.
class RpcCommandsTest : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // local_ is the internal form used by the calls under test, while the folder itself is made
    // through the native path.
    local_ = InternalPath(dir_.path() + "/local");
    std::filesystem::create_directory(dir_.path() + "/local");
    g_progress.clear();
  }

  // A channel over bytes in memory: `input` is everything the terminal answers.
  static RpcChannel Memory(const std::string& input) {
    // Reset loads `input` as everything the channel will read, and every write goes to an output
    // buffer that Sent() returns.
    MemoryTransport::Reset(input);
    RpcChannel c = RpcChannelDefaults(RpcKind::kTcp, false);
    c.read = MemoryTransport::Read;
    c.write = MemoryTransport::Write;
    c.progress = RecordProgress;
    return c;
  }
  static const std::string& Sent() { return MemoryTransport::Get().output; }
  // The command lines among what was sent (lines of a known word at their start).
  static std::vector<std::string> Lines() {
    // Splits the output at CRLF and drops a last piece without one. It keeps only lines that start
    // with a command word, so header text and file data are left out. No word is a prefix of
    // another, so a line is kept at most once.
    std::vector<std::string> lines;
    const std::string& out = Sent();
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find("\r\n", at);
      if (end == std::string::npos) break;
      const std::string line = out.substr(at, end - at);
      for (const char* word : {"send ", "recv ", "ls ", "del ", "mkdir ", "cd ", "tree ", "mode "}) {
        // rfind at position 0 is a starts-with test.
        if (line.rfind(word, 0) == 0) lines.push_back(line);
      }
      at = end + 2;
    }
    return lines;
  }
  std::vector<std::string> LocalFiles() const {
    std::vector<std::string> names;
    // Only the folder's direct entries, sorted so that comparisons do not depend on the directory
    // order.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() + "/local")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Everything in the test's folder, the local folder included: nothing may appear
  // beside it.
  std::vector<std::string> AllFiles() const {
    std::vector<std::string> names;
    // Paths relative to the test folder, recursively, so a stray file written anywhere in the tree
    // shows up.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      names.push_back(e.path().lexically_relative(dir_.path()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder dir_;
  std::string local_;
};

// Each row runs RpcDeleteList and checks the split rules through the lines sent. A comma anywhere
// makes comma the only separator, so "a;b,c" gives "a;b" and "c". Quotes keep a blank inside a
// name, and a remote folder is joined with a backslash. Each line is also logged, and the progress
// gets each bare item name.
TEST_F(RpcCommandsTest, CommandLinesFollowTheListRules) {
  struct Row {
    const char* name;
    const char* list;
    const char* remote_folder;
    std::vector<std::string> lines;
    std::vector<std::string> progress;  // the progress is told each item
  } rows[] = {
      {"comma", "a.txt,b.txt", "", {"del a.txt", "del b.txt"}, {"a.txt", "b.txt"}},
      {"semicolon", "a.txt;b.txt", "", {"del a.txt", "del b.txt"}, {"a.txt", "b.txt"}},
      {"a comma anywhere wins", "a;b,c", "", {"del a;b", "del c"}, {"a;b", "c"}},
      {"quoted", "'my file.txt'", "C:\\TERM", {"del C:\\TERM\\my file.txt"}, {"my file.txt"}},
      {"remote folder", "a.txt", "C:\\TERM", {"del C:\\TERM\\a.txt"}, {"a.txt"}},
      {"an empty list", "", "C:\\TERM", {}, {}},
  };
  for (const Row& row : rows) {
    g_progress.clear();
    // Two "0" statuses answer the two-item rows; answers left unread do no harm, because each row
    // resets the input.
    const RpcChannel c = Memory("0\r\n0\r\n");
    EXPECT_EQ(RpcDeleteList(StrLit(row.remote_folder), StrLit(row.list), c), 0) << row.name;
    EXPECT_EQ(Lines(), row.lines) << row.name;
    for (const std::string& line : row.lines) {
      // Logged comes from the fixture; the log gets each command line with this prefix and CRLF.
      EXPECT_TRUE(Logged("_rpc_list: command: " + line + "\r\n")) << row.name << ": " << line;
    }
    EXPECT_EQ(g_progress, row.progress) << row.name;
  }
}

// Commands 4, 7, 9 and 15 write "word X" and read no status: read_sizes stays empty although the
// input has nothing in it. Given a pattern such as "*.DAT", they send nothing at all.
TEST_F(RpcCommandsTest, OtherCommandsWriteTheirWordAndWaitForNothing) {
  struct Row {
    uint16_t command;
    const char* line;
  } rows[] = {{4, "tree X"}, {7, "cd X"}, {9, "mkdir X"}, {15, "mode X"}};
  for (const Row& row : rows) {
    // The empty input means any read would fail, so an empty read_sizes shows that no read was
    // tried.
    const RpcChannel c = Memory("");
    EXPECT_EQ(_rpc_list(row.command, StrLit(local_), S(""), S("X"), c), 0) << row.line;
    EXPECT_EQ(Sent(), std::string(row.line) + "\r\n");
    EXPECT_TRUE(MemoryTransport::Get().read_sizes.empty()) << row.line;
    // A pattern means nothing to them: nothing is sent.
    const RpcChannel p = Memory("");
    EXPECT_EQ(_rpc_list(row.command, StrLit(local_), S(""), S("*.DAT"), p), 0) << row.line;
    EXPECT_EQ(Sent(), "") << row.line;
  }
  // Numbers outside the word table, such as 0 and 16, give an empty word.
  EXPECT_EQ(Str(RpcCommandWord(0)), "");
  EXPECT_EQ(Str(RpcCommandWord(6)), "delete");
  EXPECT_EQ(Str(RpcCommandWord(16)), "");
}

// A status that is not a usable number, "00", or a read failure with the anonymous error all count
// as done, so b.txt is still deleted. A real code such as 175 stops the list with that code, and
// so does an empty line, with 171. The error detail holds the answer line, where there is one, and
// the item.
TEST_F(RpcCommandsTest, DeletionsTakeAMissingFileAsDone) {
  struct Row {
    const char* name;
    std::string answers;
    RuntimeError end_error;  // of a read past the answers
    RuntimeError result;
    std::vector<std::string> lines;
    std::string detail;
  } rows[] = {
      {"a text in place of a number",
       "File not found: a.txt\r\n0\r\n",
       139,
       0,
       {"del a.txt", "del b.txt"},
       ""},
      {"a code that reads as zero", "00\r\n0\r\n", 139, 0, {"del a.txt", "del b.txt"}, ""},
      {"a read failure without a code", "", kErrAnonymous, 0, {"del a.txt", "del b.txt"}, ""},
      {"a refusal stops the list", "175\r\n0\r\n", 139, 175, {"del a.txt"}, "175\r\na.txt"},
      {"an empty line stops the list", "\r\n0\r\n", 139, 171, {"del a.txt"}, "a.txt"},
  };
  for (const Row& row : rows) {
    ErrorDetailClear();
    const RpcChannel c = Memory(row.answers);
    // end_error is what a read past the scripted answers returns; in the row with no answers the
    // first status read meets it at once.
    MemoryTransport::Get().end_error = row.end_error;
    // An empty remote folder leaves the item names bare in the command lines.
    EXPECT_EQ(RpcDeleteList(S(""), S("a.txt,b.txt"), c), row.result) << row.name;
    EXPECT_EQ(Lines(), row.lines) << row.name;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.name;
  }
}

// A fault on the first download stops the list: only "send TERM\a.dat" goes out, b.dat is never
// asked for or written, and the detail ends with a.dat's local path. The last call shows the same
// list succeeding when both replies are good.
TEST_F(RpcCommandsTest, DownloadFaultsStopTheList) {
  const std::string data = RandomBytes(20000, 1);
  const uint32_t crc = RpcChecksum(data.data(), data.size());
  const std::string message = "ERROR: a.dat is not on this terminal......";
  // At exactly the header's length, the whole message is read in place of a header.
  ASSERT_EQ(message.size(), kRpcHeaderSize);
  struct Row {
    const char* name;
    std::string reply;  // to "send a.dat"
    RuntimeError result;
  } rows[] = {
      {"a message in place of the header", message, 134},
      {"a wrong checksum", HeaderOf(data, crc + 1) + data + "0\r\n", 134},
      {"the data ends early", HeaderOf(data) + data.substr(0, 17000), kErrDeviceIo},
      {"the status 00", HeaderOf(data) + data + "00\r\n", 150},
      {"an empty status line", HeaderOf(data) + data + "\r\n", 171},
      {"a terminal's error code", HeaderOf(data) + data + "164\r\n", 164},
  };
  // Local path of a.dat in internal form, which the error detail must end with.
  const std::string local = local_ + "\\a.dat";
  for (const Row& row : rows) {
    ErrorDetailClear();
    // The good reply for b.dat follows every fault, so only the stop itself keeps b.dat from being
    // fetched.
    const RpcChannel c = Memory(row.reply + FileReply("b"));
    EXPECT_EQ(RpcDownloadList(StrLit(local_), S("TERM"), S("a.dat,b.dat"), c), row.result) << row.name;
    EXPECT_EQ(Lines(), std::vector<std::string>{"send TERM\\a.dat"})
        << row.name << ": b.dat is not asked for";
    const std::string detail = Str(ErrorDetailText());
    EXPECT_TRUE(detail.ends_with(local)) << row.name << ": " << detail;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/local/b.dat")) << row.name;
  }
  const RpcChannel c = Memory(FileReply(data) + FileReply("b"));
  EXPECT_EQ(RpcDownloadList(StrLit(local_), S("TERM"), S("a.dat,b.dat"), c), 0);
  EXPECT_TRUE(dir_.Read("local/a.dat") == data);
  EXPECT_EQ(dir_.Read("local/b.dat"), "b");
}

TEST_F(RpcCommandsTest, APeerThatClosesMidDownloadStopsTheList) {
  const std::string data = RandomBytes(50000, 2);
  // Built here: the peer's thread shares the runtime's scratch stack with this one.
  const std::string cut = HeaderOf(data) + data.substr(0, 20000);
  std::vector<std::string> asked;
  // The peer reads the client's first line, answers a greeting, records the one command and sends
  // the header with only 20,000 of the 50,000 bytes. Its thread then ends and the connection
  // closes.
  FakePeer peer([&](PeerConn& p) {
    p.ReadLine();
    p.Send("terminal\r\n");
    asked.push_back(p.ReadLine());
    p.Send(cut);
  });
  RpcChannel c = RpcConnect(S("127.0.0.1"), peer.port(), false, nullptr);
  ASSERT_TRUE(c.open());
  // Waits on the socket end as soon as it is readable, which a closed one always is.
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  // The list uses ';' this time; the receive failure on the closed socket gives 139 and ends the
  // list before b.dat.
  EXPECT_EQ(RpcDownloadList(StrLit(local_), S(""), S("a.dat;b.dat"), c), 139);
  peer.Join();
  EXPECT_EQ(asked, std::vector<std::string>{"send a.dat\r\n"});
  // Between five receives there are four waits, each twice the one before: 400, 800, 1600, 3200.
  const std::vector<uint32_t> waits = WaitRecorder::SocketWaits();
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(waits.end() - 4, waits.end()),
            (std::vector<uint32_t>{400, 800, 1600, 3200}))
      << "the closed peer is seen as five failed receives";
  RpcClose(&c, nullptr);
}

TEST_F(RpcCommandsTest, AWildcardDownloadFetchesEveryListedName) {
  // One "ls" reply, then one file reply for each listed name, in the order the sends are expected.
  const RpcChannel c = Memory(ListingReply({"A.DAT", "B.DAT"}) + FileReply("aaa") + FileReply("bbb"));
  EXPECT_EQ(RpcDownloadList(StrLit(local_), S("C:\\TERM"), S("*.DAT"), c), 0);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"ls C:\\TERM\\*.DAT", "send C:\\TERM\\A.DAT", "send C:\\TERM\\B.DAT"}));
  EXPECT_EQ(LocalFiles(), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  EXPECT_EQ(dir_.Read("local/B.DAT"), "bbb");
  // Each name is told to the progress before its transfer reports its own; the
  // listing, held in memory, is no file of the user's and reports nothing.
  EXPECT_EQ(g_progress.size(), 4u);
  // Each name appears once; the other two entries are the two transfers' own reports.
  EXPECT_EQ(std::count(g_progress.begin(), g_progress.end(), "A.DAT"), 1);
  EXPECT_EQ(std::count(g_progress.begin(), g_progress.end(), "B.DAT"), 1);

  // Names from a listing are plain names, even when they look like patterns.
  const RpcChannel odd = Memory(ListingReply({"*.DAT", "a,b;c"}) + FileReply("star") + FileReply("abc"));
  // With an empty remote folder, the ls and send lines carry no folder prefix.
  EXPECT_EQ(RpcDownloadList(StrLit(local_), S(""), S("*"), odd), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ls *", "send *.DAT", "send a,b;c"}));
  EXPECT_EQ(dir_.Read("local/a,b;c"), "abc");

  // An empty listing: the ls is sent, but no send follows.
  const RpcChannel none = Memory(ListingReply({}));
  EXPECT_EQ(RpcDownloadList(StrLit(local_), S("C:\\TERM"), S("*.XYZ"), none), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"ls C:\\TERM\\*.XYZ"});
}

TEST_F(RpcCommandsTest, UnsafeNamesInAListingAreRefused) {
  // Names that climb out of the folder, carry a folder or a drive, hold a colon or a line break,
  // or are empty.
  const char* names[] = {"..",
                         ".",
                         "..\\evil.txt",
                         "sub\\evil.txt",
                         "/tmp/evil.txt",
                         "C:evil.txt",
                         "a:b",
                         "evil\r\ndel precious",
                         ""};
  for (const char* name : names) {
    // Each name is tried with both a download and a delete, and both are refused.
    for (uint16_t command : {kRpcSend, kRpcDel}) {
      ErrorDetailClear();
      const RpcChannel c = Memory(ListingReply({"A.DAT", name}) + FileReply("aaa") + FileReply("x"));
      EXPECT_EQ(_rpc_list(command, StrLit(local_), S("TERM"), S("*"), c), 134) << name;
      // Even the safe A.DAT is not fetched or deleted, so the whole listing is checked before any
      // item is acted on.
      EXPECT_EQ(Lines().size(), 1u) << name << ": only the listing was asked for";
      std::string shown = name;  // control characters are shown as '?'
      for (char& ch : shown) ch = static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
      EXPECT_EQ(Str(ErrorDetailText()).rfind("Unsafe name in listing: " + shown + "\r\n", 0), 0u)
          << name << ": " << Str(ErrorDetailText());
      // Nothing but the empty local folder may exist afterwards.
      EXPECT_EQ(AllFiles(), std::vector<std::string>{"local"}) << name;
    }
  }
}

// "*.dat" matches a.dat and B.DAT whatever their case, but not c.txt and not the folder sub.dat.
// Each file goes out as "recv TERM\name", a header with its size, written date and time and
// checksum, then its bytes. A pattern with no match gives 164, sends nothing, and names the local
// pattern path.
TEST_F(RpcCommandsTest, AWildcardUploadSendsTheMatchingLocalFiles) {
  dir_.Write("local/a.dat", "aaa");
  dir_.Write("local/B.DAT", "bb");
  dir_.Write("local/c.txt", "c");
  // A folder whose name matches the pattern must not be uploaded.
  std::filesystem::create_directory(dir_.path() + "/local/sub.dat");
  const RpcChannel c = Memory("0\r\n0\r\n");
  EXPECT_EQ(RpcUploadList(StrLit(local_), S("TERM"), S("*.dat"), c), 0);
  std::string expected;
  for (const char* name : {"a.dat", "B.DAT"}) {
    ScratchScope scope;
    const std::string data = dir_.Read(std::string("local/") + name);
    // The header's date and time come from the local file's written date and time.
    const FileInfo info = FileInfoOf(StrLit(local_ + "\\" + name));
    const RpcHeader h{data.size(), info.written_date, info.written_time,
                      RpcChecksum(data.data(), data.size())};
    expected += std::string("recv TERM\\") + name + "\r\n" + std::string(RpcHeaderText(h).view()) + data;
  }
  EXPECT_EQ(Sent(), expected);

  ErrorDetailClear();
  // The one answer is never read, since nothing is sent.
  const RpcChannel none = Memory("0\r\n");
  EXPECT_EQ(RpcUploadList(StrLit(local_), S("TERM"), S("*.xyz"), none), 164);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Str(ErrorDetailText()), local_ + "\\*.xyz");
}

TEST_F(RpcCommandsTest, AMissingLocalFileStopsAnUploadList) {
  dir_.Write("local/b.dat", "bb");
  // "134" is the terminal's answer to the abort header, and the answer to b.dat is never read.
  const RpcChannel c = Memory("134\r\n0\r\n");
  // The missing first file stops the list with 164 before b.dat is sent.
  EXPECT_EQ(RpcUploadList(StrLit(local_), S(""), S("missing.dat,b.dat"), c), 164);
  EXPECT_EQ(Sent(), std::string("recv missing.dat\r\n") + kRpcAbortHeader);
  EXPECT_EQ(Str(ErrorDetailText()), local_ + "\\missing.dat");
}

// The lists end to end against the terminal server.
class RpcCommandsTermdTest : public RpcCommandsTest {
 protected:
  // Makes the TERM folder under the server's root, starts the terminal server with a log in the
  // test folder, and connects; a port of 0 means the server did not start.
  void SetUp() override {
    RpcCommandsTest::SetUp();
    std::filesystem::create_directory(root_.path() + "/TERM");
    server_ = std::make_unique<TermdProcess>(root_.path(), dir_.path() + "/termd.log");
    ASSERT_NE(server_->port(), 0);
    channel_ = RpcConnect(S("127.0.0.1"), server_->port(), false, nullptr);
    ASSERT_TRUE(channel_.open());
  }
  void TearDown() override {
    // The channel is closed and the sockets reset before the server stops, then the base fixture
    // tears down the folders.
    RpcClose(&channel_, nullptr);
    NetSocketReset();
    server_.reset();
    RpcCommandsTest::TearDown();
  }

  TempFolder root_;
  std::unique_ptr<TermdProcess> server_;
  RpcChannel channel_;
};

TEST_F(RpcCommandsTermdTest, UploadDownloadAndDeleteLists) {
  const std::string a = RandomBytes(70000, 3), b = RandomBytes(3, 4);
  dir_.Write("local/a.dat", a);
  dir_.Write("local/b.dat", b);
  // The two items are split at ';' and the quotes are taken off 'b.dat'; C:\TERM maps to
  // root_/TERM.
  EXPECT_EQ(RpcUploadList(StrLit(local_), S("C:\\TERM"), S("a.dat;'b.dat'"), channel_), 0);
  EXPECT_TRUE(root_.Read("TERM/a.dat") == a);
  EXPECT_EQ(root_.Read("TERM/b.dat"), b);

  // The folder "back" does not exist yet; the download makes it.
  const std::string back = InternalPath(dir_.path() + "/back");
  // "*.DAT" also matches the lower-case names the server lists.
  EXPECT_EQ(RpcDownloadList(StrLit(back), S("C:\\TERM"), S("*.DAT"), channel_), 0);
  EXPECT_TRUE(dir_.Read("back/a.dat") == a);
  EXPECT_EQ(dir_.Read("back/b.dat"), b);

  // A failed upload leaves the terminal's file as it was.
  EXPECT_EQ(RpcUploadList(StrLit(local_), S("C:\\TERM"), S("gone.dat"), channel_), 164);
  // A gone.dat now exists on the terminal, so the second failed upload checks that it is left as
  // it was.
  root_.Write("TERM/gone.dat", "kept");
  EXPECT_EQ(RpcUploadList(StrLit(local_), S("C:\\TERM"), S("gone.dat"), channel_), 164);
  EXPECT_EQ(root_.Read("TERM/gone.dat"), "kept");

  // never.dat does not exist, but a missing file counts as done, so the list goes on to b.dat and
  // returns 0.
  EXPECT_EQ(RpcDeleteList(S("C:\\TERM"), S("a.dat,never.dat,b.dat"), channel_), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/TERM/a.dat"));
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/TERM/b.dat"));
  // Only gone.dat is left, and the wildcard delete removes it.
  EXPECT_EQ(RpcDeleteList(S("C:\\TERM"), S("*.dat"), channel_), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/TERM/gone.dat"));

  // A remote path that leaves the terminal's folder is refused there.
  EXPECT_EQ(RpcDownloadList(StrLit(back), S("..\\.."), S("etc.txt"), channel_), 134);
  // The terminal's refusal, 175, arrives in place of a header and is shown as the server response.
  EXPECT_NE(Str(ErrorDetailText()).find("Server response:175 "), std::string::npos) << Str(ErrorDetailText());
  // The server writes its log from another process, so the test waits for the line rather than
  // reading it once.
  EXPECT_TRUE(server_->AwaitLog("del C:\\TERM\\gone.dat -> 0")) << server_->Log();
}

}  // namespace
}  // namespace velora
