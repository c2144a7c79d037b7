#include "channels/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channels/rpc.h"
#include "channels/serial_device.h"
#include "channels/serial_opener.h"
#include "channels/serial_settings.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::RandomBytes;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::WaitRecorder;

constexpr int kPeerWaitMs = 5000;

// The far end of a line, on a pseudo-terminal's master side. Plain system calls
// only, so that a peer thread may use it; every read gives up after kPeerWaitMs.
struct FarEnd {
  int fd;

  void Send(std::string_view bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kPeerWaitMs) <= 0) return;
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Exactly n bytes, or fewer when the wait ran out.
  std::string Receive(size_t n) const {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPeerWaitMs) <= 0) break;
      const ssize_t k = ::read(fd, out.data() + got, n - got);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    out.resize(got);
    return out;
  }
  // Up to and including the next LF.
  std::string ReceiveLine() const {
    std::string line;
    while (line.empty() || line.back() != '\n') {
      const std::string c = Receive(1);
      if (c.empty()) break;
      line += c;
    }
    return line;
  }
};

// A pseudo-terminal pair standing for a serial line: the port under test opens the
// slave side by its name as COM5; the test is the far end.
class PtyLine {
 public:
  PtyLine() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) name_ = name;
  }
  ~PtyLine() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& name() const { return name_; }
  FarEnd far() const { return FarEnd{master_}; }
  // The line's settings as the port's side has them now.
  termios Settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  // Waits until at least `n` bytes wait on the port's side.
  bool AwaitWaiting(int n) const {
    for (int waited = 0; waited < kPeerWaitMs; waited += 2) {
      int waiting = 0;
      if (::ioctl(slave_, FIONREAD, &waiting) == 0 && waiting >= n) return true;
      ::usleep(2000);
    }
    return false;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// A wait function that plays the far end during the channels' waits: wait n runs
// step n, which sends its bytes (delivered to the port before the wait answers) and
// gives its answer; waits after the last step answer that nothing came.
struct LineScript {
  struct Step {
    std::string send;
    int answer;
  };
  static LineScript& Get() {
    static LineScript s;
    return s;
  }
  static void Install(int far_fd, std::vector<Step> steps) {
    Get() = LineScript{far_fd, std::move(steps), {}};
    NetWaitInstall(&Wait);
  }
  static int Wait(int fd, short /*events*/, uint32_t ms) {
    LineScript& s = Get();
    s.waits.push_back(ms);
    if (s.waits.size() > s.steps.size()) return 0;
    const Step& step = s.steps[s.waits.size() - 1];
    FarEnd{s.far_fd}.Send(step.send);
    for (int waited = 0; waited < kPeerWaitMs; waited += 2) {
      int waiting = 0;
      if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(step.send.size())) break;
      ::usleep(2000);
    }
    return step.answer;
  }

  int far_fd = -1;
  std::vector<Step> steps;
  std::vector<uint32_t> waits;
};

class SerialTest : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    SerialReset();
  }
  void TearDown() override {
    SerialReset();
    ChannelTest::TearDown();
  }

  // Opens `line` as COM5 with `settings` ("9600,N,8,1").
  uint16_t Open(const PtyLine& line, const std::string& settings = "9600,N,8,1") {
    com5_.Set(line.name().c_str());
    return SerialOpen(S("COM5:" + settings));
  }
  // Opens `line` and fails the test when it does not open.
  uint16_t OpenOrFail(const PtyLine& line) {
    const uint16_t index = Open(line);
    EXPECT_LT(index, kSerialPorts);
    return index;
  }

  static std::string ReadText(uint16_t index, uint16_t wanted) {
    ScratchScope scope;
    return Str(SerialRead(index, wanted));
  }

  ScopedEnv com5_{"VELORA_COM5", nullptr};
};

TEST_F(SerialTest, SpecCompletesPortTextsAndRefusesOthers) {
  struct Row {
    const char* text;
    uint16_t item;
    const char* spec;
  } rows[] = {
      {"com2", 2, "COM2:57600,N,8,1"},
      {"COM1", 5, "COM1:9600,N,8,1"},
      {"COM1:", 1, "COM1:115200,N,8,1"},
      {"COM1:9600", 5, "COM1:9600,N,8,1"},
      {"com3:19200", 2, "COM3:19200,N,8,1"},
      {"COM1:4800,E,7,2", 2, "COM1:4800,E,7,2"},
      {"COM1:115200,N,8,1", 5, "COM1:115200,N,8,1"},
      {"COM0", 5, "COM0:9600,N,8,1"},
      {"COM10", 5, ""},
      {"LPT1", 5, ""},
      {"COM", 5, ""},
      {"COMX:9600", 5, ""},
      {"terminal01.local", 5, ""},
      {"192.168.1.10", 5, ""},
      {"", 5, ""},
  };
  for (const Row& row : rows) {
    ScratchScope scope;
    EXPECT_EQ(Str(SerialSpec(S(row.text), row.item)), row.spec) << row.text;
  }
}

TEST_F(SerialTest, PortNamesMapToDevices) {
  ScopedEnv com3("VELORA_COM3", nullptr);
  ScopedEnv com0("VELORA_COM0", nullptr);
  EXPECT_EQ(SerialDevicePath(S("COM3:")), "/dev/ttyS2");
  EXPECT_EQ(SerialDevicePath(S("com1")), "/dev/ttyS0");
  EXPECT_EQ(SerialDevicePath(S("COM0:")), "") << "COM0 has a device only when set";
  EXPECT_EQ(SerialDevicePath(S("LPT1:")), "");
  EXPECT_EQ(SerialDevicePath(S("COM10:")), "");
  com3.Set("/dev/pts/77");
  com0.Set("/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath(S("COM3:")), "/dev/pts/77");
  EXPECT_EQ(SerialDevicePath(S("COM0:")), "/dev/ttyUSB0");
}

TEST_F(SerialTest, SettingsBecomeTermiosFlags) {
  struct Row {
    const char* name;
    SerialSettings settings;
    tcflag_t flags;
  } rows[] = {
      {"8 bits, no parity, 1 stop bit", {9600, 'N', 8, false}, CS8},
      {"even", {9600, 'E', 7, false}, CS7 | PARENB},
      {"odd", {9600, 'O', 7, false}, CS7 | PARENB | PARODD},
      {"mark: stuck at 1", {9600, 'M', 8, false}, CS8 | PARENB | CMSPAR | PARODD},
      {"space: stuck at 0", {9600, 'S', 8, false}, CS8 | PARENB | CMSPAR},
      {"two stop bits", {9600, 'N', 8, true}, CS8 | CSTOPB},
      {"5 bits", {9600, 'N', 5, false}, CS5},
  };
  for (const Row& row : rows) EXPECT_EQ(SerialControlFlags(row.settings), row.flags) << row.name;
}

TEST_F(SerialTest, OpenSetsTheLineUpOrRefusesWith0xFFFF) {
  struct Row {
    const char* name;
    const char* settings;
    uint16_t result;  // 0: opened as entry 0
    speed_t speed;
    bool two_stop_bits;
  } rows[] = {
      {"9600 8N1", "9600,N,8,1", 0, B9600, false},
      {"115200", "115200,N,8,1", 0, B115200, false},
      {"two stop bits", "4800,N,8,2", 0, B4800, true},
      {"lower-case parity, blanks around the rate", " 1200 ,n,8,1", 0, B1200, false},
      {"X is no parity letter", "9600,X,8,1", 0xFFFF, 0, false},
      {"a rate the line does not offer", "14400,N,8,1", 0xFFFF, 0, false},
      {"a rate that is no number", "fast,N,8,1", 0xFFFF, 0, false},
      {"no data bits", "9600,N,,1", 0xFFFF, 0, false},
      {"9 data bits", "9600,N,9,1", 0xFFFF, 0, false},
      {"settings missing", "9600", 0xFFFF, 0, false},
      {"nothing after the colon", "", 0xFFFF, 0, false},
      // A pseudo-terminal keeps 8 data bits and no parity: what it does not take is
      // refused, as a driver refusing the settings.
      {"even parity, 7 bits, 2 stop bits", "4800,E,7,2", 0xFFFF, 0, false},
      {"7 data bits", "9600,N,7,1", 0xFFFF, 0, false},
      {"odd parity", "9600,O,8,1", 0xFFFF, 0, false},
      {"mark parity", "9600,M,8,1", 0xFFFF, 0, false},
      {"space parity", "9600,S,8,1", 0xFFFF, 0, false},
  };
  for (const Row& row : rows) {
    PtyLine line;
    ASSERT_FALSE(line.name().empty());
    EXPECT_EQ(Open(line, row.settings), row.result) << row.name;
    if (row.result == 0) {
      const termios t = line.Settings();
      EXPECT_EQ(cfgetispeed(&t), row.speed) << row.name;
      EXPECT_EQ(cfgetospeed(&t), row.speed) << row.name;
      EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.two_stop_bits) << row.name;
      EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CRTSCTS), static_cast<tcflag_t>(CS8)) << row.name;
      EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << row.name << ": raw";
      EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u) << row.name << ": raw, no XON/XOFF";
      EXPECT_EQ(t.c_oflag & OPOST, 0u) << row.name;
      EXPECT_NE(t.c_cflag & CLOCAL, 0u) << row.name;
    }
    // A refused port is closed again: its entry is free and its device can be opened.
    SerialReset();
    EXPECT_EQ(Open(line), 0) << row.name;
    SerialReset();
  }
}

TEST_F(SerialTest, PortThatCannotBeOpenedGives171NamingTheDevice) {
  TempFolder dir;
  const std::string plain = dir.Write("not-a-line", "x");
  PtyLine busy;
  ASSERT_EQ(Open(busy), 0);
  struct Row {
    const char* name;
    const char* com;     // VELORA_COM7
    const char* spec;
    std::string detail;
  } rows[] = {
      {"no such device", "/nonexistent/ttyVEL0", "COM7:9600,N,8,1", "COM7: (/nonexistent/ttyVEL0)"},
      {"not a terminal", plain.c_str(), "COM7:9600,N,8,1", "COM7: (" + plain + ")"},
      {"in use", busy.name().c_str(), "COM7:9600,N,8,1", "COM7: (" + busy.name() + ")"},
      {"COM0 with no device", nullptr, "COM0:9600,N,8,1", "COM0:"},
  };
  ScopedEnv com7("VELORA_COM7", nullptr);
  for (const Row& row : rows) {
    ErrorDetailClear();
    com7.Set(row.com);
    EXPECT_EQ(SerialOpen(S(row.spec)), 171) << row.name;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.name;
  }
  const ErrorRecord recorded = ErrorPending();
  EXPECT_EQ(recorded.code, 171);
  EXPECT_EQ(recorded.subsystem, kSubDevices);

  // A wrong parity letter is refused before any device is tried.
  com7.Set("/nonexistent/ttyVEL0");
  EXPECT_EQ(SerialOpen(S("COM7:9600,X,8,1")), 0xFFFF);
}

TEST_F(SerialTest, FourPortsAtMost) {
  std::vector<std::unique_ptr<PtyLine>> lines;
  std::vector<std::unique_ptr<ScopedEnv>> names;
  for (int i = 0; i < 5; ++i) {
    lines.push_back(std::make_unique<PtyLine>());
    const std::string var = "VELORA_COM" + std::to_string(i + 1);
    names.push_back(std::make_unique<ScopedEnv>(var.c_str(), lines.back()->name().c_str()));
  }
  for (uint16_t i = 0; i < kSerialPorts; ++i) {
    EXPECT_EQ(SerialOpen(S("COM" + std::to_string(i + 1) + ":9600,N,8,1")), i);
  }
  EXPECT_EQ(SerialOpen(S("COM5:9600,N,8,1")), 0xFFFF);
  SerialClose(2);
  EXPECT_EQ(SerialDescriptor(2), -1);
  EXPECT_EQ(SerialOpen(S("COM5:9600,N,8,1")), 2) << "the first free entry";
}

TEST_F(SerialTest, PortsThatAreNotOpen) {
  int window = 0;
  ScratchScope scope;
  StrDesc bytes;
  for (uint16_t index : {0, 3, 4, 0xFFFF}) {
    EXPECT_EQ(SerialWrite(index, S("x")), 0xFFFF) << index;
    EXPECT_EQ(SerialReadBytes(index, 10, &bytes), 0xFFFF) << index;
    EXPECT_EQ(StrErrorOf(SerialRead(index, 10)), 0xFFFF) << index;
    EXPECT_EQ(SerialWatch(&window, index), 0xFFFF) << index;
    SerialClose(index);  // harmless
  }
}

TEST_F(SerialTest, ReadsTakeAtMost384BytesAtATime) {
  PtyLine line;
  const uint16_t port = OpenOrFail(line);
  const std::string data = RandomBytes(1000, 5);
  line.far().Send(data);
  ASSERT_TRUE(line.AwaitWaiting(1000));

  ScratchScope scope;
  StrDesc bytes;
  ASSERT_EQ(SerialReadBytes(port, 1000, &bytes), 0);
  EXPECT_EQ(Str(bytes), data.substr(0, 384));
  ASSERT_EQ(SerialReadBytes(port, 16, &bytes), 0);
  EXPECT_EQ(Str(bytes), data.substr(384, 16)) << "and no more than asked";

  // A fixed-size read collects the rest without pausing while bytes are waiting.
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  EXPECT_EQ(ReadText(port, 600), data.substr(400));
  EXPECT_TRUE(WaitRecorder::calls().empty());
  EXPECT_EQ(SerialReadBytes(port, 10, &bytes), 0xFFFF) << "nothing left";
}

TEST_F(SerialTest, FixedReadGivesTheLineOneSecondChance) {
  PtyLine line;
  const uint16_t port = OpenOrFail(line);

  // Bytes that arrive during the 100 ms pause are taken.
  LineScript::Install(line.far().fd, {{"0123456789", 1}});
  EXPECT_EQ(ReadText(port, 10), "0123456789");
  EXPECT_EQ(LineScript::Get().waits, std::vector<uint32_t>{100});

  // Silence after the pause: 172, recorded with subsystem Streams; a part that came
  // first does not help.
  struct Row {
    const char* name;
    const char* waiting;
  } rows[] = {{"nothing at all", ""}, {"five of ten bytes", "12345"}};
  for (const Row& row : rows) {
    line.far().Send(row.waiting);
    ASSERT_TRUE(line.AwaitWaiting(static_cast<int>(std::string(row.waiting).size())));
    WaitRecorder::Install(/*skip_socket_waits=*/true);
    ScratchScope scope;
    EXPECT_EQ(StrErrorOf(SerialRead(port, 10)), 172) << row.name;
    EXPECT_EQ(WaitRecorder::SocketWaits(), std::vector<uint32_t>{100}) << row.name;
  }
  EXPECT_EQ(ErrorPending().code, 172);
  EXPECT_EQ(ErrorPending().subsystem, kSubStreams);
}

TEST_F(SerialTest, LineReadCollectsChunksUntilTheLineEnds) {
  PtyLine line;
  const uint16_t port = OpenOrFail(line);

  // "OK", CR, LF arriving over three windows, the first of them empty.
  LineScript::Install(line.far().fd, {{"O", 0}, {"K\r", 0}, {"\n", 1}});
  EXPECT_EQ(ReadText(port, kSerialLine), "OK");
  EXPECT_EQ(LineScript::Get().waits.size(), 3u);

  struct Row {
    const char* name;
    std::string sent;
    std::string line;
    std::string left;  // what a following read of the rest finds
  } rows[] = {
      {"CR LF", "OK\r\n", "OK", ""},
      {"LF alone", "OK\n", "OK", ""},
      {"only the CR just before the LF goes", "A\r\r\n", "A\r", ""},
      {"an empty line", "\r\n", "", ""},
      {"bytes after the LF stay for the next read", "OK\r\nNEXT", "OK", "NEXT"},
  };
  for (const Row& row : rows) {
    line.far().Send(row.sent);
    ASSERT_TRUE(line.AwaitWaiting(static_cast<int>(row.sent.size())));
    EXPECT_EQ(ReadText(port, kSerialLine), row.line) << row.name;
    if (!row.left.empty()) {
      EXPECT_EQ(ReadText(port, static_cast<uint16_t>(row.left.size())), row.left) << row.name;
    }
  }
}

TEST_F(SerialTest, SilentLineFailsWith171AfterElevenEmptyWindows) {
  PtyLine line;
  const uint16_t port = OpenOrFail(line);
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  {
    ScratchScope scope;
    EXPECT_EQ(StrErrorOf(SerialRead(port, kSerialLine)), 171);
  }
  // Eleven windows of 500 ms: about 5.5 seconds on a real line.
  EXPECT_EQ(WaitRecorder::SocketWaits(), std::vector<uint32_t>(11, 500));

  // A window that brought a byte is not an empty one.
  line.far().Send("X");
  ASSERT_TRUE(line.AwaitWaiting(1));
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  {
    ScratchScope scope;
    EXPECT_EQ(StrErrorOf(SerialRead(port, kSerialLine)), 171);
  }
  EXPECT_EQ(WaitRecorder::SocketWaits().size(), 12u);
}

TEST_F(SerialTest, WriteLoopsUntilEverythingIsWritten) {
  PtyLine line;
  const uint16_t port = OpenOrFail(line);
  // More than the line's buffers hold, while the far end reads at its own pace.
  const std::string data = RandomBytes(60000, 9) + "\r\n";
  std::string received;
  std::thread far([&] { received = line.far().Receive(data.size()); });
  EXPECT_EQ(SerialWrite(port, S(data)), 0);
  far.join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);

  EXPECT_EQ(SerialWrite(port, StrError(146)), 146) << "an error descriptor gives its error";
}

TEST_F(SerialTest, WriteToALineThatTakesNothingFailsWith0xFFFF) {
  PtyLine line;
  const uint16_t port = OpenOrFail(line);
  WaitRecorder::Install(/*skip_socket_waits=*/true);
  // Nobody reads the far end: the buffers fill and the driver takes nothing more.
  const std::string data(200000, 'x');
  EXPECT_EQ(SerialWrite(port, S(data)), 0xFFFF);
  // The pseudo-terminal may take a few more bytes between waits, so there can be more
  // than one; each allows 2 ms for every byte still left, and fewer bytes are left
  // each time.
  const std::vector<uint32_t> waits = WaitRecorder::SocketWaits();
  ASSERT_FALSE(waits.empty());
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(waits[i] % 2, 0u) << i;
    EXPECT_GT(waits[i], 0u) << i;
    EXPECT_LT(waits[i], 2 * data.size()) << i << ": 2 ms for each byte left";
    if (i > 0) {
      EXPECT_LE(waits[i], waits[i - 1]) << i;
    }
  }
}

TEST_F(SerialTest, OpenerMakesTheHandshakeAndBuildsTheSerialChannel) {
  PtyLine line;
  com5_.Set(line.name().c_str());
  std::string hello;
  std::string quit;
  std::thread far([&, end = line.far()] {
    hello = end.ReceiveLine();
    // The answer comes in pieces, each after a whole window of silence.
    end.Send("O");
    ::usleep(600000);
    end.Send("K\r");
    ::usleep(600000);
    end.Send("\n");
    quit = end.ReceiveLine();
  });
  RpcChannel channel = RpcConnect(S("COM5"), kRpcDefaultPort, /*slow=*/true, &kSerialRpcOpener);
  EXPECT_EQ(channel.kind, RpcKind::kSerial);
  EXPECT_EQ(channel.read_handle, 0);
  EXPECT_EQ(channel.write_handle, 0);
  EXPECT_EQ(channel.timeout, 5000u);
  EXPECT_EQ(channel.block_size, 0x4000);
  EXPECT_EQ(channel.block_delay, 0u);
  EXPECT_EQ(channel.big_delay, 500u);
  EXPECT_EQ(channel.conn_delay, 0u);
  EXPECT_TRUE(channel.read == &RpcSerialRead);
  EXPECT_TRUE(channel.write == &RpcSerialWrite);
  EXPECT_TRUE(channel.progress == nullptr);
  {
    // "COM5" alone runs at 57600 baud, 8N1.
    const termios t = line.Settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
  }
  EXPECT_EQ(RpcClose(&channel, &kSerialRpcOpener), 0);
  far.join();
  EXPECT_EQ(hello, "\r\n");
  EXPECT_EQ(quit, "quit\r\n");
  EXPECT_EQ(SerialDescriptor(0), -1) << "closing the channel closes the port";
}

TEST_F(SerialTest, OpenerGivesAClosedChannelWhenThereIsNoPortOrNoAnswer) {
  PtyLine line;
  com5_.Set(line.name().c_str());
  ScopedEnv com7("VELORA_COM7", "/nonexistent/ttyVEL0");
  struct Row {
    const char* name;
    const char* server;
    const char* answer;  // sent after the port's empty line; nullptr: silence
    int windows;         // line windows waited for the answer; -1: as the timing goes
  } rows[] = {
      {"a host name", "terminal01", nullptr, 0},
      {"COM10 is no port", "COM10", nullptr, 0},
      {"LPT1 is no port", "LPT1", nullptr, 0},
      {"an empty text", "", nullptr, 0},
      {"a port that cannot be opened", "COM7", nullptr, 0},
      {"a port that stays silent", "COM5", nullptr, 11},
      {"a port that answers an empty line", "COM5", "\r\n", -1},
  };
  for (const Row& row : rows) {
    WaitRecorder::Install(/*skip_socket_waits=*/true);
    std::thread far;
    if (row.answer != nullptr) {
      far = std::thread([&, end = line.far()] {
        end.ReceiveLine();
        end.Send(row.answer);
      });
    }
    const RpcChannel channel = SerialOpener(S(row.server), kSerialNoHandle);
    if (far.joinable()) far.join();
    EXPECT_EQ(channel.kind, RpcKind::kClosed) << row.name;
    if (row.windows >= 0) {
      EXPECT_EQ(WaitRecorder::SocketWaits().size(), static_cast<size_t>(row.windows)) << row.name;
    }
    EXPECT_EQ(SerialDescriptor(0), -1) << row.name << ": no port left open";
  }
  EXPECT_EQ(ErrorPending().code, 171) << "the open's failure stays recorded";
}

// The far end of the file protocol: the handshake, one download ("send"), one
// upload ("recv") and the end of the session.
void ServeFileProtocol(FarEnd end, const std::string& file, uint32_t checksum, std::string* commands,
                       std::string* uploaded) {
  *commands += end.ReceiveLine();
  end.Send("READY\r\n");
  *commands += end.ReceiveLine();
  char header[43];
  std::snprintf(header, sizeof header, "%12zu%10u%10u%10u", file.size(), 20240131u, 3600000u, checksum);
  end.Send(std::string(header, 42) + file + "0\r\n");
  *commands += end.ReceiveLine();
  const std::string head = end.Receive(42);
  *uploaded = end.Receive(std::stoul(head.substr(0, 12)));
  end.Send("0\r\n");
  *commands += end.ReceiveLine();
}

TEST_F(SerialTest, FileProtocolRunsOverTheLine) {
  PtyLine line;
  com5_.Set(line.name().c_str());
  TempFolder dir;
  const std::string down = RandomBytes(40000, 21);
  const std::string up = RandomBytes(20000, 22);
  dir.Write("UP.DAT", up);
  const uint32_t checksum = RpcChecksum(down.data(), down.size());
  std::string commands;
  std::string uploaded;
  std::thread far(ServeFileProtocol, line.far(), down, checksum, &commands, &uploaded);

  WaitRecorder::Install(/*skip_socket_waits=*/false);
  RpcChannel channel = RpcConnect(S("COM5:115200"), kRpcDefaultPort, /*slow=*/true, &kSerialRpcOpener);
  ASSERT_EQ(channel.kind, RpcKind::kSerial);
  const std::string local_down = InternalPath(dir.path() + "/DOWN.DAT");
  const std::string local_up = InternalPath(dir.path() + "/UP.DAT");
  {
    ScratchScope scope;
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("send"), S("DOWN.DAT"))), 0);
    ASSERT_EQ(RpcDownload(S(local_down), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0);
    ASSERT_EQ(RpcWriteLine(channel, RpcCommandLine(S("recv"), S("UP.DAT"))), 0);
    ASSERT_EQ(RpcUpload(S(local_up), channel), 0);
    EXPECT_EQ(RpcStatus(channel), 0);
  }
  EXPECT_EQ(RpcClose(&channel, &kSerialRpcOpener), 0);
  far.join();
  EXPECT_EQ(commands, "\r\nsend DOWN.DAT\r\nrecv UP.DAT\r\nquit\r\n");
  EXPECT_TRUE(dir.Read("DOWN.DAT") == down);
  EXPECT_TRUE(uploaded == up);
  // The serial channel's only pause: the big delay after an upload of more than one block.
  EXPECT_EQ(WaitRecorder::Pauses(), std::vector<uint32_t>{500});
}

TEST_F(SerialTest, WatchPostsTheWaitingByteCountToTheWindow) {
  PtyLine line;
  const uint16_t port = OpenOrFail(line);
  int token = 0;
  void* window = &token;
  ASSERT_EQ(SerialWatch(window, port), 0);
  ASSERT_EQ(window_.timers().size(), 1u);
  EXPECT_EQ(window_.timers()[0].window, window);
  EXPECT_EQ(window_.timers()[0].id, port);
  EXPECT_EQ(window_.timers()[0].ms, 350u);

  EXPECT_EQ(window_.TickTimers(), 1);
  EXPECT_TRUE(window_.posted().empty()) << "nothing waiting, nothing posted";

  line.far().Send("12345");
  ASSERT_TRUE(line.AwaitWaiting(5));
  EXPECT_EQ(window_.TickTimers(), 1);
  ASSERT_EQ(window_.posted().size(), 1u);
  EXPECT_EQ(window_.posted()[0].window, window);
  EXPECT_EQ(window_.posted()[0].message, 0x88E0u);
  EXPECT_EQ(window_.posted()[0].first, port);
  EXPECT_EQ(window_.posted()[0].second, 5u);
  EXPECT_EQ(ReadText(port, 5), "12345") << "the watch leaves the bytes to the window";

  SerialClose(port);
  EXPECT_TRUE(window_.timers().empty()) << "closing the port stops its timer";
}

}  // namespace
}  // namespace velora
