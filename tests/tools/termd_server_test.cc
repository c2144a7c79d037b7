// velora-termd as a child process on loopback: the protocol as it speaks it, what it
// does with uploads that go wrong, and the paths it refuses.
#include "tools/termd/termd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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
  // Closing here is what ends a session when a test's block ends, as when a client goes away
  // mid-upload.
  ~RawClient() { ::close(conn_.fd()); }
  // Copies are refused so that no two objects close the same descriptor.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Lets raw->Send and (*raw)->ReadLine reach the connection directly.
  PeerConn* operator->() { return &conn_; }

 private:
  PeerConn conn_;
  bool connected_ = false;
};

// Builds the header text that comes before a file's bytes, for data's size with the given
// checksum, date and time; the text is copied out while the scratch scope is still open.
std::string HeaderOf(const std::string& data, uint32_t checksum, uint64_t date = 20240131,
                     uint64_t time = 45296789) {
  ScratchScope scope;
  const StrDesc text = RpcHeaderText(RpcHeader{data.size(), date, time, checksum});
  return std::string(text.view());
}
// The header for data with its right checksum; the other overload lets a test announce a wrong
// one, as crc + 1 does.
std::string HeaderOf(const std::string& data) {
  return HeaderOf(data, RpcChecksum(data.data(), data.size()));
}

class TermdServerTest : public testing::ChannelTest {
 protected:
  // Each test starts a fresh server over root_ with an empty TERM folder, logging into work_; a
  // zero port means it never started.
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

  // An ordinary console connection over TCP, with no serial opener.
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
    // The session opens with an empty line, answered by the greeting line.
    EXPECT_EQ((*raw)->ReadLine(), std::string(termd::kTermdGreeting) + "\r\n");
    return raw;
  }
  // Local files are named in the program's internal form, with a backslash before the name.
  std::string Local(const std::string& name) const { return InternalPath(work_.path()) + "\\" + name; }
  bool Exists(const std::string& native) const { return std::filesystem::exists(native); }
  // Upload files being written beside their targets, anywhere under the root.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> found;
    // Walks the whole root, so a temporary file left in any folder, new ones included, is found.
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
    // A missing file is answered with a line of text, while the log records 164 for it.
    auto raw = Raw();
    (*raw)->Send("del TERM\\NONE.DAT\r\n");
    EXPECT_EQ((*raw)->ReadLine(), "File not found: TERM\\NONE.DAT\r\n");
    (*raw)->Send("quit\r\n");
    // After quit the server closes without sending anything more.
    EXPECT_EQ((*raw)->ReadToEnd(), "") << "the session ends at quit";
  }
  // The log is written by another process, so the test waits for the quit line to appear.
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
  // A drive, a leading separator, lower case with forward slashes, and a dot with a climb all
  // reach the same file.
  for (const char* path :
       {"TERM\\A.DAT", "C:\\TERM\\A.DAT", "\\TERM\\A.DAT", "term/a.dat", "TERM\\.\\x\\..\\A.DAT"}) {
    // Reset each time so every download must overwrite the file.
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
  // A missing file, a folder and the root itself, which is the empty path.
  for (const char* path : {"TERM\\NONE.DAT", "TERM\\SUB", ""}) {
    (*raw)->Send(std::string("send ") + path + "\r\n");
    // The message fills the header's place, kRpcHeaderSize bytes, and begins with 164 instead of a
    // header.
    const std::string message = (*raw)->Read(kRpcHeaderSize);
    EXPECT_EQ(message.substr(0, 4), "164 ") << path;
    EXPECT_FALSE(RpcHeaderValid(StrLit(message))) << path;
    // The next answer is the next command's: no status line followed the message.
    (*raw)->Send("del TERM\\NONE.DAT\r\n");
    EXPECT_EQ((*raw)->ReadLine(), "File not found: TERM\\NONE.DAT\r\n") << path;
  }
}

// Only a complete upload with the right checksum replaces the file; a wrong checksum or the abort
// text gets 134 and leaves the old contents. The empty file is a header announcing zero bytes with
// nothing after it.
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
    // Each row starts from the old contents.
    root_.Write("TERM/A.DAT", old);
    {
      auto raw = Raw();
      (*raw)->Send("recv TERM\\A.DAT\r\n" + row.sent);
      // The continue leaves the block, so raw closes its socket with 20000 of the 50000 bytes
      // unsent; the content check below is skipped for this row and done after the loop instead.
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
  // A broken upload makes no folder: not with a wrong checksum, nor when its client
  // goes away.
  {
    auto raw = Raw();
    (*raw)->Send("recv NEW\\DEEPER\\B.DAT\r\n" + HeaderOf("bytes", 1) + "bytes");
    EXPECT_EQ((*raw)->ReadLine(), "134\r\n");
    (*raw)->Send("recv NEW\\DEEPER\\B.DAT\r\n" + HeaderOf("bytes") + "by");
  }
  // The second upload announced five bytes but sent two before the block closed its socket; once
  // its loss is logged, neither upload has left a folder or a temporary file.
  EXPECT_TRUE(server_->AwaitLog("recv NEW\\DEEPER\\B.DAT -> connection lost")) << server_->Log();
  EXPECT_FALSE(Exists(root_.path() + "/NEW"));
  EXPECT_TRUE(TempFiles().empty());

  // This upload announces its own date and time, which the new file's last-write time takes.
  auto raw = Raw();
  (*raw)->Send("recv NEW\\DEEPER\\B.DAT\r\n" +
               HeaderOf("bytes", RpcChecksum(S("bytes")), 20230615, 37230500) + "bytes");
  EXPECT_EQ((*raw)->ReadLine(), "0\r\n");
  EXPECT_EQ(root_.Read("NEW/DEEPER/B.DAT"), "bytes");
  const FileInfo info = FileInfoOf(StrLit(InternalPath(root_.path() + "/NEW/DEEPER/B.DAT")));
  EXPECT_EQ(info.written_date, 20230615u);
  EXPECT_EQ(info.written_time, 37230000u) << "to the second, as file times are read";
}

TEST_F(TermdServerTest, AReplacedFileKeepsItsModeAndOwner) {
  const std::string target = root_.path() + "/TERM/A.DAT";
  root_.Write("TERM/A.DAT", "old");
  // 0600 is set on the existing file so the replacement can be seen to keep it.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  // Only root can give the file another owner, so ownership is set and checked only when running
  // as root.
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  }
  auto raw = Raw();
  (*raw)->Send("recv TERM\\A.DAT\r\n" + HeaderOf("new") + "new");
  ASSERT_EQ((*raw)->ReadLine(), "0\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(root_.Read("TERM/A.DAT"), "new");
  // 07777 keeps the permission, set-id and sticky bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // A new file gets what the server's file-creation mask leaves of 0666.
  (*raw)->Send("recv TERM\\NEW.DAT\r\n" + HeaderOf("new") + "new");
  ASSERT_EQ((*raw)->ReadLine(), "0\r\n");
  // The mask can only be read by setting it, so it is set to 0 and put back at once; the server,
  // started from this process, is taken to have the same one.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat((root_.path() + "/TERM/NEW.DAT").c_str(), &st), 0);
  // With a mask of 022, for example, the new file is 0644.
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

// Only regular files under their own names are listed: not the folder, the pipe, any link, nor the
// file named like an upload in progress.
TEST_F(TermdServerTest, ListsTheTerminalsFilesOnly) {
  root_.Write("TERM/A.DAT", "aaa");
  root_.Write("TERM/b.dat", "bb");
  root_.Write("TERM/C.TXT", "c");
  root_.Write("TERM/.termd-1-1.part", "an upload in progress");
  std::filesystem::create_directory(root_.path() + "/TERM/FOLDER.DAT");
  ASSERT_EQ(::mkfifo((root_.path() + "/TERM/PIPE.DAT").c_str(), 0600), 0);
  outside_.Write("secret.txt", "outside the root");
  // Links are not the terminal's files, wherever they lead and whatever their names:
  // one not valid UTF-8, one outside cp1252.
  for (const char* name : {"OUT.DAT", "OUT\xFF.DAT", "OUT\xC4\x81.DAT"}) {
    std::filesystem::create_symlink(outside_.path() + "/secret.txt", root_.path() + "/TERM/" + name);
  }
  std::filesystem::create_symlink(root_.path() + "/TERM/A.DAT", root_.path() + "/TERM/IN.DAT");
  RpcChannel c = Connect();
  // Patterns match without regard to case, so *.DAT takes b.dat; a folder name alone lists its
  // contents; an exact name in lower case comes back spelled as on disk; no match and a missing
  // folder both give an empty list with no error.
  struct Row {
    const char* pattern;
    std::vector<std::string> names;
  } rows[] = {
      {"TERM\\*.DAT", {"A.DAT", "b.dat"}},
      {"C:\\TERM\\*", {"A.DAT", "b.dat", "C.TXT"}},
      {"TERM", {"A.DAT", "b.dat", "C.TXT"}},
      {"TERM\\*.XYZ", {}},
      {"NOWHERE\\*", {}},
      {"term\\a.dat", {"A.DAT"}},
      {"TERM\\PIPE.DAT", {}},
  };
  for (const Row& row : rows) {
    ScratchScope scope;
    const FileListing l = RpcList(c, StrLit(row.pattern));
    ASSERT_EQ(l.error, 0) << row.pattern;
    std::vector<std::string> names;
    // ItemGet counts names from 1 in the NUL-separated list, while FileListInfo below counts from
    // 0.
    for (uint16_t i = 1; i <= l.count; ++i) names.emplace_back(ItemGet(l.names, '\0', i).view());
    EXPECT_EQ(names, row.names) << row.pattern;
    if (l.count > 0) {
      // Every non-empty row starts with A.DAT, whose contents are three bytes.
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
    // Each del is answered with one status line, read by RpcStatus.
    ASSERT_EQ(RpcWriteLine(c, StrLit(std::string("del ") + row.path)), 0);
    EXPECT_EQ(RpcStatus(c), row.status) << row.path;
  }
  EXPECT_FALSE(Exists(root_.path() + "/TERM/A.DAT"));
  EXPECT_TRUE(Exists(root_.path() + "/TERM/SUB"));
  RpcClose(&c, nullptr);
}

// Each path leaves the root by climbing or through a link, or is refused for its DEL byte.
TEST_F(TermdServerTest, PathsThatLeaveTheRootAreRefused) {
  const std::string secret = "outside the root";
  outside_.Write("secret.txt", secret);
  std::filesystem::create_directory_symlink(outside_.path(), root_.path() + "/TERM/LINK");
  std::filesystem::create_symlink(outside_.path() + "/secret.txt", root_.path() + "/TERM/FILELINK");
  // Links that stay inside are not followed either.
  root_.Write("TERM/A.DAT", "inside");
  std::filesystem::create_directory_symlink(root_.path() + "/TERM", root_.path() + "/INLINK");
  std::filesystem::create_symlink(root_.path() + "/TERM/A.DAT", root_.path() + "/TERM/FILEINLINK");
  // The outside folder is a sibling of the root.
  const std::string out = "..\\" + std::filesystem::path(outside_.path()).filename().string();
  const std::vector<std::string> paths = {
      out + "\\secret.txt",
      "TERM\\..\\..\\" + out.substr(3) + "\\secret.txt",
      "C:..\\" + out.substr(3) + "\\secret.txt",
      "TERM\\LINK\\secret.txt",
      "TERM\\FILELINK",
      "TERM\\LINK\\new.txt",
      "TERM\\LINK\\NEW\\new.txt",
      "term\\link\\secret.txt",
      "INLINK\\A.DAT",
      "TERM\\FILEINLINK",
      "TERM\\A\x7F.DAT",
  };
  auto raw = Raw();
  // Each of the four commands is refused with 175: send and ls as a message in the header's place,
  // del and recv as a status line.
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
  EXPECT_FALSE(Exists(outside_.path() + "/NEW"));
  EXPECT_EQ(root_.Read("TERM/A.DAT"), "inside");
  // The link to a file inside is still a link: the refused recv neither wrote through it nor
  // replaced it.
  EXPECT_TRUE(std::filesystem::is_symlink(root_.path() + "/TERM/FILEINLINK"));
  // The server logs each refusal with the path as the client sent it.
  EXPECT_TRUE(server_->AwaitLog("recv TERM\\LINK\\new.txt -> 175")) << server_->Log();
}

TEST_F(TermdServerTest, ServesClientsSideBySide) {
  root_.Write("TERM/A.DAT", "from the terminal");
  RpcChannel first = Connect();
  RpcChannel second = Connect();
  // Two distinct connections to the same server.
  ASSERT_NE(first.read_handle, second.read_handle);
  // Alternating between them shows each session stays in step whatever the other does.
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
  // The first answer on the line is del's, so mkdir got none and was not carried out.
  EXPECT_EQ((*raw)->ReadLine(), "File not found: TERM\\NONE.DAT\r\n");
  EXPECT_FALSE(Exists(root_.path() + "/TERM/NEW"));
  EXPECT_TRUE(server_->AwaitLog("mkdir TERM\\NEW -> not served, no answer\n")) << server_->Log();
}

// A local process that swaps a folder of the root with a link to a folder outside it,
// as fast as it can, while a client reads, writes, lists and deletes through that
// name: nothing outside is ever read, written, listed or deleted.
TEST_F(TermdServerTest, RenamesInsideTheRootCannotLeadAClientOut) {
  // Each round is four reads, an upload, a delete and a listing; the rounds end early once
  // anything outside is read.
  constexpr int kRounds = 150;
  const std::string secret = "outside the root";
  outside_.Write("A.DAT", secret);
  outside_.Write("VICTIM.DAT", "must stay");
  outside_.Write("OUTSIDE.DAT", "not listed");
  std::filesystem::create_directory(root_.path() + "/SWAP");
  root_.Write("SWAP/A.DAT", "inside");
  // OTHER is a link to the outside folder; swapping it with SWAP makes the name SWAP alternately
  // the real folder and that link.
  std::filesystem::create_directory_symlink(outside_.path(), root_.path() + "/OTHER");
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = root_.path() + "/SWAP";
    const std::string b = root_.path() + "/OTHER";
    while (!stop.load()) {
      // RENAME_EXCHANGE swaps the two names in one step, so SWAP always exists as one or the
      // other.
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  // A header and what it announces, or the message in its place.
  const auto file_or_message = [](PeerConn* conn) {
    const std::string head = conn->Read(kRpcHeaderSize);
    // A message in the header's place is returned as it is.
    if (!RpcHeaderValid(StrLit(head))) return head;
    const std::string data = conn->Read(RpcHeaderParse(StrLit(head)).size);
    // A sent file is followed by a status line of 0.
    EXPECT_EQ(conn->ReadLine(), "0\r\n");
    return data;
  };
  int read_inside = 0;
  bool read_outside = false;
  {
    auto raw = Raw();
    PeerConn* conn = raw->operator->();
    for (int i = 0; i < kRounds && !read_outside; ++i) {
      for (int reads = 0; reads < 4; ++reads) {
        conn->Send("send SWAP\\A.DAT\r\n");
        const std::string got = file_or_message(conn);
        if (got == secret) {
          read_outside = true;
        } else if (got == "inside") {
          ++read_inside;
        } else {
          // Anything else must be 175, the refusal given for links, or 164, the missing-file
          // answer.
          EXPECT_TRUE(got.rfind("175 ", 0) == 0 || got.rfind("164 ", 0) == 0) << got;
        }
      }
      conn->Send("recv SWAP\\NEW.DAT\r\n" + HeaderOf("new") + "new");
      const std::string status = conn->ReadLine();
      // Any of these three statuses is accepted; what counts is checked after the loop, that
      // nothing appears outside.
      EXPECT_TRUE(status == "0\r\n" || status == "175\r\n" || status == "131\r\n") << status;
      conn->Send("del SWAP\\VICTIM.DAT\r\n");
      // The answer is not checked; VICTIM.DAT is checked outside at the end.
      conn->ReadLine();
      conn->Send("ls SWAP\\*\r\n");
      // The listing's bytes must never name a file of the outside folder.
      EXPECT_EQ(file_or_message(conn).find("OUTSIDE"), std::string::npos);
    }
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(read_outside);
  // More swaps than rounds shows the swapping went on throughout, and read_inside above zero that
  // the real folder was reached at least once.
  EXPECT_GT(swaps.load(), kRounds);
  EXPECT_GT(read_inside, 0) << "the folder was never reached";
  EXPECT_EQ(outside_.Read("A.DAT"), secret);
  EXPECT_EQ(outside_.Read("VICTIM.DAT"), "must stay");
  EXPECT_FALSE(Exists(outside_.path() + "/NEW.DAT"));
}

// Sends `bytes` one at a time, `pause_ms` apart: true when the server cut the
// connection before they were all sent.
bool Trickle(int fd, const std::string& bytes, int pause_ms) {
  for (const char c : bytes) {
    // MSG_NOSIGNAL turns a send on a connection the server has closed into a failed return instead
    // of SIGPIPE.
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return true;
    ::usleep(static_cast<useconds_t>(pause_ms) * 1000);
  }
  return false;
}

// Clients that send a byte now and then, in a command line or in an upload, are let
// go, so that they cannot keep every place taken.
TEST_F(TermdServerTest, SlowClientsCannotHoldEveryPlace) {
  // Two places only, with --line-time 1 and --patience 1 as the limits the slow clients run into.
  TermdProcess server(root_.path(), work_.path() + "/slow.log",
                      {"--max-clients", "2", "--line-time", "1", "--patience", "1"});
  ASSERT_NE(server.port(), 0);
  // Each trickle would last 9 s; a third client must be served well before.
  const std::string slow(30, 'x');
  RawClient in_line(server.port());
  RawClient in_data(server.port());
  ASSERT_TRUE(in_line.connected() && in_data.connected());
  // in_data completes the handshake and announces a 5000-byte upload, then trickles only 30 bytes
  // of it; in_line trickles a command line that never ends.
  in_data->Send("\r\nrecv TERM\\B.DAT\r\n" + HeaderOf(std::string(5000, 'x')));
  // The greeting arrives before any slow byte is sent.
  EXPECT_EQ(in_data->ReadLine(), std::string(termd::kTermdGreeting) + "\r\n");
  bool cut_in_line = false;
  bool cut_in_data = false;
  std::thread line_thread([&] { cut_in_line = Trickle(in_line->fd(), "send TERM\\" + slow, 300); });
  std::thread data_thread([&] { cut_in_data = Trickle(in_data->fd(), slow, 300); });
  {
    // A third client, arriving while both places are taken, is expected to be greeted.
    RawClient third(server.port());
    third->Send("\r\n");
    EXPECT_EQ(third->ReadLine(), std::string(termd::kTermdGreeting) + "\r\n");
  }
  line_thread.join();
  data_thread.join();
  // Both trickles saw a failed send, so the server cut each connection before its 30 bytes were
  // out.
  EXPECT_TRUE(cut_in_line);
  EXPECT_TRUE(cut_in_data);
  EXPECT_TRUE(server.AwaitLog("recv TERM\\B.DAT -> connection lost")) << server.Log();
  EXPECT_TRUE(server.AwaitLog("too slow with its command")) << server.Log();
  // The partial upload never became B.DAT.
  EXPECT_FALSE(Exists(root_.path() + "/TERM/B.DAT"));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(TermdServerTest, AClientThatStopsTakingADownloadIsLetGo) {
  TermdProcess server(root_.path(), work_.path() + "/slow.log", {"--patience", "1"});
  ASSERT_NE(server.port(), 0);
  // More than the socket buffers on both sides hold.
  root_.Write("TERM/BIG.DAT", std::string(size_t{32} << 20, 'b'));
  RawClient client(server.port());
  // The client asks for the file and then never reads, so the server's writes stall until it gives
  // up on it.
  client->Send("\r\nsend TERM\\BIG.DAT\r\n");
  EXPECT_TRUE(server.AwaitLog("send TERM\\BIG.DAT -> connection lost")) << server.Log();
}

}  // namespace
}  // namespace velora
