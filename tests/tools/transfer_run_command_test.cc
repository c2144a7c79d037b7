// velora transfer run: record transfers of a real table (PostgreSQL server of the test
// run) and of a local indexed file, driven from the command line as an operator or a
// cron job drives them.

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pg_test_server.h"
#include "tests/support/pty_run.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::RunVelora;
using testing::TempFolder;
using testing::ToolRun;

constexpr char kImportDelimited[] = "IMPORT|EXTERNFILE|STREAM|DELIMITED";  // 53
constexpr char kExportDelimited[] = "EXTERNFILE|STREAM|DELIMITED";         // 52

class TransferRunTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_t");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",";
    ASSERT_TRUE(Sql("CREATE TABLE almacen (code char(5) PRIMARY KEY, name varchar(12), qty integer NOT NULL,"
                    " price numeric(9,2) NOT NULL, day date);"
                    "CREATE TABLE copia (LIKE almacen INCLUDING ALL);"
                    "INSERT INTO almacen VALUES ('A1', 'Bar', 0, 1.5, '2024-02-29'), ('B2', 'Almac\xC3\xA9n', 5, 0, NULL);"))
        << pg_.error();
  }
  void TearDown() override {
    database_.reset();
    RuntimeTest::TearDown();
  }

  bool Sql(const std::string& sql, std::string* value = nullptr) { return pg_.Admin(sql, database_->name(), value); }
  // The rows of `table` as one text, in key order.
  std::string Rows(const std::string& table = "almacen") {
    std::string rows;
    EXPECT_TRUE(Sql("SELECT coalesce(string_agg(concat_ws('|', rtrim(code), name, qty, price, day), ';' ORDER BY code), '')"
                    " FROM " + table,
                    &rows))
        << pg_.error();
    return rows;
  }

  // velora transfer run --sql ... --file FILE NAME FLAGS EXTRA..., in the folder io_.
  ToolRun Run(const std::string& name, const std::string& flags, std::vector<std::string> extra = {},
              const std::string& file = "almacen", const std::string* input = nullptr) {
    std::vector<std::string> args = {"transfer", "run", "--sql", description_, "--file", file, name, flags};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVelora(args, io_, input, folder_.path());
  }

  testing::PgTestServer pg_;
  std::optional<testing::PgTestDatabase> database_;
  std::string description_;
  TempFolder io_;
  TempFolder folder_;  // where the external files live
};

TEST_F(TransferRunTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  } rows[] = {
      {"no subcommand word", {"transfer", "x.txt", "53", "--batch"}, "usage: velora transfer"},
      {"unknown subcommand", {"transfer", "go", "x.txt", "53"}, "usage: velora transfer run"},
      {"bad flag name", {"transfer", "run", "x.txt", "IMPORT|SIDEWAYS"}, "FLAGS is a number or flag names"},
      {"flags past 16 bits", {"transfer", "run", "x.txt", "65536"}, "FLAGS is a number or flag names"},
      {"unknown option", {"transfer", "run", "x.txt", "53", "--set", "COLOUR$=red"}, "no transfer option named COLOUR$"},
      {"set without a value", {"transfer", "run", "x.txt", "53", "--set", "COND$"}, "--set takes OPTION=VALUE"},
  };
  for (const Row& row : rows) {
    const ToolRun run = RunVelora(row.args, io_);
    EXPECT_EQ(run.exit_code, 158) << row.name << ": " << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << row.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << row.name;
  }
}

// The edge cases an operator meets first, each against the real table.
TEST_F(TransferRunTest, ExportToStdoutWritesTheRecordsAndAZeroAsAnEmptyField) {
  // "stdout" is the standard output; a numeric 0 is an empty field, so a 0 between
  // two fields gives two delimiters in a row.
  const ToolRun run = Run("stdout", kExportDelimited, {"--batch", "--set", "STRUCT$=code,qty,name,price"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "\"A1\",,\"Bar\",1.50\r\n\"B2\",5,\"Almac\xE9n\",\r\n");
  EXPECT_NE(run.err.find("read 2, accepted 2"), std::string::npos) << run.err;
  // A file of the same name as a stream is not made.
  EXPECT_EQ(folder_.Read("stdout"), "");
}

TEST_F(TransferRunTest, AnEmptyExternalFileGives127AndLeavesTheTable) {
  const std::string before = Rows();
  folder_.Write("vacio.txt", "");
  for (const char* flags : {kImportDelimited, "IMPORT|EXTERNFILE|STREAM|DELIMITED|DELETING"}) {
    const ToolRun run = Run("vacio.txt", flags, {"--batch"});
    EXPECT_EQ(run.exit_code, 1) << flags;
    EXPECT_NE(run.err.find("error 127"), std::string::npos) << flags << ": " << run.err;
    EXPECT_EQ(Rows(), before) << flags;
  }
  EXPECT_EQ(folder_.Read("almacen.TMP"), "") << "the temporary import file is gone";
}

TEST_F(TransferRunTest, OverwriteImportsOnlyRecordsWhoseKeyExists) {
  folder_.Write("nuevo.txt", "Z9,Nuevo,1,2,\r\n");
  ToolRun run = Run("nuevo.txt", std::string(kImportDelimited) + "|OVERWRITE", {"--batch"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("error 127"), std::string::npos) << run.err;
  EXPECT_EQ(Rows(), "A1|Bar|0|1.50|2024-02-29;B2|Almac\xC3\xA9n|5|0.00");
  // The same file with an existing key replaces that record, and only it.
  folder_.Write("cambio.txt", "B2,Cambiado,9,3.25,\r\nZ9,Nuevo,1,2,\r\n");
  run = Run("cambio.txt", std::string(kImportDelimited) + "|OVERWRITE", {"--batch"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("read 2, accepted 1, inserted 0, replaced 1"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(), "A1|Bar|0|1.50|2024-02-29;B2|Cambiado|9|3.25");
}

TEST_F(TransferRunTest, ImportWithDeletingLeavesOnlyTheNewRecords) {
  // B2 is there already: the records replace the file, so it is imported all the same.
  folder_.Write("todo.txt", "B2,Nuevo,9,9,\r\nC3,Caja,7,1,20240101\r\nD4,Doble,8,2,\r\n");
  const std::string flags = std::string(kImportDelimited) + "|DELETING";
  // A dry run does it all and takes it back.
  ToolRun run = Run("todo.txt", flags, {"--batch", "--dry-run"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("dry run: read 3, accepted 3, inserted 3"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(), "A1|Bar|0|1.50|2024-02-29;B2|Almac\xC3\xA9n|5|0.00");
  run = Run("todo.txt", flags, {"--batch"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Rows(), "B2|Nuevo|9|9.00;C3|Caja|7|1.00|2024-01-01;D4|Doble|8|2.00");
}

// The operator says no to the question before the records are applied: the table
// keeps its old records although the transfer was to empty it.
TEST_F(TransferRunTest, ImportWithDeletingCancelledAtTheQuestionKeepsTheOldRecords) {
  folder_.Write("todo.txt", "C3,Caja,7,1,\r\n");
  testing::PtyRun pty(testing::BuiltProgram("tools/velora/velora"),
                      {"transfer", "run", "--sql", description_, "--file", "almacen", "todo.txt",
                       std::string(kImportDelimited) + "|DELETING"},
                      folder_.path());
  // The bounds form: both bounds left empty, accepted.
  ASSERT_TRUE(pty.WaitFor("Desde"));
  pty.Type("");
  ASSERT_TRUE(pty.WaitFor("Hasta"));
  pty.Type("");
  ASSERT_TRUE(pty.WaitFor("Aceptar"));
  pty.Type("a");
  // "Contados 1 registros en almacen": no.
  ASSERT_TRUE(pty.WaitFor("Contados 1 registros"));
  ASSERT_TRUE(pty.WaitFor(": "));
  pty.Type("n");
  EXPECT_EQ(pty.Finish(), 1) << pty.transcript();
  EXPECT_NE(pty.transcript().find("error 122"), std::string::npos) << pty.transcript();
  EXPECT_EQ(Rows(), "A1|Bar|0|1.50|2024-02-29;B2|Almac\xC3\xA9n|5|0.00");
}

TEST_F(TransferRunTest, SemicolonStarSplitsInsideQuotesAndAQuoteOnlyCountsWhereAFieldBegins) {
  // With ";" a quoted field keeps its delimiter and an apostrophe inside a name is a
  // character; with ";*" every ';' splits, quotes or not.
  folder_.Write("a.txt", "E5;\"Caja;Roja\";3;1;\r\nF6;O'Brien;4;2;\r\nG7;\"Di \"\"Uno\"\"\";5;3;\r\n");
  ToolRun run = Run("a.txt", kImportDelimited, {"--batch", "--set", "FLDELIM$=\";\""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Rows(),
            "A1|Bar|0|1.50|2024-02-29;B2|Almac\xC3\xA9n|5|0.00;E5|Caja;Roja|3|1.00;F6|O'Brien|4|2.00;"
            "G7|Di \"Uno\"|5|3.00");
  // One record read both ways: with ";" the quoted field runs to its partner at the
  // record's end; with ";*" it ends at the first ';'.
  folder_.Write("b.txt", "H8;\"x;5;2;\"\r\n");
  run = Run("b.txt", kImportDelimited, {"--batch", "--set", "FLDELIM$=\";\"", "--set", "STRUCT$=code,name,qty,price"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string h8;
  ASSERT_TRUE(Sql("SELECT concat_ws('|', name, qty, price) FROM almacen WHERE code = 'H8'", &h8)) << pg_.error();
  EXPECT_EQ(h8, "x;5;2;|0|0.00");
  ASSERT_TRUE(Sql("DELETE FROM almacen WHERE code = 'H8'")) << pg_.error();
  run = Run("b.txt", kImportDelimited, {"--batch", "--set", "FLDELIM$=\";*\"", "--set", "STRUCT$=code,name,qty,price"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(Sql("SELECT concat_ws('|', name, qty, price) FROM almacen WHERE code = 'H8'", &h8)) << pg_.error();
  EXPECT_EQ(h8, "\"x|5|2.00");
}

// In batch mode a record whose key was taken in the meantime is passed over, logged and
// written to the reject file; the run ends with 121 to say there is something to read.
TEST_F(TransferRunTest, BatchModePassesOverATakenKeyAndSaysSo) {
  folder_.Write("dup.txt", "C3,Uno,1,1,\r\nC3,Otro,2,2,\r\nD4,Dos,2,2,\r\n");
  const ToolRun run = Run("dup.txt", kImportDelimited, {"--batch", "--log", folder_.path() + "/session.log"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("error 121"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("read 3, accepted 3, inserted 2, replaced 0, passed over 1"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(), "A1|Bar|0|1.50|2024-02-29;B2|Almac\xC3\xA9n|5|0.00;C3|Uno|1|1.00;D4|Dos|2|2.00");
  const std::string rejected = folder_.Read("dup.txt.rej");
  EXPECT_EQ(rejected.rfind("C3", 0), 0u) << rejected;
  EXPECT_NE(rejected.find("Otro"), std::string::npos) << rejected;
  const std::string log = folder_.Read("session.log");
  EXPECT_NE(log.find("Datos Existentes"), std::string::npos) << log;
}

TEST_F(TransferRunTest, CountsWithoutChangingAnything) {
  const ToolRun run = Run("", "INDEXCHK", {"--batch", "--set", "COND$=qty{}>0"});
  // A count is reported as a notice (121), written to the session log in batch mode.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("error 121"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("accepted 1,"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(), "A1|Bar|0|1.50|2024-02-29;B2|Almac\xC3\xA9n|5|0.00");
}

TEST_F(TransferRunTest, DeletingWalksTheBoundsAndTheCondition) {
  ASSERT_TRUE(Sql("INSERT INTO almacen SELECT 'K' || i, 'n' || i, i, i, NULL FROM generate_series(1, 700) i"))
      << pg_.error();
  // The keys from "K2" up to "K3" as prefixes: K2, K20..K29, K200..K299, K3, K30..K39,
  // K300..K399 (222 records); of those, the ones with a quantity below 250 go (72).
  const ToolRun run = Run("", "DELETING", {"--batch", "--set", "LIMITS$=\"K2\",\"K3\"", "--set", "COND$=qty{}<250"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("read 222, accepted 72"), std::string::npos) << run.out;
  std::string left;
  ASSERT_TRUE(Sql("SELECT count(*) FROM almacen WHERE (code LIKE 'K2%' OR code LIKE 'K3%') AND qty < 250", &left));
  EXPECT_EQ(left, "0");
  std::string all;
  ASSERT_TRUE(Sql("SELECT count(*) FROM almacen", &all));
  EXPECT_EQ(all, std::to_string(702 - 72));
}

// An update walks the records within the bounds and rewrites each after WREXP$.
TEST_F(TransferRunTest, AnUpdateRewritesTheRecordsWithinTheBounds) {
  const ToolRun run = Run("", "IMPORT", {"--batch", "--set", "LIMITS$=\"B\",\"\"", "--set", "WREXP$=qty{}=qty{}+10"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("read 1, accepted 1"), std::string::npos) << run.out;
  EXPECT_EQ(Rows(), "A1|Bar|0|1.50|2024-02-29;B2|Almac\xC3\xA9n|15|0.00");
}

// EXTERN_INDEXED: the table's records go to the external file and the index of those
// records, one list per key in the layout of a local indexed file, beside it.
TEST_F(TransferRunTest, AnIndexedCopyOfATableLeavesItsIndexBesideTheFile) {
  ASSERT_TRUE(Sql("CREATE INDEX almacen_name ON almacen (name); INSERT INTO almacen VALUES ('C0', 'Aaa', 7, 1, NULL)"))
      << pg_.error();
  const ToolRun run = Run("copia.txt", "EXTERNFILE|EXTERN_INDEXED", {"--batch", "--set", "STRUCT$=code,name"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(folder_.Read("copia.txt"), "A1   Bar         B2   Almac\xE9n     C0   Aaa         ");
  auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // No free entries, 3 records; by code 0 1 2, by name Aaa Almacen Bar = 2 1 0.
  EXPECT_EQ(folder_.Read("copia.DIR"), le(0) + le(3) + le(0) + le(1) + le(2) + le(2) + le(1) + le(0));
  // The local files the copy was built in are gone.
  EXPECT_EQ(::access((folder_.path() + "/almacen.FD").c_str(), F_OK), -1);
  EXPECT_EQ(::access((folder_.path() + "/almacen.DIR").c_str(), F_OK), -1);
}

// 10,000 generated records, exported and imported again into an empty copy of the
// table, in each external format: the copy is the table.
TEST_F(TransferRunTest, RoundTripOfTenThousandRecordsInEveryFormat) {
  ASSERT_TRUE(Sql(
      "DELETE FROM almacen;"
      "INSERT INTO almacen SELECT lpad(i::text, 5, '0'),"
      " CASE i % 7 WHEN 0 THEN 'O''Brien \"x\"' WHEN 1 THEN 'a,b;c' WHEN 2 THEN 'Almac\xC3\xA9n \xE2\x82\xAC\xC3\xB1'"
      " WHEN 3 THEN repeat('z', 12) WHEN 4 THEN NULL WHEN 5 THEN 'dos  blancos' ELSE 'L''Hospitalet' END,"
      " (i * 7919) % 200001 - 100000, ((i * 31) % 2000001 - 1000000) / 100.0,"
      " CASE WHEN i % 3 = 0 THEN NULL ELSE date '2000-01-01' + i END"
      " FROM generate_series(1, 10000) i"))
      << pg_.error();
  struct Format {
    const char* name;
    const char* out;
    const char* in;
  } formats[] = {
      {"delimited", kExportDelimited, kImportDelimited},
      {"stream", "EXTERNFILE|STREAM", "IMPORT|EXTERNFILE|STREAM"},
      {"fixed", "EXTERNFILE", "IMPORT|EXTERNFILE"},
  };
  for (const Format& f : formats) {
    ASSERT_TRUE(Sql("TRUNCATE copia")) << pg_.error();
    ToolRun run = Run("datos.txt", f.out, {"--batch"});
    ASSERT_EQ(run.exit_code, 0) << f.name << ": " << run.err;
    run = Run("datos.txt", f.in, {"--batch"}, "copia");
    ASSERT_EQ(run.exit_code, 0) << f.name << ": " << run.err;
    EXPECT_NE(run.out.find("read 10000, accepted 10000, inserted 10000"), std::string::npos) << f.name << run.out;
    std::string differ;
    ASSERT_TRUE(Sql("SELECT count(*) FROM ((SELECT * FROM almacen EXCEPT ALL SELECT * FROM copia)"
                    " UNION ALL (SELECT * FROM copia EXCEPT ALL SELECT * FROM almacen)) d",
                    &differ))
        << pg_.error();
    EXPECT_EQ(differ, "0") << f.name;
  }
}

// The same transfers on a local indexed file of a dictionary.
TEST(TransferRunLocalTest, ImportAndExportOfALocalIndexedFile) {
  TempFolder io;
  TempFolder folder;
  folder.Write("LBDICC.DAT",
               "01*          *01ALMACEN\r\n"
               "01       004 ACODE\r\n"
               "01       008 ANAME\r\n"
               "01       003 NQTY\r\n"
               "31 <0001004>\r\n");
  folder.Write("in.txt", "B2,\"Almac\xE9n\",5\r\nA1,O'Brien,-3\r\nC3,\"Caja, gr\",0\r\n");
  auto run = [&](const std::string& name, const std::string& flags, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"transfer", "run", "--dict", "LB", "--folder", folder.path(),
                                     "--file", "ALMACEN", name, flags, "--batch"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVelora(args, io, nullptr, folder.path());
  };
  ToolRun r = run("in.txt", kImportDelimited, {"--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(folder.Read("ALMACEN.FD"), "") << "a dry run leaves the file as it was";
  r = run("in.txt", kImportDelimited);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = run("stdout", kExportDelimited);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\"A1\",\"O'Brien\",-3\r\n\"B2\",\"Almac\xE9n\",5\r\n\"C3\",\"Caja, gr\",\r\n");
  // Importing the same records again: every key exists, nothing is accepted.
  r = run("in.txt", kImportDelimited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error 127"), std::string::npos) << r.err;
  EXPECT_EQ(folder.Read("ALMACEN.TMP"), "");
}

}  // namespace
}  // namespace velora
