/*
 * Checks RPC channels: the defaults for each transport, timings overridden from a
 * KZRPC_settings.dat file, connecting over TCP with a one-line handshake, retries, and closing
 * with "quit". A settings line for the exact host wins over a SET$ line, and the file in the
 * current folder wins over the one in the folder held in the session register. An RpcOpener, when
 * given, is asked first for the server name and gets its own handles back on close. WaitRecorder
 * records the pauses taken, so delays are checked without being timed.
 */
#include "channels/rpc_channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "channels/sockets.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::FakePeer;
using testing::MemoryTransport;
using testing::PeerConn;
using testing::ScopedCurrentFolder;
using testing::TempFolder;
using testing::WaitRecorder;

class RpcChannelTest : public testing::ChannelTest {
 protected:
  // Every test connects to the loopback address; only the port, slow mode and opener change.
  RpcChannel Connect(uint16_t port, bool slow, const RpcOpener* opener = nullptr) {
    return RpcConnect(S("127.0.0.1"), port, slow, opener);
  }
  // The timings as "time-out/block/big/conn".
  static std::string Timings(const RpcChannel& c) {
    return std::to_string(c.timeout) + "/" + std::to_string(c.block_delay) + "/" +
           std::to_string(c.big_delay) + "/" + std::to_string(c.conn_delay);
  }
};

TEST_F(RpcChannelTest, EachTransportHasItsDefaults) {
  struct Row {
    const char* name;
    RpcKind kind;
    bool slow;
    std::string timings;
  } rows[] = {
      {"TCP in slow mode", RpcKind::kTcp, true, "5000/1500/0/350"},
      {"TCP", RpcKind::kTcp, false, "5000/0/0/0"},
      {"serial", RpcKind::kSerial, false, "5000/0/500/0"},
  };
  for (const Row& row : rows) {
    const RpcChannel c = RpcChannelDefaults(row.kind, row.slow);
    EXPECT_EQ(c.kind, row.kind) << row.name;
    // Each transport uses blocks of 16384 bytes; slow mode adds only the block and connection
    // delays to TCP.
    EXPECT_EQ(c.block_size, 16384) << row.name;
    EXPECT_EQ(Timings(c), row.timings) << row.name;
  }
}

TEST_F(RpcChannelTest, SettingsFileOverridesTheTimings) {
  struct Row {
    const char* name;
    const char* current;  // content of the file in the current folder ("" none)
    const char* fallback;  // content of the file in the default folder ("" none)
    bool slow;
    std::string timings;
  } rows[] = {
      {"no file", "", "", true, "5000/1500/0/350"},
      {"a line for the host", "127.0.0.1=3000,0,0,0\r\n", "", true, "3000/0/0/0"},
      {"the host with a colon", "127.0.0.1:4000,1,2,3\r\n", "", false, "4000/1/2/3"},
      {"the host before SET$", "SET$=9000,9,9,9\r\n127.0.0.1=3000,0,0,0\r\n", "", true, "3000/0/0/0"},
      {"SET$ when the host has none", "10.0.0.9=1,1,1,1\r\nSET$=7000,-1,,20\r\n", "", true, "7000/1500/0/20"},
      {"missing items read as 0", "SET$=8000\r\n", "", true, "8000/0/0/0"},
      {"blanks and quotes around items", "SET$=' 6000 , -1 ,5, 4'\r\n", "", true, "6000/1500/5/4"},
      {"another host only", "10.0.0.9=1,1,1,1\r\n", "", true, "5000/1500/0/350"},
      {"the current folder first", "SET$=1000,0,0,0\r\n", "SET$=2000,0,0,0\r\n", false, "1000/0/0/0"},
      {"then the default folder", "", "SET$=2000,0,0,0\r\n", false, "2000/0/0/0"},
  };
  ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, S("KZPLMN58E:DedezOrovIvuv")), 0);
  // The rows show the file's rules: "=" or ":" follows the host, -1 keeps the default (1500 in
  // slow mode), an empty or missing item reads as 0, and blanks and quotes around items are
  // dropped.
  for (const Row& row : rows) {
    // A new folder for each row keeps one row's files from reaching the next.
    TempFolder dir;
    ASSERT_EQ(::mkdir((dir.path() + "/run").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/default").c_str(), 0700), 0);
    if (*row.current != '\0') dir.Write("run/KZRPC_settings.dat", row.current);
    if (*row.fallback != '\0') dir.Write("default/KZRPC_settings.dat", row.fallback);
    // The fallback folder comes from the session register, given in the runtime's internal path
    // form.
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(InternalPath(dir.path() + "/default"))), 0);
    ScopedCurrentFolder keep;
    ASSERT_EQ(::chdir((dir.path() + "/run").c_str()), 0);
    RpcChannel c = RpcChannelDefaults(RpcKind::kTcp, row.slow);
    // Settings change a channel that already holds defaults, which is why -1 shows the default
    // value.
    RpcApplySettings(&c, S("127.0.0.1"));
    EXPECT_EQ(Timings(c), row.timings) << row.name;
  }
}

TEST_F(RpcChannelTest, ConnectMakesTheHandshakeAndPausesTheConnectionDelay) {
  std::string hello;
  FakePeer peer([&hello](PeerConn& c) {
    hello = c.ReadLine();
    c.Send("VELORA TERMINAL\r\n");
    c.ReadToEnd();
  });
  // Passing false keeps socket waits in the record, so the connection delay can be seen.
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  RpcChannel c = Connect(peer.port(), /*slow=*/true);
  ASSERT_TRUE(c.open());
  EXPECT_EQ(c.kind, RpcKind::kTcp);
  // The first socket in the test takes handle 0, which is used for both reading and writing.
  EXPECT_EQ(c.read_handle, 0);
  EXPECT_EQ(c.write_handle, 0);
  EXPECT_EQ(c.read, &RpcSocketRead);
  EXPECT_EQ(c.write, &RpcSocketWrite);
  EXPECT_EQ(c.progress, nullptr);
  // The slow TCP connection delay of 350 is paused once, after the handshake succeeds.
  EXPECT_EQ(WaitRecorder::Pauses(), std::vector<uint32_t>{350});
  EXPECT_EQ(RpcClose(&c, nullptr), 0);
  peer.Join();
  // The client's greeting is an empty line; replies such as "ok" and "hello" are accepted as well.
  EXPECT_EQ(hello, "\r\n");
}

TEST_F(RpcChannelTest, ConnectAppliesTheSettingsFile) {
  TempFolder dir;
  dir.Write("KZRPC_settings.dat", "127.0.0.1=3000,0,0,0\r\n");
  ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, S("KZPLMN58E:DedezOrovIvuv")), 0);
  ScopedCurrentFolder keep;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  FakePeer peer([](PeerConn& c) {
    c.ReadLine();
    c.Send("ok\r\n");
    c.ReadToEnd();
  });
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  RpcChannel c = Connect(peer.port(), /*slow=*/true);
  ASSERT_TRUE(c.open());
  EXPECT_EQ(Timings(c), "3000/0/0/0");
  // The settings line sets the connection delay to 0, so no pause is taken.
  EXPECT_TRUE(WaitRecorder::Pauses().empty()) << "no connection delay";
  RpcClose(&c, nullptr);
}

TEST_F(RpcChannelTest, FailedHandshakeClosesTheChannel) {
  struct Row {
    const char* name;
    std::function<void(PeerConn&)> serve;
  } rows[] = {
      {"an empty line", [](PeerConn& c) {
         c.ReadLine();
         c.Send("\r\n");
         c.ReadToEnd();
       }},
      {"no answer before the peer closes", [](PeerConn& c) { c.ReadLine(); }},
  };
  for (const Row& row : rows) {
    FakePeer peer(row.serve);
    WaitRecorder::Install(/*skip_socket_waits=*/false);
    const RpcChannel c = Connect(peer.port(), /*slow=*/true);
    EXPECT_FALSE(c.open()) << row.name;
    // A failed handshake releases socket handle 0 and skips the connection delay.
    EXPECT_EQ(NetSocketDescriptor(0), -1) << row.name << ": the socket is closed";
    EXPECT_TRUE(WaitRecorder::Pauses().empty()) << row.name << ": no connection delay";
  }
}

TEST_F(RpcChannelTest, UnreachableServerIsTriedThreeTimes) {
  uint16_t port = 0;
  ::close(NetListen("127.0.0.1", 0, 1, &port));
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  const RpcChannel c = Connect(port, false);
  EXPECT_FALSE(c.open());
  // Three attempts have two pauses of 100 between them.
  EXPECT_EQ(WaitRecorder::Pauses(), (std::vector<uint32_t>{100, 100}));
}

// An opener that recognises "COM1" and records what it is asked to close.
std::vector<uint16_t> g_closed_ports;
RpcChannel OpenCom1(StrDesc server) {
  // An empty RpcChannel tells RpcConnect that the opener does not know this server.
  if (std::string(server.view()) != "COM1") return RpcChannel{};
  RpcChannel c = RpcChannelDefaults(RpcKind::kSerial, false);
  // Handle 3 is the value ClosePort should later receive.
  c.read_handle = c.write_handle = 3;
  c.read = MemoryTransport::Read;
  c.write = MemoryTransport::Write;
  return c;
}
void ClosePort(uint16_t handle) { g_closed_ports.push_back(handle); }

TEST_F(RpcChannelTest, OpenerIsAskedFirstAndClosesItsOwnPorts) {
  const RpcOpener opener{&OpenCom1, &ClosePort};
  g_closed_ports.clear();
  MemoryTransport::Reset("");
  RpcChannel serial = RpcConnect(S("COM1"), kRpcDefaultPort, true, &opener);
  ASSERT_EQ(serial.kind, RpcKind::kSerial);
  // A channel from the opener is used as it was made: serial timings, no settings file read and
  // nothing written.
  EXPECT_EQ(Timings(serial), "5000/0/500/0") << "no settings file, no handshake";
  EXPECT_EQ(MemoryTransport::Get().output, "");
  EXPECT_EQ(RpcClose(&serial, &opener), 0);
  // Closing writes "quit" through the channel's own write function, then hands the port to the
  // opener's close.
  EXPECT_EQ(MemoryTransport::Get().output, "quit\r\n");
  EXPECT_EQ(g_closed_ports, std::vector<uint16_t>{3});
  EXPECT_FALSE(serial.open());
  // A closed channel is no longer open, and closing it again gives 124.
  EXPECT_EQ(RpcClose(&serial, &opener), 124);

  // A server text the opener does not know goes to TCP.
  FakePeer peer([](PeerConn& c) {
    c.ReadLine();
    c.Send("hello\r\n");
    c.ReadToEnd();
  });
  RpcChannel tcp = Connect(peer.port(), false, &opener);
  EXPECT_EQ(tcp.kind, RpcKind::kTcp);
  RpcClose(&tcp, &opener);
  // The handles of a TCP channel go to the socket layer, not to the opener.
  EXPECT_EQ(g_closed_ports, std::vector<uint16_t>{3}) << "a TCP channel closes its socket";
}

TEST_F(RpcChannelTest, CloseSaysQuitAndFreesTheSocket) {
  std::string said;
  FakePeer peer([&said](PeerConn& c) {
    c.ReadLine();
    c.Send("hello\r\n");
    said = c.ReadToEnd();
  });
  RpcChannel c = Connect(peer.port(), false);
  ASSERT_TRUE(c.open());
  EXPECT_EQ(RpcClose(&c, nullptr), 0);
  // After close the socket handle maps to no descriptor, and a second close returns 124.
  EXPECT_EQ(NetSocketDescriptor(c.read_handle), -1);
  peer.Join();
  EXPECT_EQ(said, "quit\r\n");
  EXPECT_EQ(RpcClose(&c, nullptr), 124);
}

TEST_F(RpcChannelTest, CloseThatCannotSayQuitLeavesTheChannelOpen) {
  MemoryTransport::Reset("");
  // The quit line cannot be written, so RpcClose returns the write error 139 and leaves the
  // channel open.
  MemoryTransport::Get().write_error = 139;
  RpcChannel c = RpcChannelDefaults(RpcKind::kSerial, false);
  c.read = MemoryTransport::Read;
  c.write = MemoryTransport::Write;
  EXPECT_EQ(RpcClose(&c, nullptr), 139);
  EXPECT_TRUE(c.open());
}

TEST_F(RpcChannelTest, CommandLinesHaveABlankOnlyBeforeAPath) {
  // A blank joins the command and the path only when the path is not empty; the path is passed as
  // it is, backslashes included.
  EXPECT_EQ(Str(RpcCommandLine(S("send"), S("a.txt"))), "send a.txt");
  EXPECT_EQ(Str(RpcCommandLine(S("ls"), S(""))), "ls");
  EXPECT_EQ(Str(RpcCommandLine(S("del"), S("C:\\TERM\\a.txt"))), "del C:\\TERM\\a.txt");
}

}  // namespace
}  // namespace velora
