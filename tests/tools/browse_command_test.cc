// velora browse: its arguments and errors, and the records of a real table read in
// key order (PostgreSQL server of the test run, see tests/support/pg_test_server.h).

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pg_test_server.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::RunVelora;
using testing::TempFolder;
using testing::ToolRun;

// The argument rows read their dictionaries from here; the "missing dictionary" row shows the file
// looked for is the prefix followed by DICC.DAT, as LBDICC.DAT below is.
const std::string kDictFolder = std::string(VELORA_FIXTURES) + "/dict";

class BrowseCommandTest : public testing::RuntimeTest {
 protected:
  // Every run in a test goes through the one io_ folder; RunTool truncates out and err each time,
  // so a ToolRun holds only its own run's output.
  ToolRun Velora(const std::vector<std::string>& args) { return RunVelora(args, io_); }

  TempFolder io_;
};

TEST_F(BrowseCommandTest, ArgumentsAreCheckedBeforeAnythingIsRead) {
  // Each row gives the arguments, the expected exit code and a fragment that must appear on
  // stderr; no row may print anything on stdout.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } rows[] = {
      {"no source", {"browse", "ONE"}, 158, "browse needs --sql DESCRIPTION or --dict PREFIX"},
      {"two sources", {"browse", "--dict", "KE", "--sql", "h,d,u,p", "ONE"}, 158, "name two sources"},
      {"no file", {"browse", "--dict", "KE"}, 158, "usage: velora browse"},
      {"two files", {"browse", "--dict", "KE", "ONE", "TWO"}, 158, "usage: velora browse"},
      {"unknown file", {"browse", "--dict", "KE", "NOPE"}, 151, "no file or table named NOPE"},
      {"key past the file's", {"browse", "--dict", "KE", "one", "--key", "2"}, 158, "--key takes 1 to 1"},
      {"key 0", {"browse", "--dict", "KE", "ONE", "--key", "0"}, 158, "--key takes 1 to 1"},
      {"limit 0", {"browse", "--dict", "KE", "ONE", "--limit", "0"}, 158, "--limit takes a number from 1"},
      {"limit not a number", {"browse", "--dict", "KE", "ONE", "--limit", "ten"}, 158, "--limit takes"},
      {"missing dictionary", {"browse", "--dict", "ZZ", "ONE"}, 164, "ZZDICC.DAT"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    // Every row gets the same --folder, so the KE dictionary is found and only the row's own
    // arguments differ.
    args.insert(args.end(), {"--folder", kDictFolder});
    const ToolRun run = Velora(args);
    EXPECT_EQ(run.exit_code, row.exit_code) << row.name << ": " << run.err;
    // find, not equality: the message need only contain the row's fragment.
    EXPECT_NE(run.err.find(row.err), std::string::npos) << row.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << row.name;
  }
}

// A local indexed file: records back to back, and an index of 32-bit little-endian
// numbers (free count, record count, then each key's record numbers in key order).
TEST_F(BrowseCommandTest, ALocalIndexedFileInKeyOrder) {
  // The records below are 15 bytes each with no separator, CODE in 4, NAME in 8 and QTY in 3, as
  // the padded values show; the JSON output drops the padding.
  TempFolder folder;
  folder.Write("LBDICC.DAT",
               "01*          *01ALMACEN\r\n"
               "01       004 ACODE\r\n"
               "01       008 ANAME\r\n"
               "01       003 NQTY\r\n"
               "31 <0001004>\r\n"
               "31 <0005008>\r\n");
  // The name holds é as the single byte 0xE9, while the expected JSON carries it as UTF-8 (C3 A9),
  // so the output is converted, not copied.
  const std::string records = std::string("B2  Almac\xE9n   5") + "A1  Bar      -3" + "C3  Caja      7";
  folder.Write("ALMACEN.FD", records);
  auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // Traced: free 0, records 3; the first key lists 1, 0, 2, giving A1, B2, C3 with records
  // numbered from 0 in file order; the second lists 0, 1, 2, giving B2, A1, C3, the order the
  // "--key 2" row expects.
  const std::string index = le(0) + le(3) + le(1) + le(0) + le(2) + le(0) + le(1) + le(2);
  folder.Write("ALMACEN.DIR", index);
  auto browse = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"browse", "--dict", "LB", "--folder", folder.path(), "ALMACEN", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    return Velora(all);
  };
  // The probe has no options of its own: it checks the default key order and decides whether the
  // test can run at all.
  const ToolRun probe = browse({});
  if (probe.exit_code == 148) GTEST_SKIP() << "the local file operations of the data-file seam give 148: " << probe.err;
  const std::string a1 = R"({"CODE":"A1","NAME":"Bar","QTY":"-3"})" "\n";
  const std::string b2 = "{\"CODE\":\"B2\",\"NAME\":\"Almac\xC3\xA9n\",\"QTY\":\"5\"}\n";
  const std::string c3 = R"({"CODE":"C3","NAME":"Caja","QTY":"7"})" "\n";
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, a1 + b2 + c3);
  // Each row's options follow --json; for example "--where QTY{}<7 --key 2" walks B2, A1, C3 and
  // keeps B2 (5) and A1 (-3) but drops C3 (7), and "--from B" starts at the first key not below B.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {"backwards", {"--reverse"}, c3 + b2 + a1},
      {"from a value", {"--from", "B"}, b2 + c3},
      {"limited", {"--limit", "1"}, a1},
      {"by the second key", {"--key", "2"}, b2 + a1 + c3},
      {"where", {"--where", "QTY{}>0"}, b2 + c3},
      {"where by the second key", {"--where", "QTY{}<7", "--key", "2"}, b2 + a1},
      {"where from a value", {"--where", "QTY{}<7", "--from", "B"}, b2},
  };
  for (const Row& row : rows) {
    const ToolRun run = browse(row.args);
    EXPECT_EQ(run.exit_code, 0) << row.name << ": " << run.err;
    EXPECT_EQ(run.out, row.out) << row.name;
  }
  // Reading only: both files are byte for byte as they were.
  EXPECT_EQ(folder.Read("ALMACEN.FD"), records);
  EXPECT_EQ(folder.Read("ALMACEN.DIR"), index);
}

class BrowseTableTest : public BrowseCommandTest {
 protected:
  void SetUp() override {
    BrowseCommandTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_b");
    // An empty database name is how a failed creation shows; the server's error goes with the
    // failure.
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    // Four comma-separated parts, host, database and user, with the fourth left empty.
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",";
    // The primary key is code and the other index is on name, so the second key orders by name:
    // Almacén, Bar, Caja, that is B2, A1, C3.
    ASSERT_TRUE(pg_.Admin(
        "CREATE TABLE almacen (code char(4) PRIMARY KEY, name varchar(12) NOT NULL, qty integer NOT NULL);"
        "CREATE INDEX almacen_name ON almacen (name);"
        "INSERT INTO almacen VALUES ('B2', 'Almac\xC3\xA9n', 5), ('A1', 'Bar', -3), ('C3', 'Caja', 7);",
        database_->name()))
        << pg_.error();
  }
  void TearDown() override {
    // The database goes first, while pg_ still exists, and the base fixture tears down after it.
    database_.reset();
    BrowseCommandTest::TearDown();
  }
  // "velora browse --sql ... almacen ARGS..."; skips the test while the table
  // operations of the data-file seam are not there (148).
  ToolRun Browse(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"browse", "--sql", description_, "almacen"};
    all.insert(all.end(), args.begin(), args.end());
    return Velora(all);
  }

  testing::PgTestServer pg_;
  std::optional<testing::PgTestDatabase> database_;
  std::string description_;
};

TEST_F(BrowseTableTest, AnUnknownTableIsNamed) {
  // Velora is called directly here: "almacenes" must not be taken for "almacen".
  const ToolRun run = Velora({"browse", "--sql", description_, "almacenes"});
  EXPECT_EQ(run.exit_code, 151) << run.err;
  EXPECT_NE(run.err.find("no file or table named almacenes"), std::string::npos) << run.err;
}

TEST_F(BrowseTableTest, RecordsInKeyOrderByNavigationSteps) {
  // One record is enough to learn whether the table operations answer at all; 148 skips the test.
  const ToolRun probe = Browse({"--limit", "1"});
  if (probe.exit_code == 148) GTEST_SKIP() << "the table operations of the data-file seam give 148: " << probe.err;
  const std::string a1 = R"({"code":"A1","name":"Bar","qty":"-3"})" "\n";
  const std::string b2 = "{\"code\":\"B2\",\"name\":\"Almac\xC3\xA9n\",\"qty\":\"5\"}\n";
  const std::string c3 = R"({"code":"C3","name":"Caja","qty":"7"})" "\n";
  // Traces: "--from B" lands on B2, and with --reverse walks back from there to A1; from "Z"
  // nothing follows forwards, while backwards starts at the last record; "B2  " is the exact key
  // because code is char(4), which pads with blanks.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {"whole table", {}, a1 + b2 + c3},
      {"backwards", {"--reverse"}, c3 + b2 + a1},
      {"from a value", {"--from", "B"}, b2 + c3},
      {"from an exact key", {"--from", "B2  "}, b2 + c3},
      {"from a value backwards", {"--from", "B", "--reverse"}, b2 + a1},
      {"from past the end", {"--from", "Z"}, ""},
      {"from past the end backwards", {"--from", "Z", "--reverse"}, c3 + b2 + a1},
      {"limited", {"--limit", "2"}, a1 + b2},
      {"by the second key", {"--key", "2"}, b2 + a1 + c3},
      {"by the second key backwards", {"--key", "2", "--reverse", "--limit", "2"}, c3 + a1},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    // Each row adds --json so fields come out trimmed and named; the plain form is checked on its
    // own below.
    args.push_back("--json");
    const ToolRun run = Browse(args);
    EXPECT_EQ(run.exit_code, 0) << row.name << ": " << run.err;
    EXPECT_EQ(run.out, row.out) << row.name;
  }
  // Without --json: the record as held, each field padded to its length (4, 12, 11).
  const ToolRun plain = Browse({"--limit", "1"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  // 27 bytes of record plus the newline; the first 16 are code and name with their padding.
  ASSERT_EQ(plain.out.size(), 4u + 12 + 11 + 1) << plain.out;
  EXPECT_EQ(plain.out.substr(0, 16), "A1  Bar         ");
  // QTY is only searched for; its place within its 11 bytes is not fixed here.
  EXPECT_NE(plain.out.find("-3"), std::string::npos) << plain.out;
  // Reading only: the table is as it was.
  std::string rows_now;
  // The third argument of Admin receives the query's single value.
  ASSERT_TRUE(pg_.Admin("SELECT string_agg(code || name || qty, ',' ORDER BY code) FROM almacen", database_->name(),
                        &rows_now));
  EXPECT_EQ(rows_now, "A1Bar-3,B2Almac\xC3\xA9n" "5,C3Caja7");
}

// A table of 1300 rows: CODE 000001..001300, QTY the number modulo 20, NAME "AB<n>"
// for multiples of 3 and "ZZ<n>" for the rest, TOTAL the number.
class ConditionTableTest : public BrowseCommandTest {
 protected:
  void SetUp() override {
    BrowseCommandTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_w");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",";
    // lpad makes CODE six digits, so text order is number order; the quoted upper-case column
    // names are the ones the translations print, quotes included.
    ASSERT_TRUE(pg_.Admin(
        R"(CREATE TABLE stock ("CODE" char(6) PRIMARY KEY, "NAME" varchar(12) NOT NULL, "QTY" integer NOT NULL,)"
        R"( "TOTAL" numeric(8,2) NOT NULL);)"
        R"(INSERT INTO stock SELECT lpad(i::text, 6, '0'), CASE WHEN i % 3 = 0 THEN 'AB' ELSE 'ZZ' END || i,)"
        R"( i % 20, i FROM generate_series(1, 1300) i;)",
        database_->name()))
        << pg_.error();
  }
  void TearDown() override {
    database_.reset();
    BrowseCommandTest::TearDown();
  }
  // The server's own answer to a query giving one value.
  std::string Query(const std::string& sql) {
    std::string value;
    // EXPECT rather than ASSERT: a failed query fails the test but still returns the empty value
    // and lets the loop go on.
    EXPECT_TRUE(pg_.Admin(sql, database_->name(), &value)) << pg_.error();
    return value;
  }

  testing::PgTestServer pg_;
  std::optional<testing::PgTestDatabase> database_;
  std::string description_;
};

TEST_F(ConditionTableTest, CondPrintsTheTranslationAndMarksAPartialOne) {
  const ToolRun run =
      Velora({"cond", "--sql", description_, "stock", "QTY{}<10", R"(NAME{}=="AB*")", R"(CODE{}=="X" && 1+TOTAL{}>5)"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The third condition is cut at &&: its CODE part goes to the server and 1+TOTAL{}>5 is left to
  // the language, hence partial.
  EXPECT_EQ(run.out,
            "QTY{}<10\n"
            "  sql: \"QTY\" < 10\n"  // QTY is NOT NULL: no null branch
            "  complete\n"
            "NAME{}==\"AB*\"\n"
            "  sql: \"NAME\" ILIKE 'AB%'\n"
            "  complete\n"
            "CODE{}==\"X\" && 1+TOTAL{}>5\n"
            "  sql: \"CODE\" = 'X'\n"
            "  partial: the language evaluates the whole condition on each row\n");
  // Each bad call must report on stderr and leave stdout empty.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } rows[] = {
      {"unknown table", {"cond", "--sql", description_, "stocks", "QTY{}<10"}, 151, "no file or table named stocks"},
      {"condition that cannot be cut", {"cond", "--sql", description_, "stock", "(("}, 129, "(("},
      {"no condition", {"cond", "--sql", description_, "stock"}, 158, "usage: velora cond"},
      {"no source", {"cond", "stock", "QTY{}<10"}, 158, "cond needs --sql DESCRIPTION"},
  };
  for (const Row& row : rows) {
    const ToolRun bad = Velora(row.args);
    EXPECT_EQ(bad.exit_code, row.exit_code) << row.name << ": " << bad.err;
    EXPECT_NE(bad.err.find(row.err), std::string::npos) << row.name << ": " << bad.err;
    EXPECT_EQ(bad.out, "") << row.name;
  }
}

// Over more than one page of 512 rows: a condition the server takes whole, and one it
// takes in part (the rows it admits pass 512; the language drops the rest).
TEST_F(ConditionTableTest, WhereListsTheMatchingRecordsAndCountCountsThem) {
  // Each row's sql is the test's own query for the same rows, not the translation: LIKE stands for
  // the ILIKE of cond since every name is upper case, and 1+TOTAL{}>900 becomes TOTAL >= 900
  // because TOTAL holds whole numbers.
  struct Row {
    const char* cond;
    const char* sql;
    // --from compares text: "0001" is above "000099" and below "000100", so that row starts at
    // 000100.
    const char* from;
  } rows[] = {
      {"QTY{}<10", R"("QTY" < 10)", nullptr},
      {"QTY{}<10 && 1+TOTAL{}>900", R"("QTY" < 10 AND "TOTAL" >= 900)", nullptr},
      {R"(NAME{}=="AB*" && 1+TOTAL{}>5)", R"("NAME" LIKE 'AB%' AND "TOTAL" > 4 AND "CODE" >= '0001')", "0001"},
      {R"(NAME{}=="AB*")", R"("NAME" LIKE 'AB%' AND "CODE" >= '000700')", "000700"},
  };
  for (const Row& row : rows) {
    const std::string where = std::string(" WHERE ") + row.sql;
    std::vector<std::string> args = {"browse", "--sql", description_, "stock", "--where", row.cond};
    if (row.from != nullptr) args.insert(args.end(), {"--from", row.from});
    const ToolRun run = Velora(args);
    ASSERT_EQ(run.exit_code, 0) << row.cond << ": " << run.err;
    // A line is the record as held: CODE is its first six bytes.
    std::string codes;
    // Splits the output at newlines and takes the first six bytes of each line; a last line
    // without a newline still counts.
    for (size_t at = 0; at < run.out.size();) {
      const size_t end = run.out.find('\n', at);
      if (!codes.empty()) codes += ',';
      codes += run.out.substr(at, 6);
      at = end == std::string::npos ? run.out.size() : end + 1;
    }
    EXPECT_EQ(codes, Query("SELECT string_agg(\"CODE\", ',' ORDER BY \"CODE\") FROM stock" + where)) << row.cond;
    // The same arguments with --count give just the number of matching records and a newline.
    args.push_back("--count");
    const ToolRun count = Velora(args);
    EXPECT_EQ(count.exit_code, 0) << row.cond << ": " << count.err;
    EXPECT_EQ(count.out, Query("SELECT count(*) FROM stock" + where) + "\n") << row.cond;
  }
  // QTY is i % 20, so 10 of every 20 rows match: 1300 / 20 × 10 = 650, past one page of 512.
  EXPECT_EQ(Query(R"(SELECT count(*) FROM stock WHERE "QTY" < 10)"), "650");  // two pages of matches
  const ToolRun all = Velora({"browse", "--sql", description_, "stock", "--count"});
  EXPECT_EQ(all.out, "1300\n") << all.err;
  // A condition together with --reverse is refused with 158.
  const ToolRun backwards = Velora({"browse", "--sql", description_, "stock", "--where", "QTY{}<1", "--reverse"});
  EXPECT_EQ(backwards.exit_code, 158) << backwards.err;
  // "((" cannot be parsed; the run gives 129, as cond does, and prints nothing.
  const ToolRun bad = Velora({"browse", "--sql", description_, "stock", "--where", "(("});
  EXPECT_EQ(bad.exit_code, 129) << bad.err;
  EXPECT_EQ(bad.out, "");
}

TEST_F(BrowseCommandTest, HelpListsTheConditionOptions) {
  const ToolRun browse = Velora({"browse", "--help"});
  // Only fragments of the help text are checked, so its wording around them may change.
  EXPECT_NE(browse.out.find("--where CONDITION"), std::string::npos) << browse.out;
  EXPECT_NE(browse.out.find("--count"), std::string::npos) << browse.out;
  const ToolRun cond = Velora({"cond", "--help"});
  EXPECT_NE(cond.out.find("cond --sql DESCRIPTION TABLE CONDITION..."), std::string::npos) << cond.out;
}

}  // namespace
}  // namespace velora
