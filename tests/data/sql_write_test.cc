// Record writes on tables of the throwaway PostgreSQL server (scripts/test.sh starts
// it; without it the tests are skipped, unless CI is set). Each test works in a
// database of its own; what a write sent is read back from the SQL trace, and what it
// did from the table afterwards.
#include "data/sql_write.h"

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/field_hooks.h"
#include "data/sql_nav.h"
#include "data/sql_scan.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"
#include "tests/data/sql_table_fixture.h"
#include "tests/support/pg_test_server.h"

namespace velora {
namespace {

using testing::DataTest;

using FieldSpec = testing::ColumnSpec;

class SqlWriteTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    static int counter = 0;
    db_ = "velora_write" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    ASSERT_TRUE(pg_.Admin("CREATE DATABASE " + db_ + " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"))
        << pg_.error();
    made_ = true;
    ASSERT_EQ(SqlOpen(S(pg_.host()), S(db_), S(pg_.user()), S(""), 0), kOk);
    VarIntFlag(kSysAuxStat, kAuxKeepCase, true);
    FieldHooksInstall();
    TraceLevelSet(kTraceSql);
  }
  void TearDown() override {
    DataFileCloseAll();
    SqlReset();
    if (made_) pg_.Admin("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    DataTest::TearDown();
  }

  void Sql(const std::string& statement) { ASSERT_TRUE(pg_.Admin(statement, db_)) << statement << ": " << pg_.error(); }
  // The table's rows, each its columns joined with '|' (NULL as ~), in the given order.
  std::string Rows(const std::string& table, const std::string& order) {
    std::string out;
    const std::string q = "SELECT string_agg(concat_ws('|', " + Columns(table) + "), ';' ORDER BY " + order +
                          ") FROM \"" + table + "\"";
    EXPECT_TRUE(pg_.Admin(q, db_, &out)) << q << ": " << pg_.error();
    return out;
  }
  std::string Columns(const std::string& table) {
    std::string cols;
    EXPECT_TRUE(pg_.Admin("SELECT string_agg(format('coalesce(%I::text, ''~'')', attname), ',' ORDER BY attnum) "
                          "FROM pg_attribute WHERE attrelid = '\"" + table + "\"'::regclass AND attnum > 0",
                          db_, &cols));
    return cols;
  }

  uint8_t Define(const char* table, const std::vector<FieldSpec>& fields, const std::vector<std::vector<int>>& keys) {
    return testing::DefineTableFile(table, fields, keys);
  }

  // The statements traced since the last call.
  std::vector<std::string> Statements() { return testing::TracedStatements(LogText(), &seen_); }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  static void Put(uint8_t f, uint16_t j, const char* value) { ASSERT_EQ(FieldPut(f, j, S(value)), kOk); }

  testing::PgTestServer pg_;
  std::string db_;
  bool made_ = false;
  size_t seen_ = 0;
};

// --- Records with a unique key ------------------------------------------------------

class SqlWriteUnique : public SqlWriteTest {
 protected:
  void SetUp() override {
    SqlWriteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("CREATE TABLE t (code varchar(4) PRIMARY KEY, name varchar(10), qty numeric, \"NULL\" text DEFAULT 'dn', "
        "\"Avoid\" text DEFAULT 'da')");
    f_ = Define("t", {{"code", 4, 'A'}, {"name", 10, 'A'}, {"qty", 5, 'N'}, {"NULL", 4, 'A'}, {"Avoid", 4, 'A'}},
                {{1}, {2}});
    ASSERT_EQ(DataFileOpen(f_, kOpenWrite), kOk);
    Statements();
  }
  uint8_t f_ = 0;
};

TEST_F(SqlWriteUnique, InsertLeavesOutTrailingNullAndAvoidAndWritesBlankAsNull) {
  ASSERT_EQ(DataFileRead(f_, kCmdNew), kNoticeCleared);
  Put(f_, 1, "A1");
  Put(f_, 2, "  ");  // blank text: NULL
  Put(f_, 3, "7");
  Put(f_, 4, "xx");
  Put(f_, 5, "yy");
  ASSERT_EQ(DataFileInsert(f_), kOk);
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 1u) << Joined(sent);
  EXPECT_EQ(sent[0], R"((row:1) INSERT INTO "t" VALUES ('A1',NULL,7);)");
  EXPECT_EQ(Rows("t", "code"), "A1|~|7|dn|da");
  // The same key again: the server's unique violation.
  EXPECT_EQ(DataFileInsert(f_), kErrExists);
  // Written, the record is the one read: a rewrite of a change goes to its row.
  Put(f_, 2, "Ann");
  ASSERT_EQ(DataFileRewrite(f_), kOk);
  EXPECT_EQ(Rows("t", "code"), "A1|Ann|7|dn|da");
}

TEST_F(SqlWriteUnique, UpdateIsOneStatementAndFindsTheRowByTheOldKey) {
  Sql("INSERT INTO t VALUES ('A1','Ann',1,'n','a'), ('B1','Bob',2,'n','a')");
  Statements();
  ASSERT_EQ(DataFileFind(f_, 1, S("A1  "), 0), kOk);
  Statements();
  // Unchanged: nothing is sent.
  ASSERT_EQ(DataFileRewrite(f_), kOk);
  EXPECT_TRUE(Statements().empty());
  // A changed key field and a blank text: one statement, by the old key value.
  Put(f_, 1, "C1");
  Put(f_, 2, "");
  ASSERT_EQ(DataFileRewrite(f_), kOk);
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 1u) << Joined(sent);
  EXPECT_EQ(sent[0], R"((row:1) UPDATE ONLY "t" SET "code" = 'C1',"name" = NULL WHERE "code" = 'A1' AND )"
                     R"((SELECT COUNT(*) FROM ONLY "t" WHERE "code" = 'A1') = 1;)");
  EXPECT_EQ(Rows("t", "code"), "B1|Bob|2|n|a;C1|~|1|n|a");
  // The saved half is the record written: a second change goes to the new key value.
  Put(f_, 3, "9");
  ASSERT_EQ(DataFileRewrite(f_), kOk);
  EXPECT_EQ(Rows("t", "code"), "B1|Bob|2|n|a;C1|~|9|n|a");
  // A record no longer there: an update changes nothing and is no error; a delete says so.
  Sql("DELETE FROM t WHERE code = 'C1'");
  Put(f_, 3, "8");
  EXPECT_EQ(DataFileRewrite(f_), kOk);
  EXPECT_EQ(DataFileDelete(f_), kNoticeEndOfFile);
  EXPECT_EQ(Rows("t", "code"), "B1|Bob|2|n|a");
}

TEST_F(SqlWriteUnique, DeleteEmptyAndPermission) {
  Sql("INSERT INTO t VALUES ('A1','Ann',1,'n','a'), ('B1','Bob',2,'n','a')");
  ASSERT_EQ(DataFileFind(f_, 1, S("B1  "), 0), kOk);
  Statements();
  ASSERT_EQ(DataFileDelete(f_), kOk);
  auto sent = Statements();
  ASSERT_EQ(sent.size(), 1u) << Joined(sent);
  EXPECT_EQ(sent[0], R"((row:1) DELETE FROM ONLY "t" WHERE "code" = 'B1' AND )"
                     R"((SELECT COUNT(*) FROM ONLY "t" WHERE "code" = 'B1') = 1;)");
  // With resync the record that follows is read.
  ASSERT_EQ(DataFileFind(f_, 1, S("A1  "), 0), kOk);
  Sql("INSERT INTO t VALUES ('B2','Bea',3,'n','a')");
  ASSERT_EQ(RecordDelete(f_, true), kOk);
  EXPECT_EQ(Str(FieldGet(f_, 1, 1)), "B2  ");
  // Writing refused: 175 with the table's name, and nothing sent.
  ASSERT_EQ(VarIntWrite(kSysSafe, 0x100), kOk);
  Statements();
  Put(f_, 2, "Zed");
  EXPECT_EQ(DataFileRewrite(f_), kErrDenied);
  EXPECT_EQ(DataFileInsert(f_), kErrDenied);
  EXPECT_EQ(DataFileDelete(f_), kErrDenied);
  EXPECT_EQ(DataFileEmpty(f_), kErrDenied);
  EXPECT_EQ(KeyDelete(f_, 1, S("B2"), S("")), kErrDenied);
  EXPECT_EQ(Str(ErrorDetailText()), "t");
  int64_t n = -1;
  EXPECT_EQ(DataFileUpdateWhere(f_, S(""), S("name{}=\"x\""), &n), kErrDenied);
  EXPECT_EQ(UpdateSql(S("t"), S("\"qty\" = 1"), S(""), nullptr), -1);
  EXPECT_TRUE(Statements().empty());
  ASSERT_EQ(VarIntWrite(kSysSafe, 0x500), kOk);  // 0x400 permits again
  ASSERT_EQ(DataFileEmpty(f_), kOk);
  sent = Statements();
  ASSERT_EQ(sent.size(), 1u) << Joined(sent);
  EXPECT_EQ(sent[0], R"((row:1) DELETE FROM ONLY "t";)");
  EXPECT_EQ(Rows("t", "code"), "");
  // An empty SET text: 0 rows, no statement.
  EXPECT_EQ(UpdateSql(S("t"), S(""), S("\"qty\" = 1"), nullptr), 0);
  EXPECT_TRUE(Statements().empty());
}

TEST_F(SqlWriteUnique, Pieces) {
  ASSERT_EQ(DataFileRead(f_, kCmdNew), kNoticeCleared);
  Put(f_, 1, "O'B");
  Put(f_, 3, "12");
  ScratchScope scope;
  EXPECT_EQ(Str(InsertValues(f_)), R"(E'O\x27B',NULL,12)");
  EXPECT_EQ(Str(SetList(f_)), R"("code" = E'O\x27B',"qty" = 12)");
  ASSERT_EQ(RecordCopy(f_, 1), kOk);
  EXPECT_EQ(Str(SetList(f_)), "");
}

// --- Duplicated first keys: cursors -------------------------------------------------

class SqlWriteDuplicates : public SqlWriteTest {
 protected:
  void SetUp() override {
    SqlWriteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("CREATE TABLE d (code varchar(2), note varchar(8), qty numeric);"
        "INSERT INTO d VALUES ('X','first',1), ('X','second',2), ('Y','other',3)");
    f_ = Define("d", {{"code", 2, 'A'}, {"note", 8, 'A'}, {"qty", 3, 'N'}}, {{1}});
    ASSERT_EQ(DataFileOpen(f_, kOpenWrite), kOk);
    // The second of the two rows with code X.
    ASSERT_EQ(DataFileFind(f_, 1, S("X "), 0), kOk);
    ASSERT_EQ(DataFileRead(f_, kCmdNxt), kOk);
    ASSERT_EQ(Str(FieldGet(f_, 2, 1)), "second  ");
    Statements();
  }
  uint8_t f_ = 0;
};

TEST_F(SqlWriteDuplicates, DeleteOfTheSecondRowGoesThroughCursorZeroAndCommits) {
  ASSERT_EQ(DataFileDelete(f_), kOk);
  const std::vector<std::string> want = {
      "(row:0) START TRANSACTION;",
      R"((row:0) DECLARE curs_0 CURSOR FOR SELECT * FROM "d" WHERE "code" = 'X' ORDER BY "code" NULLS FIRST,)"
      R"("note" NULLS FIRST,"qty" NULLS FIRST FOR UPDATE;)",
      R"((row:1) FETCH FIRST FROM "curs_0";)",
      R"((row:1) FETCH NEXT FROM "curs_0";)",
      R"((row:1) DELETE FROM "d" WHERE CURRENT OF curs_0;)",
      "(row:0) CLOSE curs_0;",
      "(row:0) COMMIT;",
  };
  EXPECT_EQ(Joined(Statements()), Joined(want));
  EXPECT_EQ(Rows("d", "code, note"), "X|first|1;Y|other|3");
  EXPECT_EQ(SqlCursorsInUse(), 0);
}

TEST_F(SqlWriteDuplicates, UpdateThroughCursorResyncsTheGroup) {
  Put(f_, 3, "9");
  ASSERT_EQ(DataFileRewrite(f_), kOk);
  const std::string sent = Joined(Statements());
  EXPECT_NE(sent.find(R"(UPDATE "d" SET "qty" = 9 WHERE CURRENT OF curs_0;)"), std::string::npos) << sent;
  EXPECT_EQ(Rows("d", "code, note"), "X|first|1;X|second|9;Y|other|3");
  // The group was read again and stands on the row written: a step back reaches the first.
  EXPECT_EQ(Str(RecordView(f_, 2)), Str(RecordView(f_, 1)));
  ASSERT_EQ(DataFileRead(f_, kCmdPrv), kOk);
  EXPECT_EQ(Str(FieldGet(f_, 2, 1)), "first   ");
  // A row changed by someone else since it was read is not found: status 2, nothing
  // written, the transaction ended.
  Sql("UPDATE d SET qty = 5 WHERE note = 'first'");
  Put(f_, 2, "renamed");
  EXPECT_EQ(DataFileRewrite(f_), kNoticeEndOfFile);
  EXPECT_EQ(Rows("d", "code, note"), "X|first|5;X|second|9;Y|other|3");
  EXPECT_NE(Joined(Statements()).find("(row:0) COMMIT;"), std::string::npos);
  EXPECT_EQ(SqlCursorsInUse(), 0);
}

TEST_F(SqlWriteDuplicates, InsideAnOuterTransactionASavepointLeavesItToItsOwner) {
  ASSERT_EQ(SqlTransaction(true), kOk);
  Statements();
  ASSERT_EQ(DataFileDelete(f_), kOk);
  const std::string sent = Joined(Statements());
  EXPECT_NE(sent.find("(row:0) SAVEPOINT velora_write;"), std::string::npos) << sent;
  EXPECT_NE(sent.find("(row:0) RELEASE SAVEPOINT velora_write;"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("COMMIT"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("START TRANSACTION"), std::string::npos) << sent;
  // The outer transaction is still open: its owner takes the delete back.
  ASSERT_EQ(SqlExec(S("ROLLBACK;"), -1, nullptr), kOk);
  VarIntFlag(kSysAuxStat, kAuxTransaction, false);
  EXPECT_EQ(Rows("d", "code, note"), "X|first|1;X|second|2;Y|other|3");
  // A cursor write that fails inside it rolls back its own part only.
  Sql("ALTER TABLE d ADD CHECK (qty < 100)");
  ASSERT_EQ(SqlTransaction(true), kOk);
  ASSERT_EQ(SqlExec(S("INSERT INTO d VALUES ('Z','outer',0);"), -1, nullptr), kOk);
  ASSERT_EQ(DataFileFind(f_, 1, S("X "), 0), kOk);
  Put(f_, 3, "500");  // the server refuses the update
  EXPECT_EQ(DataFileRewrite(f_), kErrSql);
  ASSERT_EQ(SqlTransaction(false), kOk);
  EXPECT_EQ(Rows("d", "code, note"), "X|first|1;X|second|2;Y|other|3;Z|outer|0");
}

// A key value read as unique may have gained a duplicate since: the one statement
// then changes nothing, and the cursor writes the one row equal to the record.
TEST_F(SqlWriteDuplicates, DuplicateThatAppearedAfterTheRead) {
  ASSERT_EQ(DataFileFind(f_, 1, S("Y "), 0), kOk);
  Sql("INSERT INTO d VALUES ('Y','later',4)");
  Statements();
  Put(f_, 3, "7");
  ASSERT_EQ(DataFileRewrite(f_), kOk);
  const std::string sent = Joined(Statements());
  EXPECT_NE(sent.find("(row:0) UPDATE ONLY \"d\" SET \"qty\" = 7 WHERE"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"((row:1) UPDATE "d" SET "qty" = 7 WHERE CURRENT OF curs_0;)"), std::string::npos) << sent;
  EXPECT_EQ(Rows("d", "code, note"), "X|first|1;X|second|2;Y|later|4;Y|other|7");
  // Without a condition a key delete is one statement for every row of the value.
  int64_t n = 0;
  ASSERT_EQ(KeyDelete(f_, 1, S("X "), S(""), &n), kOk);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Joined(Statements()), "(row:2) DELETE FROM ONLY \"d\" WHERE \"code\" = 'X';\n");
  EXPECT_EQ(Rows("d", "code, note"), "Y|later|4;Y|other|7");
}

// --- Writes decided by a condition ---------------------------------------------------

class SqlWriteConditions : public SqlWriteTest {
 protected:
  void SetUp() override {
    SqlWriteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("CREATE TABLE w (\"GRP\" varchar(2), \"CODE\" varchar(1), \"TOTAL\" numeric, \"NOTE\" varchar(4));"
        "INSERT INTO w VALUES ('G','X',10,'a'), ('G','X',2,'b'), ('G','Y',10,'c'), ('H','X',10,'d')");
    f_ = Define("w", {{"GRP", 2, 'A'}, {"CODE", 1, 'A'}, {"TOTAL", 4, 'N'}, {"NOTE", 4, 'A'}}, {{1}});
    ASSERT_EQ(DataFileOpen(f_, kOpenWrite), kOk);
    Statements();
  }
  std::string All() { return Rows("w", "\"NOTE\", \"GRP\", \"TOTAL\""); }
  uint8_t f_ = 0;
};

constexpr const char kBefore[] = "G|X|10|a;G|X|2|b;G|Y|10|c;H|X|10|d";

// A condition the server cannot be given whole ("1" is no field) decides the rows by
// the language's evaluation of each row: only row a meets it.
TEST_F(SqlWriteConditions, PartlyTranslatedConditionTouchesNoRowOutsideIt) {
  const StrDesc cond = S(R"(CODE{}=="X" && 1+TOTAL{}>5)");
  int64_t n = -1;
  // Refused, nothing written: the number of rows differs from the one expected.
  EXPECT_EQ(KeyUpdate(f_, 1, S("G "), cond, S(R"(NOTE{}="u")"), 2), kErrData);
  EXPECT_EQ(All(), kBefore);
  EXPECT_EQ(KeyUpdate(f_, 1, S("G "), cond, S(R"(NOTE{}="u")"), 1), kOk);
  EXPECT_EQ(All(), "G|X|2|b;G|Y|10|c;H|X|10|d;G|X|10|u");
  ASSERT_EQ(RangeUpdate(f_, 1, S("G "), S("H "), cond, S(R"(NOTE{}="v")"), true, &n), kOk);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(All(), "G|X|2|b;G|Y|10|c;G|X|10|v;H|X|10|v");
  // An SQL SET text is never applied by a part of the condition.
  EXPECT_EQ(RangeUpdate(f_, 1, S("G "), S("H "), cond, S(R"("NOTE" = 'q')"), false, &n), kErrData);
  ASSERT_EQ(KeyDelete(f_, 1, S("G "), cond, &n), kOk);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(All(), "G|X|2|b;G|Y|10|c;H|X|10|v");
  ASSERT_EQ(DataFileUpdateWhere(f_, cond, S(R"(NOTE{}="all")"), &n), kOk);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(All(), "H|X|10|all;G|X|2|b;G|Y|10|c");
  EXPECT_EQ(SqlCursorsInUse(), 0);
}

// Without a condition a range update with an SQL SET text is one statement over the
// key range.
TEST_F(SqlWriteConditions, RangeUpdateWithoutConditionIsOneStatement) {
  int64_t n = 0;
  ASSERT_EQ(RangeUpdate(f_, 1, S("G "), S("G "), S(""), S(R"("NOTE" = 'r')"), false, &n), kOk);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Joined(Statements()), "(row:3) UPDATE ONLY \"w\" SET \"NOTE\" = 'r' WHERE \"GRP\" = 'G';\n");
  EXPECT_EQ(All(), "H|X|10|d;G|X|2|r;G|X|10|r;G|Y|10|r");
}

// '=' assigns: a condition holding one is evaluated by the language on each row, and
// what it assigns is never written.
TEST_F(SqlWriteConditions, ConditionsThatAssign) {
  // CODE{} = ("X" && ...) mixes a text with a number: an error, and nothing deleted.
  EXPECT_GE(KeyDelete(f_, 1, S("G "), S(R"(CODE{}="X" && 1+TOTAL{}>5)")), kErrTypes);
  EXPECT_EQ(All(), kBefore);
  EXPECT_EQ(SqlCursorsInUse(), 0);
  // The assignment inside the condition holds for rows a and b; only NOTE is written.
  ASSERT_EQ(KeyUpdate(f_, 1, S("G "), S(R"(CODE{}=="X" && (TOTAL{}=99)>5)"), S(R"(NOTE{}="w")"), 2), kOk);
  EXPECT_EQ(All(), "G|Y|10|c;H|X|10|d;G|X|2|w;G|X|10|w");
  // The record area is as it was before the walk.
  EXPECT_EQ(Str(RecordView(f_, 1)), std::string(11, ' '));
}

}  // namespace
}  // namespace velora

namespace velora {
namespace {

// Hostile values written by insert, update and key delete, on a UTF-8 database through
// a connection speaking code page 1252, with standard_conforming_strings on and off:
// every value is read back byte for byte by navigation and by the scan, selects its
// own row in a condition, and no statement changes shape; a canary table whose name
// holds quotes stays as it was. The third field is the longest a record holds: both
// halves of the record area live in one register of at most 65,535 bytes.
TEST_F(SqlWriteTest, HostileValuesRoundTrip) {
  Sql("CREATE TABLE \"ca\"\"n'ary\" (x text); INSERT INTO \"ca\"\"n'ary\" VALUES ('alive');"
      "CREATE TABLE \"ho\"\"st'ile\" (\"k\"\"e'y\" varchar(40) PRIMARY KEY, \"n\"\"'\" integer, big text)");
  constexpr uint16_t kBig = 32767 - 40 - 6;
  const uint8_t f = Define("ho\"st'ile", {{"k\"e'y", 40, 'A'}, {"n\"'", 6, 'N'}, {"big", kBig, 'A'}}, {{1}});
  ASSERT_EQ(SqlExec(S("SET client_encoding TO 'WIN1252';"), -1, nullptr), kOk);
  const std::vector<std::string> values = {
      "'", "''", "\"", "\"\"", "\\", "\\\\", "E'x'", "E'\\x27'", "$$", "$$;$$", "$t$x$t$", "%", "_", "*",
      "a%b_c*", ";", "--", "/*", "*/", "x'; DELETE FROM t; --", "\\'", "\\x27", "O'Brien", "'\"\\", "{}",
      "[a]", "(", ")", "?", "$1", ":name", "a\tb", "\x80", "\x8A\x9A", "\x9F\xFF", "\xA0x", "\xC0\xE9\xFF",
      "\x84\x85\x91\x92\x93\x94", "\xFF'", "\x96--\x97", "abc\x99", "\xBF\xD7\xF7",
  };
  ASSERT_GE(values.size(), 40u);
  // With the wildcard of '==' on, "*/" finds every value that holds a '/'; "*" alone
  // holds no text to find, so it compares as it is; every other value finds itself.
  const std::map<std::string, int64_t> wildcard_rows = {{"*/", 2}};
  auto padded = [](const std::string& v, size_t width) { return v + std::string(width - v.size(), ' '); };
  // The longest value the field holds: 8,000 quotes take 32,000 bytes of the insert.
  const std::string big = std::string(8000, '\'') + std::string(kBig - 8000, 'b');
  const std::regex ident(R"("(?:[^"]|"")*")"), constant(R"(E?'[^']*')");
  const std::regex number(R"(\b[0-9]+\b)");
  auto shape = [&](const std::string& s) {
    return std::regex_replace(std::regex_replace(std::regex_replace(s, ident, "I"), constant, "?"), number, "N");
  };
  // A condition on the key field comparing it with the string variable V$.
  const std::string by_value = "1{" + std::to_string(f) + "}==V$";
  auto set_value = [](const std::string& v) {
    ScratchScope scope;
    return VarAssign(S("V$"), StrMake(v.data(), v.size()));
  };
  auto record = [&]() { return Str(FieldGet(f, 1, 1)) + "|" + Str(FieldGet(f, 2, 1)); };
  auto scan_all = [&](const std::string& cond, std::vector<std::string>* out) {
    ScanCursor c;
    RuntimeError rc = ScanFirst(f, 1, S(""), S("\xFF"), S(cond), nullptr, nullptr, &c);
    for (; rc == kOk && out->size() <= values.size(); rc = ScanNext(f, &c, nullptr, nullptr)) out->push_back(record());
    EXPECT_FALSE(c.open);
    return rc;
  };
  ASSERT_EQ(DataFileOpen(f, kOpenWrite), kOk);
  for (const char* scs : {"on", "off"}) {
    SCOPED_TRACE(scs);
    ASSERT_EQ(SqlExec(S(std::string("SET standard_conforming_strings = ") + scs + ";"), -1, nullptr), kOk);
    ASSERT_EQ(DataFileEmpty(f), kOk);
    Statements();
    std::string insert_shape, update_shape;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& v = values[i];
      ASSERT_EQ(DataFileRead(f, kCmdNew), kNoticeCleared);
      Put(f, 1, v.c_str());
      ASSERT_EQ(FieldPut(f, 2, S(std::to_string(i))), kOk);
      if (i == 0) {
        ASSERT_EQ(FieldPut(f, 3, S(big)), kOk);
      }
      ASSERT_EQ(DataFileInsert(f), kOk) << i;
      // Updated at once: the number, and the value written again from itself.
      ASSERT_EQ(FieldPut(f, 2, S(std::to_string(i + 100))), kOk);
      ASSERT_EQ(DataFileRewrite(f), kOk) << i;
      const auto sent = Statements();
      ASSERT_EQ(sent.size(), 2u) << i;
      if (i == 1) insert_shape = shape(sent[0]), update_shape = shape(sent[1]);
      if (i >= 1) {
        EXPECT_EQ(shape(sent[0]), insert_shape) << i << ": " << sent[0];
        EXPECT_EQ(shape(sent[1]), update_shape) << i << ": " << sent[1];
      }
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& v = values[i];
      ASSERT_EQ(DataFileFind(f, 1, StrMake(v.data(), v.size()), kCmdFnd), kOk) << i;
      EXPECT_EQ(Str(FieldGet(f, 1, 1)), padded(v, 40)) << i;
      EXPECT_EQ(Str(FieldGet(f, 2, 1)), "   " + std::to_string(i + 100)) << i;
      if (i == 0) {
        EXPECT_EQ(Str(FieldGet(f, 3, 1)), big);
      }
      expected.push_back(record());
    }
    // The scan reads each record once, in the order the navigation steps through them.
    std::vector<std::string> stepped, scanned;
    for (RuntimeError rc = DataFileRead(f, kCmdTop); rc == kOk; rc = DataFileRead(f, kCmdNxt)) {
      stepped.push_back(record());
    }
    ASSERT_EQ(scan_all("", &scanned), kNoticeEndOfFile);
    EXPECT_EQ(scanned, stepped);
    std::sort(scanned.begin(), scanned.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scanned, expected);
    Statements();
    // Each value in a condition the server decides: a count and a scan select its row,
    // the wildcard off and on, in statements of one shape.
    std::string count_shape, scan_shape;
    for (bool wildcard : {false, true}) {
      VarIntFlag(kSysAuxStat, 0x80, !wildcard);
      for (size_t i = 0; i < values.size(); ++i) {
        const std::string& v = values[i];
        SCOPED_TRACE(::testing::Message() << "value " << i << (wildcard ? ", wildcard" : ""));
        ASSERT_EQ(set_value(v), kOk);
        const auto rows = wildcard_rows.find(v);
        const int64_t want = wildcard && rows != wildcard_rows.end() ? rows->second : 1;
        int64_t n = -1;
        ASSERT_EQ(RangeCount(f, 0, S(""), S(""), S(by_value), &n), kOk) << Str(ErrorDetailText());
        EXPECT_EQ(n, want);
        std::vector<std::string> got;
        EXPECT_EQ(scan_all(by_value, &got), kNoticeEndOfFile);
        ASSERT_EQ(got.size(), static_cast<size_t>(want));
        if (want == 1) {
          EXPECT_EQ(got[0], padded(v, 40) + "|   " + std::to_string(i + 100));
        }
        const auto sent = Statements();
        ASSERT_EQ(sent.size(), 2u);
        if (count_shape.empty()) count_shape = shape(sent[0]), scan_shape = shape(sent[1]);
        if (!wildcard || v.find('*') == std::string::npos || v == "*") {
          EXPECT_EQ(shape(sent[0]), count_shape) << sent[0];
          EXPECT_EQ(shape(sent[1]), scan_shape) << sent[1];
        }
      }
    }
    VarIntFlag(kSysAuxStat, 0x80, false);
    // Deleted by key value and the condition, half of them.
    for (size_t i = 0; i < values.size(); i += 2) {
      const std::string& v = values[i];
      ASSERT_EQ(set_value(v), kOk);
      ASSERT_EQ(KeyDelete(f, 1, StrMake(v.data(), v.size()), S(by_value)), kOk) << i;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& v = values[i];
      const RuntimeError found = DataFileFind(f, 1, StrMake(v.data(), v.size()), kCmdFnd);
      EXPECT_EQ(found, i % 2 == 0 ? kNoticeEndOfFile : kOk) << i;
    }
    std::string canary;
    ASSERT_TRUE(pg_.Admin("SELECT string_agg(x, ',') FROM \"ca\"\"n'ary\"", db_, &canary));
    EXPECT_EQ(canary, "alive");
  }
  // A value whose statement would pass 65,535 bytes is refused whole, nothing sent.
  Statements();
  ASSERT_EQ(DataFileRead(f, kCmdNew), kNoticeCleared);
  Put(f, 1, "long");
  ASSERT_EQ(FieldPut(f, 3, S(std::string(kBig, '\''))), kOk);
  EXPECT_EQ(DataFileInsert(f), kErrTooLong);
  EXPECT_TRUE(Statements().empty());
  // A column longer than its field is refused by navigation and scan alike, never cut:
  // 65,535 bytes reach the record and do not fit; 65,536 are more than a value holds.
  for (int length : {65535, 65536}) {
    SCOPED_TRACE(length);
    Sql("UPDATE \"ho\"\"st'ile\" SET big = repeat('''', " + std::to_string(length) + ") WHERE \"k\"\"e'y\" = ''''''");
    ErrorClear();
    EXPECT_EQ(DataFileFind(f, 1, S("''"), kCmdFnd), kErrTooLong);
    if (length == 65535) {
      EXPECT_EQ(Str(ErrorDetailText()), "ho\"st'ile.big: 65535 bytes for a field of 32721, key ''");
    }
    std::vector<std::string> got;
    EXPECT_EQ(scan_all("", &got), kErrTooLong);
  }
  // A record one byte longer than the longest has no record area.
  const uint8_t wide = Define("wide", {{"a", 32768, 'A'}}, {{1}});
  EXPECT_EQ(DataFileOpen(wide, kOpenWrite), kErrTooLong);
  // A NUL ends a value; the five bytes code page 1252 leaves undefined are refused.
  ASSERT_EQ(DataFileRead(f, kCmdNew), kNoticeCleared);
  ASSERT_EQ(FieldPut(f, 1, StrMake("nul\0tail", 8)), kOk);
  ASSERT_EQ(DataFileInsert(f), kOk);
  ASSERT_EQ(DataFileFind(f, 1, S("nul"), kCmdFnd), kOk);
  for (const char* bad : {"u\x81", "u\x8D", "u\x8F", "u\x90", "u\x9D"}) {
    ASSERT_EQ(DataFileRead(f, kCmdNew), kNoticeCleared);
    Put(f, 1, bad);
    EXPECT_EQ(DataFileInsert(f), kErrSql) << bad;
    EXPECT_NE(Str(ErrorDetailText()).find("WIN1252"), std::string::npos) << Str(ErrorDetailText());
  }
  std::string count;
  ASSERT_TRUE(pg_.Admin("SELECT count(*) FROM \"ho\"\"st'ile\" WHERE \"k\"\"e'y\" LIKE 'u%'", db_, &count));
  EXPECT_EQ(count, "0");
}

}  // namespace
}  // namespace velora
