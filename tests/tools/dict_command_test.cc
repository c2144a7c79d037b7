// velora dict: runs the built program on small dictionaries and checks what it prints.

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pg_test_server.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::TempFolder;
using testing::ToolRun;
using testing::RunVelora;

// Each test gets an io_ folder for its runs. input becomes the program's standard input and is
// empty by default.
class DictCommandTest : public testing::RuntimeTest {
 protected:
  // Runs "velora ARGS..." with `input` as its standard input.
  ToolRun Velora(const std::vector<std::string>& args, const std::string& input = "") {
    return RunVelora(args, io_, &input);
  }

  TempFolder io_;
};

// The one file has fields 6 and 8 wide, so their offsets are 0 and 6 and the record length is 14.
// The name byte \xD1 comes out as the UTF-8 pair \xC3\x91.
TEST_F(DictCommandTest, JsonDocumentInUtf8) {
  TempFolder dict;
  dict.Write("XYDICC.DAT",
             "01*          *07CLIENTES\r\n"
             "01       006 ACODE\r\n"
             "01       008 DA\xD1O\r\n"
             "31 <0001006>\r\n");
  // The relation text is copied verbatim into "relations", with its quotes escaped.
  dict.Write("XYREL.DAT", "61 R:2R1K1=\"CODE{1}\"\r\n");
  const ToolRun run = Velora({"dict", "XY", "--folder", dict.path(), "--json"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  std::string folder;
  // The folder is printed with backslashes, and JSON doubles each one: /tmp/a is expected as
  // \\tmp\\a in the output.
  for (char c : dict.path()) folder += c == '/' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(run.out,
            "{\"files\":[{\"number\":1,\"name\":\"CLIENTES\",\"folder\":\"" + folder +
                "\",\"dictionary_number\":7,\"record_length\":14,\"fields\":["
                "{\"number\":1,\"name\":\"CODE\",\"offset\":0,\"length\":6,\"type\":\"A\"},"
                "{\"number\":2,\"name\":\"A\xC3\x91O\",\"offset\":6,\"length\":8,\"type\":\"D\"}],"
                "\"keys\":[{\"number\":1,\"segments\":[{\"start\":0,\"length\":6}]}],"
                "\"relations\":\"2R1K1=\\\"CODE{1}\\\"\"}]}\n");
}

TEST_F(DictCommandTest, TextListing) {
  const std::string fixtures = std::string(VELORA_FIXTURES) + "/dict";
  const ToolRun run = Velora({"dict", "KE", "--folder", fixtures});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("File 3 THREE"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  field 2 N_LINE  offset 5  length 3  type N\n"), std::string::npos) << run.out;
  // Key segments are listed in order, each with its own start and length.
  EXPECT_NE(run.out.find("  key 1: start 0 length 5, start 5 length 3\n"), std::string::npos) << run.out;
}

TEST_F(DictCommandTest, MissingDictionary) {
  TempFolder empty;
  const ToolRun run = Velora({"dict", "ZZ", "--folder", empty.path()});
  EXPECT_EQ(run.exit_code, 164);
  EXPECT_NE(run.err.find("error 164"), std::string::npos) << run.err;
  // The message names the dictionary file it looked for, built from the prefix ZZ, followed by "
  // [".
  EXPECT_NE(run.err.find("ZZDICC.DAT ["), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(DictCommandTest, SchemaOfADatabase) {
  testing::PgTestServer pg;
  VELORA_REQUIRE_PG(pg);
  // The description is comma-separated: host, database, user, then an empty password.
  const std::string description = pg.host() + ",postgres," + pg.user() + ",,";
  // The "postgres" database of a fresh cluster has no public tables: an empty list.
  const ToolRun run = Velora({"dict", "--json", "--sql", description});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "{\"files\":[]}\n");
  // A server that is down: 162 with libpq's message.
  pg.PortDown(true);
  const ToolRun down = Velora({"dict", "--sql", description});
  EXPECT_EQ(down.exit_code, 162);
  EXPECT_NE(down.err.find("error 162"), std::string::npos) << down.err;
  EXPECT_EQ(down.out, "");
}

TEST_F(DictCommandTest, SchemaShowsWidthsNullabilityAndNotes) {
  testing::PgTestServer pg;
  VELORA_REQUIRE_PG(pg);
  testing::PgTestDatabase db(&pg, "velora_dict");
  ASSERT_FALSE(db.name().empty()) << pg.error();
  ASSERT_TRUE(pg.Admin("CREATE TABLE ventas (code char(4), total numeric(10,2) NOT NULL, memo text, at timestamp);"
                       "CREATE INDEX ventas_code ON ventas (code);",
                       db.name()))
      << pg.error();
  const std::string description = pg.host() + "," + db.name() + "," + pg.user() + ",";
  const ToolRun run = Velora({"dict", "--sql", description});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The lengths follow the column types: char(4) is 4, numeric(10,2) is 12, text is 254 and
  // timestamp is 26. Their offsets are 0, 4, 16 and 270, and they sum to 296. The index on the
  // nullable code column becomes key 1 and adds the note.
  EXPECT_EQ(run.out,
            "File 1 ventas  folder:   dictionary number: 0  record length: 296\n"
            "  field 1 code  offset 0  length 4  type A\n"
            "  field 2 total  offset 4  length 12  type 2  not null\n"
            "  field 3 memo  offset 16  length 254  type A\n"
            "  field 4 at  offset 270  length 26  type A\n"
            "  key 1: start 0 length 4\n"
            "  note: key column(s) code of table ventas may hold nulls and are indexed with nulls last, so a step "
            "in key order sorts the table: declare them NOT NULL or index them NULLS FIRST\n");
  const ToolRun json = Velora({"dict", "--sql", description, "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  // In JSON only total carries "not_null":true, and the note follows "relations" inside the file's
  // object.
  EXPECT_NE(json.out.find(R"("name":"total","offset":4,"length":12,"type":"2","not_null":true})"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("relations":"","note":"key column(s) code of table ventas)"), std::string::npos)
      << json.out;
}

}  // namespace
}  // namespace velora
