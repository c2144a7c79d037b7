// The apply phase of an import, against tables of the throwaway PostgreSQL server
// (scripts/test.sh starts it; without it these tests are skipped, unless CI is set)
// and a local indexed file. The bulk insert is checked against the record-by-record
// apply of the same records: the same table, the same session-log lines, the same
// reject file.
#include "transfer/import_apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/field_hooks.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"
#include "tests/data/sql_table_fixture.h"
#include "tests/support/pg_test_server.h"
#include "transfer/import_file.h"

namespace velora {
namespace {

using testing::ColumnSpec;
using testing::DataTest;
using testing::TempFolder;

// A record by its field values, in field order.
using Values = std::vector<std::string>;

// Makes `values` the current half of file f (each fitted by its field's type).
void PutRecord(uint8_t f, const Values& values) {
  ASSERT_EQ(RecordClear(f), kOk);
  for (size_t j = 0; j < values.size(); ++j) {
    ASSERT_EQ(FieldPut(f, static_cast<uint16_t>(j + 1), StrLit(values[j])), kOk) << values[j];
  }
}

// The session log's lines after `from` bytes without their time stamps ("Dec 14
// 15:45:10 "), so that two runs compare.
std::vector<std::string> LogLines(const std::string& log, size_t from) {
  std::vector<std::string> out;
  size_t at = from;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out.push_back(line.size() > 16 ? line.substr(16) : line);
    at = end + 1;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class ImportApplyTableTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    static int counter = 0;
    db_ = "velora_apply" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    ASSERT_TRUE(pg_.Admin("CREATE DATABASE " + db_ + " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"))
        << pg_.error();
    made_ = true;
    ASSERT_EQ(SqlOpen(S(pg_.host()), S(db_), S(pg_.user()), S(""), 0), kOk);
    VarIntFlag(kSysAuxStat, kAuxKeepCase, true);
    FieldHooksInstall();
    Sql("CREATE TABLE t (code varchar(6) PRIMARY KEY, name varchar(30), qty integer, price numeric(10,2), "
        "day date)");
    f_ = testing::DefineTableFile("t", {{"code", 6, 'A'}, {"name", 30, 'A'}, {"qty", 6, 'N'}, {"price", 10, '2'},
                                        {"day", 8, 'D'}},
                                  {{1}, {2}});
    ASSERT_EQ(RegWrite(kRegFileFolders, f_ - 1, StrLit(InternalPath(dir_.path()))), kOk);
    CurrentFile(f_, true);
    ASSERT_EQ(DataFileOpen(f_, kOpenWrite), kOk);
  }
  void TearDown() override {
    DataFileCloseAll();
    SqlReset();
    if (made_) pg_.Admin("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    DataTest::TearDown();
  }

  void Sql(const std::string& statement) { ASSERT_TRUE(pg_.Admin(statement, db_)) << statement << ": " << pg_.error(); }
  // The table's rows in key order, columns joined with '|', NULL as ~, as another
  // connection sees them.
  std::string Rows() {
    std::string out;
    EXPECT_TRUE(pg_.Admin("SELECT string_agg(concat_ws('|', code, coalesce(name, '~'), coalesce(qty::text, '~'), "
                          "coalesce(price::text, '~'), coalesce(day::text, '~')), ';' ORDER BY code) FROM t",
                          db_, &out))
        << pg_.error();
    return out;
  }

  // Collects `records` in a fresh temporary file.
  void Collect(ImportFile* file, const std::vector<Values>& records) {
    ASSERT_EQ(file->Create(f_), kOk);
    for (const Values& v : records) {
      PutRecord(f_, v);
      ASSERT_EQ(file->Append(), kOk);
    }
  }

  struct Outcome {
    RuntimeError rc = kOk;
    ApplyCounts counts;
    std::string rows;
    std::vector<std::string> log;
    std::string rejects;
    std::string detail;
  };

  // Applies `records` as `req` says, from the table as `setup` leaves it.
  Outcome Run(const std::vector<Values>& records, ApplyRequest req, const std::string& setup) {
    Outcome out;
    Sql("TRUNCATE t");
    if (!setup.empty()) Sql(setup);
    ImportFile file;
    Collect(&file, records);
    req.file = f_;
    req.records = &file;
    req.reject_path = InternalPath(dir_.path() + "/t.imp.rej");
    ::unlink((dir_.path() + "/t.imp.rej").c_str());
    const size_t from = LogText().size();
    out.rc = ApplyImport(req, &out.counts);
    out.detail = Str(ErrorDetailText());
    ErrorClear();
    out.rows = Rows();
    out.log = LogLines(LogText(), from);
    out.rejects = dir_.Read("t.imp.rej");
    return out;
  }

  // The apply with the bulk insert and record by record; both outcomes must be equal.
  Outcome Both(const std::vector<Values>& records, const ApplyRequest& req, const std::string& setup,
               bool bulk_expected) {
    const Outcome bulk = Run(records, req, setup);
    ApplyRequest one = req;
    one.one_by_one = true;
    const Outcome slow = Run(records, one, setup);
    EXPECT_EQ(bulk.counts.bulk, bulk_expected);
    EXPECT_FALSE(slow.counts.bulk);
    EXPECT_EQ(bulk.rc, slow.rc);
    EXPECT_EQ(bulk.rows, slow.rows);
    EXPECT_EQ(Joined(bulk.log), Joined(slow.log));
    EXPECT_EQ(bulk.rejects, slow.rejects);
    EXPECT_EQ(bulk.detail, slow.detail);
    for (auto [a, b] : {std::pair{bulk.counts.read, slow.counts.read}, {bulk.counts.inserted, slow.counts.inserted},
                        {bulk.counts.passed_over, slow.counts.passed_over},
                        {bulk.counts.rejected, slow.counts.rejected}}) {
      EXPECT_EQ(a, b);
    }
    return bulk;
  }

  testing::PgTestServer pg_;
  std::string db_;
  bool made_ = false;
  TempFolder dir_;
  uint8_t f_ = 0;
};

// Duplicates of rows already there and of earlier records, blanks (NULL) and values
// that COPY's text format must escape: the bulk insert gives what inserting them one
// by one gives, and the values come back byte for byte.
TEST_F(ImportApplyTableTest, BulkEqualsRecordByRecordWithDuplicatesNullsAndHostileValues) {
  const std::vector<Values> records = {
      {"A1", "O'Brien \"q\"", "1", "1.50", "20260101"},
      {"OLD", "taken by the table", "2", "", ""},            // 184: in the table
      {"B2", "back\\slash \\N \\. end", "", "", ""},       // NULLs; backslash sequences stay text
      {"C3", "tab\there\nnew line\rcr", "-3", "-0.25", ""},
      {"A1", "second A1", "4", "", ""},                       // 184: an earlier record
      {"D4", "\xE9t\xE9 \x80 \xFF", "5", "9999999.99", "20261231"},
      {"E5", "  leading blanks", "  6", "", ""},
      {"OLD", "again", "7", "", ""},                          // 184
  };
  ApplyRequest req;
  const Outcome out = Both(records, req, "INSERT INTO t (code, name) VALUES ('OLD', 'was here')", true);
  EXPECT_EQ(out.rc, kOk);
  EXPECT_EQ(out.counts.read, 8);
  EXPECT_EQ(out.counts.inserted, 5);
  EXPECT_EQ(out.counts.passed_over, 3);
  EXPECT_TRUE(out.counts.kept);
  EXPECT_EQ(out.rows,
            "A1|O'Brien \"q\"|1|1.50|2026-01-01;B2|back\\slash \\N \\. end|~|~|~;"
            "C3|tab\there\nnew line\rcr|-3|-0.25|~;D4|\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xC3\xBF|5|9999999.99|2026-12-31;"
            "E5|  leading blanks|6|~|~;OLD|was here|~|~|~");
  // Two lines per passed-over record, in file order: the error and the key.
  ASSERT_EQ(out.log.size(), 6u) << Joined(out.log);
  for (size_t i : {1u, 3u, 5u}) EXPECT_NE(out.log[i].find(i == 3 ? " A1" : " OLD"), std::string::npos) << out.log[i];
  EXPECT_NE(out.log[0].find(Str(ErrorKindText(kErrExists))), std::string::npos) << out.log[0];
  // One reject line per passed-over record: key, error text, record (escaped).
  EXPECT_EQ(std::count(out.rejects.begin(), out.rejects.end(), '\n'), 3);
  EXPECT_EQ(out.rejects.rfind("OLD\t", 0), 0u) << out.rejects;
}

// Anything but a taken key makes the bulk insert give way to the record-by-record
// apply: in batch mode the refused record (162) is logged and passed over, the rest
// inserted, exactly as one by one; otherwise the apply stops, nothing stays, and the
// error carries the record's key.
TEST_F(ImportApplyTableTest, OtherRefusalsFallBackToRecordByRecord) {
  Sql("ALTER TABLE t ALTER COLUMN name SET NOT NULL");
  const std::vector<Values> records = {
      {"A1", "ann", "1", "", ""},
      {"A1", "dup", "1", "", ""},  // 184
      {"B2", "", "2", "", ""},     // NULL into NOT NULL: 162
      {"C3", "\x81", "3", "", ""},  // a byte code page 1252 lacks: 162
      {"D4", "dan", "x", "", ""},  // not a number: 162
      {"E5", "eve", "5", "", ""},
  };
  ApplyRequest req;
  req.batch = true;
  Outcome out = Both(records, req, "", false);
  EXPECT_EQ(out.rc, kOk);
  EXPECT_EQ(out.rows, "A1|ann|1|~|~;E5|eve|5|~|~");
  EXPECT_EQ(out.counts.passed_over, 1);
  EXPECT_EQ(out.counts.rejected, 3);
  ASSERT_EQ(out.log.size(), 8u) << Joined(out.log);
  EXPECT_NE(out.log[2].find("not-null"), std::string::npos) << out.log[2];
  EXPECT_EQ(std::count(out.rejects.begin(), out.rejects.end(), '\n'), 4);

  req.batch = false;
  out = Both(records, req, "INSERT INTO t VALUES ('OLD', 'kept', 1, NULL, NULL)", false);
  EXPECT_EQ(out.rc, kErrSql);
  EXPECT_EQ(out.detail, "B2");
  EXPECT_EQ(out.rows, "OLD|kept|1|~|~");  // undone whole
  EXPECT_FALSE(out.counts.kept);
  EXPECT_EQ(out.counts.rejected, 1);
}

// IMPORT with DELETING empties the table in the same unit as the new rows: a cancel
// or a failure leaves the old rows; while the apply runs another connection sees the
// old rows only.
TEST_F(ImportApplyTableTest, EmptyingIsPartOfTheUnitAndNothingHalfDoneIsVisible) {
  const std::string old = "INSERT INTO t (code, name) VALUES ('OLD1', 'a'), ('OLD2', 'b')";
  const std::vector<Values> records = {{"N1", "x", "1", "", ""}, {"N2", "y", "2", "", ""}, {"N3", "z", "3", "", ""}};
  for (bool one_by_one : {false, true}) {
    SCOPED_TRACE(one_by_one ? "record by record" : "bulk");
    ApplyRequest req;
    req.empty_first = true;
    req.one_by_one = one_by_one;
    std::vector<std::string> seen;
    req.progress = [&](uint32_t length, StrDesc key) {
      EXPECT_EQ(length, 60u);
      seen.push_back(Rows() + " @" + std::string(key.view()));
      return kOk;
    };
    Outcome out = Run(records, req, old);
    EXPECT_EQ(out.rc, kOk);
    EXPECT_EQ(out.rows, "N1|x|1|~|~;N2|y|2|~|~;N3|z|3|~|~");
    EXPECT_EQ(seen, (std::vector<std::string>{"OLD1|a|~|~|~;OLD2|b|~|~|~ @N1", "OLD1|a|~|~|~;OLD2|b|~|~|~ @N2",
                                              "OLD1|a|~|~|~;OLD2|b|~|~|~ @N3"}));
    // Cancelled at the second record: the old rows stay.
    req.progress = [](uint32_t, StrDesc key) { return key.view() == "N2" ? kErrCancelled : kOk; };
    out = Run(records, req, old);
    EXPECT_EQ(out.rc, kErrCancelled);
    EXPECT_EQ(out.rows, "OLD1|a|~|~|~;OLD2|b|~|~|~");
    // A dry run says what it would do and leaves them too.
    req.progress = nullptr;
    req.dry_run = true;
    out = Run(records, req, old);
    EXPECT_EQ(out.rc, kOk);
    EXPECT_EQ(out.counts.inserted, 3);
    EXPECT_FALSE(out.counts.kept);
    EXPECT_EQ(out.rows, "OLD1|a|~|~|~;OLD2|b|~|~|~");
  }
  // The apply inside a transaction someone else opened is a part of it.
  ASSERT_EQ(SqlTransaction(true), kOk);
  ApplyRequest req;
  const Outcome out = Run(records, req, "");
  EXPECT_EQ(out.rc, kOk);
  EXPECT_EQ(out.rows, "");  // not committed yet
  ASSERT_EQ(SqlTransaction(false), kOk);
  EXPECT_EQ(Rows(), "N1|x|1|~|~;N2|y|2|~|~;N3|z|3|~|~");
}

// OVERWRITE replaces the record of the same unique key with the stored one after the
// MERGE$ items ran on it; a new unique key is 141, a failing item stops with the item.
TEST_F(ImportApplyTableTest, OverwriteFindsByTheUniqueKeyAndMerges) {
  const std::string setup = "INSERT INTO t VALUES ('A1', 'ann', 1, 1.00, NULL), ('B2', 'bob', 2, 2.00, NULL)";
  ApplyRequest req;
  req.overwrite = true;
  req.merge = "qty{}=qty{}+10, price{}=\"7.25\"";
  Outcome out = Run({{"B2", "bobby", "5", "", ""}, {"A1", "", "6", "", ""}}, req, setup);
  EXPECT_EQ(out.rc, kOk) << out.detail;
  EXPECT_EQ(out.counts.replaced, 2);
  EXPECT_EQ(out.rows, "A1|~|16|7.25|~;B2|bobby|15|7.25|~");
  // By index 2 (the name): the record of that name is replaced, its code changed.
  req.unique_index = 2;
  req.merge.clear();
  out = Run({{"Z9", "bob", "3", "", ""}}, req, setup);
  EXPECT_EQ(out.rc, kOk) << out.detail;
  EXPECT_EQ(out.rows, "A1|ann|1|1.00|~;Z9|bob|3|~|~");
  req.unique_index = 1;
  // A key with no record: 141, nothing stays, the key is the detail.
  out = Run({{"A1", "x", "1", "", ""}, {"NEW", "n", "1", "", ""}}, req, setup);
  EXPECT_EQ(out.rc, kErrInternal);
  EXPECT_EQ(out.detail, "NEW");
  EXPECT_EQ(out.rows, "A1|ann|1|1.00|~;B2|bob|2|2.00|~");
  ASSERT_EQ(out.log.size(), 2u) << Joined(out.log);
  // A failing MERGE$ item stops with the item attached (logged before the key replaces it).
  req.merge = "qty{}=1, nofield{}=1";
  out = Run({{"A1", "x", "1", "", ""}}, req, setup);
  EXPECT_GE(out.rc, kFirstError);
  ASSERT_EQ(out.log.size(), 2u) << Joined(out.log);
  EXPECT_NE(out.log[0].find("MERGE$ item nofield{}=1"), std::string::npos) << out.log[0];
  EXPECT_EQ(out.rows, "A1|ann|1|1.00|~;B2|bob|2|2.00|~");
}

TEST_F(ImportApplyTableTest, RejectFileOnlyWhenRecordsWereRefused) {
  const std::string path = dir_.path() + "/t.imp.rej";
  ApplyRequest req;
  Outcome out = Run({{"A1", "ann", "1", "", ""}, {"A1", "tab\tand\\", "2", "", ""}}, req, "");
  ErrorRaise(kErrExists, kSubSqlExec);
  const std::string text = Str(ErrorText(kErrExists));
  ErrorClear();
  PutRecord(f_, {"A1", "tab\tand\\", "2", "", ""});
  std::string record;  // with its escapes written out
  for (char c : Str(RecordView(f_, 1))) record += c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(out.rejects, "A1\t" + text + "\t" + record + "\n");
  ASSERT_EQ(out.log.size(), 2u);
  EXPECT_EQ(out.log[0].substr(out.log[0].size() - text.size()), text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Nothing refused: a stale reject file goes.
  dir_.Write("t.imp.rej", "stale\n");
  ImportFile file;
  Collect(&file, {{"Q1", "q", "1", "", ""}});
  req.file = f_;
  req.records = &file;
  req.reject_path = InternalPath(path);
  ApplyCounts counts;
  ASSERT_EQ(ApplyImport(req, &counts), kOk);
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

// --- The temporary import file -----------------------------------------------------

class ImportFileTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(FileDefine(1, S("CLI"), StrLit(InternalPath(dir_.path()))), kOk);
    ASSERT_EQ(FieldDefine(S("CODE"), 2, 'A'), kOk);
    ASSERT_EQ(FieldDefine(S("NAME"), 3, 'A'), kOk);
    const KeySegment code{0, 2};
    ASSERT_EQ(KeyDefine(1, 1, &code), kOk);
    ASSERT_EQ(RecordAreaCreate(1), kOk);
    FieldHooksInstall();
    path_ = Str(FileName(1, 5));
  }
  TempFolder dir_;
  std::string path_;
};

TEST_F(ImportFileTest, PrivateExclusiveAndGoneOnEveryPath) {
  const std::string native = NativePath(StrLit(path_));
  const std::string victim = dir_.Write("victim", "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), native.c_str()), 0);  // an old copy, or a trap
  {
    ImportFile file;
    ASSERT_EQ(file.Create(1), kOk);
    EXPECT_EQ(file.path(), native);
    struct stat st {};
    ASSERT_EQ(::lstat(native.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir_.Read("victim"), "keep me");
    for (const char* rec : {"10abc", "20def", "30ghi"}) ASSERT_EQ(file.Append(StrLit(rec)), kOk);
    EXPECT_EQ(file.Append(StrLit("short")), kOk);
    EXPECT_EQ(file.Append(StrLit("long!!")), kErrData);
    ASSERT_EQ(file.Rewind(), kOk);
    std::string seen;
    RuntimeError rc = kOk;
    while ((rc = file.Next()) == kOk) seen += Str(RecordView(1, 1)) + ";";
    EXPECT_EQ(rc, kNoticeEndOfFile);
    EXPECT_EQ(seen, "10abc;20def;30ghi;short;");
    ASSERT_EQ(file.ReadAt(2), kOk);
    EXPECT_EQ(Str(RecordView(1, 1)), "20def");
    EXPECT_EQ(file.ReadAt(5), kErrFileIo);
    // A piece of a record at the end is never taken for one.
    ASSERT_EQ(::truncate(native.c_str(), 5 * 4 - 2), 0);
    ASSERT_EQ(file.Rewind(), kOk);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(file.Next(), kOk);
    EXPECT_EQ(file.Next(), kErrFileIo);
    ErrorClear();
  }
  struct stat st {};
  EXPECT_NE(::lstat(native.c_str(), &st), 0);  // deleted by the object's end
  // Created exclusively: a name that appears between the deletion and the creation is
  // refused, not opened.
  ImportFile a;
  ASSERT_EQ(a.Create(1), kOk);
  ASSERT_EQ(a.Append(StrLit("10abc")), kOk);
  a.Remove();
  EXPECT_NE(::lstat(native.c_str(), &st), 0);
}

// --- A local indexed file ------------------------------------------------------------

TEST_F(ImportFileTest, LocalFileRecordByRecordEmptiedFirstAndOverwritten) {
  ASSERT_EQ(DataFileOpen(1, kOpenWrite), kOk);
  for (const char* rec : {"10old", "20old"}) {
    ASSERT_EQ(RegWrite(kRegRecordAreas, 0, StrLit(std::string(rec) + "     ")), kOk);
    ASSERT_LT(DataFileInsert(1), kFirstError);
  }
  auto all = [] {
    std::string out;
    RuntimeError rc = DataFileRead(1, kCmdTop);
    while (rc == kOk || rc == kNoticeKeyNotFound) {
      out += Str(RecordView(1, 1)) + ";";
      rc = DataFileRead(1, kCmdNxt);
    }
    return out;
  };
  ImportFile file;
  ASSERT_EQ(file.Create(1), kOk);
  for (const char* rec : {"30new", "10new"}) ASSERT_EQ(file.Append(StrLit(rec)), kOk);
  ApplyRequest req;
  req.file = 1;
  req.records = &file;
  req.dry_run = true;
  req.empty_first = true;
  ApplyCounts counts;
  ASSERT_EQ(ApplyImport(req, &counts), kOk);
  EXPECT_EQ(counts.inserted, 2);
  EXPECT_EQ(all(), "10old;20old;");  // a dry run writes nothing
  req.dry_run = false;
  ASSERT_EQ(ApplyImport(req, &counts), kOk);
  EXPECT_FALSE(counts.bulk);
  EXPECT_TRUE(counts.kept);
  EXPECT_EQ(all(), "10new;30new;");
  // OVERWRITE with a MERGE$ item; a new key stops with 141 (what was written stays:
  // a local file has no units of work).
  ImportFile second;
  ASSERT_EQ(second.Create(1), kOk);
  for (const char* rec : {"30abc", "99xyz"}) ASSERT_EQ(second.Append(StrLit(rec)), kOk);
  req.records = &second;
  req.empty_first = false;
  req.overwrite = true;
  req.merge = "NAME{}=\"zz\"";
  EXPECT_EQ(ApplyImport(req, &counts), kErrInternal);
  EXPECT_EQ(Str(ErrorDetailText()), "99");
  ErrorClear();
  EXPECT_EQ(counts.replaced, 1);
  EXPECT_EQ(all(), "10new;30zz ;");
}

}  // namespace
}  // namespace velora
