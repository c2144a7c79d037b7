/*
 * Tests the FTP channel against a real pyftpdlib server run as a child process by
 * FtpServerProcess. The server serves the srv folder below root_ and writes event lines such as
 * connect, login, command and clear or tls commands to a file that the tests search. Each test
 * starts its own server in SetUp and stops it in TearDown, and table-driven tests truncate the
 * events file between rows so each row sees only its own events. The tests cover login errors,
 * list downloads, uploads and deletes over one control connection, error details, the mode parser,
 * active and passive data connections, and TLS. FtpTlsTest first makes a certificate and its key
 * pin with openssl.
 */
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

// environ is passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace velora {
namespace {

using testing::RandomBytes;
using testing::FtpServerProcess;
using testing::TempFolder;

// RunToEnd polls every 10 ms, so the child gets about 1000 polls before it is killed.
constexpr int kRunMs = 10000;

// Runs a program to its end (at most kRunMs) and returns its exit status, -1 when
// it could not run or did not end.
int RunToEnd(const char* const* argv) {
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output and errors go to /dev/null and stay out of the test's output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn does not search PATH, so argv[0] must be a full path such as /usr/bin/openssl.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // waited counts milliseconds in steps of 10 while waitpid polls without blocking; past kRunMs
  // the child is killed and then reaped.
  for (int waited = 0; waited < kRunMs; waited += 10) {
    // A child ended by a signal also gives -1, the same as one that could not start.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class FtpTest : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // When the server is missing, a run with a non-empty CI variable fails instead of skipping
    // quietly.
    if (!FtpServerProcess::Available()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && *ci != '\0') FAIL() << "python3-pyftpdlib is missing (scripts/setup.sh installs it)";
      GTEST_SKIP() << "python3-pyftpdlib is not installed";
    }
    ASSERT_EQ(::mkdir((root_.path() + "/srv").c_str(), 0700), 0);
    // tls_ is empty for FtpTest; FtpTlsTest fills it with certificate and key paths before calling
    // this SetUp.
    server_ = std::make_unique<FtpServerProcess>(root_.path() + "/srv", state_.path() + "/events",
                                                 state_.path() + "/server.log", tls_);
    // Port 0 counts as a server that did not start.
    ASSERT_NE(server_->port(), 0) << "the FTP server did not start";
  }
  void TearDown() override {
    // The server is stopped before ChannelTest resets the sockets and the wait function.
    server_.reset();
    ChannelTest::TearDown();
  }

  // "127.0.0.1:<port>", as a terminal's server field gives it.
  std::string Server() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // A file on the server, by its path below the served folder.
  void Remote(const std::string& path, const std::string& bytes) {
    const std::string full = root_.path() + "/srv/" + path;
    // Parent folders are made first so that a path such as sub/D.DAT can be placed.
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
    // Each search restarts one past the previous match, so every connect line is counted once.
    for (size_t at = events.find("connect\n"); at != std::string::npos; at = events.find("connect\n", at + 1)) ++n;
    return n;
  }
  bool Got(const std::string& command) const {
    // Matches a whole event line: Got("RETR A.DAT") looks for the line command RETR A.DAT.
    return server_->Events().find("command " + command + "\n") != std::string::npos;
  }

  // The default FtpOptions give active data connections with TLS off, as the empty-mode row in
  // FtpOptionsTest shows.
  RuntimeError Download(const std::string& remote_folder, const std::string& list,
                        const std::string& user = "velora", const std::string& password = "clave",
                        const FtpOptions& options = FtpOptions()) {
    const std::string local = Local();
    return FtpTransferList(FtpDirection::kDownload, S(Server()), S(user), S(password), S(local),
                           S(remote_folder), S(list), options);
  }
  // The options of a TERMINAL_FTPMODE$ item that must read.
  static FtpOptions Mode(const std::string& text) {
    FtpOptions options;
    // A mode that does not parse fails the test but still returns the options as they stand.
    EXPECT_EQ(FtpOptionsParse(S(text), &options), 0) << text;
    return options;
  }
  bool Saw(const std::string& event) const { return server_->Events().find(event + "\n") != std::string::npos; }
  // Whether the user or the password reached the server at all.
  bool LoginSent() const { return Saw("tls USER") || Saw("clear USER") || Saw("tls PASS") || Saw("clear PASS"); }
  RuntimeError Upload(const std::string& remote_folder, const std::string& list,
                      const std::string& user = "velora", const std::string& password = "clave") {
    const std::string local = Local();
    return FtpTransferList(FtpDirection::kUpload, S(Server()), S(user), S(password), S(local),
                           S(remote_folder), S(list));
  }

  TempFolder root_;
  TempFolder local_;
  TempFolder state_;
  std::vector<std::string> tls_;  // certificate and key when the server offers TLS
  std::unique_ptr<FtpServerProcess> server_;
};

// The server offers explicit TLS with a self-signed certificate for 127.0.0.1, made
// for the test by openssl.
class FtpTlsTest : public FtpTest {
 protected:
  // The certificate and pin must exist before FtpTest::SetUp starts the server with tls_, so the
  // base SetUp is called last.
  void SetUp() override {
    const std::string cert = state_.path() + "/cert.pem";
    const std::string key = state_.path() + "/key.pem";
    const char* req[] = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.c_str(), "-out",
                         cert.c_str(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1", nullptr};
    ASSERT_EQ(RunToEnd(req), 0) << "openssl could not make a certificate (scripts/setup.sh installs it)";
    // The pin libcurl compares: sha256 of the public key's DER form, in base64.
    const std::string pin_file = state_.path() + "/pin";
    // The paths are single-quoted for the shell. The pin goes to a file because RunToEnd discards
    // the child's output.
    const std::string pipeline = "/usr/bin/openssl x509 -in '" + cert + "' -pubkey -noout | /usr/bin/openssl pkey -pubin -outform der"
                                 " | /usr/bin/openssl dgst -sha256 -binary | /usr/bin/openssl enc -base64 > '" + pin_file + "'";
    const char* pin[] = {"/bin/sh", "-c", pipeline.c_str(), nullptr};
    ASSERT_EQ(RunToEnd(pin), 0);
    pin_ = state_.Read("pin");
    while (!pin_.empty() && (pin_.back() == '\n' || pin_.back() == '\r')) pin_.pop_back();
    // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters, the last being one '='
    // of padding.
    ASSERT_EQ(pin_.size(), 44u) << pin_;
    cert_ = cert;
    tls_ = {cert, key};
    FtpTest::SetUp();
  }

  std::string cert_;
  std::string pin_;
};

TEST_F(FtpTest, ConnectLogsInOrFailsWith172) {
  // A loopback port that nobody listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the system pick a free loopback port, and getsockname reads it back.
  // Closing the socket leaves a port where nothing listens.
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
  // Rows expect either error 0 with a link or 172 without one. Blanks around host and port are
  // accepted, while a user@ prefix on the host is refused. The events are cleared before each row.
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
  // The remote folder \in and the name join to /in/A.DAT, and the longer local file is replaced
  // entirely rather than overwritten in place.
  EXPECT_EQ(Download("\\in", "A.DAT"), 0);
  EXPECT_TRUE(Got("RETR /in/A.DAT"));
  EXPECT_EQ(local_.Read("A.DAT"), "nuevo");
  EXPECT_EQ(LocalNames(), std::vector<std::string>{"A.DAT"}) << "no temporary file is left";
}

TEST_F(FtpTest, ListMovesEveryFileOverOneControlConnection) {
  // 200000 pseudo-random bytes followed by CR, LF, NUL, LF and CR, so any line-ending conversion
  // or stop at a NUL would change the copy.
  const std::string binary = RandomBytes(200000, 7) + std::string("\r\n\0\n\r", 5);
  Remote("A.DAT", "a");
  Remote("my file.txt", "b");
  Remote("C.DAT", binary);
  Remote("sub/D.DAT", "d");
  // Semicolons, a quoted item, a folder inside the item, no remote folder.
  EXPECT_EQ(Download("", "A.DAT;'my file.txt';C.DAT;sub\\D.DAT"), 0);
  // Without a remote folder the paths are sent relative, and the folder inside an item is sent
  // with a slash.
  EXPECT_TRUE(Got("RETR A.DAT"));
  EXPECT_TRUE(Got("RETR my file.txt"));
  EXPECT_TRUE(Got("RETR sub/D.DAT"));
  EXPECT_EQ(local_.Read("A.DAT"), "a");
  EXPECT_EQ(local_.Read("my file.txt"), "b");
  EXPECT_EQ(local_.Read("C.DAT"), binary) << "binary transfer";
  EXPECT_EQ(local_.Read("D.DAT"), "d") << "stored under its name and extension";
  // All four files went over a single control connection.
  EXPECT_EQ(Connections(), 1);
}

TEST_F(FtpTest, BrokenDownloadStopsTheListWithTheRemotePath) {
  Remote("in/A.DAT", "primero");
  Remote("in/CUT.DAT", RandomBytes(100000, 3));  // the server sends only half of it
  Remote("in/C.DAT", "tercero");
  local_.Write("CUT.DAT", "la copia buena de antes");
  // The list stops at CUT.DAT with 164, and the error detail holds its remote path.
  EXPECT_EQ(Download("\\in", "A.DAT,CUT.DAT,C.DAT"), 164);
  EXPECT_EQ(Str(ErrorDetailText()), "/in/CUT.DAT");
  EXPECT_EQ(local_.Read("A.DAT"), "primero") << "files done before stay done";
  EXPECT_EQ(local_.Read("CUT.DAT"), "la copia buena de antes") << "no half file in place of the good one";
  EXPECT_FALSE(LocalExists("C.DAT")) << "the list stops at the failure";
  EXPECT_FALSE(Got("RETR /in/C.DAT"));
  EXPECT_EQ(LocalNames(), (std::vector<std::string>{"A.DAT", "CUT.DAT"}));
}

// A missing remote file and a missing local folder both give 164, with the remote path of the file
// being moved as the detail.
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
    // The local folder is an internal path, so the subfolder is joined with a backslash.
    if (*row.local_folder != '\0') folder += "\\" + std::string(row.local_folder);
    EXPECT_EQ(FtpTransferList(FtpDirection::kDownload, S(Server()), S("velora"), S("clave"), S(folder),
                              S("\\in"), S(row.list)),
              164)
        << row.name;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.name;
  }
  // Only A.DAT exists locally after both rows: the first row stopped at NOPE.DAT before B.DAT, and
  // the second row wrote nothing into the missing folder.
  EXPECT_EQ(LocalNames(), std::vector<std::string>{"A.DAT"}) << "no empty file for the missing one";
}

// The longer remote A.DAT is replaced entirely, the binary file arrives unchanged, and both go
// over one control connection.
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
  // The up folder exists beforehand, so only the listed causes can make an upload fail.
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
  // The second row logs in with an empty user and password, which the server refuses to write for.
  // A.DAT was left by the first row.
  for (const Row& row : rows) {
    ErrorDetailClear();
    EXPECT_EQ(Upload("\\up", row.list, row.user, row.password), 164) << row.name;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.name;
    EXPECT_TRUE(RemoteExists(row.done)) << row.name;
    // B.DAT is absent after both rows: the first row stopped at NOPE.DAT before reaching it, and
    // the second row was refused.
    EXPECT_FALSE(RemoteExists(row.not_done)) << row.name;
  }
}

TEST_F(FtpTest, DeleteGoesOnPastAFileThatIsMissing) {
  Remote("in/A.DAT", "a");
  Remote("in/B.DAT", "b");
  Remote("in/KEEP.DAT", "k");
  // The missing NOPE.DAT does not stop the list: its DELE is sent, the refusal is passed over, and
  // A.DAT and B.DAT are still deleted with a result of 0.
  EXPECT_EQ(FtpDeleteList(S(Server()), S("velora"), S("clave"), S("\\in"), S("NOPE.DAT,A.DAT,B.DAT")), 0);
  EXPECT_TRUE(Got("DELE /in/NOPE.DAT"));
  EXPECT_FALSE(RemoteExists("in/A.DAT"));
  EXPECT_FALSE(RemoteExists("in/B.DAT"));
  EXPECT_TRUE(RemoteExists("in/KEEP.DAT"));
  EXPECT_EQ(Connections(), 1) << "a refused deletion keeps the control connection";
}

// A failed login gives 172 for downloads and deletes alike, and no local or remote file is
// touched.
TEST_F(FtpTest, ListOperationsGiveTheConnectError) {
  Remote("in/A.DAT", "a");
  EXPECT_EQ(Download("\\in", "A.DAT", "velora", "otra"), 172);
  EXPECT_FALSE(LocalExists("A.DAT"));
  EXPECT_EQ(FtpDeleteList(S(Server()), S("velora"), S("otra"), S("\\in"), S("A.DAT")), 172);
  EXPECT_TRUE(RemoteExists("in/A.DAT"));
}

class FtpOptionsTest : public testing::ChannelTest {};

// Words and values may carry blanks and any case, empty items between semicolons are passed over,
// and a later setting replaces an earlier one. A failing row must start the detail with
// TERMINAL_FTPMODE$: and leave the options unchanged.
TEST_F(FtpOptionsTest, ModeSettingsReadOrNameTheOneThatDoesNot) {
  struct Row {
    const char* text;
    RuntimeError error;
    bool passive;
    FtpTls tls;
    const char* pinned;
  } rows[] = {
      {"", 0, false, FtpTls::kOff, ""},
      {"PASV", 0, true, FtpTls::kOff, ""},
      {" passive ; tls = Require ", 0, true, FtpTls::kRequire, ""},
      {"TLS=try", 0, false, FtpTls::kTry, ""},
      {"PASV;ACTIVE;TLS=require;TLS=off", 0, false, FtpTls::kOff, ""},  // the last one holds
      {"TLS=require;TLSPIN=sha256//AAAA", 0, false, FtpTls::kRequire, "sha256//AAAA"},
      {";;PASV;", 0, true, FtpTls::kOff, ""},
      {"PASV;TLS=maybe", 163, false, FtpTls::kOff, ""},
      {"TLS", 163, false, FtpTls::kOff, ""},
      {"EPSV", 163, false, FtpTls::kOff, ""},
      {"TLSPIN=md5//AAAA", 163, false, FtpTls::kOff, ""},
      {"TLSCA=", 163, false, FtpTls::kOff, ""},
  };
  for (const Row& row : rows) {
    FtpOptions options;
    // ca_file is set beforehand so a failed parse can be seen leaving it alone.
    options.ca_file = "kept";
    ErrorDetailClear();
    EXPECT_EQ(FtpOptionsParse(S(row.text), &options), row.error) << row.text;
    if (row.error != 0) {
      EXPECT_EQ(options.ca_file, "kept") << row.text << ": left as it was";
      EXPECT_EQ(Str(ErrorDetailText()).rfind("TERMINAL_FTPMODE$: ", 0), 0u) << row.text;
      continue;
    }
    EXPECT_EQ(options.passive, row.passive) << row.text;
    EXPECT_EQ(options.tls, row.tls) << row.text;
    EXPECT_EQ(options.pinned_key, row.pinned) << row.text;
    // A successful parse without TLSCA empties ca_file, so the options come from the text alone
    // and are not merged with what was there.
    EXPECT_EQ(options.ca_file, "") << row.text;
  }
  FtpOptions options;
  ASSERT_EQ(FtpOptionsParse(S("TLS=require;TLSCA=\\etc\\velora\\ca.pem"), &options), 0);
  EXPECT_EQ(options.ca_file, "/etc/velora/ca.pem") << "an internal path, given to libcurl as a native one";
}

TEST_F(FtpTest, DataConnectionsAreActiveUnlessPassiveIsAsked) {
  Remote("A.DAT", "a");
  struct Row {
    const char* mode;
    bool passive;
  } rows[] = {{"", false}, {"ACTIVE", false}, {"PASV", true}};
  // Each row clears the events and removes the local copy, so its checks see only this download.
  for (const Row& row : rows) {
    ::truncate((state_.path() + "/events").c_str(), 0);
    ::unlink((local_.path() + "/A.DAT").c_str());
    EXPECT_EQ(Download("", "A.DAT", "velora", "clave", Mode(row.mode)), 0) << row.mode;
    EXPECT_EQ(local_.Read("A.DAT"), "a") << row.mode;
    // Passive shows up as EPSV or PASV, and active as EPRT or PORT; all are in clear because TLS
    // is off.
    const bool passive = Saw("clear EPSV") || Saw("clear PASV");
    const bool active = Saw("clear EPRT") || Saw("clear PORT");
    EXPECT_EQ(passive, row.passive) << row.mode;
    EXPECT_EQ(active, !row.passive) << row.mode;
  }
  // An upload and a delete over a passive session.
  local_.Write("B.DAT", "b");
  const std::string local = Local();
  // The PASV mode also carries uploads and deletes.
  EXPECT_EQ(FtpTransferList(FtpDirection::kUpload, S(Server()), S("velora"), S("clave"), S(local), S(""),
                            S("B.DAT"), Mode("PASV")),
            0);
  EXPECT_EQ(RemoteFile("B.DAT"), "b");
  EXPECT_EQ(FtpDeleteList(S(Server()), S("velora"), S("clave"), S(""), S("A.DAT"), Mode("PASV")), 0);
  EXPECT_FALSE(RemoteExists("A.DAT"));
}

TEST_F(FtpTest, RequiredTlsNeverSendsTheLoginToAServerWithoutIt) {
  Remote("A.DAT", "a");
  ErrorDetailClear();
  // This server has no TLS, so TLS=require stops with 172 after AUTH, before any USER or PASS. The
  // error detail starts with the server address.
  EXPECT_EQ(Download("", "A.DAT", "velora", "clave", Mode("TLS=require")), 172);
  EXPECT_TRUE(Saw("clear AUTH")) << "the client asked for TLS";
  EXPECT_FALSE(LoginSent()) << server_->Events();
  EXPECT_EQ(server_->Events().find("clave"), std::string::npos) << "the password never crossed";
  EXPECT_EQ(Str(ErrorDetailText()).rfind(Server() + ": ", 0), 0u) << Str(ErrorDetailText());
  EXPECT_FALSE(LocalExists("A.DAT"));

  // Tried, it goes on in clear with a server that has none.
  ::truncate((state_.path() + "/events").c_str(), 0);
  // With TLS=try, a refused AUTH falls back to a clear login, and the download succeeds.
  EXPECT_EQ(Download("", "A.DAT", "velora", "clave", Mode("TLS=try")), 0);
  EXPECT_TRUE(Saw("clear AUTH"));
  EXPECT_TRUE(Saw("clear PASS"));
  EXPECT_EQ(local_.Read("A.DAT"), "a");
}

TEST_F(FtpTlsTest, CertificateIsVerifiedUnlessTrustedByNameOrPin) {
  Remote("in/A.DAT", "a");
  // A well-formed pin, 43 A's plus '=' for 44 base64 characters, that does not match the server's
  // key.
  const std::string other_pin = "sha256//" + std::string(43, 'A') + "=";
  struct Row {
    const char* name;
    std::string mode;
    RuntimeError error;
  } rows[] = {
      {"required, the system's authorities do not know it", "TLS=require", 172},
      {"tried, a certificate that does not verify still stops", "TLS=try", 172},
      {"required, the certificate named as authority", "TLS=require;TLSCA=" + InternalPath(cert_), 0},
      {"tried, the certificate named as authority", "TLS=try;TLSCA=" + InternalPath(cert_), 0},
      {"required, the key pinned", "TLS=require;TLSPIN=sha256//" + pin_, 0},
      {"required, another key pinned", "TLS=require;TLSPIN=" + other_pin, 172},
  };
  // An unknown self-signed certificate stops even TLS=try with 172. Naming it as the CA or pinning
  // its key lets the session through; a failing row never sends the login.
  for (const Row& row : rows) {
    ::truncate((state_.path() + "/events").c_str(), 0);
    ::unlink((local_.path() + "/A.DAT").c_str());
    EXPECT_EQ(Download("\\in", "A.DAT", "velora", "clave", Mode(row.mode)), row.error) << row.name;
    EXPECT_TRUE(Saw("clear AUTH")) << row.name;
    if (row.error != 0) {
      EXPECT_FALSE(LoginSent()) << row.name << ": " << server_->Events();
      EXPECT_FALSE(LocalExists("A.DAT")) << row.name;
    } else {
      // On success the password goes only over TLS, PROT protects the data, and the data
      // connection is passive even though PASV was not asked for.
      EXPECT_TRUE(Saw("tls PASS")) << row.name;
      EXPECT_FALSE(Saw("clear PASS")) << row.name;
      EXPECT_TRUE(Saw("tls PROT")) << row.name << ": the data connection is protected too";
      EXPECT_TRUE(Saw("tls EPSV") || Saw("tls PASV")) << row.name << ": TLS data connections are passive";
      EXPECT_EQ(local_.Read("A.DAT"), "a") << row.name;
    }
  }
  // Without TLS asked for, the session stays in clear on a server that offers it.
  ::truncate((state_.path() + "/events").c_str(), 0);
  local_.Write("B.DAT", "b");
  // Without a mode the upload sends no AUTH, even though this server offers TLS.
  EXPECT_EQ(Upload("\\in", "B.DAT"), 0);
  EXPECT_FALSE(Saw("clear AUTH"));
  EXPECT_EQ(RemoteFile("in/B.DAT"), "b");
}

}  // namespace
}  // namespace velora
