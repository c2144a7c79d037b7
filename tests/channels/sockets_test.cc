/*
 * Tests a socket layer that keeps its connections in a fixed table of kSocketSlots entries,
 * addressed by small indexes that open and adopt calls hand out and that every read, send, wait
 * and close then takes. Each test scripts the other side with a FakePeer thread on the loopback
 * interface. WaitRecorder and NetWaitInstall replace the layer's waits, so the tests can record
 * how long each wait would be and can skip the waits, which lets retry schedules be checked
 * without real delays. After a failure the tests check the pending error's code, subsystem and
 * detail text.
 */
#include "channels/sockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "channels/net_error.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"

namespace velora {
namespace {

using testing::FakePeer;
using testing::PeerConn;
using testing::WaitRecorder;
using namespace std::chrono_literals;

class SocketsTest : public testing::ChannelTest {
 protected:
  // Returns the table index on success, or an error number such as 139 or kNoFreeSocket, in the
  // same uint16_t.
  static uint16_t Open(uint16_t port) { return NetSocketOpen(S("127.0.0.1"), port); }
  // Counts the entries listed in /proc/self/fd. That count also takes in "." and "..", plus the
  // descriptor opendir holds, so it is only meaningful when compared before and after an
  // operation.
  static int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (::readdir(d) != nullptr) ++n;
      ::closedir(d);
    }
    return n;
  }
  // A port on which nothing listens.
  static uint16_t ClosedPort() {
    uint16_t port = 0;
    // Port 0 lets the system pick a free port. Closing the listener straight away leaves a port on
    // which connects are refused.
    const int fd = NetListen("127.0.0.1", 0, 1, &port);
    ::close(fd);
    return port;
  }
};

TEST_F(SocketsTest, HostsWithBlanksAndNamesConnect) {
  // Blanks inside and around a dotted address must not stop the connect, and a name must be
  // resolved.
  for (const char* host : {"127.0.0. 1", " 127 .0.0.1 ", "localhost"}) {
    FakePeer peer([](PeerConn& c) { c.Send("hi\r\n"); });
    const uint16_t index = NetSocketOpen(S(host), peer.port());
    ASSERT_LT(index, kSocketSlots) << host;
    ScratchScope scope;
    // kReadLine asks for one line with its CR LF removed, which is why "hi\r\n" reads as "hi".
    EXPECT_EQ(Str(NetSocketStreamRead(index, kReadLine)), "hi") << host;
    NetSocketClose(index);
  }
}

// The open returns 139, but the pending error is the lookup's own code, 172, under the host-lookup
// subsystem.
TEST_F(SocketsTest, UnresolvableNameRecordsTheLookupFailureAndGives139) {
  EXPECT_EQ(NetSocketOpen(S("nosuch!host.invalid"), 5039), 139);
  EXPECT_EQ(ErrorPending().code, 172);
  EXPECT_EQ(ErrorPending().subsystem, kSubNetHostLookup);
  const std::string detail = Str(ErrorDetailText());
  EXPECT_EQ(detail.rfind("Tarvo.subcode: 110", 0), 0u) << detail;
  EXPECT_NE(detail.find(", system code: "), std::string::npos) << detail;
  // Entry 0 was taken for the attempt and must be free again once the lookup fails.
  EXPECT_EQ(NetSocketDescriptor(0), -1) << "the socket is closed again";
}

TEST_F(SocketsTest, AddressesAreReturnedUnchangedByTheLookUp) {
  // Dotted addresses pass through unchanged, even with a ":port" suffix. Only names are resolved.
  EXPECT_EQ(Str(NetHostAddress(S("10.1.2.3"))), "10.1.2.3");
  EXPECT_EQ(Str(NetHostAddress(S("10.1.2.3:80"))), "10.1.2.3:80");
  EXPECT_EQ(Str(NetHostAddress(S("localhost"))), "127.0.0.1");
  EXPECT_EQ(ErrorPending().code, 0);
}

TEST_F(SocketsTest, RefusedConnectionGives139AndFreesTheEntry) {
  // A refused connect must release the entry it took, so a later open gets index 0 again.
  EXPECT_EQ(Open(ClosedPort()), 139);
  EXPECT_EQ(NetSocketDescriptor(0), -1);
  FakePeer peer([](PeerConn& c) { c.Send("x\r\n"); });
  EXPECT_EQ(Open(peer.port()), 0) << "the freed entry is taken again";
}

TEST_F(SocketsTest, ServerThatAcceptsAfterTheReadinessTestIsUnreachable) {
  // With a backlog of 0 the one queued connection fills the queue, so the next
  // connect is not answered until the server accepts.
  uint16_t port = 0;
  const int listener = NetListen("127.0.0.1", 0, 0, &port);
  ASSERT_GE(listener, 0);
  const int first = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::this_thread::sleep_for(50ms);  // let the first connection settle in the queue

  // Recording without skipping shows exactly one wait of kConnectWaitMs, so an unanswered connect
  // gives up after that single wait and is not retried.
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  EXPECT_EQ(Open(port), 139);
  ASSERT_EQ(WaitRecorder::SocketWaits(), std::vector<uint32_t>{kConnectWaitMs});
  EXPECT_EQ(NetSocketDescriptor(0), -1);
  ::close(first);
  ::close(listener);
}

TEST_F(SocketsTest, FullTableGivesNoFreeSocketWithoutMakingOne) {
  uint16_t port = 0;
  const int listener = NetListen("127.0.0.1", 0, 64, &port);
  ASSERT_GE(listener, 0);
  // Indexes are handed out in order, 0 through kSocketSlots-1.
  for (uint16_t i = 0; i < kSocketSlots; ++i) ASSERT_EQ(Open(port), i);
  const int before = OpenDescriptors();
  EXPECT_EQ(Open(port), kNoFreeSocket);
  // An unchanged descriptor count shows that a full table is detected before any socket is
  // created.
  EXPECT_EQ(OpenDescriptors(), before);
  NetSocketClose(7);
  // Freeing entry 7 in a full table makes 7 the index of the next open.
  EXPECT_EQ(Open(port), 7);
  ::close(listener);
}

TEST_F(SocketsTest, EntryZeroMarksTheLayerNotStarted) {
  // Before the layer starts, entry 0 has no descriptor, and closing it does nothing.
  EXPECT_EQ(NetSocketDescriptor(0), -1);
  NetSocketClose(0);  // nothing to close before the start
  // A second start also returns 0, so starting twice does no harm.
  EXPECT_EQ(NetSocketStart(), 0);
  EXPECT_EQ(NetSocketStart(), 0);
  FakePeer peer([](PeerConn& c) { c.Send("x\r\n"); });
  EXPECT_EQ(Open(peer.port()), 0);
  EXPECT_GE(NetSocketDescriptor(0), 0);
}

// What a peer sends (one send per piece, a little apart) and what the client reads.
struct ReadCase {
  const char* name;
  std::vector<std::string> sends;
  // Each pair is a size and its expected text. kReadLine as the size asks for a line, and any
  // other number asks for a block of exactly that many bytes.
  std::vector<std::pair<uint16_t, std::string>> reads;  // wanted size, expected result
};

TEST_F(SocketsTest, StreamReadsTakeLinesAndBlocksWithoutLosingBytes) {
  const std::string long_line(3000, 'x');
  // Together the cases show that lines and blocks can be mixed on one connection and that bytes
  // left over from one read are kept for the next. Only a CR directly before LF ends a line, and
  // one extra CR before it is dropped. A line may span several receives.
  const ReadCase cases[] = {
      {"one further CR is removed", {"OK\r\r\n"}, {{kReadLine, "OK"}}},
      {"two lines in one send", {"first\r\nsecond\r\n"}, {{kReadLine, "first"}, {kReadLine, "second"}}},
      {"a line split across sends", {"hel", "lo\r\n"}, {{kReadLine, "hello"}}},
      {"CR and LF in separate sends", {"abc\r", "\ndef\r\n"}, {{kReadLine, "abc"}, {kReadLine, "def"}}},
      {"a block after a status line", {"0\r\n0123456789"}, {{kReadLine, "0"}, {10, "0123456789"}}},
      {"a line after a block", {"0123456789OK\r\n"}, {{10, "0123456789"}, {kReadLine, "OK"}}},
      {"a block in pieces", {"01234", "56789"}, {{10, "0123456789"}}},
      {"an empty line", {"\r\n"}, {{kReadLine, ""}}},
      {"a lone CR inside the line", {"a\rb\r\n"}, {{kReadLine, "a\rb"}}},
      {"a line longer than one receive", {long_line + "\r\nnext\r\n"}, {{kReadLine, long_line}, {kReadLine, "next"}}},
  };
  for (const ReadCase& c : cases) {
    FakePeer peer([&c](PeerConn& conn) {
      for (const std::string& piece : c.sends) {
        conn.Send(piece);
        // Pausing 20 ms makes each piece arrive as a separate receive, so the reader has to join
        // pieces across receive calls.
        std::this_thread::sleep_for(20ms);
      }
    });
    const uint16_t index = Open(peer.port());
    ASSERT_LT(index, kSocketSlots) << c.name;
    for (const auto& [wanted, expected] : c.reads) {
      ScratchScope scope;
      EXPECT_EQ(Str(NetSocketStreamRead(index, wanted)), expected) << c.name;
    }
    NetSocketClose(index);
  }
}

TEST_F(SocketsTest, LineLongerThanAStringGives146) {
  // The peer sends 70000 bytes with no line end, more than a string can hold. The read then
  // returns an error descriptor whose text is "<error 146>" and does not hang.
  const std::string endless(70000, 'y');
  FakePeer peer([&endless](PeerConn& c) { c.Send(endless); });
  const uint16_t index = Open(peer.port());
  ScratchScope scope;
  EXPECT_EQ(Str(NetSocketStreamRead(index, kReadLine)), "<error 146>");
  NetSocketClose(index);
}

TEST_F(SocketsTest, SilentPeerFailsAfterTheRetrySchedule) {
  // The peer never sends anything, so each receive attempt finds no data.
  FakePeer peer([](PeerConn& c) { c.ReadToEnd(); });
  const uint16_t index = Open(peer.port());
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  {
    ScratchScope scope;
    EXPECT_EQ(Str(NetSocketStreamRead(index, 10)), "<error 139>");
  }
  // The waits double from 400 ms: 400, 800, 1600 and 3200. Four waits sit between five attempts,
  // which matches "retries: 5" in the detail text.
  EXPECT_EQ(WaitRecorder::SocketWaits(), (std::vector<uint32_t>{400, 800, 1600, 3200}));
  // A failed stream read waits on the socket but records no pauses.
  EXPECT_TRUE(WaitRecorder::Pauses().empty());
  EXPECT_EQ(ErrorPending().code, 139);
  EXPECT_EQ(ErrorPending().subsystem, kSubNetSocketStreamRead);
  EXPECT_EQ(Str(ErrorDetailText()), "sysError: 1111, retries: 5");
  NetSocketClose(index);
}

// Set by the first wait of the client; the peer sends only then, so the data arrives
// while the client waits.
std::atomic<bool> g_client_waits{false};

// Replaces the layer's wait. It records the wait as WaitRecorder does, then lets the peer send,
// then really polls, so the data arrives during this wait.
int SignallingWait(int fd, short events, uint32_t ms) {
  WaitRecorder::calls().push_back({fd >= 0, ms});
  g_client_waits = true;
  return NetWaitPoll(fd, events, ms);
}

TEST_F(SocketsTest, ReceiveTakesDataAsSoonAsItArrives) {
  g_client_waits = false;
  FakePeer peer([](PeerConn& c) {
    PeerConn::AwaitFlag(g_client_waits);
    c.Send("late");
    c.ReadToEnd();
  });
  const uint16_t index = Open(peer.port());
  // Old records are cleared by hand, because NetWaitInstall is used here in place of
  // WaitRecorder::Install.
  WaitRecorder::calls().clear();
  NetWaitInstall(&SignallingWait);
  RuntimeError err = 0;
  ScratchScope scope;
  EXPECT_EQ(Str(NetSocketRecv(index, 100, kSubNetSocketRecv, &err)), "late");
  EXPECT_EQ(err, 0);
  // Exactly one 400 ms wait is recorded, so the receive returned as soon as the poll saw data and
  // did not go on to a second attempt.
  EXPECT_EQ(WaitRecorder::SocketWaits(), std::vector<uint32_t>{400});
  NetSocketClose(index);
}

TEST_F(SocketsTest, PeerThatClosesIsFiveFailedReceives) {
  FakePeer peer([](PeerConn& c) { c.Send("ab"); });
  const uint16_t index = Open(peer.port());
  // Joining first ensures the peer has sent "ab" and closed before the client reads.
  peer.Join();
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  RuntimeError err = 0;
  ScratchScope scope;
  EXPECT_EQ(Str(NetSocketRecv(index, 100, kSubNetSocketRecv, &err)), "ab");
  // Once the buffered bytes are taken, the closed peer yields nothing. The receive fails with 139
  // after five attempts, which is four waits, and its detail shows system code 0.
  EXPECT_EQ(Str(NetSocketRecv(index, 100, kSubNetSocketRecv, &err)), "");
  EXPECT_EQ(err, 139);
  EXPECT_EQ(WaitRecorder::SocketWaits().size(), 4u);
  EXPECT_EQ(ErrorPending().subsystem, kSubNetSocketRecv);
  EXPECT_EQ(Str(ErrorDetailText()), "sysError: 0, retries: 5");
  NetSocketClose(index);
}

TEST_F(SocketsTest, FreeEntryFailsAtOnce) {
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  RuntimeError err = 0;
  ScratchScope scope;
  // Entry 3 was never opened. Every operation on it fails with 139, and none of them reaches a
  // wait.
  EXPECT_EQ(Str(NetSocketRecv(3, 10, kSubNetSocketRecv, &err)), "");
  EXPECT_EQ(err, 139);
  EXPECT_EQ(Str(NetSocketStreamRead(3, kReadLine)), "<error 139>");
  EXPECT_EQ(NetSocketSend(3, S("x")), 139);
  EXPECT_EQ(NetSocketWait(3, false, 0), 139);
  EXPECT_TRUE(WaitRecorder::calls().empty()) << "nothing waits on a socket that is not there";
}

TEST_F(SocketsTest, WaitTellsReadinessForReadAndWrite) {
  FakePeer peer([](PeerConn& c) {
    c.ReadLine();
    c.Send("now\r\n");
    c.ReadToEnd();
  });
  const uint16_t index = Open(peer.port());
  // A zero timeout tests readiness without blocking. With no data yet the answer is 127, and
  // writing is ready at once, giving 0.
  EXPECT_EQ(NetSocketWait(index, /*for_write=*/false, 0), 127);
  EXPECT_EQ(NetSocketWait(index, /*for_write=*/true, 0), 0);
  ASSERT_EQ(NetSocketSend(index, S("go\r\n")), 0);
  // The peer replies only after it reads "go", so this wait really blocks until the reply arrives.
  EXPECT_EQ(NetSocketWait(index, /*for_write=*/false, 3000), 0);
  NetSocketClose(index);
}

TEST_F(SocketsTest, SendDeliversEveryByteWhenTheSocketTakesThemInParts) {
  std::string bytes(60000, '\0');
  // The pattern does not repeat in a short cycle, so lost, doubled or reordered bytes change the
  // comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  FakePeer peer(
      [&received](PeerConn& c) {
        std::this_thread::sleep_for(50ms);  // let the client's small buffer fill first
        received = c.Read(60000);
      },
      1, /*receive_buffer=*/4096);
  const uint16_t index = Open(peer.port());
  const int small = 4096;
  ::setsockopt(NetSocketDescriptor(index), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  EXPECT_EQ(NetSocketSend(index, StrMake(bytes.data(), bytes.size())), 0);
  peer.Join();
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " bytes";
  // Every wait between parts lasts kSendPauseMs.
  for (uint32_t ms : WaitRecorder::SocketWaits()) EXPECT_EQ(ms, kSendPauseMs);
  NetSocketClose(index);
}

// A range of a file goes out in parts through a small send buffer; a range that runs
// past the file's end sends what there is and tells so.
TEST_F(SocketsTest, SendFileSendsItsRangeAndStopsWhereTheFileEnds) {
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  testing::TempFolder dir;
  const int file = ::open(dir.Write("f.bin", bytes).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  std::string received;
  FakePeer peer(
      [&received](PeerConn& c) {
        std::this_thread::sleep_for(50ms);  // let the client's small buffer fill first
        received = c.Read(150000 + 30000);
      },
      1, /*receive_buffer=*/4096);
  const uint16_t index = Open(peer.port());
  const int small = 4096;
  ::setsockopt(NetSocketDescriptor(index), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  WaitRecorder::Install(/*skip_socket_waits=*/false);
  uint32_t sent = 0;
  // Offset 1000 with length 150000 lies wholly inside the 200000-byte file, so all 150000 bytes go
  // out.
  EXPECT_EQ(NetSocketSendFile(index, file, 1000, 150000, &sent), 0);
  EXPECT_EQ(sent, 150000u);
  // The range 170000 to 220000 runs past the end at 200000. Only 30000 bytes go out, and the
  // result is kErrDeviceIo.
  EXPECT_EQ(NetSocketSendFile(index, file, 170000, 50000, &sent), kErrDeviceIo);
  EXPECT_EQ(sent, 30000u);
  peer.Join();
  EXPECT_TRUE(received == bytes.substr(1000, 150000) + bytes.substr(170000)) << "received " << received.size();
  // The file's own offset stays 0, so the layer reads by explicit position and not through the
  // file's shared offset.
  EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 0) << "the file's own position is not moved";
  ::close(file);
  NetSocketClose(index);
}

TEST_F(SocketsTest, SendThatFindsNoRoomTwentyTimesGives139) {
  std::atomic<bool> client_done{false};
  FakePeer peer(
      [&client_done](PeerConn& c) {
        PeerConn::AwaitFlag(client_done);  // reads nothing while the client sends
        c.ReadToEnd();
      },
      1, /*receive_buffer=*/4096);
  const uint16_t index = Open(peer.port());
  const int fd = NetSocketDescriptor(index);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Fill the way to the peer, which does not read until the end.
  const std::string chunk(65000, 'z');
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  RuntimeError err = 0;
  // Up to 200 chunks of 65000 bytes go to a peer that reads nothing, so the send path fills up and
  // eventually finds no room.
  for (int i = 0; i < 200 && err == 0; ++i) err = NetSocketSend(index, StrLit(chunk));
  EXPECT_EQ(err, 139);
  EXPECT_EQ(ErrorPending().subsystem, kSubNetSocketSend);
  EXPECT_EQ(NetErrorSubcode(), 1111);
  const std::vector<uint32_t> waits = WaitRecorder::SocketWaits();
  // A send that fails this way has paused between its attempts. At least kSendCalls-1 pauses of
  // kSendPauseMs each are recorded.
  ASSERT_GE(waits.size(), static_cast<size_t>(kSendCalls - 1));
  for (uint32_t ms : waits) EXPECT_EQ(ms, kSendPauseMs);
  NetSocketClose(index);
  // The flag is set only after the checks, so the peer can read to the end and finish.
  client_done = true;
}

// A file that cannot be read is the file's fault (kErrRead), not the connection's:
// nothing goes out and the connection stays usable.
TEST_F(SocketsTest, SendFileOfAnUnreadableFileGivesReadErrorAndSendsNothing) {
  testing::TempFolder dir;
  // Opened write-only, the file cannot be read.
  const int file = ::open(dir.Write("f.bin", "are you there?\r\n").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  std::string received;
  FakePeer peer([&received](PeerConn& c) { received = c.Read(5); });
  const uint16_t index = Open(peer.port());
  uint32_t sent = 99;
  // The read error is reported before anything is sent, so sent is reset from 99 to 0.
  EXPECT_EQ(NetSocketSendFile(index, file, 0, 16, &sent), kErrRead);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(NetSocketSend(index, S("after")), 0);
  peer.Join();
  EXPECT_EQ(received, "after");
  NetSocketClose(index);
  ::close(file);
}

// Both ways of sending: a peer that has gone is 139, again and again, and never a
// SIGPIPE that ends the process.
TEST_F(SocketsTest, SendToAPeerThatHasGoneGives139) {
  testing::TempFolder dir;
  const int file = ::open(dir.Write("f.bin", "are you there?\r\n").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  for (const bool from_file : {false, true}) {
    FakePeer peer([](PeerConn&) {});
    const uint16_t index = Open(peer.port());
    // The peer closes its end at once.
    peer.Join();
    const auto send = [&] {
      uint32_t sent = 0;
      return from_file ? NetSocketSendFile(index, file, 0, 16, &sent) : NetSocketSend(index, S("are you there?\r\n"));
    };
    RuntimeError err = 0;
    // The first sends may still succeed before the reset reaches the client, so the loop tries up
    // to 100 times, 10 ms apart.
    for (int i = 0; i < 100 && err == 0; ++i) {
      err = send();
      if (err == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(err, 139) << from_file;
    EXPECT_EQ(ErrorPending().code, 139) << from_file;
    EXPECT_EQ(ErrorPending().subsystem, kSubNetSocketSend) << from_file;
    // Once the connection is broken, every later send also gives 139.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(), 139) << from_file << " after the reset";
    NetSocketClose(index);
  }
  ::close(file);
}

TEST_F(SocketsTest, AdoptedServerSocketServesLineReads) {
  // The server side of a connection, taken into the table.
  uint16_t port = 0;
  const int listener = NetListen("127.0.0.1", 0, 4, &port);
  const uint16_t client = Open(port);
  ASSERT_LT(client, kSocketSlots);
  const int accepted = NetAccept(listener, 5000);
  ASSERT_GE(accepted, 0);
  // Adopting an accepted descriptor takes the next free entry, here the one just after the
  // client's.
  const uint16_t server = NetSocketAdopt(accepted);
  ASSERT_EQ(server, client + 1);
  ASSERT_EQ(NetSocketSend(client, S("ls *.DAT\r\nquit\r\n")), 0);
  ScratchScope scope;
  EXPECT_EQ(Str(NetSocketStreamRead(server, kReadLine)), "ls *.DAT");
  EXPECT_EQ(Str(NetSocketStreamRead(server, kReadLine)), "quit");
  // A negative descriptor is refused with 172.
  EXPECT_EQ(NetSocketAdopt(-1), 172);
  ::close(listener);
}

TEST_F(SocketsTest, ErrorDescriptorIsNotSent) {
  FakePeer peer([](PeerConn& c) { c.Send("x\r\n"); });
  const uint16_t index = Open(peer.port());
  // An error descriptor as the data is not sent. The send returns that error's own number, 146.
  EXPECT_EQ(NetSocketSend(index, StrError(146)), 146);
  NetSocketClose(index);
}

}  // namespace
}  // namespace velora
