// velora transfer show: runs the built program on a small configuration, with and
// without a data source, and checks the definition it prints.

#include <filesystem>
#include <fstream>
#include <iterator>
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

// Folder of the dictionary fixture whose ABDICC.DAT SetUp copies into each test's folder.
const std::string kDictFolder = std::string(VELORA_FIXTURES) + "/dict";

// Each test gets its own folder holding an empty KZCLCFIX.DAT, a copy of the AB dictionary and the
// configuration below. Transfer runs "transfer show" against that folder.
class TransferCommandTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    folder_.Write("KZCLCFIX.DAT", "");  // the level-1 user variable file of a configuration
    // The dictionary is read in binary so its bytes are copied unchanged. If the fixture cannot be
    // opened, the stream yields no characters and an empty file is written.
    std::ifstream dict(kDictFolder + "/ABDICC.DAT", std::ios::binary);
    folder_.Write("ABDICC.DAT", std::string(std::istreambuf_iterator<char>(dict), {}));
    // Entries prefixed with a transfer's name apply only to that transfer and win over bare ones.
    // PED.TXT takes FILE from PED.TXT.FILE but COND$ from the bare entry. CLI.TXT takes the bare
    // FILE and its own CLI.TXT.COND$.
    Configure(
        "PED.TXT.FILE=FACTURAS\r\n"
        "PED.TXT.STREAM=1\r\n"
        "DELIMITED=2\r\n"
        "PED.TXT.HUMAN_READ=1\r\n"
        "COND$=\"TOTAL#>0\"\r\n"
        "CLI.TXT.COND$=\"CODE{}<>''\"\r\n"
        "PED.TXT.STRUCT$=\"8;NUMBER,TOTAL{},12;X=1\"\r\n"
        "FILE=CLIENTES\r\n");
  }
  // Overwrites the whole configuration, so a later call replaces SetUp's rather than adding to it.
  void Configure(const std::string& lines) { folder_.Write("KZDorazAzev.cfg", lines); }
  // The argument vector is taken by value so the subcommand words can be put in front. The folder
  // option always comes after the caller's arguments.
  ToolRun Transfer(std::vector<std::string> args) {
    args.insert(args.begin(), {"transfer", "show"});
    args.push_back("--folder");
    args.push_back(folder_.path());
    return RunVelora(args, io_);
  }
  // The line of `text` that begins with `start` ("" when none does).
  static std::string Line(const std::string& text, const std::string& start) {
    // Splits on '\n' and returns the first line with that prefix. For "a\nbc" and start "b", the
    // first pass takes "a" (end 1), and the second takes "bc" with end npos, so substr runs to the
    // text's end.
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      // rfind with position 0 can only match at the start, so this is a prefix test.
      if (line.rfind(start, 0) == 0) return line;
      // The last line has no '\n'. Stop after it, or at would wrap round from npos + 1.
      if (end == std::string::npos) break;
      at = end + 1;
    }
    // No line has the prefix. A caller comparing the result with an expected line then fails.
    return "";
  }

  TempFolder folder_;
  TempFolder io_;
};

// Flag arithmetic: --flags 4 (EXTERNFILE) plus the configuration's STREAM and HUMAN_READ, 0x0010
// and 0x4000, gives 0x4014 = 16404.
TEST_F(TransferCommandTest, ShowsOptionsWithTheirOriginFlagsAndTheResolvedLayout) {
  const ToolRun run = Transfer({"PED.TXT", "--dict", "AB", "--flags", "4"});
  // ASSERT stops before the output comparison when the run failed, showing stderr instead.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Each of the 23 option slots is shown with where its value came from: a configuration key,
  // "default" or "empty". TOTAL{} has no width of its own, so it shows its field's length, 10.
  EXPECT_EQ(run.out,
            "Transfer  PED.TXT\n"
            "Flags     16404 (0x4014)  EXTERNFILE,STREAM,HUMAN_READ\n"
            "Data file 2  FACTURAS\n"
            "\n"
            "Options\n"
            "   1  FILE        PED.TXT.FILE     FACTURAS\n"
            "   2  BUFFSIZE    empty\n"
            "   3  SET$        empty\n"
            "   4  MERGE$      empty\n"
            "   5  COND$       COND$            TOTAL#>0\n"
            "   6  UNICKEY$    empty\n"
            "   7  UNICCRI$    empty\n"
            "   8  STRUCT$     PED.TXT.STRUCT$  8;NUMBER,TOTAL{},12;X=1\n"
            "   9  RESETS$     empty\n"
            "  10  INICS$      empty\n"
            "  11  FINS$       empty\n"
            "  12  RSTCRIS$    empty\n"
            "  13  FLDELIM$    empty\n"
            "  14  RCDELIM$    empty\n"
            "  15  WREXP$      empty\n"
            "  16  TRIGGER$    empty\n"
            "  17  ACBOUND$    default          1{},1{}\n"
            "  18  ACCONFIRM$  empty\n"
            "  19  HEADER$     empty\n"
            "  20  SQLTABLE$   empty\n"
            "  21  TARPATH$    empty\n"
            "  22  LIMITS$     empty\n"
            "  23  INDEX$      empty\n"
            "\n"
            "Layout of STRUCT$\n"
            "   1    8  NUMBER   NUMBER{FACTURAS}  offset 0, length 8, type N\n"
            "   2   10  TOTAL{}  TOTAL{FACTURAS}   offset 16, length 10, type 2\n"
            "   3   12  X=1      expression\n");
  // A successful run writes nothing to standard error.
  EXPECT_EQ(run.err, "");
}

// Each case checks only the lines it lists, so one run can be checked on a few lines without
// spelling out the rest.
TEST_F(TransferCommandTest, FlagsOriginsAndLayoutsByCase) {
  struct Case {
    const char* row;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // lines the output must hold, whole
  } cases[] = {
      {"another transfer: bare entries, no configured flags",
       {"CLI.TXT", "--dict", "AB"},
       {"Flags     0 (0x0000)", "Data file 1  CLIENTES", "   1  FILE        FILE           CLIENTES",
        "   5  COND$       CLI.TXT.COND$  CODE{}<>''",
        "Layout of STRUCT$: the data file's fields in order", "   2   30  NAME    NAME{CLIENTES}    offset 6, length 30, type A"}},
      {"batch mode: no limits form", {"PED.TXT", "--flags", "0x100"},
       {"Flags     16656 (0x4110)  STREAM,BATCHMODE,HUMAN_READ", "  17  ACBOUND$    empty"}},
      {"without a source: the items as written", {"C:\\in\\PED.TXT"},
       {"Transfer  PED.TXT", "   1    8  NUMBER   field", "   2    -  TOTAL{}  field", "   3   12  X=1      expression"}},
      {"json", {"PED.TXT", "--json", "--dict", "AB"},
       {"{\"transfer\":\"PED.TXT\",\"flags\":16400,\"flag_names\":[\"STREAM\",\"HUMAN_READ\"],\"options\":[{\"slot\":1,"
        "\"name\":\"FILE\",\"from\":\"PED.TXT.FILE\",\"value\":\"FACTURAS\"},{\"slot\":2,\"name\":\"BUFFSIZE\",\"from\":"
        "\"empty\",\"value\":\"\"},{\"slot\":3,\"name\":\"SET$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":4,\"name\":"
        "\"MERGE$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":5,\"name\":\"COND$\",\"from\":\"COND$\",\"value\":"
        "\"TOTAL#>0\"},{\"slot\":6,\"name\":\"UNICKEY$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":7,\"name\":"
        "\"UNICCRI$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":8,\"name\":\"STRUCT$\",\"from\":\"PED.TXT.STRUCT$\","
        "\"value\":\"8;NUMBER,TOTAL{},12;X=1\"},{\"slot\":9,\"name\":\"RESETS$\",\"from\":\"empty\",\"value\":\"\"},"
        "{\"slot\":10,\"name\":\"INICS$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":11,\"name\":\"FINS$\",\"from\":"
        "\"empty\",\"value\":\"\"},{\"slot\":12,\"name\":\"RSTCRIS$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":13,"
        "\"name\":\"FLDELIM$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":14,\"name\":\"RCDELIM$\",\"from\":\"empty\","
        "\"value\":\"\"},{\"slot\":15,\"name\":\"WREXP$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":16,\"name\":"
        "\"TRIGGER$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":17,\"name\":\"ACBOUND$\",\"from\":\"default\","
        "\"value\":\"1{},1{}\"},{\"slot\":18,\"name\":\"ACCONFIRM$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":19,"
        "\"name\":\"HEADER$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":20,\"name\":\"SQLTABLE$\",\"from\":\"empty\","
        "\"value\":\"\"},{\"slot\":21,\"name\":\"TARPATH$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":22,\"name\":"
        "\"LIMITS$\",\"from\":\"empty\",\"value\":\"\"},{\"slot\":23,\"name\":\"INDEX$\",\"from\":\"empty\",\"value\":"
        "\"\"}],\"file\":{\"number\":2,\"name\":\"FACTURAS\"},\"layout_from_file\":false,\"layout\":[{\"width\":8,"
        "\"target\":\"NUMBER\",\"kind\":\"field\",\"field\":{\"name\":\"NUMBER\",\"file\":\"FACTURAS\",\"offset\":0,"
        "\"length\":8,\"type\":\"N\"}},{\"width\":10,\"target\":\"TOTAL{}\",\"kind\":\"field\",\"field\":{\"name\":"
        "\"TOTAL\",\"file\":\"FACTURAS\",\"offset\":16,\"length\":10,\"type\":\"2\"}},{\"width\":12,\"target\":\"X=1\","
        "\"kind\":\"expression\"}]}"}},
  };
  // EXPECT rather than ASSERT lets every case run and report even when an earlier one fails.
  for (const Case& c : cases) {
    const ToolRun run = Transfer(c.args);
    EXPECT_EQ(run.exit_code, 0) << c.row << ": " << run.err;
    for (const std::string& line : c.lines) {
      // Line returns the first line that starts with the expected text. This passes only if that
      // first line is exactly the expected one, not a longer line with it as a prefix.
      EXPECT_EQ(Line(run.out, line), line) << c.row << "\n" << run.out;
    }
  }
}

// The cases share one folder and run in order, each replacing the configuration. Argument errors
// end with 158 and show no options. Errors found while resolving a definition end with that
// error's number, after the options were printed.
TEST_F(TransferCommandTest, BadDefinitionsAndArgumentsFail) {
  struct Case {
    const char* row;
    const char* config;  // null: the one of SetUp
    std::vector<std::string> args;
    int exit_code;
    const char* error;
    bool options_shown;
  } cases[] = {
      {"STRUCT$ item that names no field", "FILE=1\r\nSTRUCT$=\"CODE,5;NOSUCH{}\"\r\n", {"X.TXT", "--dict", "AB"}, 147,
       "5;NOSUCH{}", true},
      {"FILE names no file", "FILE=NOSUCH\r\n", {"X.TXT", "--dict", "AB"}, 163, "error 163: ", true},
      {"no FILE and no current file", "COND$=1\r\n", {"X.TXT", "--dict", "AB"}, 163, ": FILE", true},
      {"no configuration", nullptr, {"X.TXT"}, 164, "KZDorazAzev.cfg", false},
      {"bad flags", "", {"X.TXT", "--flags", "65536"}, 158, "--flags takes a number", false},
      {"no name", "", {}, 158, "", false},
  };
  for (const Case& c : cases) {
    // A null config deletes the file. The next case writes a configuration again, so the deletion
    // lasts for one case only.
    if (c.config != nullptr) {
      Configure(c.config);
    } else {
      std::filesystem::remove(folder_.path() + "/KZDorazAzev.cfg");
    }
    const ToolRun run = Transfer(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.row << ": " << run.err;
    // Finding "" always succeeds, so the "no name" case checks only the exit code and the missing
    // options.
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.row << ": " << run.err;
    EXPECT_EQ(run.out.find("Options\n") != std::string::npos, c.options_shown) << c.row << ": " << run.out;
  }
  // A subcommand word other than show or run is an argument error.
  const ToolRun other = RunVelora({"transfer", "list", "X.TXT"}, io_);
  EXPECT_EQ(other.exit_code, 158);
  EXPECT_NE(other.err.find("transfer show NAME or transfer run NAME FLAGS, not transfer list"), std::string::npos)
      << other.err;
  // Each word takes only its own options.
  const ToolRun mixed = RunVelora({"transfer", "show", "X.TXT", "--dry-run"}, io_);
  // An option of another subcommand is refused rather than ignored.
  EXPECT_EQ(mixed.exit_code, 158);
  EXPECT_NE(mixed.err.find("transfer show takes no option --dry-run"), std::string::npos) << mixed.err;
}

// Needs the PostgreSQL test server. Builds a database with the data file's table, clientes, and
// the transfer's table, cli_sql, whose extra column clientes lacks.
class TransferCommandSqlTest : public TransferCommandTest {
 protected:
  void SetUp() override {
    TransferCommandTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    // Held in an optional so it is created only after the server check and can be dropped
    // explicitly in TearDown.
    database_.emplace(&pg_, "velora_t");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    // A comma-separated description of host, database, user and password, passed to --sql.
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",s3cret";
    ASSERT_TRUE(pg_.Admin("CREATE TABLE clientes (code char(6) PRIMARY KEY, name char(30));"
                          "CREATE TABLE cli_sql (code char(6) PRIMARY KEY, extra char(3), name char(30));",
                          database_->name()))
        << pg_.error();
  }
  void TearDown() override {
    // The database is dropped before the base fixture tears down.
    database_.reset();
    TransferCommandTest::TearDown();
  }

  testing::PgTestServer pg_;
  std::optional<testing::PgTestDatabase> database_;
  std::string description_;
};

TEST_F(TransferCommandSqlTest, SqlTransferLayoutIsBuiltFromTheTable) {
  // IS_SQL 0x1000 plus --flags 4 gives 0x1004 = 4100.
  Configure("FILE=clientes\r\ncli_sql.IS_SQL=1\r\n");
  const ToolRun run = Transfer({"cli_sql", "--sql", description_, "--flags", "4"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Line(run.out, "Flags"), "Flags     4100 (0x1004)  EXTERNFILE,IS_SQL");
  // STRUCT$ is built from cli_sql's columns. extra gets {cli_sql} because clientes has no such
  // field.
  EXPECT_EQ(Line(run.out, "   8"), "   8  STRUCT$     table    code,extra{cli_sql},name");
  // The fields the data file has are its own; the table's other field stays the table's.
  EXPECT_EQ(Line(run.out, "   1    6"), "   1    6  code            code{clientes}  offset 0, length 6, type A");
  // Lines are picked out by their item number and width, since names differ in length.
  EXPECT_EQ(Line(run.out, "   2    3"), "   2    3  extra{cli_sql}  extra{cli_sql}  offset 6, length 3, type A");
  EXPECT_EQ(Line(run.out, "   3   30"), "   3   30  name            name{clientes}  offset 6, length 30, type A");
}

}  // namespace
}  // namespace velora
