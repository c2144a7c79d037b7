#include "channels/ftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/ftp_server_process.h"

extern char** environ;

namespace velora {
namespace {

using testing::RandomBytes;
using testing::FtpServerProcess;
using testing::TempFolder;

class FtpTest : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (!FtpServerProcess::Available()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && *ci != '\0') FAIL() << "python3-pyftpdlib is missing (scripts/setup.sh installs it)";
      GTEST_SKIP() << "python3-pyftpdlib is not installed";
    }
    ASSERT_EQ(::mkdir((root_.path() + "/srv").c_str(), 0700), 0);
    server_ = std::make_unique<FtpServerProcess>(root_.path() + "/srv", state_.path() + "/events",
                                                 state_.path() + "/server.log");
    ASSERT_NE(server_->port(), 0) << "the FTP server did not start";
  }
  void TearDown() override {
    server_.reset();
    ChannelTest::TearDown();
  }

  // "127.0.0.1:<port>", as a terminal's server field gives it.
  std::string Server() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // A file on the server, by its path below the served folder.
  void Remote(const std::string& path, const std::string& bytes) {
    const std::string full = root_.path() + "/srv/" + path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    root_.Write("srv/" + path, bytes);
  }
  std::string RemoteFile(const std::string& path) const { return root_.Read("srv/" + path); }
  bool RemoteExists(const std::string& path) const {
    return std::filesystem::exists(root_.path() + "/srv/" + path);
  }
  // The local folder as an internal path.
  std::string Local() const { return InternalPath(local_.path()); }
  bool LocalExists(const std::string& name) const { return std::filesystem::exists(local_.path() + "/" + name); }
  // The names in the local folder, sorted.
  std::vector<std::string> LocalNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(local_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Control connections the server accepted, and whether it got a command line.
  int Connections() const {
    const std::string events = server_->Events();
    int n = 0;
    for (size_t at = events.find("connect\n"); at != std::string::npos; at = events.find("connect\n", at + 1)) ++n;
    return n;
  }
  bool Got(const std::string& command) const {
    return server_->Events().find("command " + command + "\n") != std::string::npos;
  }

  RuntimeError Download(const std::string& remote_folder, const std::string& list,
                        const std::string& user = "velora", const std::string& password = "clave") {
    const std::string local = Local();
    return FtpTransferList(FtpDirection::kDownload, S(Server()), S(user), S(password), S(local),
                           S(remote_folder), S(list));
  }
  RuntimeError Upload(const std::string& remote_folder, const std::string& list,
                      const std::string& user = "velora", const std::string& password = "clave") {
    const std::string local = Local();
    return FtpTransferList(FtpDirection::kUpload, S(Server()), S(user), S(password), S(local),
                           S(remote_folder), S(list));
  }

  TempFolder root_;
  TempFolder local_;
  TempFolder state_;
  std::unique_ptr<FtpServerProcess> server_;
};

TEST_F(FtpTest, ConnectLogsInOrFailsWith172) {
  // A loopback port that nobody listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ::close(probe);

  const std::string port = std::to_string(server_->port());
  struct Row {
    const char* name;
    std::string server;
    const char* user;
    const char* password;
    RuntimeError error;
    const char* login;  // the login the server saw ("" none)
  } rows[] = {
      {"user and password", Server(), "velora", "clave", 0, "login velora"},
      {"blanks around host and port", " 127.0.0.1 : " + port + " ", "velora", "clave", 0, "login velora"},
      {"empty user and password log in anonymously", Server(), "", "", 0, "login anonymous"},
      {"wrong password", Server(), "velora", "otra", 172, ""},
      {"unknown user", Server(), "nadie", "clave", 172, ""},
      {"nobody listening", closed, "velora", "clave", 172, ""},
      {"a host that would change the address", "velora@127.0.0.1:" + port, "velora", "clave", 172, ""},
  };
  for (const Row& row : rows) {
    ::truncate((state_.path() + "/events").c_str(), 0);
    const FtpSession session = FtpConnect(S(row.server), S(row.user), S(row.password));
    EXPECT_EQ(session.error, row.error) << row.name;
    EXPECT_EQ(session.link != nullptr, row.error == 0) << row.name;
    if (*row.login != '\0') {
      EXPECT_NE(server_->Events().find(row.login), std::string::npos) << row.name;
    }
  }
}

TEST_F(FtpTest, DownloadAsksForTheJoinedPathAndReplacesTheLocalFile) {
  Remote("in/A.DAT", "nuevo");
  local_.Write("A.DAT", "contenido anterior, m\xE1s largo");
  EXPECT_EQ(Download("\\in", "A.DAT"), 0);
  EXPECT_TRUE(Got("RETR /in/A.DAT"));
  EXPECT_EQ(local_.Read("A.DAT"), "nuevo");
  EXPECT_EQ(LocalNames(), std::vector<std::string>{"A.DAT"}) << "no temporary file is left";
}

TEST_F(FtpTest, ListMovesEveryFileOverOneControlConnection) {
  const std::string binary = RandomBytes(200000, 7) + std::string("\r\n\0\n\r", 5);
  Remote("A.DAT", "a");
  Remote("my file.txt", "b");
  Remote("C.DAT", binary);
  Remote("sub/D.DAT", "d");
  // Semicolons, a quoted item, a folder inside the item, no remote folder.
  EXPECT_EQ(Download("", "A.DAT;'my file.txt';C.DAT;sub\\D.DAT"), 0);
  EXPECT_TRUE(Got("RETR A.DAT"));
  EXPECT_TRUE(Got("RETR my file.txt"));
  EXPECT_TRUE(Got("RETR sub/D.DAT"));
  EXPECT_EQ(local_.Read("A.DAT"), "a");
  EXPECT_EQ(local_.Read("my file.txt"), "b");
  EXPECT_EQ(local_.Read("C.DAT"), binary) << "binary transfer";
  EXPECT_EQ(local_.Read("D.DAT"), "d") << "stored under its name and extension";
  EXPECT_EQ(Connections(), 1);
}

TEST_F(FtpTest, BrokenDownloadStopsTheListWithTheRemotePath) {
  Remote("in/A.DAT", "primero");
  Remote("in/CUT.DAT", RandomBytes(100000, 3));  // the server sends only half of it
  Remote("in/C.DAT", "tercero");
  local_.Write("CUT.DAT", "la copia buena de antes");
  EXPECT_EQ(Download("\\in", "A.DAT,CUT.DAT,C.DAT"), 164);
  EXPECT_EQ(Str(ErrorDetailText()), "/in/CUT.DAT");
  EXPECT_EQ(local_.Read("A.DAT"), "primero") << "files done before stay done";
  EXPECT_EQ(local_.Read("CUT.DAT"), "la copia buena de antes") << "no half file in place of the good one";
  EXPECT_FALSE(LocalExists("C.DAT")) << "the list stops at the failure";
  EXPECT_FALSE(Got("RETR /in/C.DAT"));
  EXPECT_EQ(LocalNames(), (std::vector<std::string>{"A.DAT", "CUT.DAT"}));
}

TEST_F(FtpTest, DownloadFailuresReport164WithTheRemotePath) {
  Remote("in/A.DAT", "a");
  Remote("in/B.DAT", "b");
  struct Row {
    const char* name;
    const char* list;
    const char* local_folder;  // below the local folder ("" itself)
    const char* detail;
  } rows[] = {
      {"a file the server lacks", "A.DAT,NOPE.DAT,B.DAT", "", "/in/NOPE.DAT"},
      {"a local folder that does not exist", "A.DAT", "missing", "/in/A.DAT"},
  };
  for (const Row& row : rows) {
    ErrorDetailClear();
    std::string folder = Local();
    if (*row.local_folder != '\0') folder += "\\" + std::string(row.local_folder);
    EXPECT_EQ(FtpTransferList(FtpDirection::kDownload, S(Server()), S("velora"), S("clave"), S(folder),
                              S("\\in"), S(row.list)),
              164)
        << row.name;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.name;
  }
  EXPECT_EQ(LocalNames(), std::vector<std::string>{"A.DAT"}) << "no empty file for the missing one";
}

TEST_F(FtpTest, UploadStoresFilesAndReplacesRemoteOnes) {
  const std::string binary = RandomBytes(150000, 11) + "\r\n";
  local_.Write("A.DAT", "nuevo");
  local_.Write("B.BIN", binary);
  Remote("up/A.DAT", "anterior y m\xE1s largo");
  EXPECT_EQ(Upload("\\up", "A.DAT,B.BIN"), 0);
  EXPECT_TRUE(Got("STOR /up/A.DAT"));
  EXPECT_EQ(RemoteFile("up/A.DAT"), "nuevo");
  EXPECT_EQ(RemoteFile("up/B.BIN"), binary);
  EXPECT_EQ(Connections(), 1);
}

TEST_F(FtpTest, UploadFailuresReport164WithTheRemotePath) {
  local_.Write("A.DAT", "a");
  local_.Write("B.DAT", "b");
  std::filesystem::create_directories(root_.path() + "/srv/up");
  struct Row {
    const char* name;
    const char* list;
    const char* user;
    const char* password;
    const char* detail;
    const char* done;     // on the server afterwards
    const char* not_done; // not on the server afterwards
  } rows[] = {
      {"a local file that is missing", "A.DAT,NOPE.DAT,B.DAT", "velora", "clave", "/up/NOPE.DAT", "up/A.DAT",
       "up/B.DAT"},
      {"a server that refuses the write", "B.DAT", "", "", "/up/B.DAT", "up/A.DAT", "up/B.DAT"},
  };
  for (const Row& row : rows) {
    ErrorDetailClear();
    EXPECT_EQ(Upload("\\up", row.list, row.user, row.password), 164) << row.name;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.name;
    EXPECT_TRUE(RemoteExists(row.done)) << row.name;
    EXPECT_FALSE(RemoteExists(row.not_done)) << row.name;
  }
}

TEST_F(FtpTest, DeleteGoesOnPastAFileThatIsMissing) {
  Remote("in/A.DAT", "a");
  Remote("in/B.DAT", "b");
  Remote("in/KEEP.DAT", "k");
  EXPECT_EQ(FtpDeleteList(S(Server()), S("velora"), S("clave"), S("\\in"), S("NOPE.DAT,A.DAT,B.DAT")), 0);
  EXPECT_TRUE(Got("DELE /in/NOPE.DAT"));
  EXPECT_FALSE(RemoteExists("in/A.DAT"));
  EXPECT_FALSE(RemoteExists("in/B.DAT"));
  EXPECT_TRUE(RemoteExists("in/KEEP.DAT"));
  EXPECT_EQ(Connections(), 1) << "a refused deletion keeps the control connection";
}

TEST_F(FtpTest, ListOperationsGiveTheConnectError) {
  Remote("in/A.DAT", "a");
  EXPECT_EQ(Download("\\in", "A.DAT", "velora", "otra"), 172);
  EXPECT_FALSE(LocalExists("A.DAT"));
  EXPECT_EQ(FtpDeleteList(S(Server()), S("velora"), S("otra"), S("\\in"), S("A.DAT")), 172);
  EXPECT_TRUE(RemoteExists("in/A.DAT"));
}

}  // namespace
}  // namespace velora
