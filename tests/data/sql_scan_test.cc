// Range scans: the stack of three per file, the paged iteration and the counts.
#include "data/sql_scan.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "data/sql_nav.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/data/sql_table_fixture.h"

namespace velora {
namespace {

class SqlScanTest : public testing::SqlTableTest {
 protected:
  // Table s: "K" the key, "ID" unique, "TAG"; rows from the SELECT `rows`.
  void Table(const std::string& rows, uint16_t key_length = 5) {
    Sql("CREATE TABLE s (\"K\" varchar(" + std::to_string(key_length) + "), \"ID\" integer, \"TAG\" varchar(2));" +
        "INSERT INTO s " + rows);
    f_ = Define("s", {{"K", key_length, 'A'}, {"ID", 6, 'N'}, {"TAG", 2, 'A'}}, {{1}});
    ASSERT_EQ(DataFileOpen(f_, kOpenRead), kOk);
    Statements();
  }

  struct Walk {
    std::vector<std::string> keys;
    std::vector<int> ids;
    int calls = 0;
    int stop_after = -1;
  };
  static RuntimeError Count(void* context, StrDesc) {
    auto* w = static_cast<Walk*>(context);
    return ++w->calls == w->stop_after ? kErrCancelled : kOk;
  }
  // Every record of the iteration over the whole key range.
  RuntimeError WalkAll(Walk* w, const char* cond = "") {
    ScanCursor c;
    RuntimeError rc = ScanFirst(f_, 1, S(""), S("\xFF"), S(cond), Count, w, &c);
    // Bounded: an iteration that comes back to a page it read would never end.
    while (rc == kOk && w->ids.size() < 20000) {
      w->keys.push_back(Field(f_, 1));
      w->ids.push_back(std::stoi(Field(f_, 2)));
      rc = ScanNext(f_, &c, Count, w);
    }
    EXPECT_FALSE(c.open);
    EXPECT_EQ(ScanRows(f_), 0);
    return rc;
  }
  // Each of 0 .. n-1 exactly once, and the keys in order.
  static void ExpectEachOnce(const Walk& w, int n) {
    ASSERT_EQ(w.ids.size(), static_cast<size_t>(n));
    std::vector<int> sorted = w.ids;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i) << "record " << i << " missing or twice";
    EXPECT_TRUE(std::is_sorted(w.keys.begin(), w.keys.end()));
  }
  uint8_t f_ = 0;
};

TEST_F(SqlScanTest, StackOfThreeNewestFirst) {
  Table("SELECT lpad(i::text, 4, '0'), i, 'T' FROM generate_series(0, 9) i", 4);
  ASSERT_EQ(ScanOpen(f_, 1, S("0002"), S("0006"), 0, 3, S(""), 0), kOk);
  EXPECT_EQ(ScanRows(f_), 5);
  ASSERT_EQ(ScanOpen(f_, 1, S("0002"), S("\xFF"), 2, 3, S(""), 1), kOk);
  EXPECT_EQ(ScanRows(f_), 2);
  // Less than the value: descending; with 0x8 as well: ascending again.
  ASSERT_EQ(ScanOpen(f_, 1, S("0005"), S(""), -1, 4, S("ID{}>1"), 0), kOk);
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].find(R"(SELECT * FROM "s" WHERE "K" >= '0002' AND ("K" <= '0006' OR "K" IS NULL))"
                         R"( ORDER BY "K" NULLS FIRST,"ID" NULLS FIRST,"TAG" NULLS FIRST;)"),
            std::string::npos)
      << sent[0];
  EXPECT_NE(sent[1].find(R"(ORDER BY "K" NULLS FIRST,"ID" NULLS FIRST,"TAG" NULLS FIRST LIMIT 2 OFFSET 1;)"), std::string::npos) << sent[1];
  EXPECT_NE(sent[2].find(R"(AND "ID" > 1 ORDER BY "K" DESC NULLS LAST,"ID" DESC NULLS LAST,"TAG" DESC NULLS LAST;)"), std::string::npos) << sent[2];
  EXPECT_EQ(ScanRows(f_), 3);
  ASSERT_EQ(ScanRow(f_, 3, 0), kOk);
  EXPECT_EQ(Field(f_, 1), "0004");
  {
    ScratchScope scope;
    EXPECT_EQ(Str(ScanKey(f_, 1, 2)), "0002");
  }
  // A fourth scan of the file.
  ErrorClear();
  EXPECT_EQ(ScanOpen(f_, 1, S(""), S("\xFF"), 0, 3, S(""), 0), kErrDataBounds);
  EXPECT_EQ(ErrorPending().subsystem, kSubLocalLists);
  ErrorClear();
  const int16_t newest = FileControl(f_).scan_slots[0];
  ScanClose(f_);
  EXPECT_FALSE(SlotHasResult(newest));
  EXPECT_EQ(ScanRows(f_), 2);
  ASSERT_EQ(ScanOpen(f_, 1, S("0009"), S("\xFF"), 0, 3 | 0x8, S(""), 0), kOk);
  EXPECT_NE(Statements().back().find(R"(ORDER BY "K" DESC NULLS LAST,"ID" DESC NULLS LAST,"TAG" DESC NULLS LAST;)"), std::string::npos);
  // A scan without rows still takes its place.
  EXPECT_EQ(ScanOpen(f_, 1, S("0002"), S("\xFF"), 0, 3, S("ID{}>100"), 0), kErrDataBounds);
  ScanClose(f_);
  ASSERT_EQ(ScanOpen(f_, 1, S("0002"), S("\xFF"), 0, 3, S("ID{}>100"), 0), kOk);
  EXPECT_EQ(ScanRows(f_), 0);
  // Closing the file releases every scan it holds.
  std::vector<int16_t> slots(FileControl(f_).scan_slots, FileControl(f_).scan_slots + kScanDepth);
  ASSERT_EQ(DataFileClose(f_), kOk);
  for (int16_t slot : slots) {
    if (slot > 0) {
      EXPECT_FALSE(SlotHasResult(slot)) << slot;
    }
  }
  // So does opening it again while a scan is open.
  ASSERT_EQ(DataFileOpen(f_, kOpenRead), kOk);
  ASSERT_EQ(ScanOpen(f_, 1, S(""), S("\xFF"), 0, 3, S(""), 0), kOk);
  const int16_t held = FileControl(f_).scan_slots[0];
  ASSERT_GT(held, 0);
  ASSERT_EQ(FileOpen(f_, kOpenRead), kOk);
  EXPECT_FALSE(SlotHasResult(held));
  EXPECT_EQ(ScanRows(f_), 0);
}

TEST_F(SqlScanTest, ThousandRecordsInTwoOverlappingPages) {
  Table("SELECT lpad(i::text, 5, '0'), i, 'T' FROM generate_series(0, 999) i");
  Walk w;
  EXPECT_EQ(WalkAll(&w), kNoticeEndOfFile);
  ExpectEachOnce(w, 1000);
  EXPECT_EQ(w.calls, 999);  // every record ScanNext delivers
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"((row:512) SELECT * FROM "s" ORDER BY "K" NULLS FIRST,"ID" NULLS FIRST,"TAG" NULLS FIRST LIMIT 512;)");
  // Record 511 is read again at the start of the second page.
  EXPECT_EQ(sent[1], R"((row:489) SELECT * FROM "s" WHERE "K" >= '00511' ORDER BY "K" NULLS FIRST,"ID" NULLS FIRST,"TAG" NULLS FIRST LIMIT 512;)");
}

// A key column that tells every row apart (a primary key, as the schema loader marks
// it) orders the pages by itself: the same two overlapping pages, with no other column
// for the server to sort by.
TEST_F(SqlScanTest, AUniqueKeyColumnOrdersThePagesAlone) {
  Table("SELECT lpad(i::text, 5, '0'), i, 'T' FROM generate_series(0, 999) i");
  Sql("ALTER TABLE s ADD PRIMARY KEY (\"K\")");
  ASSERT_EQ(FieldSetFlags(f_, 1, kFieldNotNull | kFieldUnique), kOk);
  Walk w;
  EXPECT_EQ(WalkAll(&w), kNoticeEndOfFile);
  ExpectEachOnce(w, 1000);
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"((row:512) SELECT * FROM "s" ORDER BY "K" LIMIT 512;)");
  EXPECT_EQ(sent[1], R"((row:489) SELECT * FROM "s" WHERE "K" >= '00511' ORDER BY "K" LIMIT 512;)");
}

// The next page is read ahead while one is delivered, but a page is always what the
// table held when the iteration reached it: a record call that writes on the same
// connection drops the page read ahead, which is then read again. An iteration ended
// early leaves the connection answering.
TEST_F(SqlScanTest, PagesAreWhatTheTableHoldsWhenReached) {
  Table("SELECT lpad(i::text, 5, '0'), i, 'T' FROM generate_series(0, 1999) i");
  struct Writer {
    int calls = 0;
  } writer;
  auto write_ahead = [](void* context, StrDesc) -> RuntimeError {
    // Row 700 lies on the second page.
    if (++static_cast<Writer*>(context)->calls != 10) return kOk;
    return SqlExec(StrLit(R"(UPDATE s SET "TAG" = 'U' WHERE "ID" = 700;)"), -1, nullptr);
  };
  ScanCursor c;
  std::vector<int> ids;
  std::string tag_700;
  for (RuntimeError rc = ScanFirst(f_, 1, S(""), S("\xFF"), S(""), write_ahead, &writer, &c); rc == kOk;
       rc = ScanNext(f_, &c, write_ahead, &writer)) {
    ids.push_back(std::stoi(Field(f_, 2)));
    if (ids.back() == 700) tag_700 = Field(f_, 3);
  }
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 2000u);
  EXPECT_EQ(ids.back(), 1999);
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(tag_700, "U ");
  // Each page statement is traced once, in the order of the iteration.
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_NE(sent[1].find("UPDATE"), std::string::npos);
  EXPECT_NE(sent[2].find(R"(WHERE "K" >= '00511')"), std::string::npos) << sent[2];
  EXPECT_NE(sent[4].find(R"(WHERE "K" >= '01533')"), std::string::npos) << sent[4];
  // Ended on the first page, with the second one ahead.
  ASSERT_EQ(ScanFirst(f_, 1, S(""), S("\xFF"), S(""), nullptr, nullptr, &c), kOk);
  ASSERT_EQ(ScanNext(f_, &c, nullptr, nullptr), kOk);
  ScanStop(f_, &c);
  int64_t n = 0;
  ASSERT_EQ(RangeCount(f_, 0, S(""), S(""), S(R"(TAG{}=="U")"), &n), kOk);
  EXPECT_EQ(n, 1);
}

TEST_F(SqlScanTest, KeyValueSharedByMoreRowsThanAPage) {
  // 5,000 rows; 1,300 of them (ids 1000 to 2299) share the key value 01000.
  Table("SELECT CASE WHEN i BETWEEN 1000 AND 2299 THEN '01000' ELSE lpad(i::text, 5, '0') END, i, 'T'"
        " FROM generate_series(0, 4999) i");
  Walk w;
  EXPECT_EQ(WalkAll(&w), kNoticeEndOfFile);
  ExpectEachOnce(w, 5000);
  const auto sent = Statements();
  int apart = 0;
  for (const auto& s : sent) apart += s.find("ORDER BY ctid LIMIT 512") != std::string::npos;
  EXPECT_EQ(apart, 3) << "1,300 rows of one key value in pages of 512";
  // After the shared value the key order goes on past it.
  bool after = false;
  for (const auto& s : sent) after = after || s.find(R"(WHERE "K" > '01000')") != std::string::npos;
  EXPECT_TRUE(after);
}

TEST_F(SqlScanTest, RecordCallEndsTheIteration) {
  Table("SELECT lpad(i::text, 5, '0'), i, 'T' FROM generate_series(0, 9) i");
  Walk w;
  w.stop_after = 3;
  EXPECT_EQ(WalkAll(&w), kErrCancelled);
  EXPECT_EQ(w.ids, (std::vector<int>{0, 1, 2}));
}

// A condition translated in part: the language decides each row the server admits, on
// the row as read, and the record is as it was afterwards.
TEST_F(SqlScanTest, PartlyTranslatedConditionsAreDecidedRowByRow) {
  Sql("CREATE TABLE p (\"CODE\" varchar(2), \"TOTAL\" integer, \"QTY\" integer);"
      "INSERT INTO p SELECT CASE WHEN i % 3 = 0 THEN 'X' ELSE 'Y' END, CASE WHEN i % 5 = 0 THEN NULL ELSE i % 9 END,"
      " i FROM generate_series(0, 599) i");
  // A field as long as its values: the language compares texts with their blanks.
  f_ = Define("p", {{"CODE", 1, 'A'}, {"TOTAL", 4, 'N'}, {"QTY", 4, 'N'}}, {{3}});
  ASSERT_EQ(DataFileOpen(f_, kOpenRead), kOk);
  int want = 0;
  for (int i = 0; i < 600; ++i) want += i % 3 == 0 && i % 5 != 0 && 1 + i % 9 > 5;
  ASSERT_EQ(FieldPut(f_, 3, S("  77")), kOk);
  const std::string record = Str(RecordView(f_, 1));
  Statements();
  int64_t n = -1;
  ASSERT_EQ(RangeCount(f_, 1, S(""), S("\xFF"), S(R"(CODE{}=="X" && 1+TOTAL{}>5)"), &n), kOk);
  EXPECT_EQ(n, want);
  // The server narrowed the rows by what translates; nothing counted by it alone.
  const auto sent = Statements();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent[0].find(R"(SELECT * FROM "p" WHERE "CODE" = 'X' ORDER BY)"), std::string::npos) << sent[0];
  for (const auto& s : sent) EXPECT_EQ(s.find("COUNT"), std::string::npos) << s;
  EXPECT_EQ(Str(RecordView(f_, 1)), record);
  // '=' assigns in the language: a text assigned the value of "X" && number is refused,
  // and nothing is counted.
  EXPECT_EQ(RangeCount(f_, 1, S(""), S("\xFF"), S(R"(CODE{}="X" && 1+TOTAL{}>5)"), &n), kErrSyntax);
  EXPECT_EQ(n, 0);
  ErrorClear();
  EXPECT_EQ(Str(RecordView(f_, 1)), record);
  // An assignment that succeeds is undone: every row admitted (QTY = 1 is true), each
  // delivered as it is stored, and the record as it was after the count.
  ASSERT_EQ(RangeCount(f_, 1, S(""), S("\xFF"), S("QTY{}=3 || 1+TOTAL{}>5"), &n), kOk);
  EXPECT_EQ(n, 600);
  EXPECT_EQ(Str(RecordView(f_, 1)), record);
  ScanCursor c;
  ASSERT_EQ(ScanFirst(f_, 1, S("  10"), S("\xFF"), S("QTY{}=3 || 1+TOTAL{}>5"), nullptr, nullptr, &c), kOk);
  EXPECT_EQ(Field(f_, 3), "  10");
  ASSERT_EQ(ScanNext(f_, &c, nullptr, nullptr), kOk);
  EXPECT_EQ(Field(f_, 3), "  11");
  ScanStop(f_, &c);
}

}  // namespace
}  // namespace velora
