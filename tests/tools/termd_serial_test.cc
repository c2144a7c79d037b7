// velora-termd serving a serial line, end to end: the console's serial port opener on
// one pseudo-terminal, the built server on another, and the test wiring their far
// ends together as the cable between them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "channels/rpc.h"
#include "channels/serial_opener.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/serial_cable.h"
#include "tests/support/termd_process.h"
#include "tests/support/tool_run.h"

extern char** environ;

namespace velora {
namespace {

using testing::Cable;
using testing::Pty;
using testing::RandomBytes;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::Termd;
using testing::TermdProcess;


// root_ is the folder the server serves; work_ holds the console's local files and the server's
// log.
class TermdSerialTest : public testing::ChannelTest {
 protected:
  // The program's internal spelling of a file in work_, as the RPC calls take local names in that
  // form.
  std::string Local(const std::string& name) const { return InternalPath(work_.path() + "/" + name); }
  // Empty until the server has written its log.
  std::string Log() const { return std::filesystem::exists(log_) ? work_.Read("termd.log") : std::string(); }

  TempFolder root_;
  TempFolder work_;
  // Declared after work_, so work_ is already built when this path is made from it.
  const std::string log_ = work_.path() + "/termd.log";
};

TEST_F(TermdSerialTest, AConsoleOnASerialLineDownloadsAndUploads) {
  // Two pseudo-terminals: COM5 names the console's and COM6 the server's, through the VELORA_COM
  // variables below.
  Pty console;
  Pty terminal;
  ASSERT_FALSE(console.name().empty());
  ASSERT_FALSE(terminal.name().empty());
  ScopedEnv com5("VELORA_COM5", console.name().c_str());
  ScopedEnv com6("VELORA_COM6", terminal.name().c_str());
  std::filesystem::create_directory(root_.path() + "/TERM");
  // The log checks at the end look for these two sizes, 40000 and 30000.
  const std::string down = RandomBytes(40000, 31);
  const std::string up = RandomBytes(30000, 32);
  root_.Write("TERM/A.DAT", down);
  work_.Write("UP.DAT", up);
  // Old contents that the upload must replace.
  root_.Write("TERM/B.DAT", "old contents");

  // The cable joins the two master sides, so what one end's program writes reaches the other's.
  Cable cable(console.master(), terminal.master());
  Termd server({"--serial", "COM6:57600,N,8,1", "--root", root_.path(), "--log", log_});
  // The server's first line names the canonical root and the device it opened for COM6.
  ASSERT_EQ(server.FirstLine(), "velora-termd: serving " + std::filesystem::canonical(root_.path()).string() +
                                    " on " + terminal.name() + "\n")
      << server.Errors();

  // Only the serial opener is passed; kind confirms the channel went over the serial line.
  RpcChannel channel = RpcConnect(S("COM5"), kRpcDefaultPort, /*slow=*/false, &kSerialRpcOpener);
  ASSERT_EQ(channel.kind, RpcKind::kSerial);
  {
    ScratchScope scope;
    // The download checks the checksum of the header against the bytes it gets.
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("send"), S("TERM\\A.DAT"))), 0);
    ASSERT_EQ(RpcDownload(S(Local("A.DAT")), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0);
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("recv"), S("TERM\\B.DAT"))), 0);
    ASSERT_EQ(RpcUpload(S(Local("UP.DAT")), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0) << "the server found the checksum right";
    // A file that is not there is one message in place of a header.
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("send"), S("TERM\\NONE.DAT"))), 0);
    // No status is read after this failure, since none follows the message.
    EXPECT_NE(RpcDownload(S(Local("NONE.DAT")), channel), 0);
  }
  EXPECT_EQ(RpcClose(&channel, &kSerialRpcOpener), 0);
  // Compared with == so that a failure does not print tens of thousands of random bytes.
  EXPECT_TRUE(work_.Read("A.DAT") == down);
  EXPECT_TRUE(root_.Read("TERM/B.DAT") == up);

  // The line is served again for the next console, which gets the uploaded file back.
  channel = RpcConnect(S("COM5"), kRpcDefaultPort, /*slow=*/false, &kSerialRpcOpener);
  ASSERT_EQ(channel.kind, RpcKind::kSerial);
  {
    ScratchScope scope;
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("send"), S("TERM\\B.DAT"))), 0);
    ASSERT_EQ(RpcDownload(S(Local("B.DAT")), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0);
  }
  EXPECT_EQ(RpcClose(&channel, &kSerialRpcOpener), 0);
  EXPECT_TRUE(work_.Read("B.DAT") == up);

  // End sends the signal and returns the server's exit status.
  EXPECT_EQ(server.End(SIGTERM), 0) << "stops on SIGTERM";
  const std::string log = Log();
  // Each command is logged with its path, its result and, for transfers, the byte count; the
  // missing file is logged with 164.
  EXPECT_NE(log.find(" send TERM\\A.DAT -> 0 (40000 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find(" recv TERM\\B.DAT -> 0 (30000 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find(" send TERM\\NONE.DAT -> 164"), std::string::npos) << log;
  EXPECT_NE(log.find(" send TERM\\B.DAT -> 0 (30000 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

TEST_F(TermdSerialTest, VeloraRpcReachesATerminalOnASerialLine) {
  Pty console;
  Pty terminal;
  ASSERT_FALSE(console.name().empty());
  ASSERT_FALSE(terminal.name().empty());
  ScopedEnv com5("VELORA_COM5", console.name().c_str());
  ScopedEnv com6("VELORA_COM6", terminal.name().c_str());
  std::filesystem::create_directory(root_.path() + "/TERM");
  const std::string down = RandomBytes(20000, 33);
  root_.Write("TERM/A.DAT", down);
  Cable cable(console.master(), terminal.master());
  Termd server({"--serial", "COM6:57600,N,8,1", "--root", root_.path(), "--log", log_});
  ASSERT_NE(server.FirstLine().find("serving"), std::string::npos) << server.Errors();

  TempFolder io;
  // The velora tool's own rpc command over the same COM5 line, run with its own io folder.
  const testing::ToolRun listed = testing::RunVelora({"rpc", "COM5", "ls", "TERM\\*"}, io);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // The size is right-aligned in 13 columns, here eight spaces before 20000, then two spaces and
  // the name.
  EXPECT_NE(listed.out.find("        20000  A.DAT\n"), std::string::npos) << listed.out;
  const std::string local = work_.path() + "/got.dat";
  // A forward-slash path is accepted and reported back with backslashes.
  const testing::ToolRun got = testing::RunVelora({"rpc", "COM5", "get", "TERM/A.DAT", local}, io);
  EXPECT_EQ(got.exit_code, 0) << got.err;
  // Only the start is checked, since the time after "in" varies.
  EXPECT_EQ(got.out.rfind("got TERM\\A.DAT -> " + local + ": 20000 bytes in ", 0), 0u) << got.out;
  EXPECT_TRUE(work_.Read("got.dat") == down);
}

TEST_F(TermdSerialTest, ALineThatCannotBeServedIsRefusedAtStart) {
  Pty line;
  ASSERT_FALSE(line.name().empty());
  ScopedEnv com6("VELORA_COM6", line.name().c_str());
  // COM7 points at a device path that does not exist.
  ScopedEnv com7("VELORA_COM7", "/nonexistent/ttyVEL0");
  // Status 1 for a line that cannot be opened or set up, status 2 for arguments that do not read.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  } rows[] = {
      {"a parity letter that is none", {"--serial", "COM6:57600,X,8,1"}, 1, "bad serial settings 57600,X,8,1"},
      {"a rate that is no number", {"--serial", "COM6:fast,N,8,1"}, 1, "bad serial settings fast,N,8,1"},
      {"settings the line does not take", {"--serial", "COM6:9600,E,7,1"}, 1, "does not take the settings"},
      {"a port without a device", {"--serial", "COM7"}, 1, "cannot open /nonexistent/ttyVEL0"},
      {"no device", {"--serial", ":9600,N,8,1"}, 2, "--serial needs DEVICE[:SETTINGS]"},
      {"a line and a port at once", {"--serial", "COM6", "--listen", "127.0.0.1:0"}, 2, "exclude each other"},
  };
  for (Row& row : rows) {
    // Every row also gets a valid --root, so each failure comes only from the serial arguments.
    row.args.insert(row.args.end(), {"--root", root_.path()});
    Termd server(row.args);
    // Each bad start ends the server with the row's status, and its message is among what it wrote
    // to stderr.
    EXPECT_EQ(server.End(0), row.status) << row.name;
    EXPECT_NE(server.Errors().find(row.says), std::string::npos) << row.name;
  }
}

}  // namespace
}  // namespace velora
