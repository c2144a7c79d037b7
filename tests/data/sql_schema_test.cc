// The schema loader against the throwaway PostgreSQL server (see sql_session_test.cc):
// the field each column type becomes, the columns' nullability and uniqueness and the
// note on keys whose index puts nulls last.
#include "data/sql_schema.h"

#include <optional>
#include <string>

#include "data/sql_nav.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"
#include "tests/support/pg_test_server.h"

namespace velora {
namespace {

using testing::DataTest;

class SqlSchemaTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_s");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
  }
  void TearDown() override {
    SqlReset();
    database_.reset();
    DataTest::TearDown();
  }
  bool Admin(const std::string& sql) { return pg_.Admin(sql, database_->name()); }
  RuntimeError Load() {
    return SqlOpen(S(pg_.host()), S(database_->name()), S(pg_.user()), S(""), kSqlLoadTables | kSqlLoadColumns);
  }

  testing::PgTestServer pg_;
  std::optional<testing::PgTestDatabase> database_;
};

TEST_F(SqlSchemaTest, EveryColumnTypeGetsAFieldThatHoldsItsText) {
  ASSERT_TRUE(Admin(
      "CREATE TABLE ty (a text, b varchar, c timestamp, d timestamptz, e time, f timetz, g boolean NOT NULL,"
      " h uuid, i json, j smallint, k integer, l bigint, m real, n double precision, o numeric,"
      " p numeric(10,2), q numeric(10,0), r numeric(3,5), s numeric(2,-3), t date, u char(4) NOT NULL,"
      " v varchar(300), w bigserial)"))
      << pg_.error();
  ASSERT_EQ(Load(), kOk) << Str(ErrorDetailText());
  struct Want {
    const char* column;
    uint16_t length;
    char type;
    bool not_null;
  } want[] = {
      {"a", 254, 'A', false}, {"b", 254, 'A', false}, {"c", 26, 'A', false}, {"d", 35, 'A', false},
      {"e", 15, 'A', false},  {"f", 24, 'A', false},  {"g", 1, 'A', true},    {"h", 36, 'A', false},
      {"i", 254, 'A', false}, {"j", 6, 'N', false},   {"k", 11, 'N', false},  {"l", 20, 'N', false},
      {"m", 15, 'N', false},  {"n", 24, 'N', false},  {"o", 40, 'N', false},  {"p", 12, '2', false},
      {"q", 11, 'N', false},  {"r", 8, '5', false},   {"s", 6, 'N', false},   {"t", 8, 'D', false},
      {"u", 4, 'A', true},    {"v", 300, 'A', false}, {"w", 20, 'N', true},
  };
  const uint8_t f = FileByRef(S("ty"));
  ASSERT_NE(f, 0);
  for (const Want& w : want) {
    const int j = FieldByName(f, S(w.column));
    FieldEntry field;
    ASSERT_TRUE(j > 0 && FieldEntryOf(f, static_cast<uint16_t>(j), &field)) << w.column;
    EXPECT_EQ(field.length, w.length) << w.column;
    EXPECT_EQ(field.type, w.type) << w.column;
    EXPECT_EQ((field.flags & kFieldNotNull) != 0, w.not_null) << w.column;
  }
}

// The longest value of each fixed-width type, as the server writes it, fits its field
// (the integers, numerics, times and timestamps here fill theirs exactly).
TEST_F(SqlSchemaTest, LongestValuesFitTheirFields) {
  ASSERT_TRUE(Admin(
      "SET TimeZone = 'America/Caracas';"
      "CREATE TABLE wide (j smallint, k integer, l bigint, m real, n double precision, p numeric(10,2),"
      " r numeric(3,5), s numeric(2,-3), c timestamp, d timestamptz, e time, f timetz);"
      "INSERT INTO wide VALUES (-32768, -2147483648, -9223372036854775808, -1.2345679e-38,"
      " -1.2345678901234567e-308, -99999999.99, -0.00999, -99000, '2024-12-31 23:59:59.999999',"
      " '1850-12-31 23:59:59.999999', '23:59:59.999999', '23:59:59.999999+05:30:15')"))
      << pg_.error();
  ASSERT_EQ(Load(), kOk) << Str(ErrorDetailText());
  const uint8_t f = FileByRef(S("wide"));
  ASSERT_EQ(SqlExec(S("SET TimeZone = 'America/Caracas'"), -1, nullptr), kOk);
  ASSERT_EQ(SqlExec(S("SELECT * FROM wide"), -1, nullptr), kOk);
  FileEntry file;
  ASSERT_TRUE(FileEntryOf(f, &file));
  for (uint16_t j = 1; j <= file.field_count; ++j) {
    FieldEntry field;
    ASSERT_TRUE(FieldEntryOf(f, j, &field));
    const std::string value = Str(SqlValue(0, j - 1, 8));
    EXPECT_LE(value.size(), field.length) << "field " << j << ": " << value;
  }
}

TEST_F(SqlSchemaTest, NullableKeyColumnsIndexedNullsLastAreNoted) {
  ASSERT_TRUE(Admin(
      "CREATE TABLE a_plain (code char(4), name char(10));"
      "CREATE INDEX a_code ON a_plain (code, name NULLS FIRST);"
      "CREATE TABLE b_keyed (code char(4) PRIMARY KEY, name char(10));"
      "CREATE INDEX b_name ON b_keyed (name NULLS FIRST);"
      "CREATE TABLE c_desc (code char(4), name char(10));"
      "CREATE INDEX c_code ON c_desc (code DESC NULLS LAST);"
      "CREATE INDEX c_name ON c_desc (name DESC);"))
      << pg_.error();
  ASSERT_EQ(Load(), kOk) << Str(ErrorDetailText());
  // a_plain: code is nullable and ascends with nulls last; name ascends nulls first.
  const std::string note = Str(SchemaNote(FileByRef(S("a_plain"))));
  EXPECT_EQ(note,
            "key column(s) code of table a_plain may hold nulls and are indexed with nulls last, so a step in key "
            "order sorts the table: declare them NOT NULL or index them NULLS FIRST");
  EXPECT_NE(LogText().find(note), std::string::npos) << LogText();
  // A primary key is NOT NULL; a descending index with nulls last read backwards puts
  // nulls first. A plain DESC index (nulls first) read backwards puts them last.
  EXPECT_EQ(Str(SchemaNote(FileByRef(S("b_keyed")))), "");
  EXPECT_NE(Str(SchemaNote(FileByRef(S("c_desc")))).find("column(s) name of"), std::string::npos);
}

// Key numbers do not depend on the order the catalog happens to list indexes in.
TEST_F(SqlSchemaTest, ThePrimaryKeyIsKeyOneAndTheOthersFollowInTheirOrder) {
  ASSERT_TRUE(Admin("CREATE TABLE k (a char(2), b char(3), c char(4));"
                    "CREATE INDEX k_c ON k (c);"
                    "CREATE INDEX k_b ON k (b);"
                    "ALTER TABLE k ADD PRIMARY KEY (a);"))
      << pg_.error();
  ASSERT_EQ(Load(), kOk) << Str(ErrorDetailText());
  const uint8_t f = FileByRef(S("k"));
  EXPECT_EQ(Keys(f), 3);
  EXPECT_EQ(Segments(f, 1), "0+2");
  EXPECT_EQ(Segments(f, 2), "5+4");
  EXPECT_EQ(Segments(f, 3), "2+3");
}

// Configurations name tables by file number, so a table keeps its number when its
// catalog row is rewritten (TRUNCATE, ALTER) and the numbers follow creation order.
TEST_F(SqlSchemaTest, FileNumbersFollowCreationOrderWhateverRewritesTheCatalog) {
  ASSERT_TRUE(Admin("CREATE TABLE zeta (a int); CREATE TABLE alpha (a int); CREATE TABLE \"Mixed Name\" (a int);"
                    "CREATE TABLE mid (a int);"))
      << pg_.error();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Load(), kOk) << Str(ErrorDetailText());
    const uint8_t zeta = FileByRef(S("zeta"));
    ASSERT_GT(zeta, 0);
    EXPECT_EQ(FileByRef(S("alpha")), zeta + 1) << "round " << round;
    EXPECT_EQ(FileByRef(S("Mixed Name")), zeta + 2) << "round " << round;
    EXPECT_EQ(FileByRef(S("mid")), zeta + 3) << "round " << round;
    SqlReset();
    StructReset();
    if (round == 0) {
      ASSERT_TRUE(Admin("TRUNCATE zeta; ALTER TABLE alpha ADD COLUMN b int; TRUNCATE zeta;")) << pg_.error();
    }
  }
}

// Key 1 of one column is ordered by that column alone only when no two rows can share
// its value: a unique index of that column over every row, and no nulls.
TEST_F(SqlSchemaTest, AColumnThatTellsEveryRowApartOrdersKeyOneAlone) {
  ASSERT_TRUE(Admin(
      "CREATE TABLE u_pk (code char(4) PRIMARY KEY, name char(10), qty integer);"
      "CREATE TABLE u_index (code char(4) NOT NULL, name char(10), qty integer);"
      "CREATE UNIQUE INDEX u_index_code ON u_index (code);"
      "CREATE TABLE u_nullable (code char(4), name char(10), qty integer);"
      "CREATE UNIQUE INDEX u_nullable_code ON u_nullable (code NULLS FIRST);"
      "CREATE TABLE u_partial (code char(4) NOT NULL, name char(10), qty integer);"
      "CREATE UNIQUE INDEX u_partial_code ON u_partial (code) WHERE qty > 0;"
      "CREATE TABLE u_pair (code char(4), line integer, name char(10), PRIMARY KEY (code, line));"
      "CREATE TABLE u_plain (code char(4) NOT NULL, name char(10), qty integer);"
      "CREATE INDEX u_plain_code ON u_plain (code);"))
      << pg_.error();
  ASSERT_EQ(Load(), kOk) << Str(ErrorDetailText());
  struct Case {
    const char* table;
    bool unique;  // kFieldUnique on "code"
    const char* order;
  } cases[] = {
      {"u_pk", true, R"("code")"},
      {"u_index", true, R"("code")"},
      {"u_nullable", true, R"("code" NULLS FIRST,"name" NULLS FIRST,"qty" NULLS FIRST)"},
      {"u_partial", false, R"("code","name" NULLS FIRST,"qty" NULLS FIRST)"},
      {"u_pair", false, R"("code","line")"},
      {"u_plain", false, R"("code","name" NULLS FIRST,"qty" NULLS FIRST)"},
  };
  for (const Case& c : cases) {
    const uint8_t f = FileByRef(S(c.table));
    ASSERT_NE(f, 0) << c.table;
    FieldEntry code;
    ASSERT_TRUE(FieldEntryOf(f, 1, &code)) << c.table;
    EXPECT_EQ((code.flags & kFieldUnique) != 0, c.unique) << c.table;
    FieldEntry second;
    ASSERT_TRUE(FieldEntryOf(f, 2, &second)) << c.table;
    EXPECT_EQ(second.flags & kFieldUnique, 0) << c.table;
    ScratchScope scope;
    EXPECT_EQ(Str(KeyOrder(f, 1, false)), c.order) << c.table;
  }
}

TEST_F(SqlSchemaTest, AColumnTooWideForARecordStopsTheLoadNamingIt) {
  // 4 + 32763 is the longest record; one character more is refused at the column
  // that passes it, a wide column alone as well.
  struct Row {
    const char* columns;
    RuntimeError rc;
    const char* detail;
  } rows[] = {
      {"code char(4), memo varchar(32763)", kOk, ""},
      {"code char(4), memo varchar(32764)", kErrTooLong, "column huge.memo (character varying, 32764 characters)"},
      {"code char(4), memo varchar(40000)", kErrTooLong, "column huge.memo (character varying, 40000 characters)"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(Admin(std::string("DROP TABLE IF EXISTS huge; CREATE TABLE huge (") + row.columns + ")")) << pg_.error();
    EXPECT_EQ(Load(), row.rc) << row.columns;
    EXPECT_EQ(Str(ErrorDetailText()), row.detail) << row.columns;
    EXPECT_EQ(FieldByName(1, S("code")), 1) << row.columns;
    SqlReset();
    StructReset();
    ErrorClear();
  }
}

}  // namespace
}  // namespace velora
