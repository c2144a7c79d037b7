// A database of its own on the throwaway PostgreSQL server (scripts/test.sh starts it;
// without it the tests are skipped, unless CI is set), LATIN1 with the C collation so
// that the key order is the order of the bytes, a connection, table files defined by
// hand, and the statements read back from the SQL trace.
#ifndef VELORA_TESTS_DATA_SQL_TABLE_FIXTURE_H_
#define VELORA_TESTS_DATA_SQL_TABLE_FIXTURE_H_

#include <unistd.h>

#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/field_hooks.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/log.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"
#include "tests/support/pg_test_server.h"

namespace velora::testing {

struct ColumnSpec {
  const char* name;
  uint16_t length;
  char type;
  bool not_null = false;
};

// Defines a file for a table by hand: fields in order, one key per list of field
// numbers (one segment per field), NOT NULL columns flagged as the schema loader
// flags them.
inline uint8_t DefineTableFile(const char* table, const std::vector<ColumnSpec>& fields,
                               const std::vector<std::vector<int>>& keys) {
  EXPECT_EQ(FileDefine(0, StrLit(table), StrLit("")), kOk);
  const uint8_t f = FileCount();
  std::vector<uint16_t> offsets;
  uint16_t at = 0;
  for (const ColumnSpec& s : fields) {
    EXPECT_EQ(FieldDefine(StrLit(s.name), s.length, s.type), kOk);
    offsets.push_back(at);
    at += s.length;
  }
  for (const auto& key : keys) {
    std::vector<KeySegment> seg;
    for (int j : key) seg.push_back(KeySegment{offsets[j - 1], fields[j - 1].length});
    EXPECT_EQ(KeyDefine(f, static_cast<uint16_t>(seg.size()), seg.data()), kOk);
  }
  EXPECT_EQ(FileSetOrigin(f, kFileTable), kOk);
  for (uint16_t j = 1; j <= fields.size(); ++j) {
    if (fields[j - 1].not_null) {
      EXPECT_EQ(FieldSetFlags(f, j, kFieldNotNull), kOk);
    }
  }
  return f;
}

// The statements the SQL trace logged after the first `*seen` bytes of the session
// log `log`, one per "(row:" line; `*seen` moves to the log's end.
inline std::vector<std::string> TracedStatements(const std::string& log, size_t* seen) {
  std::vector<std::string> out;
  size_t pos = *seen;
  *seen = log.size();
  while (true) {
    const size_t at = log.find("(row:", pos);
    if (at == std::string::npos) break;
    const size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out.push_back(line);
    pos = end == std::string::npos ? log.size() : end;
  }
  return out;
}

class SqlTableTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    static int counter = 0;
    db_ = "velora_scan" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    ASSERT_TRUE(
        pg_.Admin("CREATE DATABASE " + db_ + " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"))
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

  // Defines a table file (fields in order, one key per list of field numbers) and
  // makes it the current file.
  uint8_t Define(const char* table, const std::vector<ColumnSpec>& fields, const std::vector<std::vector<int>>& keys) {
    const uint8_t f = DefineTableFile(table, fields, keys);
    CurrentFile(f, true);
    return f;
  }

  // The statements traced since the last call.
  std::vector<std::string> Statements() { return TracedStatements(LogText(), &seen_); }

  static std::string Field(uint8_t f, uint16_t j) { return Str(FieldGet(f, j, 1)); }

  PgTestServer pg_;
  std::string db_;
  bool made_ = false;
  size_t seen_ = 0;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_DATA_SQL_TABLE_FIXTURE_H_
