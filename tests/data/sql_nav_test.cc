// Navigation on tables of the throwaway PostgreSQL server (scripts/test.sh starts it;
// without it the tests are skipped, unless CI is set). Each test works in a database
// of its own, in code page 1252 (the runtime's own) with the C collation, so that bytes
// above 0x7F can be stored and the key order is the order of the bytes. Statements are read back from the SQL
// trace, as an administrator would see them.
#include "data/sql_nav.h"

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "data/data_file.h"
#include "data/field_hooks.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"
#include "tests/data/sql_table_fixture.h"
#include "tests/support/pg_test_server.h"

namespace velora {
namespace {

using testing::DataTest;

using FieldSpec = testing::ColumnSpec;

class SqlNavTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    static int counter = 0;
    db_ = "velora_nav" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    ASSERT_TRUE(
        pg_.Admin("CREATE DATABASE " + db_ + " ENCODING 'WIN1252' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"))
        << pg_.error();
    made_ = true;
    ASSERT_EQ(SqlOpen(S(pg_.host()), S(db_), S(pg_.user()), S(""), 0), kOk);
    // Names keep their case, as after loading the schema.
    VarIntFlag(kSysAuxStat, kAuxKeepCase, true);
    TraceLevelSet(kTraceSql);
  }
  void TearDown() override {
    DataFileCloseAll();
    SqlNavCountDuplicates(false);
    SqlReset();
    if (made_) pg_.Admin("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    DataTest::TearDown();
  }

  void Sql(const std::string& statement) { ASSERT_TRUE(pg_.Admin(statement, db_)) << statement << ": " << pg_.error(); }

  // Defines a table file; each key lists field numbers (one segment per field).
  uint8_t Define(const char* table, const std::vector<FieldSpec>& fields, const std::vector<std::vector<int>>& keys) {
    return testing::DefineTableFile(table, fields, keys);
  }

  // The statements traced since the last call.
  std::vector<std::string> Statements() { return testing::TracedStatements(LogText(), &seen_); }
  std::string Last() {
    const auto all = Statements();
    return all.empty() ? "" : all.back();
  }

  static std::string Record(uint8_t f) { return Str(RecordView(f, 1)); }
  static std::string Field(uint8_t f, uint16_t j) { return Str(FieldGet(f, j, 1)); }
  static std::string Built(StrDesc d) { return Str(d); }

  testing::PgTestServer pg_;
  std::string db_;
  bool made_ = false;
  size_t seen_ = 0;
};

// --- Statement pieces --------------------------------------------------------------

TEST_F(SqlNavTest, ConditionsOrdersAndLiterals) {
  const uint8_t t =
      Define("t", {{"code", 2, 'A'}, {"line", 4, 'A'}, {"n", 5, 'N'}, {"d", 8, 'D'}}, {{1, 2}, {3}, {4}, {1}});
  const uint8_t nn = Define("nn", {{"code", 2, 'A', true}, {"line", 4, 'A', true}}, {{1, 2}});
  ScratchScope scope;
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      {"next", Built(KeyCond(S("A10003"), t, 1, kCmpGreater)),
       R"("code" > 'A1' OR ("code" = 'A1' AND "line" > '0003'))"},
      {"greater or equal on the last field only", Built(KeyCond(S("A10003"), t, 1, kCmpGreaterEqual)),
       R"("code" > 'A1' OR ("code" = 'A1' AND "line" >= '0003'))"},
      {"previous, blank code", Built(KeyCond(S("  0003"), t, 1, kCmpLess)),
       R"("code" < '' OR (("code" = '' OR "code" IS NULL) AND ("line" < '0003' OR "line" IS NULL)))"},
      {"a value shorter than the key", Built(KeyCond(S("A1"), t, 1, kCmpGreater)), R"("code" > 'A1')"},
      {"empty numeric value", Built(KeyCond(S("     "), t, 2, kCmpEqual)), R"(("n" = 0 OR "n" IS NULL))"},
      {"numeric value", Built(KeyCond(S("   12"), t, 2, kCmpGreater)), R"("n" > 12)"},
      {"numeric text that is no number", Built(KeyCond(S("1 OR1"), t, 2, kCmpEqual)), R"("n" = '1 OR1')"},
      {"date prefix", Built(KeyCond(S("202005"), t, 3, kCmpEqual)), R"(("d" >= '202005' AND "d" <= '202005z'))"},
      {"whole date", Built(KeyCond(S("20200501"), t, 3, kCmpEqual)), R"("d" = '20200501')"},
      {"quote in a key piece", Built(KeyCond(S("O'Brien"), t, 4, kCmpEqual)), R"("code" = E'O\x27')"},
      {"quote", Built(TextLiteral(S("O'Brien"))), R"(E'O\x27Brien')"},
      {"backslash", Built(TextLiteral(S("a\\b"))), R"(E'a\\b')"},
      {"order", Built(KeyOrder(t, 1, false)), R"("code" NULLS FIRST,"line" NULLS FIRST)"},
      {"order descending", Built(KeyOrder(t, 1, true)), R"("code" DESC NULLS LAST,"line" DESC NULLS LAST)"},
      {"not null, previous", Built(KeyCond(S("A10003"), nn, 1, kCmpLess)),
       R"("code" < 'A1' OR ("code" = 'A1' AND "line" < '0003'))"},
      {"not null, blank", Built(KeyCond(S("  0003"), nn, 1, kCmpLessEqual)),
       R"("code" < '' OR ("code" = '' AND "line" <= '0003'))"},
      {"not null, order", Built(KeyOrder(nn, 1, false)), R"("code","line")"},
      {"not null, order descending", Built(KeyOrder(nn, 1, true)), R"("code" DESC,"line" DESC)"},
      {"range sharing the first field", Built(KeyRange(t, 1, S("A10003"), S("A10009"), S(""), kCmpGreater)),
       R"("code" = 'A1' AND "line" > '0003' AND ("line" <= '0009' OR "line" IS NULL))"},
      {"range without upper limit", Built(KeyRange(t, 1, S("A10003"), S("\xFF"), S(""), kCmpGreater)),
       R"("code" > 'A1' OR ("code" = 'A1' AND "line" > '0003'))"},
      {"range with an extra condition", Built(KeyRange(t, 1, S("A1"), S(""), S("\"n\" > 3"), kCmpGreater)),
       R"("code" > 'A1' AND "n" > 3)"},
      {"equal range", Built(KeyRange(t, 1, S("A10003"), S("A10003"), S(""), kCmpGreaterEqual)),
       R"("code" = 'A1' AND "line" = '0003')"},
      {"join wraps an OR side", Built(CondJoin(S("a OR b"), S("AND"), S("c"))), "(a OR b) AND c"},
      {"join wraps an AND side", Built(CondJoin(S("a AND b"), S("OR"), S("(c AND d)"))), "(a AND b) OR (c AND d)"},
      {"join sees no OR inside a constant", Built(CondJoin(S("\"x\" = ' OR '"), S("AND"), S("c"))),
       "\"x\" = ' OR ' AND c"},
      {"join drops an empty side", Built(CondJoin(S(""), S("AND"), S("c"))), "c"},
      {"value literal", Built(ValueLiteral(S("ab\"c  "), 'A')), R"(E'ab\x22c')"},
      {"value literal up to a NUL", Built(ValueLiteral(StrMake("ab\0'c", 5), 'A')), "'ab'"},
      {"blank value", Built(ValueLiteral(S("   "), 'A')), "NULL"},
      {"compare admits nulls below", Built(KeyCompare(S("x"), kCmpLessEqual, S("'q'"), 'A')),
       R"(("x" <= 'q' OR "x" IS NULL))"},
      {"name with a quote", Built(KeyCompare(S("we\"ird"), kCmpEqual, S("1"), 'N')), R"("we""ird" = 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // A key that resolves to the file's first field alone is ordered by fields 1 to 3;
  // after the server refused the null order, orders are plain.
  const uint8_t one = Define("one", {{"a", 2, 'A'}, {"b", 2, 'A'}, {"c", 2, 'A'}, {"e", 2, 'A'}}, {{1}});
  EXPECT_EQ(Built(KeyOrder(one, 1, false)), R"("a" NULLS FIRST,"b" NULLS FIRST,"c" NULLS FIRST)");
  VarIntFlag(kSysSysCompat, kCompatPlainOrder, true);
  EXPECT_EQ(Built(KeyOrder(one, 1, true)), R"("a" DESC,"b" DESC,"c" DESC)");
  EXPECT_EQ(Built(KeyOrder(t, 1, false)), R"("code","line")");
}

// A key whose one segment spans fields 1 to 3 constrains only field 1, and as key 1
// is still ordered by the three.
TEST_F(SqlNavTest, SegmentSpanningThreeFields) {
  ASSERT_EQ(FileDefine(0, S("span"), S("")), kOk);
  const uint8_t f = FileCount();
  for (const char* name : {"a", "b", "c", "e"}) ASSERT_EQ(FieldDefine(S(name), 2, 'A'), kOk);
  const KeySegment seg{0, 6};
  ASSERT_EQ(KeyDefine(f, 1, &seg), kOk);
  ASSERT_EQ(FileSetOrigin(f, kFileTable), kOk);
  Sql("CREATE TABLE span (a varchar(2), b varchar(2), c varchar(2), e varchar(2));"
      "INSERT INTO span VALUES ('A1','B1','C1','E1'), ('A1','B2','C1','E2'), ('A2','B1','C1','E3')");
  ScratchScope scope;
  EXPECT_EQ(Built(KeyCond(S("A1B1C1"), f, 1, kCmpGreater)), R"("a" > 'A1')");
  ASSERT_EQ(DataFileOpen(f, kOpenRead), kOk);
  Statements();
  // The record read first is A1B1C1: its key value begins otherwise.
  ASSERT_EQ(DataFileFind(f, 1, S("A1B2C1"), kCmdFnd), kNoticeKeyNotFound);
  const auto sent = Statements();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent[0].find(R"(WHERE "a" = 'A1' ORDER BY "a" NULLS FIRST,"b" NULLS FIRST,"c" NULLS FIRST)"),
            std::string::npos)
      << sent[0];
  // Both A1 rows share field 1: they are one group, in the order of the other fields.
  EXPECT_EQ(Field(f, 2), "B1");
  EXPECT_EQ(DataFileRead(f, kCmdNxt), kOk);
  EXPECT_EQ(Field(f, 2), "B2");
  EXPECT_EQ(DataFileRead(f, kCmdNxt), kOk);
  EXPECT_EQ(Field(f, 1), "A2");
}

// --- Navigation ------------------------------------------------------------------

class SqlNavOrders : public SqlNavTest {
 protected:
  void SetUp() override {
    SqlNavTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("CREATE TABLE orders (code char(2), line varchar(4), qty integer);"
        "CREATE INDEX orders_key ON orders (code, line);"
        "INSERT INTO orders VALUES ('A1','0001',1), ('A1','0003',2), ('A1','0007',3), ('B2','0001',4), "
        "('C3','0002',5)");
    f_ = Define("orders", {{"code", 2, 'A'}, {"line", 4, 'A'}, {"qty", 6, 'N'}}, {{1, 2}});
    ASSERT_EQ(DataFileOpen(f_, kOpenRead), kOk);
    Statements();
  }
  std::string Key() { return Field(f_, 1) + Field(f_, 2); }
  uint8_t f_ = 0;
};

TEST_F(SqlNavOrders, StepsAndTheirStatements) {
  ASSERT_EQ(DataFileFind(f_, 1, S("A10003"), kCmdFnd), kOk);
  EXPECT_EQ(Field(f_, 3), "     2");
  Statements();
  ASSERT_EQ(DataFileRead(f_, kCmdNxt), kOk);
  EXPECT_EQ(Key(), "A10007");
  EXPECT_EQ(Last(), R"((row:2) SELECT * FROM "orders" WHERE "code" > 'A1' OR ("code" = 'A1' AND "line" > '0003'))"
                    R"( ORDER BY "code" NULLS FIRST,"line" NULLS FIRST LIMIT 2;)");
  ASSERT_EQ(DataFileRead(f_, kCmdPrv), kOk);
  EXPECT_EQ(Key(), "A10003");
  EXPECT_NE(Last().find(
                R"(WHERE ("code" < 'A1' OR "code" IS NULL) OR ("code" = 'A1' AND ("line" < '0007' OR "line" IS NULL)))"
                R"( ORDER BY "code" DESC NULLS LAST,"line" DESC NULLS LAST LIMIT 2;)"),
            std::string::npos);
  struct Step {
    uint16_t flags;
    RuntimeError status;
    const char* key;
  } steps[] = {
      {kCmdTop, kOk, "A10001"}, {kCmdPrv, kNoticeKeyNotFound, "      "},  // before the first: status 1, empty record
      {kCmdBot, kOk, "C30002"}, {kCmdNxt, kNoticeEndOfFile, "      "},    // past the end
      {kCmdPrv, kOk, "C30002"},                                           // after the end: the last record
      {kCmdPrv, kOk, "B20001"}, {kCmdNew, kNoticeCleared, "      "},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(DataFileRead(f_, s.flags), s.status) << std::hex << s.flags;
    EXPECT_EQ(Key(), s.key) << std::hex << s.flags;
    EXPECT_EQ(FileControl(f_).status, s.status);
  }
  // Every step that reads sends its statement: one trace line each (NEW sends none).
  EXPECT_EQ(Statements().size(), 6u);
  // PRV with a blank key value: nothing is below '' and the record stays empty.
  EXPECT_EQ(DataFileRead(f_, kCmdPrv), kNoticeKeyNotFound);
  EXPECT_NE(Last().find(R"(WHERE "code" < '' OR (("code" = '' OR "code" IS NULL) AND "line" < ''))"),
            std::string::npos);
}

TEST_F(SqlNavOrders, FindsLocateAndTheBackwardFind) {
  // FND with an empty key value: no condition, the first record in key order.
  EXPECT_EQ(DataFileFind(f_, 1, S(""), kCmdFnd), kOk);
  EXPECT_EQ(Key(), "A10001");
  EXPECT_EQ(Last(), R"((row:2) SELECT * FROM "orders" ORDER BY "code" NULLS FIRST,"line" NULLS FIRST LIMIT 2;)");
  // A plain find of an empty value finds nothing and sends nothing.
  EXPECT_EQ(DataFileFind(f_, 1, S(""), 0), kNoticeEndOfFile);
  EXPECT_TRUE(Statements().empty());
  EXPECT_EQ(DataFileFind(f_, 1, S("B2"), kCmdFnd), kOk);
  EXPECT_EQ(Key(), "B20001");
  EXPECT_EQ(DataFileFind(f_, 1, S("B3"), kCmdFnd), kNoticeEndOfFile);
  EXPECT_EQ(DataFileFind(f_, 1, S("B3"), kCmdLst), kNoticeKeyNotFound);
  EXPECT_EQ(Key(), "C30002");
  // Not found with kNavNew: a new record holding the key value.
  EXPECT_EQ(DataFileFind(f_, 1, S("Z90009"), kNavNew), kNoticeEndOfFile);
  EXPECT_EQ(Record(f_), "Z90009      ");
  // BLS: the last key value up to the current one.
  struct Case {
    const char* current;
    RuntimeError status;
    const char* key;
  } cases[] = {{"B20001", kOk, "B20001"},
               {"B20000", kNoticeKeyNotFound, "A10007"},
               {"Z90000", kNoticeKeyNotFound, "C30002"},
               {"A10000", kNoticeEndOfFile, "      "}};
  for (const Case& c : cases) {
    ASSERT_EQ(KeyPut(f_, 1, S(c.current)), kOk);
    EXPECT_EQ(DataFileRead(f_, NavCommandFlags(S("BLS"))), c.status) << c.current;
    EXPECT_EQ(Key(), c.key) << c.current;
  }
  EXPECT_NE(Last().find(R"(("line" <= '0000' OR "line" IS NULL)) ORDER BY "code" DESC NULLS LAST)"), std::string::npos);
  // Locate: the saved half only, no group, the current key kept.
  ASSERT_EQ(DataFileRead(f_, kCmdNew), kNoticeCleared);
  EXPECT_EQ(RecordLocate(f_, 1, S("C3"), 0x2), kOk);
  EXPECT_EQ(Record(f_), std::string(12, ' '));
  EXPECT_EQ(Str(RecordView(f_, 2)), "C30002     5");
  EXPECT_NE(Last().find("LIMIT 1;"), std::string::npos);
}

TEST_F(SqlNavOrders, RangesAndCounts) {
  FieldHooksInstall();
  int64_t n = -1;
  EXPECT_EQ(DataFileCount(f_, 1, S("A1"), S("B2"), S(""), &n), kOk);
  EXPECT_EQ(n, 4);
  const std::string cond = "qty{" + std::to_string(f_) + "}>2";
  EXPECT_EQ(DataFileCount(f_, 1, S("A10002"), S("\xFF"), S(cond), &n), kOk);
  EXPECT_EQ(n, 3);
  Statements();
  EXPECT_EQ(DataFileRangeFirst(f_, 1, S("A10002"), S("A10007")), kOk);
  EXPECT_EQ(Key(), "A10003");
  EXPECT_EQ(DataFileRangeNext(f_), kOk);
  EXPECT_EQ(Key(), "A10007");
  EXPECT_EQ(DataFileRangeNext(f_), kNoticeEndOfFile);
  // The walk reads its range in one page, not one statement per record.
  const auto walked = Statements();
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_NE(walked[0].find(R"("code" = 'A1' AND "line" >= '0002' AND ("line" <= '0007' OR "line" IS NULL))"),
            std::string::npos)
      << walked[0];
  // Both ends are prefixes: "B" reaches every code that begins with B.
  EXPECT_EQ(DataFileCount(f_, 1, S("A"), S("B"), S(""), &n), kOk);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(DataFileRangeFirst(f_, 1, S("B"), S("B")), kOk);
  EXPECT_EQ(Key(), "B20001");
  EXPECT_EQ(DataFileRangeNext(f_), kNoticeEndOfFile);
  const std::string bounded = Last();
  EXPECT_NE(bounded.find(R"(WHERE "code" >= 'B' AND (("code" <= 'B' OR "code" IS NULL) OR starts_with("code", 'B')))"
                         R"( ORDER BY "code" NULLS FIRST,"line" NULLS FIRST LIMIT 512;)"),
            std::string::npos)
      << bounded;
  DataFileRangeRelease(f_);
  EXPECT_EQ(DataFileRangeNext(f_), kNoticeEndOfFile);
}

// --- Groups ------------------------------------------------------------------------

class SqlNavGroups : public SqlNavTest {
 protected:
  void SetUp() override {
    SqlNavTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Key (code); rows inserted out of order, so the order of a group comes from the
    // group statement, not from the table.
    Sql("CREATE TABLE g (code varchar(2), line varchar(4), qty numeric(6,2));"
        "INSERT INTO g VALUES ('B1','0003',3), ('A1','0001',1), ('B1','0001',1), ('C1','0001',1), ('B1','0002',2)");
    f_ = Define("g", {{"code", 2, 'A'}, {"line", 4, 'A'}, {"qty", 8, '2'}}, {{1}, {2}});
    ASSERT_EQ(DataFileOpen(f_, kOpenRead), kOk);
    Statements();
  }
  uint8_t f_ = 0;
};

TEST_F(SqlNavGroups, ThreeRowsSteppedWithoutStatements) {
  ASSERT_EQ(DataFileFind(f_, 1, S("B1"), kCmdFnd), kOk);
  EXPECT_EQ(Field(f_, 2), "0001");
  const auto read = Statements();
  ASSERT_EQ(read.size(), 2u);  // the read and the group; no count
  EXPECT_EQ(read[1], R"((row:3) SELECT * FROM "g" WHERE "code" = 'B1')"
                     R"( ORDER BY "code" NULLS FIRST,"line" NULLS FIRST,"qty" NULLS FIRST;)");
  EXPECT_EQ(DataFileRead(f_, kCmdNxt), kOk);
  EXPECT_EQ(Field(f_, 2), "0002");
  EXPECT_EQ(DataFileRead(f_, kCmdNxt), kOk);
  EXPECT_EQ(Field(f_, 2), "0003");
  EXPECT_EQ(Str(RecordView(f_, 2)), "B10003    3.00");
  EXPECT_TRUE(Statements().empty());
  EXPECT_EQ(DataFileRead(f_, kCmdNxt), kOk);
  EXPECT_EQ(Field(f_, 1), "C1");
  EXPECT_EQ(FileControl(f_).group_slot, -1);
  // Backward into the group: its last row, then its rows down, then the key before.
  const char* back[] = {"B10003", "B10002", "B10001", "A10001"};
  for (const char* want : back) {
    EXPECT_EQ(DataFileRead(f_, kCmdPrv), kOk);
    EXPECT_EQ(Field(f_, 1) + Field(f_, 2), want);
  }
  // TOP releases a group; a group row read again by RLD comes from the statement.
  ASSERT_EQ(DataFileFind(f_, 1, S("B1"), kCmdFnd), kOk);
  ASSERT_GE(FileControl(f_).group_slot, 0);
  EXPECT_EQ(DataFileRead(f_, kCmdTop), kOk);
  EXPECT_EQ(Field(f_, 1), "A1");
  EXPECT_EQ(DataFileClose(f_), kOk);
  for (int s = 1; s < kSqlSlots; ++s) EXPECT_FALSE(SlotHasResult(s)) << s;
}

TEST_F(SqlNavGroups, ResyncFindsTheSavedRow) {
  ASSERT_EQ(DataFileFind(f_, 1, S("B1"), kCmdFnd), kOk);
  ASSERT_EQ(DataFileRead(f_, kCmdNxt), kOk);
  ASSERT_EQ(DataFileRead(f_, kCmdNxt), kOk);
  EXPECT_EQ(GroupResync(f_), kOk);
  EXPECT_EQ(FileControl(f_).group_row, 2);
  ASSERT_EQ(FieldPut(f_, 2, S("0009")), kOk);
  ASSERT_EQ(RecordCopy(f_, 1), kOk);
  EXPECT_EQ(GroupResync(f_), kNoticeEndOfFile);
}

// The duplicates a read finds by comparing two rows are those a COUNT finds: the
// same records, statuses and groups on every walk, over keys with nulls, blanks,
// zeros beside negatives, trailing blanks a varchar keeps, dates and numbers written
// two ways.
TEST_F(SqlNavTest, DuplicatesByRowsMatchTheCount) {
  // Blank key values are never grouped, so the rows that share one differ in the
  // columns the order lists after the key (or there is one of them): the rows read
  // do not hang on how the server breaks ties.
  Sql("CREATE TABLE m (k varchar(4), c char(3), n numeric, d date NOT NULL, v integer);"
      "INSERT INTO m VALUES"
      " ('A', 'x', 1.5, '2020-01-01', 1), ('A', 'x', 1.50, '2020-01-01', 2), ('A', 'x', 1.5, '2020-01-02', 3),"
      " (NULL, NULL, NULL, '2019-01-01', 4), ('', '', 0, '2019-01-02', 5), (NULL, NULL, -1, '2019-01-03', 6),"
      " ('', '', -1, '2019-01-04', 7), ('B ', 'y', -2, '2021-05-05', 8), ('B', 'y', -2, '2021-05-05', 9),"
      " ('B', 'y', -2, '2021-05-05', 10), ('C', 'zz', 0, '2022-02-02', 11), ('D', 'w', 7, '2023-03-03', 12)");
  const uint8_t f = Define("m", {{"k", 4, 'A'}, {"c", 3, 'A'}, {"n", 8, '2'}, {"d", 8, 'D'}, {"v", 4, 'N'}},
                           {{1}, {2, 3}, {3}, {4}, {1, 2, 4}});
  auto walk = [&](bool count) {
    SqlNavCountDuplicates(count);
    std::vector<std::string> out;
    for (uint16_t k = 1; k <= 5; ++k) {
      EXPECT_EQ(DataFileOpen(f, kOpenRead), kOk);
      EXPECT_EQ(DataFileFind(f, k, S(""), kCmdFnd), kOk);
      for (uint16_t flags : {kCmdTop, kCmdNxt, kCmdBot, kCmdPrv}) {
        RuntimeError rc = DataFileRead(f, flags);
        for (int i = 0; i < 20 && rc < kNoticeEndOfFile; ++i) {
          out.push_back(std::to_string(k) + ":" + std::to_string(rc) + ":" + Record(f) + ":" +
                        std::to_string(FileControl(f).group_row));
          rc = DataFileRead(f, flags == kCmdTop ? kCmdNxt : flags == kCmdBot ? kCmdPrv : flags);
        }
        out.push_back(std::to_string(k) + " end " + std::to_string(rc));
      }
      for (const char* v : {"A", "B", "", "C", "x  1.50", "y  -2.00"}) {
        const RuntimeError rc = DataFileFind(f, k, S(v), kCmdFnd);
        out.push_back(std::to_string(k) + " find " + v + ":" + std::to_string(rc) + ":" + Record(f) + ":" +
                      std::to_string(FileControl(f).group_row));
      }
    }
    const auto sent = Statements();
    size_t counts = 0;
    for (const auto& s : sent) counts += s.find("COUNT (*)") != std::string::npos ? 1 : 0;
    return std::make_pair(out, counts);
  };
  Statements();
  const auto [by_count, counted] = walk(true);
  const auto [by_rows, rows_counted] = walk(false);
  ASSERT_EQ(by_rows.size(), by_count.size());
  for (size_t i = 0; i < by_rows.size(); ++i) EXPECT_EQ(by_rows[i], by_count[i]) << i;
  // The comparison decided most reads by itself.
  EXPECT_GT(counted, 0u);
  EXPECT_LT(rows_counted, counted);
}

// --- Opening, loading, hostile values --------------------------------------------

TEST_F(SqlNavTest, PlainOrderAfterTheServerRefusesTheFirstRead) {
  // A table whose first read fails (a sequence is not rolled back with the failed
  // statement), standing in for a server that does not know NULLS FIRST.
  Sql("CREATE TABLE base (code varchar(2)); INSERT INTO base VALUES ('B1'), ('A1');"
      "CREATE SEQUENCE once;"
      "CREATE FUNCTION guard() RETURNS boolean LANGUAGE plpgsql VOLATILE AS "
      "$$ BEGIN IF nextval('once') = 1 THEN RAISE EXCEPTION 'refused'; END IF; RETURN true; END $$;"
      "CREATE VIEW fb AS SELECT * FROM base WHERE guard()");
  const uint8_t f = Define("fb", {{"code", 2, 'A'}}, {{1}});
  EXPECT_EQ(DataFileOpen(f, kOpenRead | kOpenReadFirst), kOk);
  EXPECT_EQ(Field(f, 1), "A1");
  EXPECT_TRUE(VarIntTest(kSysSysCompat, kCompatPlainOrder));
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 2u) << sent.back();
  EXPECT_NE(sent[0].find(R"(ORDER BY "code" NULLS FIRST LIMIT 2;)"), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find(R"(ORDER BY "code" LIMIT 2;)"), std::string::npos) << sent[1];
  EXPECT_EQ(DataFileRead(f, kCmdBot), kOk);
  EXPECT_NE(Last().find(R"(ORDER BY "code" DESC LIMIT 2;)"), std::string::npos);
  // A second failure is returned.
  Sql("ALTER SEQUENCE once RESTART");
  VarIntFlag(kSysSysCompat, kCompatPlainOrder, false);
  EXPECT_EQ(DataFileOpen(f, kOpenRead | kOpenReadFirst), kOk);
  Sql("DROP VIEW fb");
  EXPECT_EQ(DataFileOpen(f, kOpenRead | kOpenReadFirst), kErrSql);
  EXPECT_FALSE(DataFileIsOpen(f));
}

TEST_F(SqlNavTest, NotNullKeysGetPlainOrdersAndConditions) {
  Sql("CREATE TABLE p (code varchar(2) NOT NULL, line varchar(4) NOT NULL, PRIMARY KEY (code, line));"
      "INSERT INTO p VALUES ('A1','0001'), ('A1','0002'), ('B1','0001')");
  const uint8_t f = Define("p", {{"code", 2, 'A', true}, {"line", 4, 'A', true}}, {{1, 2}});
  ASSERT_EQ(DataFileFind(f, 1, S("A10002"), kCmdFnd), kOk);
  Statements();
  ASSERT_EQ(DataFileRead(f, kCmdPrv), kOk);
  EXPECT_EQ(Last(), R"((row:1) SELECT * FROM "p" WHERE "code" < 'A1' OR ("code" = 'A1' AND "line" < '0002'))"
                    R"( ORDER BY "code" DESC,"line" DESC LIMIT 2;)");
  EXPECT_EQ(Record(f), "A10001");
  // The server walks the primary key's index for the plain order; the null order
  // needs a sort of the whole table.
  auto plan = [&](const std::string& order) {
    std::string text;
    EXPECT_TRUE(
        pg_.Admin("SET enable_seqscan = off; EXPLAIN (FORMAT JSON) SELECT * FROM p WHERE \"code\" < 'A1'"
                  " OR (\"code\" = 'A1' AND \"line\" < '0002') ORDER BY " +
                      order + " LIMIT 2",
                  db_, &text))
        << pg_.error();
    return text;
  };
  const std::string plain = plan(R"("code" DESC,"line" DESC)");
  EXPECT_NE(plain.find("\"Index Name\": \"p_pkey\""), std::string::npos) << plain;
  EXPECT_EQ(plain.find("\"Sort\""), std::string::npos) << plain;
  const std::string nulls = plan(R"("code" DESC NULLS LAST,"line" DESC NULLS LAST)");
  EXPECT_NE(nulls.find("\"Sort\""), std::string::npos) << nulls;
}

TEST_F(SqlNavTest, ValueLongerThanItsFieldIsRefused) {
  Sql("CREATE TABLE r (code varchar(2), name varchar(20));"
      "INSERT INTO r VALUES ('A1', 'short'), ('B1', 'much longer')");
  const uint8_t f = Define("r", {{"code", 2, 'A'}, {"name", 6, 'A'}}, {{1}});
  EXPECT_EQ(DataFileFind(f, 1, S("A1"), kCmdFnd), kOk);
  EXPECT_EQ(Record(f), "A1short ");
  EXPECT_EQ(DataFileRead(f, kCmdNxt), kErrTooLong);
  EXPECT_EQ(Str(ErrorDetailText()), "r.name: 11 bytes for a field of 6, key B1");
  EXPECT_EQ(Record(f), "        ");
}

TEST_F(SqlNavTest, HostileKeyValuesKeepTheStatementShape) {
  Sql("CREATE TABLE h (k varchar(12) NOT NULL, n integer)");
  const uint8_t f = Define("h", {{"k", 12, 'A', true}, {"n", 4, 'N'}}, {{1}});
  const std::vector<std::string> values = {
      "plain", "O'Brien", "back\\slash", "100%",         "a_b",     "x\"y",
      "')--",  "\\x27",   "E'z",         "\xFF\xFE\x80", "$$;DROP", "(a OR b)",
  };
  std::string insert = "INSERT INTO h VALUES ";
  for (size_t i = 0; i < values.size(); ++i) {
    std::string lit;
    for (char c : values[i]) lit += c == '\'' ? std::string("''") : std::string(1, c);
    insert += (i ? ", ('" : "('") + lit + "', " + std::to_string(i) + ")";
  }
  Sql("SET standard_conforming_strings = on; " + insert);
  // The statement with its constants taken out: the same for every value.
  const std::regex constant(R"(E?'[^']*')");
  auto shape = [&](const std::string& s) { return std::regex_replace(s.substr(s.find("SELECT")), constant, "?"); };
  std::string first_shape;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    EXPECT_EQ(DataFileFind(f, 1, StrMake(v.data(), v.size()), kCmdFnd), kOk) << i;
    const std::string n = std::to_string(i);
    EXPECT_EQ(Field(f, 2), std::string(4 - n.size(), ' ') + n) << i;
    const auto sent = Statements();
    ASSERT_EQ(sent.size(), 1u) << i;
    if (first_shape.empty()) first_shape = shape(sent[0]);
    EXPECT_EQ(shape(sent[0]), first_shape) << sent[0];
    // Stepping from it reaches the next value in byte order.
    EXPECT_LE(DataFileRead(f, kCmdNxt), kNoticeEndOfFile) << i;
    EXPECT_EQ(shape(Last()), std::regex_replace(first_shape, std::regex(R"("k" = \?)"), "\"k\" > ?")) << i;
  }
  // A NUL ends the value; a value of 65,535 bytes constrains the key's bytes only.
  EXPECT_EQ(DataFileFind(f, 1, StrMake("plain\0junk", 10), kCmdFnd), kNoticeKeyNotFound);
  EXPECT_EQ(Field(f, 1), "plain       ");
  const std::string huge = "plain       " + std::string(65535 - 12, '\'');
  EXPECT_EQ(DataFileFind(f, 1, StrMake(huge.data(), huge.size()), kCmdFnd), kNoticeKeyNotFound);
  EXPECT_EQ(Field(f, 2), "   0");
  EXPECT_EQ(shape(Last()), first_shape);
}

}  // namespace
}  // namespace velora
