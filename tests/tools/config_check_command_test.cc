// velora config check: the built program over a small configuration, the probe
// against a real velora-termd and loopback ports that nobody listens on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/runtime_fixture.h"
#include "tests/support/termd_process.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::RunVelora;
using testing::TempFolder;
using testing::TermdProcess;
using testing::ToolRun;

// A loopback port that nobody listens on (bound, read and released).
uint16_t ClosedPort() {
  // Binding to port 0 (left zero by the value-initialised address) lets the kernel pick a free
  // loopback port, and getsockname reads that port back into address. The socket is closed without
  // ever calling listen, so a connect to that port finds nothing listening.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(probe);
  // The port comes back in network byte order, hence ntohs.
  return ntohs(address.sin_port);
}

// Each test starts from a folder that holds the user variable file and the subfolders t1 and t2,
// whose names match the entries of TERMINAL_VALUE$.
class ConfigCheckCommandTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // An empty user variable file is enough: with it, the first check below exits 0.
    folder_.Write("KZCLCFIX.DAT", "");
    ::mkdir((folder_.path() + "/t1").c_str(), 0700);
    ::mkdir((folder_.path() + "/t2").c_str(), 0700);
  }
  // The configuration: "Recibir" connects and downloads over the file protocol,
  // "Enviar" uploads over FTP; both are offered to every terminal.
  void Configure(const std::string& servers) {
    folder_.Write("KZDorazAzev.cfg",
                  "PROCESS_TEXT$=\"Recibir,Enviar\"\r\n"
                  "PROCESS_VALUE$=\"'CONNECT,DOWNLOAD(NET) VENTAS.TXT;21,NETCLOSE','UPLOAD(FTP) PEDIDOS.TXT;20'\"\r\n"
                  "TERMINAL_TEXT$=\"T1,T2\"\r\n"
                  "TERMINAL_VALUE$=\"%APPPATH_DEFAULT%\\t1,%APPPATH_DEFAULT%\\t2\"\r\n"
                  "TERMINAL_SERVER$=\"" + servers + "\"\r\n"
                  "TERMINAL_USRPSW$=\"ana;secreta1,luis;secreta2\"\r\n"
                  "FILE=1\r\n");
  }
  // With probe, the check also contacts each terminal's servers. Without it, only the
  // configuration text is checked.
  ToolRun Check(bool probe) {
    std::vector<std::string> args = {"--folder", folder_.path(), "config", "check"};
    if (probe) args.push_back("--probe");
    return RunVelora(args, io_);
  }
  // served_ is the folder velora-termd serves. io_ is passed to every run and also receives the
  // daemon's log.
  TempFolder folder_, io_, served_;
};

// With both servers set, one line comes out. Emptying T2's server gives one finding for each T2
// step that needs a server: CONNECT, DOWNLOAD(NET) and UPLOAD(FTP). NETCLOSE gives none, so there
// are three lines and a count of 3.
TEST_F(ConfigCheckCommandTest, ExitsZeroOnlyWhenNothingIsWrong) {
  Configure("127.0.0.1,127.0.0.2");
  ToolRun run = Check(false);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "configuration check: nothing wrong\n");

  Configure("127.0.0.1,");
  run = Check(false);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "process Recibir, step \"CONNECT\", terminal T2: the terminal has no server in TERMINAL_SERVER$ (163)\n"
            "process Recibir, step \"DOWNLOAD(NET) VENTAS.TXT;21\", terminal T2: the terminal has no server in "
            "TERMINAL_SERVER$ (163)\n"
            "process Enviar, step \"UPLOAD(FTP) PEDIDOS.TXT;20\", terminal T2: the terminal has no server in "
            "TERMINAL_SERVER$ (163)\n");
  // The summary goes to stderr under error 163, the same number each finding line ends with.
  EXPECT_EQ(run.err, "error 163: Error de Datos: configuration check: 3 findings\n");
}

// T1 gets a real velora-termd that answers, and T2 gets a ClosedPort address that refuses
// connections.
TEST_F(ConfigCheckCommandTest, ProbeSaysWhichServersAnswer) {
  TermdProcess termd(served_.path(), io_.path() + "/termd.log");
  // A port of 0 means the daemon did not start, and every check after this would only measure
  // that.
  ASSERT_NE(termd.port(), 0) << "velora-termd did not start";
  const std::string up = "127.0.0.1:" + std::to_string(termd.port());
  const std::string down = "127.0.0.1:" + std::to_string(ClosedPort());
  Configure(up + "," + down);
  const ToolRun run = Check(true);
  EXPECT_NE(run.exit_code, 0);
  // T1's file-protocol server answers; its FTP server (the same address, not an FTP
  // server) does not give a login; nothing listens at T2's.
  EXPECT_NE(run.out.find("probe: terminal T1, NET " + up + ": answered\n"), std::string::npos) << run.out;
  // Only the prefix is matched for FTP lines, because the text after it depends on what a non-FTP
  // server does with the login.
  EXPECT_NE(run.out.find("probe: terminal T1, FTP " + up + ": "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("probe: terminal T2, NET " + down + ": no answer"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("probe: terminal T2, FTP " + down + ": "), std::string::npos) << run.out;
  // Besides the probe lines, each T2 server that gave no answer is also listed as a finding, and
  // these findings are counted in the summary.
  EXPECT_NE(run.out.find("terminal T2: NET server " + down + ": no answer"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("terminal T2: FTP server " + down), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("terminal T1: NET server"), std::string::npos) << "an answer is no finding";
  EXPECT_EQ(run.out.find("secreta"), std::string::npos) << "passwords are never printed";
  EXPECT_EQ(run.err, "error 163: Error de Datos: configuration check: 3 findings\n") << run.out;
}

}  // namespace
}  // namespace velora
