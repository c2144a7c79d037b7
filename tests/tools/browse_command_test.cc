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

const std::string kDictFolder = std::string(VELORA_FIXTURES) + "/dict";

class BrowseCommandTest : public testing::RuntimeTest {
 protected:
  ToolRun Velora(const std::vector<std::string>& args) { return RunVelora(args, io_); }

  TempFolder io_;
};

TEST_F(BrowseCommandTest, ArgumentsAreCheckedBeforeAnythingIsRead) {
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
    args.insert(args.end(), {"--folder", kDictFolder});
    const ToolRun run = Velora(args);
    EXPECT_EQ(run.exit_code, row.exit_code) << row.name << ": " << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << row.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << row.name;
  }
}

// A local indexed file: records back to back, and an index of 32-bit little-endian
// numbers (free count, record count, then each key's record numbers in key order).
TEST_F(BrowseCommandTest, ALocalIndexedFileInKeyOrder) {
  TempFolder folder;
  folder.Write("LBDICC.DAT",
               "01*          *01ALMACEN\r\n"
               "01       004 ACODE\r\n"
               "01       008 ANAME\r\n"
               "01       003 NQTY\r\n"
               "31 <0001004>\r\n"
               "31 <0005008>\r\n");
  const std::string records = std::string("B2  Almac\xE9n   5") + "A1  Bar      -3" + "C3  Caja      7";
  folder.Write("ALMACEN.FD", records);
  auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string index = le(0) + le(3) + le(1) + le(0) + le(2) + le(0) + le(1) + le(2);
  folder.Write("ALMACEN.DIR", index);
  auto browse = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"browse", "--dict", "LB", "--folder", folder.path(), "ALMACEN", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    return Velora(all);
  };
  const ToolRun probe = browse({});
  if (probe.exit_code == 148) GTEST_SKIP() << "the local file operations of the data-file seam give 148: " << probe.err;
  const std::string a1 = R"({"CODE":"A1","NAME":"Bar","QTY":"-3"})" "\n";
  const std::string b2 = "{\"CODE\":\"B2\",\"NAME\":\"Almac\xC3\xA9n\",\"QTY\":\"5\"}\n";
  const std::string c3 = R"({"CODE":"C3","NAME":"Caja","QTY":"7"})" "\n";
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, a1 + b2 + c3);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {"backwards", {"--reverse"}, c3 + b2 + a1},
      {"from a value", {"--from", "B"}, b2 + c3},
      {"limited", {"--limit", "1"}, a1},
      {"by the second key", {"--key", "2"}, b2 + a1 + c3},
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
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    description_ = pg_.host() + "," + database_->name() + "," + pg_.user() + ",";
    ASSERT_TRUE(pg_.Admin(
        "CREATE TABLE almacen (code char(4) PRIMARY KEY, name varchar(12) NOT NULL, qty integer NOT NULL);"
        "CREATE INDEX almacen_name ON almacen (name);"
        "INSERT INTO almacen VALUES ('B2', 'Almac\xC3\xA9n', 5), ('A1', 'Bar', -3), ('C3', 'Caja', 7);",
        database_->name()))
        << pg_.error();
  }
  void TearDown() override {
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
  const ToolRun run = Velora({"browse", "--sql", description_, "almacenes"});
  EXPECT_EQ(run.exit_code, 151) << run.err;
  EXPECT_NE(run.err.find("no file or table named almacenes"), std::string::npos) << run.err;
}

TEST_F(BrowseTableTest, RecordsInKeyOrderByNavigationSteps) {
  const ToolRun probe = Browse({"--limit", "1"});
  if (probe.exit_code == 148) GTEST_SKIP() << "the table operations of the data-file seam give 148: " << probe.err;
  const std::string a1 = R"({"code":"A1","name":"Bar","qty":"-3"})" "\n";
  const std::string b2 = "{\"code\":\"B2\",\"name\":\"Almac\xC3\xA9n\",\"qty\":\"5\"}\n";
  const std::string c3 = R"({"code":"C3","name":"Caja","qty":"7"})" "\n";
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
    args.push_back("--json");
    const ToolRun run = Browse(args);
    EXPECT_EQ(run.exit_code, 0) << row.name << ": " << run.err;
    EXPECT_EQ(run.out, row.out) << row.name;
  }
  // Without --json: the record as held, each field padded to its length (4, 12, 11).
  const ToolRun plain = Browse({"--limit", "1"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(plain.out.size(), 4u + 12 + 11 + 1) << plain.out;
  EXPECT_EQ(plain.out.substr(0, 16), "A1  Bar         ");
  EXPECT_NE(plain.out.find("-3"), std::string::npos) << plain.out;
  // Reading only: the table is as it was.
  std::string rows_now;
  ASSERT_TRUE(pg_.Admin("SELECT string_agg(code || name || qty, ',' ORDER BY code) FROM almacen", database_->name(),
                        &rows_now));
  EXPECT_EQ(rows_now, "A1Bar-3,B2Almac\xC3\xA9n" "5,C3Caja7");
}

}  // namespace
}  // namespace velora
