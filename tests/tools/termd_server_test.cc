// velora-termd as a child process on loopback: the protocol as it speaks it, what it
// does with uploads that go wrong, and the paths it refuses.
#include "tools/termd/termd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channels/rpc.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/termd_process.h"

namespace velora {
namespace {

using testing::PeerConn;
using testing::RandomBytes;
using testing::TempFolder;
using testing::TermdProcess;

// A connection of our own making, for what the console's client would never send.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : conn_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = ::connect(conn_.fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
  }
  ~RawClient() { ::close(conn_.fd()); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  PeerConn* operator->() { return &conn_; }

 private:
  PeerConn conn_;
  bool connected_ = false;
};

std::string HeaderOf(const std::string& data, uint32_t checksum, uint64_t date = 20240131,
                     uint64_t time = 45296789) {
  ScratchScope scope;
  const StrDesc text = RpcHeaderText(RpcHeader{data.size(), date, time, checksum});
  return std::string(text.view());
}
std::string HeaderOf(const std::string& data) {
  return HeaderOf(data, RpcChecksum(data.data(), data.size()));
}

class TermdServerTest : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    std::filesystem::create_directory(root_.path() + "/TERM");
    server_ = std::make_unique<TermdProcess>(root_.path(), work_.path() + "/termd.log");
    ASSERT_NE(server_->port(), 0) << "velora-termd did not start: " << TermdProcess::Binary();
  }
  void TearDown() override {
    NetSocketReset();  // our connections end, so do the processes serving them
    server_.reset();
    ChannelTest::TearDown();
  }

  RpcChannel Connect() {
    const RpcChannel c = RpcConnect(S("127.0.0.1"), server_->port(), false, nullptr);
    EXPECT_TRUE(c.open());
    return c;
  }
  // A raw connection past the handshake.
  std::unique_ptr<RawClient> Raw() {
    auto raw = std::make_unique<RawClient>(server_->port());
    EXPECT_TRUE(raw->connected());
    (*raw)->Send("\r\n");
    EXPECT_EQ((*raw)->ReadLine(), std::string(termd::kTermdGreeting) + "\r\n");
    return raw;
  }
  std::string Local(const std::string& name) const { return InternalPath(work_.path()) + "\\" + name; }
  bool Exists(const std::string& native) const { return std::filesystem::exists(native); }
  // Upload files being written beside their targets, anywhere under the root.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_.path())) {
      if (e.path().filename().string().rfind(termd::kTermdTempPrefix, 0) == 0)
        found.push_back(e.path().string());
    }
    return found;
  }

  TempFolder root_;
  TempFolder work_;
  TempFolder outside_;
  std::unique_ptr<TermdProcess> server_;
};

TEST_F(TermdServerTest, AnswersTheHandshakeAndLogsEveryCommand) {
  {
    auto raw = Raw();
    (*raw)->Send("del TERM\\NONE.DAT\r\n");
    EXPECT_EQ((*raw)->ReadLine(), "File not found: TERM\\NONE.DAT\r\n");
    (*raw)->Send("quit\r\n");
    EXPECT_EQ((*raw)->ReadToEnd(), "") << "the session ends at quit";
  }
  EXPECT_TRUE(server_->AwaitLog(" quit\n")) << server_->Log();
  const std::string log = server_->Log();
  EXPECT_NE(log.find(" connected\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" del TERM\\NONE.DAT -> 164 "), std::string::npos) << log;
}

TEST_F(TermdServerTest, SendsAFileWhateverTheSpellingOfItsPath) {
  const std::string data = RandomBytes(40000, 1);
  root_.Write("TERM/A.DAT", data);
  const FileInfo served = FileInfoOf(StrLit(InternalPath(root_.path() + "/TERM/A.DAT")));
  RpcChannel c = Connect();
  for (const char* path :
       {"TERM\\A.DAT", "C:\\TERM\\A.DAT", "\\TERM\\A.DAT", "term/a.dat", "TERM\\.\\x\\..\\A.DAT"}) {
    work_.Write("got.dat", "old");
    ASSERT_EQ(RpcWriteLine(c, StrLit(std::string("send ") + path)), 0) << path;
    EXPECT_EQ(RpcDownload(StrLit(Local("got.dat")), c), 0) << path;
    EXPECT_EQ(RpcStatus(c), 0) << path;
    EXPECT_TRUE(work_.Read("got.dat") == data) << path;
  }
  // The header carries the file's last-write date and time.
  RawClient raw(server_->port());
  raw->Send("\r\n");
  raw->ReadLine();
  raw->Send("send TERM\\A.DAT\r\n");
  const RpcHeader h = RpcHeaderParse(StrLit(raw->Read(kRpcHeaderSize)));
  EXPECT_EQ(h.size, data.size());
  EXPECT_EQ(h.date, served.written_date);
  EXPECT_EQ(h.time, served.written_time);
  RpcClose(&c, nullptr);
}

TEST_F(TermdServerTest, AFileThatCannotBeSentIsOneMessageAndNothingAfter) {
  std::filesystem::create_directory(root_.path() + "/TERM/SUB");
  auto raw = Raw();
  for (const char* path : {"TERM\\NONE.DAT", "TERM\\SUB", ""}) {
    (*raw)->Send(std::string("send ") + path + "\r\n");
    const std::string message = (*raw)->Read(kRpcHeaderSize);
    EXPECT_EQ(message.substr(0, 4), "164 ") << path;
    EXPECT_FALSE(RpcHeaderValid(StrLit(message))) << path;
    // The next answer is the next command's: no status line followed the message.
    (*raw)->Send("del TERM\\NONE.DAT\r\n");
    EXPECT_EQ((*raw)->ReadLine(), "File not found: TERM\\NONE.DAT\r\n") << path;
  }
}

TEST_F(TermdServerTest, UploadReplacesTheFileOnlyWhenCompleteAndCorrect) {
  const std::string old = "the terminal's previous file";
  const std::string data = RandomBytes(50000, 2);
  const uint32_t crc = RpcChecksum(data.data(), data.size());
  struct Row {
    const char* name;
    std::string sent;  // after the command line
    bool client_stays;
    const char* status;  // the answer, "" when the client went away
    std::string content;
  } rows[] = {
      {"a whole upload", HeaderOf(data) + data, true, "0\r\n", data},
      {"an empty file", HeaderOf(""), true, "0\r\n", ""},
      {"a wrong checksum", HeaderOf(data, crc + 1) + data, true, "134\r\n", old},
      {"the console's abort text", kRpcAbortHeader, true, "134\r\n", old},
      {"a client that goes away mid-upload", HeaderOf(data) + data.substr(0, 30000), false, "", old},
  };
  for (const Row& row : rows) {
    root_.Write("TERM/A.DAT", old);
    {
      auto raw = Raw();
      (*raw)->Send("recv TERM\\A.DAT\r\n" + row.sent);
      if (!row.client_stays) continue;
      EXPECT_EQ((*raw)->ReadLine(), row.status) << row.name;
      // Still in step: the next command is answered as such.
      (*raw)->Send("del TERM\\NONE.DAT\r\n");
      EXPECT_EQ((*raw)->ReadLine(), "File not found: TERM\\NONE.DAT\r\n") << row.name;
    }
    EXPECT_TRUE(root_.Read("TERM/A.DAT") == row.content) << row.name;
  }
  // The last client went away; its process ends after removing what it had written.
  EXPECT_TRUE(server_->AwaitLog("recv TERM\\A.DAT -> connection lost")) << server_->Log();
  EXPECT_TRUE(root_.Read("TERM/A.DAT") == old);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(TermdServerTest, UploadMakesItsFolderAndKeepsTheAnnouncedTime) {
  auto raw = Raw();
  (*raw)->Send("recv NEW\\DEEPER\\B.DAT\r\n" +
               HeaderOf("bytes", RpcChecksum(S("bytes")), 20230615, 37230500) + "bytes");
  EXPECT_EQ((*raw)->ReadLine(), "0\r\n");
  EXPECT_EQ(root_.Read("NEW/DEEPER/B.DAT"), "bytes");
  const FileInfo info = FileInfoOf(StrLit(InternalPath(root_.path() + "/NEW/DEEPER/B.DAT")));
  EXPECT_EQ(info.written_date, 20230615u);
  EXPECT_EQ(info.written_time, 37230000u) << "to the second, as file times are read";
}

TEST_F(TermdServerTest, ListsTheTerminalsFilesOnly) {
  root_.Write("TERM/A.DAT", "aaa");
  root_.Write("TERM/b.dat", "bb");
  root_.Write("TERM/C.TXT", "c");
  root_.Write("TERM/.termd-1-1.part", "an upload in progress");
  std::filesystem::create_directory(root_.path() + "/TERM/FOLDER.DAT");
  outside_.Write("secret.txt", "outside the root");
  std::filesystem::create_symlink(outside_.path() + "/secret.txt", root_.path() + "/TERM/OUT.DAT");
  RpcChannel c = Connect();
  struct Row {
    const char* pattern;
    std::vector<std::string> names;
  } rows[] = {
      {"TERM\\*.DAT", {"A.DAT", "b.dat"}},
      {"C:\\TERM\\*", {"A.DAT", "b.dat", "C.TXT"}},
      {"TERM", {"A.DAT", "b.dat", "C.TXT"}},
      {"TERM\\*.XYZ", {}},
      {"NOWHERE\\*", {}},
  };
  for (const Row& row : rows) {
    ScratchScope scope;
    const FileListing l = RpcList(c, StrLit(row.pattern));
    ASSERT_EQ(l.error, 0) << row.pattern;
    std::vector<std::string> names;
    for (uint16_t i = 1; i <= l.count; ++i) names.emplace_back(ItemGet(l.names, '\0', i).view());
    EXPECT_EQ(names, row.names) << row.pattern;
    if (l.count > 0) {
      EXPECT_EQ(FileListInfo(l, 0).size, 3u) << row.pattern;
      EXPECT_EQ(FileListInfo(l, 0).attributes & kAttrFile, kAttrFile) << row.pattern;
    }
  }
  RpcClose(&c, nullptr);
}

TEST_F(TermdServerTest, DeleteAnswers) {
  root_.Write("TERM/A.DAT", "a");
  std::filesystem::create_directory(root_.path() + "/TERM/SUB");
  RpcChannel c = Connect();
  struct Row {
    const char* path;
    RuntimeError status;
  } rows[] = {
      {"TERM\\a.dat", 0},    // found without regard to case
      {"TERM\\A.DAT", 150},  // gone now: a text in place of a number
      {"TERM\\SUB", 175},    // a folder is not deleted
  };
  for (const Row& row : rows) {
    ASSERT_EQ(RpcWriteLine(c, StrLit(std::string("del ") + row.path)), 0);
    EXPECT_EQ(RpcStatus(c), row.status) << row.path;
  }
  EXPECT_FALSE(Exists(root_.path() + "/TERM/A.DAT"));
  EXPECT_TRUE(Exists(root_.path() + "/TERM/SUB"));
  RpcClose(&c, nullptr);
}

TEST_F(TermdServerTest, PathsThatLeaveTheRootAreRefused) {
  const std::string secret = "outside the root";
  outside_.Write("secret.txt", secret);
  std::filesystem::create_directory_symlink(outside_.path(), root_.path() + "/TERM/LINK");
  std::filesystem::create_symlink(outside_.path() + "/secret.txt", root_.path() + "/TERM/FILELINK");
  // The outside folder is a sibling of the root.
  const std::string out = "..\\" + std::filesystem::path(outside_.path()).filename().string();
  const std::vector<std::string> paths = {
      out + "\\secret.txt",
      "TERM\\..\\..\\" + out.substr(3) + "\\secret.txt",
      "C:..\\" + out.substr(3) + "\\secret.txt",
      "TERM\\LINK\\secret.txt",
      "TERM\\FILELINK",
      "TERM\\LINK\\new.txt",
  };
  auto raw = Raw();
  for (const std::string& path : paths) {
    (*raw)->Send("send " + path + "\r\n");
    EXPECT_EQ((*raw)->Read(kRpcHeaderSize).substr(0, 4), "175 ") << path;
    (*raw)->Send("ls " + path + "\r\n");
    EXPECT_EQ((*raw)->Read(kRpcHeaderSize).substr(0, 4), "175 ") << path;
    (*raw)->Send("del " + path + "\r\n");
    EXPECT_EQ((*raw)->ReadLine(), "175\r\n") << path;
    // The upload's bytes are read and dropped; nothing is written.
    (*raw)->Send("recv " + path + "\r\n" + HeaderOf("evil") + "evil");
    EXPECT_EQ((*raw)->ReadLine(), "175\r\n") << path;
  }
  EXPECT_EQ(outside_.Read("secret.txt"), secret);
  EXPECT_FALSE(Exists(outside_.path() + "/new.txt"));
  EXPECT_TRUE(server_->AwaitLog("recv TERM\\LINK\\new.txt -> 175")) << server_->Log();
}

TEST_F(TermdServerTest, ServesClientsSideBySide) {
  root_.Write("TERM/A.DAT", "from the terminal");
  RpcChannel first = Connect();
  RpcChannel second = Connect();
  ASSERT_NE(first.read_handle, second.read_handle);
  for (RpcChannel* c : {&second, &first, &second}) {
    work_.Write("got.dat", "");
    ASSERT_EQ(RpcWriteLine(*c, S("send TERM\\A.DAT")), 0);
    EXPECT_EQ(RpcDownload(StrLit(Local("got.dat")), *c), 0);
    EXPECT_EQ(RpcStatus(*c), 0);
    EXPECT_EQ(work_.Read("got.dat"), "from the terminal");
  }
  EXPECT_EQ(RpcClose(&first, nullptr), 0);
  EXPECT_EQ(RpcClose(&second, nullptr), 0);
}

TEST_F(TermdServerTest, WordsItDoesNotServeGetNoAnswer) {
  auto raw = Raw();
  (*raw)->Send("mkdir TERM\\NEW\r\ndel TERM\\NONE.DAT\r\n");
  EXPECT_EQ((*raw)->ReadLine(), "File not found: TERM\\NONE.DAT\r\n");
  EXPECT_FALSE(Exists(root_.path() + "/TERM/NEW"));
  EXPECT_TRUE(server_->AwaitLog("mkdir TERM\\NEW -> not served, no answer\n")) << server_->Log();
}

}  // namespace
}  // namespace velora
