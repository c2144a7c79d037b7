// velora process run end to end, each case over every channel a terminal can be
// reached by: the file protocol of velora-termd on loopback, FTP to the test server
// (pyftpdlib) and to vsftpd, and the file protocol over a serial line (two
// pseudo-terminals wired together). Records go to and come from the throwaway
// PostgreSQL server.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ftp_server_process.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/serial_cable.h"
#include "tests/support/termd_process.h"
#include "tests/support/tool_run.h"
#include "tests/support/vsftpd_process.h"

namespace velora {
namespace {

using testing::Cable;
using testing::FtpServerProcess;
using testing::PgTestDatabase;
using testing::PgTestServer;
using testing::Pty;
using testing::RunVelora;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::Termd;
using testing::TermdProcess;
using testing::ToolRun;
using testing::VsftpdProcess;

enum class Channel { kNet, kFtp, kVsftpd, kSerial };

const char* Name(Channel c) {
  switch (c) {
    case Channel::kNet:
      return "NET";
    case Channel::kFtp:
      return "FTP (pyftpdlib)";
    case Channel::kVsftpd:
      return "FTP (vsftpd)";
    case Channel::kSerial:
      return "NET over a serial line";
  }
  return "";
}

constexpr Channel kChannels[] = {Channel::kNet, Channel::kFtp, Channel::kVsftpd, Channel::kSerial};

// How the terminal is reached: its server and login, the channel its steps name, and
// whether they need the connection opened and closed around them.
struct Peer {
  std::string server;
  std::string login;
  std::string channel;
  bool connects = false;
};

// A site: app/ the default folder with the configuration, t1/ the terminal folder,
// remote/ what the terminal holds (served over every channel), work/ the current
// folder of the runs; one table of the database the transfers read and write.
class ProcessRunE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"app", "t1", "remote", "work"}) std::filesystem::create_directories(Path(d));
    Write("app/KZCLCFIX.DAT", "L$=\"1,2,3,4,5\"\r\n");
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_e2e");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",";
  }
  void TearDown() override {
    StopPeer();
    database_.reset();
  }

  std::string Path(const std::string& relative) const { return dir_.path() + "/" + relative; }
  void Write(const std::string& relative, const std::string& bytes) const { dir_.Write(relative, bytes); }
  std::string Read(const std::string& relative) const { return dir_.Read(relative); }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }
  void Clear(const std::string& folder) const {
    std::filesystem::remove_all(Path(folder));
    std::filesystem::create_directories(Path(folder));
  }

  void Sql(const std::string& statements) {
    ASSERT_TRUE(pg_.Admin(statements, database_->name())) << statements << ": " << pg_.error();
  }
  std::string Value(const std::string& query) {
    std::string value;
    EXPECT_TRUE(pg_.Admin(query, database_->name(), &value)) << query << ": " << pg_.error();
    return value;
  }

  // Starts the terminal's server for channel c. One this machine cannot run is
  // skipped with a message, and fails the test under CI.
  bool Reach(Channel c, Peer* peer) {
    std::string why;
    if (StartPeer(c, peer, &why)) return true;
    if (!PgTestServer::Env("CI").empty()) {
      ADD_FAILURE() << Name(c) << ": " << why;
    } else {
      std::printf("skipped %s: %s\n", Name(c), why.c_str());
    }
    return false;
  }

  // Starts the terminal's server for channel c, serving remote/. False (with the
  // reason in *why) when this machine cannot run it.
  bool StartPeer(Channel c, Peer* peer, std::string* why) {
    StopPeer();
    *peer = Peer{};
    switch (c) {
      case Channel::kNet:
        termd_ = std::make_unique<TermdProcess>(Path("remote"), io_.path() + "/termd.log");
        if (termd_->port() == 0) return Fail(why, "velora-termd did not start");
        *peer = {"127.0.0.1:" + std::to_string(termd_->port()), "", "NET", true};
        return true;
      case Channel::kFtp:
        if (!FtpServerProcess::Available()) return Fail(why, "pyftpdlib is not installed");
        ftp_ = std::make_unique<FtpServerProcess>(Path("remote"), io_.path() + "/ftp.events", io_.path() + "/ftp.log");
        if (ftp_->port() == 0) return Fail(why, "the FTP test server did not start");
        *peer = {"127.0.0.1:" + std::to_string(ftp_->port()), "velora;clave", "FTP", false};
        return true;
      case Channel::kVsftpd: {
        if (!VsftpdProcess::Available()) return Fail(why, "vsftpd is not installed");
        std::filesystem::create_directories(io_.path() + "/vsftpd");
        vsftpd_ = std::make_unique<VsftpdProcess>(Path("remote"), io_.path() + "/vsftpd");
        if (vsftpd_->port() == 0) return Fail(why, "vsftpd did not start: " + vsftpd_->Errors());
        *peer = {"127.0.0.1:" + std::to_string(vsftpd_->port()), "anonymous;velora@example.com", "FTP", false};
        return true;
      }
      case Channel::kSerial:
        // The console's COM1 and the terminal's COM2, wired together.
        console_ = std::make_unique<Pty>();
        terminal_ = std::make_unique<Pty>();
        if (console_->name().empty() || terminal_->name().empty()) return Fail(why, "no pseudo-terminals");
        com1_.emplace("VELORA_COM1", console_->name().c_str());
        com2_.emplace("VELORA_COM2", terminal_->name().c_str());
        cable_ = std::make_unique<Cable>(console_->master(), terminal_->master());
        serial_ = std::make_unique<Termd>(std::vector<std::string>{
            "--serial", "COM2:57600,N,8,1", "--root", Path("remote"), "--log", io_.path() + "/serial.log"});
        if (serial_->FirstLine().find(" on " + terminal_->name()) == std::string::npos) {
          return Fail(why, "velora-termd did not take the serial line: " + serial_->Errors());
        }
        *peer = {"COM1", "", "NET", true};
        return true;
    }
    return false;
  }
  void StopPeer() {
    serial_.reset();
    cable_.reset();
    com2_.reset();
    com1_.reset();
    terminal_.reset();
    console_.reset();
    vsftpd_.reset();
    ftp_.reset();
    termd_.reset();
  }
  static bool Fail(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
  }

  // What only some peers can say: the commands the FTP servers received.
  std::string FtpCommands() const {
    if (ftp_ != nullptr) return ftp_->Events();
    if (vsftpd_ != nullptr) return vsftpd_->Log();
    return "";
  }

  // The configuration: one data source, one process of `steps` (wrapped in CONNECT and
  // NETCLOSE when the peer needs them), terminal 1 reached through `peer`.
  void Configure(const Peer& peer, const std::string& steps, const std::string& extra,
                 const std::string& datapath = "") {
    const std::string process = peer.connects ? "CONNECT," + steps + ",NETCLOSE" : steps;
    Write("app/KZDorazAzev.cfg", "TARGETPATH_TEXT$=\"Central\"\nTARGETPATH_VALUE$=\"" + Path("app") +
                                     "\"\nPROCESS_TEXT$=\"P1\"\nPROCESS_VALUE$=\"'" + process +
                                     "'\"\nTERMINAL_TEXT$=\"Tienda 1\"\nTERMINAL_VALUE$=\"" + Path("t1") +
                                     "\"\nTERMINAL_DATAPATH$=\"" + datapath + "\"\nTERMINAL_SERVER$=\"" + peer.server +
                                     "\"\nTERMINAL_USRPSW$=\"" + peer.login + "\"\nTERMINAL_OPTIONS$=\"\"\n" + extra);
  }

  // velora --folder app process run --source 1 --process 1 --terminal 1 --sql ... --yes
  ToolRun Run() {
    return RunVelora({"--folder", Path("app"), "process", "run", "--source", "1", "--process", "1", "--terminal",
                      "1", "--sql", description_, "--yes"},
                     io_, nullptr, Path("work"));
  }

  TempFolder dir_;
  TempFolder io_;
  PgTestServer pg_;
  std::optional<PgTestDatabase> database_;
  std::string description_;
  std::unique_ptr<TermdProcess> termd_;
  std::unique_ptr<FtpServerProcess> ftp_;
  std::unique_ptr<VsftpdProcess> vsftpd_;
  std::unique_ptr<Pty> console_;
  std::unique_ptr<Pty> terminal_;
  std::optional<ScopedEnv> com1_;
  std::optional<ScopedEnv> com2_;
  std::unique_ptr<Cable> cable_;
  std::unique_ptr<Termd> serial_;
};

// The five files of a terminal: two sales records each, of 26 characters a line.
std::string SalesFile(int n) {
  std::string text;
  for (int i = 1; i <= 2; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "A%04d%dCliente %d-%d        \r\n", n, i, n, i);
    text += line;
  }
  return text;
}

TEST_F(ProcessRunE2eTest, FiveFilesDownloadedAndImportedGiveTheSameTableOverEveryChannel) {
  Sql("CREATE TABLE clientes (codigo char(6) PRIMARY KEY, nombre char(20));");
  for (int n = 1; n <= 5; ++n) Write("remote/V" + std::to_string(n) + ".TXT", SalesFile(n));
  std::string first;
  for (Channel c : kChannels) {
    SCOPED_TRACE(Name(c));
    Peer peer;
    if (!Reach(c, &peer)) continue;
    Sql("TRUNCATE clientes;");
    Clear("t1");
    // L$ ("1,2,3,4,5", set by KZCLCFIX.DAT) names the files; each is imported under
    // V.TXT, whose definition names the table.
    Configure(peer, "DOWNLOAD(" + peer.channel + ") V[L$].TXT;21", "V.TXT.FILE=clientes\n");
    const ToolRun run = Run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "process P1, terminal Tienda 1: done\n");
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(Read("t1/V" + std::to_string(n) + ".TXT"), SalesFile(n)) << n;
    EXPECT_FALSE(Exists("t1/V.TXT"));
    const std::string table =
        Value("SELECT string_agg(codigo || ':' || trim(nombre), ',' ORDER BY codigo) FROM clientes;");
    EXPECT_EQ(Value("SELECT count(*) FROM clientes;"), "10");
    if (first.empty()) {
      first = table;
    } else {
      EXPECT_EQ(table, first);
    }

    // A file the terminal does not have: the run fails, the table is as it was, and the
    // terminal folder keeps its old file and holds nothing half fetched.
    std::filesystem::rename(Path("remote/V4.TXT"), Path("V4.TXT"));
    Write("t1/V4.TXT", "old");
    Sql("DELETE FROM clientes WHERE codigo = 'A00011';");
    const ToolRun missing = Run();
    std::filesystem::rename(Path("V4.TXT"), Path("remote/V4.TXT"));
    EXPECT_GE(missing.exit_code, 128) << missing.out;
    EXPECT_EQ(Value("SELECT count(*) FROM clientes;"), "9");
    EXPECT_EQ(Read("t1/V4.TXT"), "old");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("t1"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"V1.TXT", "V2.TXT", "V3.TXT", "V4.TXT", "V5.TXT"}));
  }
  EXPECT_NE(first.find("A00011:Cliente 1-1"), std::string::npos) << first;
  EXPECT_NE(first.find("A00052:Cliente 5-2"), std::string::npos) << first;
}

TEST_F(ProcessRunE2eTest, AnUploadSendsExactlyTheExportedRecords) {
  Sql("CREATE TABLE clientes (codigo char(6) PRIMARY KEY, nombre char(20));"
      "INSERT INTO clientes VALUES ('B00002', 'Luis'), ('B00001', 'Ana');");
  const std::string exported = "B00001Ana                 \r\nB00002Luis                \r\n";
  for (Channel c : kChannels) {
    SCOPED_TRACE(Name(c));
    Peer peer;
    if (!Reach(c, &peer)) continue;
    // Longer files of an earlier day on both sides: the export and the upload replace
    // them, and nothing of them may stay. The terminal keeps its data in a folder of
    // its own.
    const std::string stale = "Z99999Viejo               \r\nZ99998Viejo               \r\nZ99997Viejo\r\n";
    Write("t1/PEDIDOS.TXT", stale);
    Write("remote/datos/PEDIDOS.TXT", stale);
    Configure(peer, "UPLOAD(" + peer.channel + ") PEDIDOS.TXT;20", "PEDIDOS.TXT.FILE=clientes\n", "datos");
    const ToolRun run = Run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Read("t1/PEDIDOS.TXT"), exported);
    EXPECT_EQ(Read("remote/datos/PEDIDOS.TXT"), exported);
    EXPECT_FALSE(Exists("remote/PEDIDOS.TXT"));
  }
}

TEST_F(ProcessRunE2eTest, DeleteOnTheTerminalOverEveryChannel) {
  for (Channel c : kChannels) {
    SCOPED_TRACE(Name(c));
    Peer peer;
    if (!Reach(c, &peer)) continue;
    for (const char* name : {"remote/x", "remote/y", "remote/z", "t1/x", "t1/y"}) Write(name, "data");
    // A file that is not there stops nothing.
    Configure(peer, "DELETE(" + peer.channel + ") x;gone;y", "");
    const ToolRun run = Run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "process P1, terminal Tienda 1: done\n");
    EXPECT_FALSE(Exists("remote/x"));
    EXPECT_FALSE(Exists("remote/y"));
    EXPECT_TRUE(Exists("remote/z"));
    // The terminal folder here is not the one meant.
    EXPECT_TRUE(Exists("t1/x"));
    EXPECT_TRUE(Exists("t1/y"));
    std::filesystem::remove(Path("remote/z"));
  }
}

TEST_F(ProcessRunE2eTest, FolderSyncOverVsftpd) {
  Peer peer;
  if (!Reach(Channel::kVsftpd, &peer)) GTEST_SKIP();
  std::filesystem::create_directories(Path("remote/pedidos"));
  Write("t1/envios/a.txt", "a");
  Write("t1/envios/b.txt", "b");
  Configure(peer, "FOLDERSYNC envios;pedidos", "");
  const ToolRun first = Run();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(Read("remote/pedidos/a.txt"), "a");
  EXPECT_EQ(Read("remote/pedidos/b.txt"), "b");

  // Nothing changed: 127, and not one file goes out.
  size_t before = FtpCommands().size();
  const ToolRun second = Run();
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("error 127"), std::string::npos) << second.err;
  EXPECT_EQ(FtpCommands().substr(before).find("STOR"), std::string::npos) << FtpCommands().substr(before);

  // One file changed (a later time than the snapshot's, past the tolerance) and one
  // deleted: only the changed one goes out, and the deleted one goes there too.
  Write("t1/envios/b.txt", "b2");
  std::filesystem::last_write_time(Path("t1/envios/b.txt"),
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
  std::filesystem::remove(Path("t1/envios/a.txt"));
  before = FtpCommands().size();
  const ToolRun third = Run();
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_FALSE(Exists("remote/pedidos/a.txt"));
  EXPECT_EQ(Read("remote/pedidos/b.txt"), "b2");
  const std::string commands = FtpCommands().substr(before);
  EXPECT_NE(commands.find("STOR pedidos/b.txt"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("STOR pedidos/a.txt"), std::string::npos) << commands;
}

// The chain a form structure opens: the transfer's LOAD$ names it, the SAVE event of
// each imported record runs its actions, and the action posts the record's registry
// record through the process hook, inside the file's own transaction.
TEST_F(ProcessRunE2eTest, AnImportsSaveEventPostsRegistryRecordsThroughTheProcessHook) {
  // The process hook writes the registry as data file 6: tables are numbered in the
  // order the database lists them, here the order they were made in, so the document
  // is 1 and the registry 6. A TRUNCATE rewrites a table's catalog row and may change
  // that order, so the tables are emptied with DELETE.
  Sql("CREATE TABLE doc (\"NUM\" varchar(4) PRIMARY KEY, \"AMOUNT\" numeric);"
      "CREATE TABLE f2 (x char(1)); CREATE TABLE f3 (x char(1));"
      "CREATE TABLE f4 (x char(1)); CREATE TABLE f5 (x char(1));"
      "CREATE TABLE reg (\"NUM\" varchar(4), \"SEQ\" varchar(3), \"AMOUNT\" numeric CHECK (\"AMOUNT\" >= 0),"
      " PRIMARY KEY (\"NUM\", \"SEQ\"));");
  auto numbering = [&] {
    return Value("SELECT string_agg(table_name, ',') FROM information_schema.tables WHERE table_schema='public';");
  };
  ASSERT_EQ(numbering(), "doc,f2,f3,f4,f5,reg");
  Write("app/FORM.DAT",
        "SET$=\"1\"\r\n"
        "WR_EXP$=\"NUM{6}=NUM{1};SEQ{6}='001';AMOUNT{6}=AMOUNT{1}\"\r\n"
        "PRCNAME$=\"10:Registry\"\r\n"
        "USR_COND$=\"_AUX==4\"\r\n");
  Configure(Peer{}, "VENTAS.TXT;53",
            "VENTAS.TXT.FILE=doc\nVENTAS.TXT.LOAD$=FORM.DAT\nVENTAS.TXT.OPEN$=\"doc;2,reg;2\"\n");
  auto docs = [&] { return Value("SELECT string_agg(\"NUM\" || ':' || \"AMOUNT\", ',' ORDER BY \"NUM\") FROM doc;"); };
  auto registry = [&] {
    return Value("SELECT string_agg(concat_ws('|', \"NUM\", \"SEQ\", \"AMOUNT\"), ',' ORDER BY \"NUM\") FROM reg;");
  };

  Write("t1/VENTAS.TXT", "0001,10\r\n0002,25\r\n0003,7\r\n");
  const ToolRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(docs(), "0001:10,0002:25,0003:7");
  EXPECT_EQ(registry(), "0001|001|10,0002|001|25,0003|001|7");

  // A registry record that exists already: its document is passed over alone.
  Sql("DELETE FROM doc; DELETE FROM reg; INSERT INTO reg VALUES ('0002', '001', 99);");
  ASSERT_EQ(numbering(), "doc,f2,f3,f4,f5,reg");
  const ToolRun passed = Run();
  EXPECT_EQ(passed.exit_code, 0) << passed.err;
  EXPECT_EQ(docs(), "0001:10,0003:7");
  EXPECT_EQ(registry(), "0001|001|10,0002|001|99,0003|001|7");

  // A registry record the table refuses otherwise: the whole file is taken back, the
  // documents and the registry records posted before it.
  Sql("DELETE FROM doc; DELETE FROM reg;");
  ASSERT_EQ(numbering(), "doc,f2,f3,f4,f5,reg");
  Write("t1/VENTAS.TXT", "0001,10\r\n0002,-5\r\n0003,7\r\n");
  const ToolRun failed = Run();
  EXPECT_GE(failed.exit_code, 128) << failed.out;
  EXPECT_EQ(docs(), "");
  EXPECT_EQ(registry(), "");
}

TEST_F(ProcessRunE2eTest, WithoutAPersonTheLimitsFormTakesItsDefaults) {
  // Confirmed as shown: ON_CONFIRM$ runs, and the step it names a file for runs.
  Write("app/KZTransAccepts.PPN", "01 ACBOUND$=\"'Desde:':'A6'\"\r\n01 ON_CONFIRM$=\"K$='9'\"\r\n");
  Configure(Peer{}, "DELETE x[K$]", "");
  Write("t1/x9", "x");
  const ToolRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "process P1, terminal Tienda 1: done\n");
  EXPECT_FALSE(Exists("t1/x9"));
}

}  // namespace
}  // namespace velora
