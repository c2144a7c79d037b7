// Runs against the throwaway PostgreSQL server that scripts/test.sh starts
// (VELORA_PGHOST, VELORA_PGPORT, VELORA_PGUSER). Each test works in a database of its
// own. Without a server the tests are skipped, unless CI is set: then they fail.
#include "data/sql_session.h"

#include <optional>
#include <string>

#include "data/sql_schema.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/log.h"
#include "runtime/session.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"
#include "tests/support/pg_test_server.h"

namespace velora {
namespace {

using testing::DataTest;

class SqlSessionTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    database_.emplace(&pg_, "velora_t");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    host_ = pg_.host();
    user_ = pg_.user();
    db_ = database_->name();
  }
  void TearDown() override {
    // The session's connections go before the database is dropped.
    SqlReset();
    pg_.PortDown(false);
    database_.reset();
    DataTest::TearDown();
  }
  bool Admin(const std::string& sql, const std::string& db = "postgres") { return pg_.Admin(sql, db); }
  RuntimeError Open(uint16_t flags = 0) { return SqlOpen(S(host_), S(db_), S(user_), S(""), flags); }
  RuntimeError Exec(const std::string& sql, int64_t* rows = nullptr) { return SqlExec(S(sql), -1, rows); }

  testing::PgTestServer pg_;
  std::optional<testing::PgTestDatabase> database_;
  std::string host_, user_, db_;
};

TEST_F(SqlSessionTest, StatementsResultsAndSlots) {
  ASSERT_EQ(Open(), kOk);
  EXPECT_TRUE(VarIntTest(kSysAuxStat, kAuxConnected));
  EXPECT_EQ(VarIntRead(kSysSqlStk), 0);
  ASSERT_EQ(Exec("CREATE TABLE t (code char(4) PRIMARY KEY, n integer)"), kOk);
  int64_t rows = -1;
  ASSERT_EQ(Exec("INSERT INTO t VALUES ('A', 1), ('B', 2)", &rows), kOk);
  EXPECT_EQ(rows, 2);
  // A unique violation.
  EXPECT_EQ(Exec("INSERT INTO t VALUES ('A', 3)"), kErrExists);
  // Several rows take a slot of their own; one row goes to the base slot.
  ASSERT_EQ(Exec("SELECT code, n FROM t ORDER BY code", &rows), kOk);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(VarIntRead(kSysSqlStk), 1);
  EXPECT_EQ(Str(SqlValue(1, 0, 1)), "B   ");
  EXPECT_EQ(Str(SqlValueNamed(0, S("n"), 8)), "1");
  // Nothing found: 2, and the slot keeps its rows.
  EXPECT_EQ(Exec("SELECT code FROM t WHERE code = 'Z'"), kNoticeNotFound);
  EXPECT_EQ(SqlRows(1), 2);
  EXPECT_EQ(StrErrorOf(SqlValue(5, 0, 1)), kErrData);
  EXPECT_EQ(Str(ErrorDetailText()), "PGgetvalue row:5, col:0");
  EXPECT_EQ(SqlCount(S("SELECT count(*) FROM t")), 2);
  EXPECT_EQ(VarIntRead(kSysSqlStk), 1);  // kept
  SqlClearResult(1);
  EXPECT_FALSE(SlotHasResult(1));
  EXPECT_EQ(Str(SqlValue(0, 0, 1)), "");  // no result: empty, no error
  ASSERT_EQ(VarIntWrite(kSysSqlStk, 0), 0);
  ASSERT_EQ(Exec("SELECT n FROM t WHERE code = 'B'"), kOk);
  EXPECT_EQ(VarIntRead(kSysSqlStk), 0);
  EXPECT_EQ(Str(SqlValue(0, 0, 8)), "2");
}

TEST_F(SqlSessionTest, FailingStatementRecordsMessageAndStatement) {
  ASSERT_EQ(Open(), kOk);
  EXPECT_EQ(Exec("SELEC 1"), kErrSql);
  EXPECT_EQ(ErrorPending().subsystem, kSubSqlExec);
  const std::string detail = Str(ErrorDetailText());
  EXPECT_NE(detail.find("syntax error"), std::string::npos) << detail;
  EXPECT_NE(detail.find("SELEC 1\r\n---"), std::string::npos) << detail;
  EXPECT_EQ(Exec(""), kErrData);  // an empty query
  // A NUL would end the text the server reads: the statement is refused, not cut.
  ASSERT_EQ(Exec("CREATE TABLE kept (a integer); INSERT INTO kept VALUES (1)"), kOk);
  EXPECT_EQ(Exec(std::string("SELECT 1;\0DELETE FROM kept", 27)), kErrData);
  EXPECT_EQ(ErrorPending().subsystem, kSubSqlExec);
  EXPECT_EQ(SqlCount(S("SELECT count(*) FROM kept")), 1);
  for (int s = 0; s < kSqlSlots; ++s) EXPECT_FALSE(SlotHasResult(s)) << s;
}

TEST_F(SqlSessionTest, RowCountsAndValuesAreNeverCut) {
  ASSERT_EQ(Open(), kOk);
  ASSERT_EQ(Exec("CREATE TABLE big AS SELECT generate_series(1, 70000) AS n"), kOk);
  // Counts on both sides of 16 bits, of a command and of a query.
  struct Case {
    const char* statement;
    int64_t rows;
  } cases[] = {
      {"UPDATE big SET n = n + 1 WHERE n <= 40000", 40000},
      {"UPDATE big SET n = n + 1", 70000},
      {"SELECT n FROM big WHERE n <= 65537", 65536},
      {"DELETE FROM big WHERE n > 65536", 4465},
  };
  for (const Case& c : cases) {
    int64_t rows = -1;
    EXPECT_EQ(Exec(c.statement, &rows), kOk) << c.statement;
    EXPECT_EQ(rows, c.rows) << c.statement;
  }
  // A value that fits a string comes whole; a longer one is refused.
  ASSERT_EQ(Exec("SELECT repeat('x', 65535), repeat('y', 65536)"), kOk);
  EXPECT_EQ(SqlValue(0, 0, 8).len, 65535);
  EXPECT_EQ(StrErrorOf(SqlValue(0, 1, 8)), kErrTooLong);
  EXPECT_EQ(ErrorPending().subsystem, kSubSqlExec);
  EXPECT_EQ(Str(ErrorDetailText()), "PGgetvalue row:0, col:1");
}

// The database holds UTF-8 (the cluster's default); the runtime's texts are cp1252.
TEST_F(SqlSessionTest, TextsAreConvertedBothWaysOnAUtf8Database) {
  ASSERT_EQ(Open(), kOk);
  ASSERT_EQ(Exec("CREATE TABLE almacen (n integer, name char(10), after char(3))"), kOk);
  // "Almac\xE9n" is seven cp1252 bytes; the server stores it as UTF-8 and gives it back
  // as the same seven bytes, so the field after it stays in place.
  ASSERT_EQ(Exec("INSERT INTO almacen VALUES (1, 'Almac\xE9n', 'end')"), kOk);
  std::string stored;
  ASSERT_TRUE(pg_.Admin("SELECT name FROM almacen WHERE n = 1", db_, &stored)) << pg_.error();
  EXPECT_EQ(stored, "Almac\xC3\xA9n   ");
  ASSERT_EQ(Exec("SELECT name || after FROM almacen WHERE n = 1"), kOk);
  EXPECT_EQ(Str(SqlValue(0, 0, 8)), "Almac\xE9nend");
  // The server's messages come in cp1252 too: the table name is shown as written.
  EXPECT_EQ(Exec("SELECT * FROM \"tabla_\xF1\""), kErrSql);
  EXPECT_NE(Str(ErrorDetailText()).find("\"tabla_\xF1\" does not exist"), std::string::npos) << Str(ErrorDetailText());
  // A stored character cp1252 lacks (a Greek alpha) is an error naming where it lies,
  // never a mangled value; the connection goes on in cp1252 afterwards.
  ASSERT_TRUE(pg_.Admin("INSERT INTO almacen VALUES (2, '\xCE\xB1lfa', 'end')", db_)) << pg_.error();
  EXPECT_EQ(Exec("SELECT n, name FROM almacen ORDER BY n"), kErrSql);
  const std::string detail = Str(ErrorDetailText());
  EXPECT_NE(detail.find("code page 1252 cannot show, row 1 (n=2, name=?lfa      ), column name\r\n"),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.find("has no equivalent in encoding \"WIN1252\""), std::string::npos) << detail;
  ASSERT_EQ(Exec("SELECT name FROM almacen WHERE n = 1"), kOk);
  EXPECT_EQ(Str(SqlValue(0, 0, 8)), "Almac\xE9n   ");
  // A byte cp1252 leaves undefined cannot be stored: refused by the server.
  EXPECT_EQ(Exec("INSERT INTO almacen VALUES (3, 'x\x81', 'end')"), kErrSql);
  EXPECT_EQ(SqlCount(S("SELECT count(*) FROM almacen")), 2);
}

// A database whose texts cannot be had in cp1252 is refused when connecting.
TEST_F(SqlSessionTest, ADatabaseWithoutConversionToCp1252IsRefused) {
  const std::string euc = db_ + "_euc";
  ASSERT_TRUE(Admin("CREATE DATABASE " + euc + " ENCODING 'EUC_JP' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'"))
      << pg_.error();
  const RuntimeError rc = SqlOpen(S(host_), S(euc), S(user_), S(""), 0);
  const std::string detail = Str(ErrorDetailText());
  SqlReset();
  Admin("DROP DATABASE " + euc);
  EXPECT_EQ(rc, kErrSql);
  EXPECT_EQ(ErrorPending().subsystem, kSubSqlConnect);
  EXPECT_NE(detail.find("WIN1252 and EUC_JP"), std::string::npos) << detail;
  EXPECT_FALSE(SlotConnected(0));
}

// A single-byte database without a conversion to cp1252 keeps each byte as written.
TEST_F(SqlSessionTest, ALatin1DatabaseTakesTheBytesAsTheyAre) {
  const std::string latin = db_ + "_l1";
  ASSERT_TRUE(Admin("CREATE DATABASE " + latin + " ENCODING 'LATIN1' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'"))
      << pg_.error();
  RuntimeError rc = SqlOpen(S(host_), S(latin), S(user_), S(""), 0);
  std::string back;
  if (rc == kOk) rc = Exec("CREATE TABLE t (a char(4), b char(2)); INSERT INTO t VALUES ('\x80\xE9\x9Dz', 'ok')");
  if (rc == kOk) rc = Exec("SELECT a || b FROM t");
  if (rc == kOk) back = Str(SqlValue(0, 0, 8));
  SqlReset();
  Admin("DROP DATABASE " + latin);
  EXPECT_EQ(rc, kOk) << Str(ErrorDetailText());
  EXPECT_EQ(back, "\x80\xE9\x9Dzok");
}

TEST_F(SqlSessionTest, ServerDownGives162WithItsMessage) {
  pg_.PortDown(true);
  EXPECT_EQ(Open(), kErrSql);
  EXPECT_EQ(ErrorPending().subsystem, kSubSqlConnect);
  EXPECT_NE(Str(ErrorDetailText()).find("connect"), std::string::npos) << Str(ErrorDetailText());
  EXPECT_FALSE(SlotConnected(0));
}

TEST_F(SqlSessionTest, EmptyUserConnectsAsGuest) {
  EXPECT_EQ(SqlOpen(S(host_), S(db_), S(""), S(""), 0), kErrSql);
  EXPECT_NE(Str(ErrorDetailText()).find("\"guest\""), std::string::npos) << Str(ErrorDetailText());
}

TEST_F(SqlSessionTest, TwoConnectionsAndClose) {
  ASSERT_EQ(Open(), kOk);
  ASSERT_EQ(Open(), kOk);
  EXPECT_EQ(VarIntRead(kSysSqlStk), 1);
  EXPECT_TRUE(SlotConnected(0));
  EXPECT_TRUE(SlotConnected(1));
  ASSERT_EQ(SqlClose(), kOk);
  EXPECT_EQ(VarIntRead(kSysSqlStk), 0);
  EXPECT_FALSE(SlotConnected(1));
  EXPECT_TRUE(SlotConnected(0));
  ASSERT_EQ(SqlClose(), kOk);
  EXPECT_FALSE(SlotConnected(0));
}

TEST_F(SqlSessionTest, SchemaLoadWithoutDatabaseName) {
  EXPECT_EQ(SqlOpen(S(host_), S(""), S(user_), S(""), 0x3), kErrLoadString);
  EXPECT_TRUE(SlotConnected(0));
  EXPECT_EQ(FileCount(), 0);
}

TEST_F(SqlSessionTest, SchemaLoadDefinesFilesFieldsAndKeys) {
  ASSERT_TRUE(Admin(
      "CREATE TABLE clientes (code char(6), name varchar(20), total numeric(10,2), born date, n integer,"
      " \"FECHA\" char(8), PRIMARY KEY (code, n));"
      "CREATE TABLE plain (a char(3), b char(2));"
      "CREATE TABLE wide (a char(1), b char(1), c char(1), d char(1), e char(1), f char(1));"
      "CREATE INDEX wide6 ON wide (a, b, c, d, e, f);"
      "CREATE INDEX wideexpr ON wide ((a || b));",
      db_))
      << pg_.error();
  ASSERT_EQ(Open(0x3), kOk) << Str(ErrorDetailText());
  ASSERT_EQ(FileCount(), 3);
  const uint8_t c = FileByRef(S("clientes"));
  ASSERT_NE(c, 0);
  EXPECT_TRUE(VarIntTest(kSysAuxStat, kAuxKeepCase));
  struct Want {
    const char* name;
    uint16_t length;
    char type;
  } want[] = {{"code", 6, 'A'}, {"name", 20, 'A'}, {"total", 12, '2'}, {"born", 8, 'D'}, {"n", 11, 'N'}, {"FECHA", 8, 'D'}};
  for (uint16_t j = 0; j < 6; ++j) {
    FieldEntry field;
    ASSERT_TRUE(FieldEntryOf(c, j + 1, &field)) << want[j].name;
    EXPECT_EQ(FieldByName(c, S(want[j].name)), j + 1) << want[j].name;
    EXPECT_EQ(field.length, want[j].length) << want[j].name;
    EXPECT_EQ(field.type, want[j].type) << want[j].name;
  }
  // The primary key: code (offset 0) then n (after 6+20+12+8).
  EXPECT_EQ(Segments(c, 1), "0+6 46+11");
  // No index: the default key; only unusable indexes: the default key too.
  EXPECT_EQ(Segments(FileByRef(S("plain")), 1), "0+3");
  EXPECT_EQ(Keys(FileByRef(S("wide"))), 1);
  EXPECT_EQ(Segments(FileByRef(S("wide")), 1), "0+1");
  EXPECT_EQ(VarIntRead(VarLookup(S("clientes")).number), c);
}

TEST_F(SqlSessionTest, TableNameWithQuotes) {
  // A server that reads backslashes in plain string constants as escapes.
  ASSERT_TRUE(Admin("CREATE TABLE \"it's a\\b\" (x char(2), y char(3) PRIMARY KEY);"
                    "ALTER DATABASE " + db_ + " SET standard_conforming_strings TO off;",
                    db_))
      << pg_.error();
  // The name goes into the catalog queries as a literal, so the columns and the key
  // are found; the name cannot name a variable, and that error ends the load.
  EXPECT_EQ(Open(0x3), kErrVarName);
  ASSERT_EQ(FileCount(), 1);
  EXPECT_EQ(FieldByName(1, S("y")), 2);
  EXPECT_EQ(Segments(1, 1), "2+3");
  EXPECT_TRUE(SlotConnected(0));
}

TEST_F(SqlSessionTest, FortyTablesGiveTwentyNineFiles) {
  std::string sql;
  for (int i = 0; i < 40; ++i) sql += "CREATE TABLE t" + std::to_string(i) + " (a char(1));";
  ASSERT_TRUE(Admin(sql, db_)) << pg_.error();
  ASSERT_EQ(Open(0x1), kOk);
  EXPECT_EQ(FileCount(), 29);
  EXPECT_EQ(FieldTotal(), 0);  // the table list only
}

TEST_F(SqlSessionTest, TransactionsAndWritePermission) {
  ASSERT_EQ(Open(), kOk);
  ASSERT_EQ(SqlTransaction(true), kOk);
  EXPECT_TRUE(VarIntTest(kSysAuxStat, kAuxTransaction));
  ASSERT_EQ(SqlTransaction(false), kOk);
  EXPECT_FALSE(VarIntTest(kSysAuxStat, kAuxTransaction));
  EXPECT_EQ(SqlTransaction(false), kOk);  // nothing pending: nothing sent
  EXPECT_EQ(WritePermitted(S("t")), kOk);
  ASSERT_EQ(VarIntWrite(kSysSafe, 0x100), 0);
  EXPECT_EQ(WritePermitted(S("clientes")), kErrDenied);
  EXPECT_EQ(Str(ErrorDetailText()), "clientes");
  ASSERT_EQ(VarIntWrite(kSysSafe, 0x500), 0);
  EXPECT_EQ(WritePermitted(S("clientes")), kOk);
}

int g_phases[3];
int g_cancel_at = -1;
int WaitHook(int phase) {
  ++g_phases[phase];
  return phase == 2 && g_phases[2] == g_cancel_at ? kErrCancelled : kOk;
}

TEST_F(SqlSessionTest, WaitHookPathAndCancellation) {
  ASSERT_EQ(Open(), kOk);
  g_phases[0] = g_phases[1] = g_phases[2] = 0;
  g_cancel_at = -1;
  HookInstall(kHookSqlWait, &WaitHook);
  int64_t rows = 0;
  ASSERT_EQ(Exec("SELECT generate_series(1, 3)", &rows), kOk);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(g_phases[0], 1);
  EXPECT_EQ(g_phases[1], 1);
  g_phases[2] = 0;
  g_cancel_at = 1;
  EXPECT_EQ(Exec("SELECT pg_sleep(5)"), kErrCancelled);
  // The connection takes statements again.
  g_cancel_at = -1;
  EXPECT_EQ(Exec("SELECT 1"), kOk);
  HookInstall(kHookSqlWait, nullptr);
}

TEST_F(SqlSessionTest, ResultSlotHook) {
  ASSERT_EQ(Open(), kOk);
  SqlHooksInstall();
  auto* hook = HookGet(kHookSqlResultSlot);
  ASSERT_NE(hook, nullptr);
  const int slot = hook(0);
  EXPECT_EQ(slot, 1);
  ASSERT_EQ(SqlExec(S("SELECT 1 UNION SELECT 2"), slot, nullptr), kOk);
  EXPECT_TRUE(SlotHasResult(slot));
  EXPECT_EQ(hook(slot), 0);
  EXPECT_FALSE(SlotHasResult(slot));
}

TEST_F(SqlSessionTest, TraceMasksThePassword) {
  TraceLevelSet(kTraceSql);
  SqlOpen(S(host_), S(db_), S(user_), S("s3cr'et"), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find(std::string("password=") + kSqlPasswordMask), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
}

// A statement sent by its shape is prepared once per connection and shape; the trace
// shows the statement as built; a value holding a NUL is refused like such a statement.
TEST_F(SqlSessionTest, ShapesArePreparedOnce) {
  ASSERT_EQ(Open(), kOk);
  ASSERT_EQ(Exec("CREATE TABLE s (k integer, v text); INSERT INTO s VALUES (1, 'a'), (2, 'b''q')"), kOk);
  TraceLevelSet(kTraceSql);
  const StrDesc shape = S("SELECT v FROM s WHERE k = $1 AND v <> $2;");
  struct Case {
    const char* shown;
    const char* k;
    const char* v;
    RuntimeError rc;
    const char* value;
  } cases[] = {
      {"SELECT v FROM s WHERE k = 1 AND v <> 'x';", "1", "x", kOk, "a"},
      {"SELECT v FROM s WHERE k = 2 AND v <> 'x';", "2", "x", kOk, "b'q"},
      {"SELECT v FROM s WHERE k = 2 AND v <> E'b\\x27q';", "2", "b'q", kNoticeNotFound, ""},
  };
  for (const Case& c : cases) {
    const StrDesc values[] = {S(c.k), S(c.v)};
    int64_t rows = -1;
    EXPECT_EQ(SqlExecShape(S(c.shown), shape, 2, values, -1, &rows), c.rc) << c.shown;
    if (c.rc == kOk) {
      EXPECT_EQ(Str(SqlValue(0, 0, 8)), c.value);
    }
    EXPECT_NE(LogText().find(std::string(") ") + c.shown), std::string::npos) << c.shown;
  }
  EXPECT_EQ(SqlCount(S("SELECT count(*) FROM pg_prepared_statements")), 1);
  const StrDesc with_nul[] = {S("1"), StrMake("a\0b", 3)};
  EXPECT_EQ(SqlExecShape(S("SELECT v FROM s WHERE k = 1 AND v <> 'a';"), shape, 2, with_nul, -1, nullptr), kErrData);
  // A failing shape is forgotten and prepared anew once the table is back.
  ASSERT_EQ(Exec("ALTER TABLE s RENAME TO s2"), kOk);
  const StrDesc one[] = {S("1"), S("x")};
  EXPECT_EQ(SqlExecShape(S("SELECT v FROM s WHERE k = 1 AND v <> 'x';"), shape, 2, one, -1, nullptr), kErrSql);
  ASSERT_EQ(Exec("ALTER TABLE s2 RENAME TO s"), kOk);
  EXPECT_EQ(SqlExecShape(S("SELECT v FROM s WHERE k = 1 AND v <> 'x';"), shape, 2, one, -1, nullptr), kOk);
  EXPECT_EQ(SqlCount(S("SELECT count(*) FROM pg_prepared_statements")), 2);
  // A statement the server dropped is prepared again, unseen by the caller.
  ASSERT_EQ(Exec("DEALLOCATE ALL"), kOk);
  EXPECT_EQ(SqlExecShape(S("SELECT v FROM s WHERE k = 1 AND v <> 'x';"), shape, 2, one, -1, nullptr), kOk);
  EXPECT_EQ(Str(SqlValue(0, 0, 8)), "a");
}

// A slot number of 8 or more is a fault of the caller: the process ends.
TEST(SqlSlotDeath, BadSlotNumberEndsTheProcess) {
  testing::TempFolder dir;
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0 || RuntimeOpen() != 0) _exit(1);
        SqlClearResult(8);
        _exit(0);
      },
      ::testing::ExitedWithCode(kAssertExitCode), "");
  EXPECT_EQ(dir.Read("assertions.log"), "sqlControlFailure\r\n");
}

}  // namespace
}  // namespace velora
