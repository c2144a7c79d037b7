// velora-termd --allow: which networks a client may come from. The matching on its own
// over a table of boundaries, then the server on real loopback sockets, IPv4 and IPv6.
#include "tools/termd/termd_allow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/termd_process.h"
#include "tools/termd/termd_server.h"

namespace velora {
namespace {

using termd::TermdAllowed;
using termd::TermdNetwork;
using termd::TermdNetworkParse;
using termd::TermdNetworkText;
using testing::TempFolder;
using testing::TermdProcess;

// Parses text as IPv4 first, then IPv6, setting the family only when a parse succeeds; text that
// is neither leaves the whole storage zeroed, family included. The port stays zero for callers to
// fill in.
sockaddr_storage Address(const char* text) {
  sockaddr_storage a{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
  if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  }
  return a;
}

TEST(TermdAllowTest, NetworksReadAndPrintAsTheNetwork) {
  struct Case {
    const char* text;
    const char* network;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1", "127.0.0.1/32"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"192.168.1.77/25", "192.168.1.0/25"},
      {"192.168.1.200/25", "192.168.1.128/25"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"1.2.3.4/32", "1.2.3.4/32"},
      {"1.2.3.4/33", nullptr},
      {"1.2.3.4/", nullptr},
      {"1.2.3.4/-1", nullptr},
      {"1.2.3.4/ 8", nullptr},
      {"1.2.3.4/0008", nullptr},
      {"1.2.3", nullptr},
      {"localhost", nullptr},
      {"", nullptr},
      {"::1", "::1/128"},
      {"fd00::1234/8", "fd00::/8"},
      {"2001:db8:ffff::/33", "2001:db8:8000::/33"},
      {"::/0", "::/0"},
      {"::1/129", nullptr},
      {"[::1]", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TermdNetwork n;
    // 99 is beyond any prefix either family allows, so finding it unchanged after a refusal shows
    // the parse wrote nothing.
    n.prefix = 99;
    const bool ok = TermdNetworkParse(c.text, &n);
    EXPECT_EQ(ok, c.network != nullptr);
    if (ok && c.network != nullptr) {
      EXPECT_EQ(TermdNetworkText(n), c.network);
    }
    if (!ok) {
      EXPECT_EQ(n.prefix, 99u) << "a refused text leaves the network as it was";
    }
  }
}

TEST(TermdAllowTest, AddressesInAndOutOfTheNetworks) {
  struct Case {
    std::vector<const char*> allow;
    const char* peer;
    bool allowed;
  } cases[] = {
      {{}, "203.0.113.9", true},  // no list: everyone
      {{"127.0.0.1"}, "127.0.0.1", true},
      {{"127.0.0.1"}, "127.0.0.2", false},
      {{"192.168.1.0/25"}, "192.168.1.127", true},
      {{"192.168.1.0/25"}, "192.168.1.128", false},
      {{"192.168.1.0/23"}, "192.168.1.255", true},
      {{"192.168.1.0/23"}, "192.168.0.1", true},
      {{"192.168.1.0/23"}, "192.168.2.1", false},
      {{"0.0.0.0/0"}, "8.8.8.8", true},
      {{"0.0.0.0/0"}, "::1", false},  // an IPv4 network holds no IPv6 address
      {{"10.0.0.0/8", "::1"}, "::1", true},
      {{"::1"}, "::2", false},
      {{"fe80::/10"}, "febf::1", true},
      {{"fe80::/10"}, "fec0::1", false},
      // An IPv4 client of a dual-stack socket is matched as its IPv4 address.
      {{"127.0.0.0/8"}, "::ffff:127.0.0.5", true},
      {{"127.0.0.1/32"}, "::ffff:127.0.0.5", false},
      {{"::/0"}, "::ffff:127.0.0.1", false},
  };
  for (const Case& c : cases) {
    std::vector<TermdNetwork> allow;
    std::string list;
    for (const char* a : c.allow) {
      TermdNetwork n;
      // ASSERT here ends the whole test, since every allow text in the table is meant to parse.
      ASSERT_TRUE(TermdNetworkParse(a, &n)) << a;
      allow.push_back(n);
      list += std::string(a) + " ";
    }
    SCOPED_TRACE(list + "<- " + c.peer);
    const sockaddr_storage peer = Address(c.peer);
    // The storage is passed as a plain sockaddr; its family decides which networks can match.
    EXPECT_EQ(TermdAllowed(allow, reinterpret_cast<const sockaddr*>(&peer)), c.allowed);
  }
}

// A connection to the server; what it sends within the wait, and whether it closed.
struct Reply {
  // Everything received until it held a CR LF or the wait ran out.
  std::string bytes;
  // Set only when recv reported end or error, which is how a refused client sees the server hang
  // up.
  bool closed = false;
};

// Connects to the loopback address of family, sends the empty line that opens a session and reads
// the answer. A failed connect returns an empty Reply with closed false, so a refused case cannot
// pass through a connection that never happened.
Reply Greet(int family, uint16_t port) {
  Reply reply;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage server = Address(family == AF_INET ? "127.0.0.1" : "::1");
  reinterpret_cast<sockaddr_in*>(&server)->sin_port = htons(port);  // same place in both
  // connect needs the exact length of the family's address structure.
  const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), size) != 0) {
    ::close(fd);
    return reply;
  }
  ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  char buffer[256];
  // Stops at the first CR LF, when poll waits kStopMs with nothing to read, or at the hang-up
  // below.
  while (reply.bytes.find("\r\n") == std::string::npos && ::poll(&p, 1, TermdProcess::kStopMs) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      reply.closed = true;
      break;
    }
    reply.bytes.append(buffer, static_cast<size_t>(n));
  }
  // A session still open is ended with quit; MSG_NOSIGNAL makes a send to a closed socket return
  // an error instead of raising SIGPIPE.
  if (!reply.closed) ::send(fd, "quit\r\n", 6, MSG_NOSIGNAL);
  ::close(fd);
  return reply;
}

// Binding ::1 with port zero, and no listen, tells whether this host has an IPv6 loopback; the
// socket is closed either way.
bool Ipv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a = Address("::1");
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(sockaddr_in6)) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

class TermdAllowServerTest : public testing::RuntimeTest {
 protected:
  // The same log path serves every case; it is removed before each server starts so Log and
  // AwaitLog see only that server's lines.
  std::string Log() const { return work_.path() + "/termd.log"; }
  TempFolder root_;
  TempFolder work_;
};

TEST_F(TermdAllowServerTest, OnlyTheAllowedNetworksAreGreeted) {
  const std::string greeting = std::string(termd::kTermdGreeting) + "\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int family;
    bool greeted;
  } cases[] = {
      {"the address itself", {"--allow", "127.0.0.1"}, AF_INET, true},
      {"a network around it", {"--allow", "10.0.0.0/8", "--allow", "127.0.0.0/8"}, AF_INET, true},
      {"a /32 beside it", {"--allow", "127.0.0.2/32"}, AF_INET, false},
      {"an IPv6 rule for an IPv4 client", {"--allow", "::1"}, AF_INET, false},
      {"::1 on IPv6", {"--listen", "[::1]:0", "--allow", "::1/128"}, AF_INET6, true},
      {"another IPv6 network", {"--listen", "[::1]:0", "--allow", "2001:db8::/32"}, AF_INET6, false},
      {"IPv4 through a dual-stack socket", {"--listen", "[::]:0", "--allow", "127.0.0.1"}, AF_INET, true},
      {"refused through a dual-stack socket", {"--listen", "[::]:0", "--allow", "127.0.0.2"}, AF_INET, false},
  };
  // Checked once, for all the cases.
  const bool v6 = Ipv6Loopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In this table only the IPv6 listening cases start with --listen, so the first argument is
    // enough to pick them out.
    const bool needs_v6 = c.args[0] == "--listen";
    if (needs_v6 && !v6) {
      std::printf("skipped (no IPv6 loopback): %s\n", c.name);
      continue;
    }
    std::remove(Log().c_str());
    TermdProcess server(root_.path(), Log(), c.args);
    // Port zero means the child did not start; c.args[1] is the first rule or listen address,
    // which names the case in the failure.
    ASSERT_NE(server.port(), 0) << "velora-termd did not start with " << c.args[1];
    const Reply reply = Greet(c.family, server.port());
    if (c.greeted) {
      // An allowed client gets exactly the greeting line, and the log has a connected line and no
      // refusal.
      EXPECT_EQ(reply.bytes, greeting);
      EXPECT_TRUE(server.AwaitLog("connected"));
      EXPECT_EQ(server.Log().find("refused"), std::string::npos) << server.Log();
    } else {
      // A refused client gets no bytes at all before the hang-up, and the log names the refusal
      // instead of a connection.
      EXPECT_EQ(reply.bytes, "") << "nothing, not even the greeting";
      EXPECT_TRUE(reply.closed);
      EXPECT_TRUE(server.AwaitLog(" refused: not in the allowed networks")) << server.Log();
      EXPECT_EQ(server.Log().find("connected"), std::string::npos) << server.Log();
    }
  }
}

// Each bad start must exit with status 2 and say why on stderr.
TEST_F(TermdAllowServerTest, ARuleThatDoesNotReadStopsTheStart) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--allow", "127.0.0.1/33"}, "--allow needs ADDRESS[/PREFIX]"},
      {{"--allow", "example.com"}, "--allow needs ADDRESS[/PREFIX]"},
      {{"--allow", "127.0.0.1", "--serial", "/dev/null"}, "not with --serial"},
      {{"--listen", "::1:0"}, "IPv6 address in brackets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::remove(Log().c_str());
    // The server's own complaint goes to stderr; the log is not opened yet.
    const std::string err = work_.path() + "/err.txt";
    std::string command = TermdProcess::Binary();
    // Arguments are wrapped in single quotes for the shell std::system runs; none in the table
    // contains a quote.
    for (const std::string& a : c.args) command += " '" + a + "'";
    command += " --root '" + root_.path() + "' 2>'" + err + "' >/dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS are needed to read the exit
    // code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    std::FILE* f = std::fopen(err.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Zeroed and filled with at most 511 bytes, the buffer stays NUL-terminated for the
    // std::string below.
    char text[512] = {};
    std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_NE(std::string(text).find(c.says), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velora
