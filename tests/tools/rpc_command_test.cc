// velora rpc against the terminal server, and against fake terminals where one must
// misbehave.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channels/net_listen.h"
#include "channels/rpc.h"
#include "runtime/files.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/tool_run.h"
#include "tests/support/termd_process.h"

namespace velora {
namespace {

using testing::FakePeer;
using testing::PeerConn;
using testing::RandomBytes;
using testing::TempFolder;
using testing::ToolRun;
using testing::RunVelora;
using testing::TermdProcess;

// A terminal's "ls" answer: the listing of `names` as a file, then the status "0".
std::string ListingReply(const std::vector<std::string>& names) {
  // The views from RpcListingBuild and RpcHeaderText are copied into std::string before this scope
  // ends, so the returned reply does not refer to them.
  ScratchScope scope;
  std::string joined, infos;
  for (const std::string& n : names) {
    // Names are separated by a single NUL with none before the first, so {"a", "b"} gives "a\0b";
    // infos gets one raw FileInfo per name in the same order.
    if (!infos.empty()) joined += '\0';
    joined += n;
    FileInfo info;
    info.size = 1;
    info.written_date = 20240131;
    // Time is kept as milliseconds since midnight, as the test below decodes it: 45296789 is
    // 12:34:56 plus 789 ms.
    info.written_time = 45296789;
    infos.append(reinterpret_cast<const char*>(&info), sizeof info);
  }
  const std::string listing(RpcListingBuild(StrLit(joined), StrLit(infos)).view());
  // The header gives the listing's length and its checksum. The reply is that header's text, the
  // listing bytes, then the status line "0\r\n".
  const RpcHeader h{listing.size(), 0, 0, RpcChecksum(listing.data(), listing.size())};
  return std::string(RpcHeaderText(h).view()) + listing + "0\r\n";
}

// Each test gets a real terminal server serving root_, reached through target_. Tests that need a
// misbehaving terminal point target_ at a FakePeer instead.
class RpcCommandTest : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // TERM is the terminal-side folder every command addresses. cwd is velora's current folder, so
    // a get without a local name lands there.
    std::filesystem::create_directory(root_.path() + "/TERM");
    std::filesystem::create_directory(work_.path() + "/cwd");
    server_ = std::make_unique<TermdProcess>(root_.path(), io_.path() + "/termd.log");
    // A port of 0 means the server did not come up, and the test stops here.
    ASSERT_NE(server_->port(), 0);
    target_ = "127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override {
    // The server is stopped before the base fixture tears down, so it no longer uses root_ while
    // that is cleaned up.
    server_.reset();
    ChannelTest::TearDown();
  }

  // Runs velora in work_/cwd with `args`, no input, and collects both output streams.
  ToolRun Velora(const std::vector<std::string>& args) {
    return RunVelora(args, io_, nullptr, work_.path() + "/cwd");
  }
  // target_ is read on every call, so changing it after SetUp sends the later runs to a different
  // peer.
  ToolRun Rpc(std::vector<std::string> args) {
    args.insert(args.begin(), {"rpc", target_});
    return Velora(args);
  }

  TempFolder root_;  // the terminal's folder
  TempFolder work_;  // the console's side
  TempFolder io_;
  std::unique_ptr<TermdProcess> server_;
  std::string target_;
};

TEST_F(RpcCommandTest, ListPrintsTimeSizeAndName) {
  root_.Write("TERM/A.DAT", "aaa");
  root_.Write("TERM/B.DAT", std::string(123456, 'b'));
  root_.Write("TERM/C.TXT", "c");
  const FileInfo a = FileInfoOf(StrLit(InternalPath(root_.path() + "/TERM/A.DAT")));
  char stamp[32];
  // The expected time comes from the file's own FileInfo: date as YYYYMMDD, and time in
  // milliseconds split into hours, minutes and seconds.
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", a.written_date / 10000,
                a.written_date / 100 % 100, a.written_date % 100, a.written_time / 3600000,
                a.written_time / 60000 % 60, a.written_time / 1000 % 60);
  const ToolRun run = Rpc({"ls", "TERM/*.DAT"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The size is right-aligned, so "3" and "123456" end in the same column, followed by two spaces
  // and the name. C.TXT must be absent because the pattern asks only for .DAT.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), std::string(stamp) + "            3  A.DAT");
  EXPECT_NE(run.out.find("       123456  B.DAT\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("C.TXT"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  // The server logs the forward slash given on the command line as a backslash.
  EXPECT_TRUE(server_->AwaitLog("ls TERM\\*.DAT -> 0")) << server_->Log();
}

TEST_F(RpcCommandTest, PutGetAndDelete) {
  const std::string data = RandomBytes(100000, 1);
  const std::string local = work_.Write("up.dat", data);
  const std::string cwd = work_.path() + "/cwd";
  struct Step {
    std::vector<std::string> args;
    std::string out;  // how stdout begins (the summary's time and rate vary); all of it when empty
  } steps[] = {
      {{"put", local, "TERM\\x.dat"}, "put " + local + " -> TERM\\x.dat: 100000 bytes in "},
      {{"put", local, "TERM/"}, "put " + local + " -> TERM\\up.dat: 100000 bytes in "},  // keeps the name
      {{"get", "TERM\\x.dat", work_.path() + "/back.dat"},
       "got TERM\\x.dat -> " + work_.path() + "/back.dat: 100000 bytes in "},
      {{"get", "TERM/up.dat"}, "got TERM\\up.dat -> up.dat: 100000 bytes in "},  // into the current folder
      {{"get", "TERM\\*.dat", work_.path() + "/all"}, "got 2 files: 200000 bytes in "},
      {{"del", "TERM\\x.dat"}, ""},
      {{"del", "TERM\\x.dat"}, "TERM\\x.dat: File not found: TERM\\x.dat\n"},
  };
  // For del the whole stdout is compared, and a second delete still exits 0 with the not-found
  // text. Transfers are checked by prefix only, and must produce exactly one summary line.
  for (const Step& step : steps) {
    const ToolRun run = Rpc(step.args);
    EXPECT_EQ(run.exit_code, 0) << step.args[0] << " " << step.args[1] << ": " << run.err;
    if (step.args[0] == "del") {
      EXPECT_EQ(run.out, step.out) << step.args[0] << " " << step.args[1];
    } else {
      // rfind at position 0 returns 0 only when stdout starts with the expected prefix.
      EXPECT_EQ(run.out.rfind(step.out, 0), 0u) << run.out;
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one summary line: " << run.out;
    }
  }
  EXPECT_TRUE(root_.Read("TERM/up.dat") == data);
  EXPECT_TRUE(work_.Read("back.dat") == data);
  EXPECT_TRUE(work_.Read("cwd/up.dat") == data);
  EXPECT_TRUE(work_.Read("all/up.dat") == data);
  EXPECT_TRUE(work_.Read("all/x.dat") == data);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/TERM/x.dat"));
  EXPECT_FALSE(std::filesystem::exists(cwd + "/KZlog.txt")) << "no session log without --log";
}

TEST_F(RpcCommandTest, FailuresAreReportedWithTheirCode) {
  root_.Write("TERM/KEPT.DAT", "kept");
  // A port nobody listens on.
  uint16_t closed_port = 0;
  ::close(NetListen("127.0.0.1", 0, 1, &closed_port));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    // Each err is matched as a substring, not as the whole of stderr.
    std::string err;  // what stderr holds
  } rows[] = {
      {"a missing remote file",
       {"rpc", target_, "get", "TERM\\NONE.DAT", work_.path() + "/n"},
       164,
       "Fichero no encontrado: the terminal answered: 164 File not found (" + work_.path() + "/n)\n"},
      {"a missing local file",
       {"rpc", target_, "put", work_.path() + "/none.dat", "TERM\\KEPT.DAT"},
       164,
       work_.path() + "/none.dat\n"},
      {"a path out of the terminal's folder",
       {"rpc", target_, "get", "..\\x", work_.path() + "/x"},
       175,
       "the terminal answered: 175 Refused"},
      {"a local name too long for the file system",
       {"rpc", target_, "get", "TERM\\KEPT.DAT", work_.path() + "/" + std::string(300, 'n')},
       131,
       "name too long: " + work_.path() + "/nnn"},
      {"no terminal",
       {"rpc", "127.0.0.1:" + std::to_string(closed_port), "ls"},
       139,
       "127.0.0.1:" + std::to_string(closed_port)},
      {"an unknown command", {"rpc", target_, "move", "a", "b"}, 158, "unknown rpc command move"},
      {"a bad port", {"rpc", "127.0.0.1:99999", "ls"}, 158, "bad port"},
  };
  for (const Row& row : rows) {
    const ToolRun run = Velora(row.args);
    EXPECT_EQ(run.exit_code, row.exit_code) << row.name << ": " << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << row.name << ": " << run.err;
    // The terminal's replies end in "\r\n", and none of that may reach the printed message.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << row.name << ": " << run.err;
  }
  // No failing row, including the put from a missing local file, may touch the file already on the
  // terminal.
  EXPECT_EQ(root_.Read("TERM/KEPT.DAT"), "kept");
}

TEST_F(RpcCommandTest, AClosedConnectionIsSaidInWordsAndKeepsTheOldFile) {
  const std::string data = RandomBytes(50000, 2);
  // The fake terminal answers the greeting, then sends a header announcing all 50000 bytes but
  // only 20000 of them, and closes by returning.
  FakePeer peer([&](PeerConn& p) {
    p.ReadLine();
    p.Send("terminal\r\n");
    p.ReadLine();  // "send ..."
    ScratchScope scope;
    p.Send(std::string(RpcHeaderText(RpcHeader{data.size(), 0, 0, RpcChecksum(data.data(), data.size())}).view()) +
           data.substr(0, 20000));
  });
  target_ = "127.0.0.1:" + std::to_string(peer.port());
  const std::string local = work_.Write("kept.dat", "old");
  const ToolRun run = Rpc({"get", "A.DAT", local});
  EXPECT_EQ(run.exit_code, 139) << run.err;
  EXPECT_NE(run.err.find("the terminal closed the connection (sysError: 0, retries: 5)"), std::string::npos)
      << run.err;
  // The cut-off download must leave the existing local file with its old content.
  EXPECT_EQ(work_.Read("kept.dat"), "old");
}

TEST_F(RpcCommandTest, NamesFromAFakeTerminalAreCheckedAndShownSafely) {
  const std::string evil = "..\\evil.txt";  // would land beside the local folder
  FakePeer peer(
      [&](PeerConn& p) {
        p.ReadLine();
        p.Send("terminal\r\n");
        p.ReadLine();  // "ls *"
        // The listing holds an ESC sequence, a C1 control byte and a name that climbs out of the
        // target folder.
        p.Send(ListingReply({"good.txt", "bad\x1b[2Jname", "c1\x9d""0;title\x07", evil}));
        p.ReadToEnd();
      },
      2);
  target_ = "127.0.0.1:" + std::to_string(peer.port());
  const ToolRun listed = Rpc({"ls", "*"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // ls prints control bytes as \xHH escapes rather than sending them raw to the terminal.
  EXPECT_NE(listed.out.find("  bad\\x1B[2Jname\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  c1\\x9D0;title\\x07\n"), std::string::npos) << listed.out;

  const ToolRun got = Rpc({"get", "*", work_.path() + "/into"});
  // The get rejects the listing at the first unsafe name, showing the control byte as '?', before
  // fetching anything or creating the target folder.
  EXPECT_EQ(got.exit_code, 134);
  EXPECT_NE(got.err.find("Unsafe name in listing: bad?[2Jname"), std::string::npos) << got.err;
  EXPECT_FALSE(std::filesystem::exists(work_.path() + "/into")) << "nothing was fetched";
  EXPECT_FALSE(std::filesystem::exists(work_.path() + "/evil.txt"));
}

}  // namespace
}  // namespace velora
