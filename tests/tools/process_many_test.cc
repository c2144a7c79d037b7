// velora process run --terminal all, the run journal every run appends to, and
// velora process history: against the built terminal server and, for record counts,
// the throwaway PostgreSQL server.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/run_journal.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/termd_process.h"
#include "tests/support/tool_run.h"
#include "tools/velora/process_command.h"

namespace velora {
namespace {

using testing::PgTestDatabase;
using testing::PgTestServer;
using testing::RunTool;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::TermdProcess;
using testing::ToolRun;

// Two fixed-width sales records, each ending in CR LF, which the terminal server serves as
// VENTAS.TXT.
constexpr char kSales[] = "A00001Ana                 \r\nA00002Luis                \r\n";

// Splits on LF only, so any CR stays at the end of its line; a last line with no LF is still
// returned, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command line for one terminal is built from the all-terminals one: "all" becomes 7 in both
// the "--terminal all" and "--terminal=all" forms, --jobs and its value are dropped, and every
// other word keeps its place. Words after "--" are left as they are, even --jobs and --terminal.
TEST(ManyRunArgumentsTest, EachRunNamesItsTerminal) {
  using Words = std::vector<std::string>;
  const struct {
    const char* name;
    Words self;
    Words run;
  } cases[] = {
      {"velora", {"--folder", "a", "process", "run", "--terminal", "all", "--jobs", "8", "--yes"},
       {"--folder", "a", "process", "run", "--terminal", "7", "--yes"}},
      {"equals", {"process", "run", "--jobs=8", "--terminal=all", "--sql", "all"},
       {"process", "run", "--terminal=7", "--sql", "all"}},
      {"batch", {"--batch", "--source", "1", "--terminal", "all"}, {"--batch", "--source", "1", "--terminal", "7"}},
      {"after --", {"process", "run", "--terminal", "all", "--", "--jobs", "--terminal"},
       {"process", "run", "--terminal", "7", "--", "--jobs", "--terminal"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ManyRunArguments(c.self, 7), c.run) << c.name;
}

// A site: app/ the default folder, t<n>/ the terminals' folders, remote/ what the
// terminal server serves, work/ the current folder, state/ the user's state folder.
class ProcessManyTest : public ::testing::Test {
 protected:
  // Each test gets a site with an empty KZCLCFIX.DAT and a velora-termd serving remote/. A port of
  // 0 means the server did not start, and the ASSERT ends the test there.
  void SetUp() override {
    for (const char* d : {"app", "remote", "work", "state"}) std::filesystem::create_directories(Path(d));
    Write("app/KZCLCFIX.DAT", "");
    termd_ = std::make_unique<TermdProcess>(Path("remote"), io_.path() + "/termd.log");
    ASSERT_NE(termd_->port(), 0);
    server_ = "127.0.0.1:" + std::to_string(termd_->port());
  }

  std::string Path(const std::string& relative) const { return dir_.path() + "/" + relative; }
  void Write(const std::string& relative, const std::string& bytes) const { dir_.Write(relative, bytes); }
  std::string Read(const std::string& relative) const { return dir_.Read(relative); }

  // One terminal per entry of `servers`, named "Tienda n", with folder t<n>; `options`
  // (when given) is each terminal's TERMINAL_OPTIONS$ item.
  void Configure(const std::string& steps, const std::vector<std::string>& servers,
                 const std::vector<std::string>& options = {}, const std::string& login = "",
                 const std::string& extra = "") {
    // Builds one comma-separated list per configuration key, one item per terminal. With two
    // servers, names become "Tienda 1,Tienda 2", folders become "<dir>/t1,<dir>/t2", and the data
    // paths become just ",", so each data path is empty. Each call rewrites the whole file, so a
    // later Configure replaces an earlier one.
    std::string names, folders, paths, logins, opts, list;
    for (size_t i = 0; i < servers.size(); ++i) {
      const std::string sep = i > 0 ? "," : "";
      names += sep + "Tienda " + std::to_string(i + 1);
      folders += sep + Path("t" + std::to_string(i + 1));
      std::filesystem::create_directories(Path("t" + std::to_string(i + 1)));
      paths += sep;
      list += sep + servers[i];
      logins += sep + login;
      opts += sep + (i < options.size() ? options[i] : "");
    }
    // The process list has two entries: Recibir holds the given steps in single quotes, and Otro
    // holds an empty step list.
    Write("app/KZDorazAzev.cfg", "TARGETPATH_TEXT$=\"Central\"\nTARGETPATH_VALUE$=\"" + Path("app") + "\"\n" +
                                     "PROCESS_TEXT$=\"Recibir,Otro\"\nPROCESS_VALUE$=\"'" + steps + "',''\"\n" +
                                     "TERMINAL_TEXT$=\"" + names + "\"\nTERMINAL_VALUE$=\"" + folders +
                                     "\"\nTERMINAL_DATAPATH$=\"" + paths + "\"\nTERMINAL_SERVER$=\"" + list +
                                     "\"\nTERMINAL_USRPSW$=\"" + logins + "\"\nTERMINAL_OPTIONS$=\"" + opts + "\"\n" +
                                     extra);
  }

  // Every run gets --folder app before the test's words, runs with work/ as its current folder,
  // and has no standard input.
  ToolRun Velora(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--folder", Path("app")};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(testing::BuiltProgram("tools/velora/velora"), all, io_, nullptr, Path("work"));
  }
  // Runs process Recibir from source 1 on every configured terminal; `more` adds options such as
  // --jobs.
  ToolRun RunAll(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"process", "run", "--source", "1", "--process", "Recibir", "--terminal", "all"};
    args.insert(args.end(), more.begin(), more.end());
    return Velora(args);
  }

  // Each line of the journal must parse. A line that does not parse is reported as a failure, but
  // its default-built record is still kept, so the count stays the number of lines.
  std::vector<RunRecord> Journal() const {
    std::vector<RunRecord> runs;
    for (const std::string& line : Lines(Read("state/velora/runs.jsonl"))) {
      RunRecord r;
      EXPECT_TRUE(RunRecordParse(line, &r)) << line;
      runs.push_back(r);
    }
    return runs;
  }

  TempFolder dir_;
  TempFolder io_;
  // XDG_STATE_HOME points at dir_/state for the whole test, so the runs write their journal to
  // state/velora/runs.jsonl, which Journal reads. dir_ is declared before this member, so its path
  // already exists when this member is built.
  ScopedEnv state_{"XDG_STATE_HOME", (dir_.path() + "/state").c_str()};
  std::unique_ptr<TermdProcess> termd_;
  std::string server_;
};

TEST_F(ProcessManyTest, OneTerminalDownTheOthersDone) {
  Write("remote/VENTAS.TXT", kSales);
  // Terminal 2's server is down; terminal 4 is offered for the other process only.
  Configure("CONNECT,DOWNLOAD(NET) VENTAS.TXT,NETCLOSE", {server_, "127.0.0.1:1", server_, server_},
            {"", "", "1;2", "2"});
  // Two jobs run the three taking part terminals side by side.
  const ToolRun run = RunAll({"--jobs", "2"});
  // The run as a whole exits with the failing terminal's error code, 139.
  EXPECT_EQ(run.exit_code, 139) << run.out << run.err;
  for (const char* t : {"t1", "t3"}) EXPECT_EQ(Read(std::string(t) + "/VENTAS.TXT"), kSales) << t;
  // Terminal 4 takes no part in Recibir, so nothing reaches its folder.
  EXPECT_FALSE(std::filesystem::exists(Path("t4/VENTAS.TXT")));
  // Each run's lines whole, each prefixed by its terminal.
  EXPECT_TRUE(Has(run.out, "[Tienda 1] process Recibir, terminal Tienda 1: done\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "[Tienda 3] process Recibir, terminal Tienda 3: done\n")) << run.out;
  EXPECT_TRUE(Has(run.err, "[Tienda 2] error 139: Error de Red: 127.0.0.1:1\n")) << run.err;
  EXPECT_TRUE(Has(run.err, "error 139: Error de Red: 1 of 3 terminals failed")) << run.err;
  EXPECT_FALSE(Has(run.out + run.err, "Tienda 4"));
  // The summary: a row per terminal, in configuration order.
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 5u) << run.out;
  // The last five lines of standard output are the header, one row for each of the three
  // terminals, and the count line.
  const std::vector<std::string> table(lines.end() - 5, lines.end());
  EXPECT_EQ(table[0].rfind("terminal", 0), 0u) << run.out;
  EXPECT_EQ(table[1].rfind("Tienda 1  done ", 0), 0u) << table[1];
  EXPECT_EQ(table[2].rfind("Tienda 2  error 139 ", 0), 0u) << table[2];
  EXPECT_EQ(table[3].rfind("Tienda 3  done ", 0), 0u) << table[3];
  // The one file downloaded appears as a count in Tienda 1's row.
  EXPECT_TRUE(Has(table[1], "    1  ")) << table[1];  // one file moved
  EXPECT_EQ(table[4], "2 of 3 terminals done, 1 failed");

  // Every run wrote its line, all in one group.
  const std::vector<RunRecord> runs = Journal();
  // Terminal 4 wrote no journal line, so only terminals 1 to 3 appear.
  ASSERT_EQ(runs.size(), 3u);
  std::set<uint16_t> terminals;
  for (const RunRecord& r : runs) {
    terminals.insert(r.terminal);
    EXPECT_EQ(r.origin, "headless");
    EXPECT_FALSE(r.group.empty());
    EXPECT_EQ(r.group, runs[0].group);
    // Only terminal 2 failed, and it recorded no file.
    EXPECT_EQ(r.code, r.terminal == 2 ? 139 : 0) << r.terminal;
    EXPECT_EQ(r.files.size(), r.terminal == 2 ? 0u : 1u) << r.terminal;
  }
  EXPECT_EQ(terminals, (std::set<uint16_t>{1, 2, 3}));

  // All of them up: exit 0.
  Configure("CONNECT,DOWNLOAD(NET) VENTAS.TXT,NETCLOSE", {server_, server_});
  // With every server up, the count line has no "failed" part and the exit code is 0.
  const ToolRun up = RunAll();
  EXPECT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_TRUE(Has(up.out, "\n2 of 2 terminals done\n")) << up.out;
}

TEST_F(ProcessManyTest, HistoryPrintsTheLastRuns) {
  Configure("DELETE x", {server_, "127.0.0.1:1"});
  // With an empty journal, history still exits 0.
  const ToolRun none = Velora({"process", "history"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_TRUE(Has(none.out, "no runs yet")) << none.out;
  // Three runs, on terminals 1, 2 and 1; each is expected to exit 0 with this DELETE step.
  for (const char* t : {"1", "2", "1"}) {
    EXPECT_EQ(Velora({"process", "run", "--source", "1", "--process", "1", "--terminal", t}).exit_code, 0);
  }
  // A line cut short (a full disk) is left out.
  std::ofstream(Path("state/velora/runs.jsonl"), std::ios::app) << "{\"start\":\"2026-";
  // --last 2 gives a header and the last two runs in the order they ran: terminal 2, then terminal
  // 1. The cut-short line is not counted among them.
  const ToolRun table = Velora({"process", "history", "--last", "2"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 3u) << table.out;
  EXPECT_TRUE(Has(rows[1], "Recibir  Tienda 2  done")) << rows[1];
  EXPECT_TRUE(Has(rows[2], "Recibir  Tienda 1  done")) << rows[2];
  const ToolRun json = Velora({"process", "history", "--json"});
  const std::vector<std::string> lines = Lines(json.out);
  // --json prints one line per whole run, three here. The truncated line is dropped, and every
  // printed line parses as a record.
  ASSERT_EQ(lines.size(), 3u) << json.out;
  for (const std::string& line : lines) {
    RunRecord r;
    EXPECT_TRUE(RunRecordParse(line, &r)) << line;
  }
  // --yes is refused for history, and --jobs is refused when only one terminal is named; both exit
  // with 158.
  EXPECT_EQ(Velora({"process", "history", "--yes"}).exit_code, 158);
  EXPECT_EQ(Velora({"process", "run", "--source", "1", "--process", "1", "--terminal", "1", "--jobs", "2"}).exit_code,
            158);
}

// The console's batch mode: the same command line, and a run of many starts the
// program again through its own batch word. The probe carries the batch mode alone;
// the console carries it when it is built (with the Qt window runtime).
TEST_F(ProcessManyTest, TheBatchModeOfAnotherProgram) {
  Write("remote/VENTAS.TXT", kSales);
  Configure("CONNECT,DOWNLOAD(NET) VENTAS.TXT,NETCLOSE", {server_, server_});
  for (const char* program : {"tests/velora_batch_probe", "tools/veloratrans/veloratrans"}) {
    const std::string path = testing::BuiltProgram(program);
    // The probe must exist; veloratrans is skipped only when it was not built.
    if (!std::filesystem::exists(path) && std::string(program).find("veloratrans") != std::string::npos) continue;
    // Removing terminal 2's copy means each program's run has to download it again, so the check
    // below tests that program and not the one before it.
    std::filesystem::remove(Path("t2/VENTAS.TXT"));
    const ToolRun run = RunTool(path,
                                {"--batch", "--folder", Path("app"), "--source", "1", "--process", "Recibir",
                                 "--terminal", "all", "--jobs", "2"},
                                io_, nullptr, Path("work"));
    EXPECT_EQ(run.exit_code, 0) << program << ": " << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "[Tienda 2] process Recibir, terminal Tienda 2: done\n")) << program << ": " << run.out;
    EXPECT_TRUE(Has(run.out, "\n2 of 2 terminals done\n")) << program << ": " << run.out;
    EXPECT_EQ(Read("t2/VENTAS.TXT"), kSales) << program;
    // An unknown option in batch mode exits with 158 for both programs.
    const ToolRun wrong = RunTool(path, {"--batch", "--bogus"}, io_);
    EXPECT_EQ(wrong.exit_code, 158) << program << ": " << wrong.err;
  }
}

// A run that imports: its line holds the file with its checksum and the transfer's
// counts, and no password of the run anywhere.
TEST_F(ProcessManyTest, TheJournalOfAnImportHoldsCountsAndNoPassword) {
  PgTestServer pg;
  VELORA_REQUIRE_PG(pg);
  PgTestDatabase database(&pg, "velora_journal");
  ASSERT_FALSE(database.name().empty()) << pg.error();
  // nombre is UNIQUE, so a second record with the same name cannot be inserted.
  ASSERT_TRUE(pg.Admin("CREATE TABLE clientes (codigo char(6) PRIMARY KEY, nombre char(20) UNIQUE);",
                       database.name()))
      << pg.error();
  // A00003 repeats A00001's unique name: passed over.
  Write("remote/VENTAS.TXT", std::string(kSales) + "A00003Ana                 \r\n");
  // The password appears three times: in the CONNECT step, in the terminal's login and in the
  // FETCH step. The extra line imports VENTAS.TXT into clientes.
  Configure("CONNECT x;admin;s3cret,DOWNLOAD(NET) VENTAS.TXT;21,NETCLOSE,FETCH pwd=s3cret", {server_}, {},
            "admin;s3cret", "VENTAS.TXT.FILE=clientes\n");
  // The --sql value is host, database, user and an empty password, separated by commas.
  const ToolRun run = Velora({"process", "run", "--source", "1", "--process", "1", "--terminal", "1", "--sql",
                              pg.host() + "," + database.name() + "," + pg.user() + ",", "--yes"});
  EXPECT_EQ(run.exit_code, 163) << run.out << run.err;  // the last step does not classify
  const std::string journal = Read("state/velora/runs.jsonl");
  // The password is checked across the raw journal text, not only in the parsed fields.
  EXPECT_FALSE(Has(journal, "s3cret")) << journal;
  const std::vector<RunRecord> runs = Journal();
  ASSERT_EQ(runs.size(), 1u);
  const RunRecord& r = runs[0];
  EXPECT_EQ(r.code, 163);
  EXPECT_EQ(r.error, "Error de Datos: FETCH pwd=***");
  ASSERT_EQ(r.steps.size(), 4u);
  // Everything after the first ";" of CONNECT is masked, while DOWNLOAD's ";21" is kept as
  // written.
  EXPECT_EQ(r.steps[0].text, "CONNECT x;***");
  EXPECT_EQ(r.steps[1].text, "DOWNLOAD(NET) VENTAS.TXT;21");
  EXPECT_EQ(r.steps[3].code, 163);
  ASSERT_EQ(r.files.size(), 1u);
  // Step numbers count from 1: the DOWNLOAD is steps[1], and it is recorded as step 2.
  EXPECT_EQ(r.files[0].step, 2);
  EXPECT_EQ(r.files[0].direction, "download");
  EXPECT_EQ(r.files[0].name, "VENTAS.TXT");
  int64_t size = 0;
  std::string sum;
  // The size and sum in the journal must match the copy that landed in the terminal folder.
  ASSERT_TRUE(RunJournalFileSum(Path("t1/VENTAS.TXT"), &size, &sum));
  EXPECT_EQ(r.files[0].size, size);
  EXPECT_EQ(r.files[0].sha256, sum);
  ASSERT_EQ(r.transfers.size(), 1u);
  const JournalTransfer& t = r.transfers[0];
  EXPECT_EQ(t.step, 2);
  EXPECT_EQ(t.file, "VENTAS.TXT");
  EXPECT_EQ(t.code, 0);
  // All three records read are accounted for: 2 inserted, 1 passed over and 0 rejected.
  EXPECT_EQ(t.read, 3);
  EXPECT_EQ(t.inserted, 2);
  EXPECT_EQ(t.passed_over, 1);
  EXPECT_EQ(t.rejected, 0);
}

}  // namespace
}  // namespace velora
