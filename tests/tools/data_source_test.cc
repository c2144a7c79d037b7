// The data sources of velora's commands (--sql, --dict) and the global options that
// make their work visible (--log, --trace), run through the built program.

#include <filesystem>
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

const std::string kDictFolder = std::string(VELORA_FIXTURES) + "/dict";

class DataSourceTest : public testing::RuntimeTest {
 protected:
  ToolRun Velora(const std::vector<std::string>& args) { return RunVelora(args, io_); }

  TempFolder io_;
};

TEST_F(DataSourceTest, ADictionaryGivesItsFilesAndTheirNumberVariables) {
  // The files' number variables exist only after the session's data-access set-up.
  const ToolRun run = Velora({"eval", "--dict", "KE", "--folder", kDictFolder, "three", "one+two"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "3\n3\n");
  const ToolRun both = Velora({"eval", "--dict", "KE", "--sql", "h,d,u,p", "1"});
  EXPECT_EQ(both.exit_code, 158);
  EXPECT_NE(both.err.find("--sql and --dict name two sources"), std::string::npos) << both.err;
}

TEST_F(DataSourceTest, BadTraceIsAUsageError) {
  for (const char* bad : {"zz", "12345", "", "0x"}) {
    const ToolRun run = Velora({"--trace", bad, "msg", "0005"});
    EXPECT_EQ(run.exit_code, 158) << bad;
    EXPECT_NE(run.err.find("--trace takes up to four hexadecimal digits"), std::string::npos) << bad << run.err;
  }
}

class DataSourceSqlTest : public DataSourceTest {
 protected:
  void SetUp() override {
    DataSourceTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_d");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",s3cret";
    ASSERT_TRUE(pg_.Admin("CREATE TABLE uno (a char(2)); CREATE TABLE dos (b char(2) PRIMARY KEY);",
                          database_->name()))
        << pg_.error();
  }
  void TearDown() override {
    database_.reset();
    DataSourceTest::TearDown();
  }

  testing::PgTestServer pg_;
  std::optional<testing::PgTestDatabase> database_;
  std::string description_;
};

TEST_F(DataSourceSqlTest, AScriptRunsWithTheTablesOfADatabase) {
  TempFolder scripts;
  const std::string script = scripts.Write("s.prx", "MESSAGE 'tablas', uno+dos, _AUXSTAT\r\n");
  const ToolRun run = Velora({"run", "--sql", description_, script});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Files 1 and 2; connected (0x800) with names keeping their case (0x8).
  EXPECT_EQ(run.out, "tablas 3 2056\n");
  const ToolRun down = Velora({"run", "--sql", pg_.host() + ",no_such_db_x," + pg_.user() + ",", script});
  EXPECT_EQ(down.exit_code, 162);
  EXPECT_NE(down.err.find("no_such_db_x"), std::string::npos) << down.err;
  EXPECT_EQ(down.out, "");
}

TEST_F(DataSourceSqlTest, TheSqlTraceOfAnyCommandGoesToTheLog) {
  const std::string log = io_.path() + "/trace.log";
  io_.Write("trace.log", "kept\r\n");
  const ToolRun run = Velora({"--trace", "4", "eval", "--log", log, "--sql", description_, "uno"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "1\n");
  const std::string text = io_.Read("trace.log");
  EXPECT_EQ(text.rfind("kept\r\n", 0), 0u) << "appended: " << text;
  EXPECT_NE(text.find("(row:2) SELECT * FROM information_schema.tables"), std::string::npos) << text;
  EXPECT_NE(text.find("password='********' 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // Without --trace the same run logs no statement.
  io_.Write("trace.log", "");
  EXPECT_EQ(Velora({"--log", log, "eval", "--sql", description_, "uno"}).exit_code, 0);
  EXPECT_EQ(io_.Read("trace.log").find("SELECT"), std::string::npos);
  // Without --log there is no log at all: nothing is left in the working folder.
  EXPECT_EQ(Velora({"--trace", "4", "dict", "--sql", description_}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists("KZlog.txt"));
}

// FILEREL is there for both commands: tables of a database carry no relations, so the
// relation asked for is missing (163); a file number that names no file is 151.
TEST_F(DataSourceSqlTest, FileRelIsReachedWithTheTablesOfADatabase) {
  const ToolRun eval = Velora({"eval", "--sql", description_, "_CURFIL=1;ERR(FILEREL(2;1;0))", "FILEREL(2;1;0)"});
  EXPECT_EQ(eval.out, "163\n");
  EXPECT_NE(eval.err.find("error 163: "), std::string::npos) << eval.err;
  EXPECT_NE(eval.err.find("relation 2R1K"), std::string::npos) << eval.err;
  TempFolder scripts;
  const std::string script =
      scripts.Write("r.prx", "_CURFIL=1\r\nMESSAGE 'rel', ERR(FILEREL(2;1;0)), ERR(FILEREL(9;1;0))\r\n");
  const ToolRun run = Velora({"run", "--sql", description_, script});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "rel 163 151\n");
}

}  // namespace
}  // namespace velora
