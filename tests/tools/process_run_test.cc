// velora process run against real peers: the terminal server (velora-termd), the FTP
// test server and the throwaway PostgreSQL server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ftp_server_process.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/serial_cable.h"
#include "tests/support/termd_process.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::FtpServerProcess;
using testing::PgTestDatabase;
using testing::PgTestServer;
using testing::RunVelora;
using testing::Cable;
using testing::Pty;
using testing::ScopedEnv;
using testing::Termd;
using testing::TempFolder;
using testing::TermdProcess;
using testing::ToolRun;

// The terminal's file the DOWNLOAD steps fetch: two records of the table below.
constexpr char kSales[] = "A00001Ana                 \r\nA00002Luis                \r\n";

// A folder laid out as a site: app/ the default folder with the configuration, t1/ the
// local folder of terminal 1 (terminal 2 has none), remote/ what the terminal server
// serves, work/ the current folder of every run.
class ProcessRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"app", "t1", "remote", "work"}) std::filesystem::create_directories(Path(d));
    Write("app/KZCLCFIX.DAT", "");
  }

  std::string Path(const std::string& relative) const { return dir_.path() + "/" + relative; }
  void Write(const std::string& relative, const std::string& bytes) const { dir_.Write(relative, bytes); }
  std::string Read(const std::string& relative) const { return dir_.Read(relative); }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }

  // The configuration: one data source, the processes' step lists (each one item of
  // PROCESS_VALUE$), terminal 1 with `server` and terminal 2 without a folder.
  void Configure(const std::vector<std::string>& processes, const std::string& server,
                 const std::string& login = "", const std::string& extra = "") {
    std::string names, steps;
    for (size_t i = 0; i < processes.size(); ++i) {
      names += (i > 0 ? "," : "") + std::string("P") + std::to_string(i + 1);
      steps += (i > 0 ? "," : "") + std::string("'") + processes[i] + "'";
    }
    Write("app/KZDorazAzev.cfg", "TARGETPATH_TEXT$=\"Central\"\nTARGETPATH_VALUE$=\"" + Path("app") + "\"\n" +
                                     "PROCESS_TEXT$=\"" + names + "\"\nPROCESS_VALUE$=\"" + steps + "\"\n" +
                                     "TERMINAL_TEXT$=\"Tienda 1,Tienda 2\"\nTERMINAL_VALUE$=\"" + Path("t1") +
                                     ",\"\nTERMINAL_DATAPATH$=\",\"\nTERMINAL_SERVER$=\"" + server +
                                     ",\"\nTERMINAL_USRPSW$=\"" + login + ",\"\nTERMINAL_OPTIONS$=\",\"\n" + extra);
  }

  // velora --folder app process run --source 1 --process P --terminal T ARGS...
  ToolRun Run(int process, int terminal = 1, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--folder",  Path("app"), "process", "run", "--source", "1",
                                     "--process", std::to_string(process), "--terminal", std::to_string(terminal)};
    args.insert(args.end(), more.begin(), more.end());
    return RunVelora(args, io_, nullptr, Path("work"));
  }

  // The terminal server on a free port, serving remote/.
  std::string StartTermd(std::vector<std::string> extra = {}) {
    termd_ = std::make_unique<TermdProcess>(Path("remote"), io_.path() + "/termd.log", std::move(extra));
    return termd_->port() == 0 ? std::string() : "127.0.0.1:" + std::to_string(termd_->port());
  }

  TempFolder dir_;
  TempFolder io_;
  std::unique_ptr<TermdProcess> termd_;
};

TEST_F(ProcessRunTest, EmptyStepListSucceeds) {
  Configure({""}, "127.0.0.1:1");
  const ToolRun run = Run(1);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "process P1, terminal Tienda 1: done\n");
}

TEST_F(ProcessRunTest, NoTerminalIsANoticeAndLoadsNoScript) {
  // A process script that does not compile: loading it ends a run.
  Write("app/KZTransExec1.PRX", "ENDIF\r\n");
  Configure({"DELETE x"}, "127.0.0.1:1");
  Write("t1/x", "x");
  const ToolRun none = Run(1, 2);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "process P1, terminal Tienda 2: notice 121: No se ha seleccionado Terminal\n");
  const ToolRun with = Run(1, 1);
  EXPECT_EQ(with.exit_code, 147) << with.out;
  EXPECT_NE(with.err.find("KZTransExec1.PRX"), std::string::npos) << with.err;
  EXPECT_TRUE(Exists("t1/x"));  // no step ran
}

TEST_F(ProcessRunTest, DeleteKinds) {
  Configure({"DELETE x;y", "DELETE(COM) x", "DELETE gone;z"}, "127.0.0.1:1");
  for (const char* name : {"t1/x", "t1/y", "t1/z"}) Write(name, "data");
  const ToolRun local = Run(1);
  EXPECT_EQ(local.exit_code, 0) << local.err;
  EXPECT_FALSE(Exists("t1/x"));
  EXPECT_FALSE(Exists("t1/y"));
  EXPECT_TRUE(Exists("t1/z"));
  const ToolRun com = Run(2);
  EXPECT_EQ(com.exit_code, 148);
  EXPECT_NE(com.err.find("error 148"), std::string::npos) << com.err;
  // A file that is not there is no failure.
  const ToolRun missing = Run(3);
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_FALSE(Exists("t1/z"));
}

TEST_F(ProcessRunTest, UnknownStepFailsNamingIt) {
  Configure({"DELETE x,FETCH y,DELETE z"}, "127.0.0.1:1");
  Write("t1/z", "z");
  const ToolRun run = Run(1);
  EXPECT_EQ(run.exit_code, 163);
  EXPECT_NE(run.err.find("FETCH y"), std::string::npos) << run.err;
  EXPECT_TRUE(Exists("t1/z"));  // the steps after it never ran
}

TEST_F(ProcessRunTest, ModeFlagsZeroDoNothingAndTheFlagsNeverReachTheChannel) {
  const std::string server = StartTermd();
  ASSERT_FALSE(server.empty());
  Write("remote/VENTAS.TXT", kSales);
  // No FILE for VENTAS.TXT: a transfer that ran would end with the notice "1006".
  Configure({"VENTAS.TXT;0", "CONNECT,DOWNLOAD(NET) VENTAS.TXT;0,NETCLOSE", "CONNECT,DOWNLOAD(NET) VENTAS.TXT;21"},
            server);
  const ToolRun alone = Run(1);
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_EQ(alone.out, "process P1, terminal Tienda 1: done\n");
  // "VENTAS.TXT;0" is the file list and the flags in one word: only the file moves.
  const ToolRun fetched = Run(2);
  EXPECT_EQ(fetched.exit_code, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "process P2, terminal Tienda 1: done\n");
  EXPECT_EQ(Read("t1/VENTAS.TXT"), kSales);
  // With flags, the file moves and then its transfer asks for its FILE.
  const ToolRun transfer = Run(3);
  EXPECT_EQ(transfer.exit_code, 0) << transfer.err;
  EXPECT_EQ(transfer.out, "process P3, terminal Tienda 1: notice 121: Error de Configuración (VENTAS.TXT.FILE)\n");
}

TEST_F(ProcessRunTest, AFormOnlyAPersonCanAnswerIsCancelled) {
  // FILE names no data file: the transfer asks for one, and nobody is there to say.
  Configure({"VENTAS.TXT;21"}, "127.0.0.1:1", "", "VENTAS.TXT.FILE=nada\n");
  Write("t1/VENTAS.TXT", kSales);
  const ToolRun run = Run(1, 1, {"--yes"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("error 122"), std::string::npos) << run.err;
  EXPECT_EQ(Read("t1/VENTAS.TXT"), kSales);
}

TEST_F(ProcessRunTest, ConnectToTheDefaultPortAndToAGivenOne) {
  // A server without a port is reached on 5039; one with ":21" on 21. Either port may be
  // taken, or not ours to listen on: that case is skipped.
  struct Case {
    const char* server;
    const char* listen;
  };
  for (const Case& c : {Case{"127.0.0.1", "127.0.0.1:5039"}, Case{"127.0.0.1:21", "127.0.0.1:21"}}) {
    SCOPED_TRACE(c.server);
    const std::string server = StartTermd({"--listen", c.listen});
    if (server.empty()) {
      std::printf("skipped: cannot listen on %s\n", c.listen);
      continue;
    }
    Write("remote/p.txt", "p");
    Configure({"CONNECT,DOWNLOAD(NET) p.txt,NETCLOSE"}, c.server);
    const ToolRun run = Run(1);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Read("t1/p.txt"), "p");
    std::filesystem::remove(Path("t1/p.txt"));
    termd_.reset();
  }
}

TEST_F(ProcessRunTest, AConnectionThatCannotBeMadeNamesTheServer) {
  // A port that was free a moment ago: nobody listens there.
  const std::string server = StartTermd();
  ASSERT_FALSE(server.empty());
  termd_.reset();
  Configure({"CONNECT,DELETE x"}, server);
  Write("t1/x", "x");
  for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--retries", "2"}}) {
    const ToolRun run = Run(1, 1, more);
    EXPECT_EQ(run.exit_code, 139);
    EXPECT_NE(run.err.find(server), std::string::npos) << run.err;
    EXPECT_TRUE(Exists("t1/x"));
  }
}

TEST_F(ProcessRunTest, FolderSyncSendsOnlyWhatChanged) {
  if (!FtpServerProcess::Available()) GTEST_SKIP() << "pyftpdlib is not installed";
  std::filesystem::create_directories(Path("ftp"));
  FtpServerProcess ftp(Path("ftp"), io_.path() + "/events", io_.path() + "/ftp.log");
  ASSERT_NE(ftp.port(), 0);
  const std::string server = "127.0.0.1:" + std::to_string(ftp.port());
  Configure({"FOLDERSYNC sync;\\"}, server, "velora;clave");
  Write("t1/sync/a.txt", "a");
  Write("t1/sync/b.txt", "b");
  const ToolRun first = Run(1);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(Read("ftp/a.txt"), "a");
  EXPECT_EQ(Read("ftp/b.txt"), "b");
  EXPECT_NE(ftp.Events().find("STOR /b.txt"), std::string::npos) << ftp.Events();

  // Nothing changed: 127, and not one file goes out.
  const size_t before = ftp.Events().size();
  const ToolRun second = Run(1);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("error 127"), std::string::npos) << second.err;
  EXPECT_EQ(ftp.Events().substr(before).find("STOR"), std::string::npos) << ftp.Events().substr(before);

  // A file deleted here goes there too.
  std::filesystem::remove(Path("t1/sync/a.txt"));
  const ToolRun third = Run(1);
  EXPECT_EQ(third.exit_code, 1);
  EXPECT_FALSE(Exists("ftp/a.txt"));
  EXPECT_TRUE(Exists("ftp/b.txt"));
}

TEST_F(ProcessRunTest, TheTerminalsFtpSettingsReachItsSteps) {
  if (!FtpServerProcess::Available()) GTEST_SKIP() << "pyftpdlib is not installed";
  std::filesystem::create_directories(Path("ftp"));
  FtpServerProcess ftp(Path("ftp"), io_.path() + "/events", io_.path() + "/ftp.log");
  ASSERT_NE(ftp.port(), 0);
  const std::string server = "127.0.0.1:" + std::to_string(ftp.port());
  Write("ftp/VENTAS.TXT", kSales);
  Configure({"DOWNLOAD(FTP) VENTAS.TXT"}, server, "velora;clave", "TERMINAL_FTPMODE$=\"PASV,\"\n");
  const ToolRun passive = Run(1);
  EXPECT_EQ(passive.exit_code, 0) << passive.err;
  EXPECT_EQ(Read("t1/VENTAS.TXT"), kSales);
  const std::string events = ftp.Events();
  EXPECT_TRUE(events.find("EPSV") != std::string::npos || events.find("PASV") != std::string::npos) << events;
  EXPECT_EQ(events.find("PORT"), std::string::npos) << events;
  // A setting the terminal cannot take ends the run before any step, naming it.
  Configure({"DOWNLOAD(FTP) VENTAS.TXT"}, server, "velora;clave", "TERMINAL_FTPMODE$=\"TLS=maybe,\"\n");
  const ToolRun bad = Run(1);
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("TLS=maybe"), std::string::npos) << bad.err;
}

// The whole way: the file comes from the terminal server and its records go into a
// table of the real PostgreSQL server.
class ProcessRunSqlTest : public ProcessRunTest {
 protected:
  void SetUp() override {
    ProcessRunTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_run");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",";
    ASSERT_TRUE(pg_.Admin(
        "CREATE TABLE clientes (codigo char(6) PRIMARY KEY, nombre char(20) UNIQUE CHECK (nombre <> 'BAD'));",
        database_->name()))
        << pg_.error();
    server_ = StartTermd();
    ASSERT_FALSE(server_.empty());
    Configure({"CONNECT,DOWNLOAD(NET) VENTAS.TXT;21,NETCLOSE"}, server_, "", "VENTAS.TXT.FILE=clientes\n");
  }
  void TearDown() override {
    termd_.reset();
    database_.reset();
  }
  std::string Rows() {
    std::string value;
    EXPECT_TRUE(pg_.Admin("SELECT string_agg(codigo || ':' || trim(nombre), ' ' ORDER BY codigo) FROM clientes;",
                          database_->name(), &value))
        << pg_.error();
    return value;
  }
  ToolRun RunSql(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--sql", description_};
    args.insert(args.end(), more.begin(), more.end());
    return Run(1, 1, args);
  }

  PgTestServer pg_;
  std::optional<PgTestDatabase> database_;
  std::string description_;
  std::string server_;
};

TEST_F(ProcessRunSqlTest, DownloadsAndImports) {
  Write("remote/VENTAS.TXT", kSales);
  // Unattended and without --yes, the records are read but not applied.
  const ToolRun declined = RunSql();
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_NE(declined.err.find("error 122"), std::string::npos) << declined.err;
  EXPECT_EQ(Rows(), "");
  const ToolRun run = RunSql({"--yes"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "process P1, terminal Tienda 1: done\n");
  EXPECT_EQ(Rows(), "A00001:Ana A00002:Luis");
  EXPECT_EQ(Read("t1/VENTAS.TXT"), kSales);
}

TEST_F(ProcessRunSqlTest, AFailingRecordTakesTheWholeFileBackAnExistingOneOnlyItself) {
  // A00003 repeats A00001's unique name (184): passed over alone.
  Write("remote/VENTAS.TXT", std::string(kSales) + "A00003Ana                 \r\n");
  const ToolRun passed = RunSql({"--yes"});
  EXPECT_EQ(passed.exit_code, 0) << passed.err;
  EXPECT_EQ(Rows(), "A00001:Ana A00002:Luis");
  // A record the table refuses otherwise: none of the file's records stay.
  Write("remote/VENTAS.TXT", "A00004Eva                 \r\nA00005BAD                 \r\nA00006Rosa                \r\n");
  const ToolRun failed = RunSql({"--yes"});
  EXPECT_GE(failed.exit_code, 128) << failed.out;
  EXPECT_EQ(Rows(), "A00001:Ana A00002:Luis");
}

TEST_F(ProcessRunSqlTest, AKilledRunLeavesTheTableAsItWasAndTheNextRunDoesItAll) {
  std::string sales;
  char line[64];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(line, sizeof line, "K%05dN%05d              \r\n", i, i);
    sales += line;
  }
  Write("remote/VENTAS.TXT", sales);
  // The run writes every statement to its log; once the apply has begun it is killed.
  const std::string log = io_.path() + "/killed.log";
  std::vector<std::string> args = {testing::BuiltProgram("tools/velora/velora"), "--log", log, "--trace", "4",
                                   "--folder", Path("app"), "process", "run", "--source", "1", "--process", "1",
                                   "--terminal", "1", "--sql", description_, "--yes"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, Path("work").c_str());
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  bool applying = false;
  for (int waited = 0; waited < 60000 && !applying; waited += 20) {
    std::ifstream in(log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    applying = text.str().find("INSERT INTO") != std::string::npos;
    if (!applying) ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(applying) << "the run never reached its apply";
  std::string count;
  ASSERT_TRUE(pg_.Admin("SELECT count(*) FROM clientes;", database_->name(), &count)) << pg_.error();
  EXPECT_EQ(count, "0");
  const ToolRun again = RunSql({"--yes"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  ASSERT_TRUE(pg_.Admin("SELECT count(*) FROM clientes;", database_->name(), &count)) << pg_.error();
  EXPECT_EQ(count, "20000");
}

TEST_F(ProcessRunSqlTest, OverASerialLineTheSameTable) {
  // The console's COM1 and the terminal's COM2 are two pseudo-terminals, wired together.
  Pty console;
  Pty terminal;
  ASSERT_FALSE(console.name().empty());
  ASSERT_FALSE(terminal.name().empty());
  ScopedEnv com1("VELORA_COM1", console.name().c_str());
  ScopedEnv com2("VELORA_COM2", terminal.name().c_str());
  Cable cable(console.master(), terminal.master());
  Termd server({"--serial", "COM2:57600,N,8,1", "--root", Path("remote"), "--log", io_.path() + "/serial.log"});
  ASSERT_NE(server.FirstLine().find(" on " + terminal.name()), std::string::npos) << server.Errors();
  Configure({"CONNECT,DOWNLOAD(NET) VENTAS.TXT;21,NETCLOSE"}, "COM1", "", "VENTAS.TXT.FILE=clientes\n");
  Write("remote/VENTAS.TXT", kSales);
  const ToolRun run = RunSql({"--yes"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Rows(), "A00001:Ana A00002:Luis");
}

}  // namespace
}  // namespace velora
