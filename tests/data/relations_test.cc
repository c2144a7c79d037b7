// Relations and relational-update actions: on tables of the throwaway PostgreSQL
// server (skipped without it, unless CI is set), with what was sent read back from the
// SQL trace and what it did from the tables; and on local indexed files, where
// nothing is SQL.
//
// The three files of both fixtures: 1 ORD (NUM 4, CUSTNO 6, QTY 6; key 1 NUM, key 2
// CUSTNO), 2 ITEM (NUM 4, ITEM 2, QTY 4, EXPR 8; key 1 NUM then ITEM), 3 CUST (CODE 4,
// CUSTNO 6, TOTAL 8; key 1 CODE, key 2 CUSTNO). File 1's relation 1 reaches file 3
// by key 2: «3R1K2=CUSTNO{}».
#include "data/relations.h"

#include <filesystem>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/data_functions.h"
#include "data/field_hooks.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"
#include "tests/data/sql_table_fixture.h"

namespace velora {
namespace {

using testing::ColumnSpec;
using testing::DataTest;
using testing::TempFolder;

constexpr uint8_t kOrd = 1;
constexpr uint8_t kItem = 2;
constexpr uint8_t kCust = 3;

// The relation items of file 1. The first one reaches a file 13, which must not be
// taken for file 3.
constexpr char kOrdRelations[] = "13R1K1=NUM{}:3R1K2=CUSTNO{}";

const std::vector<ColumnSpec> kOrdFields = {{"NUM", 4, 'A'}, {"CUSTNO", 6, 'A'}, {"QTY", 6, 'N'}};
const std::vector<ColumnSpec> kItemFields = {{"NUM", 4, 'A'}, {"ITEM", 2, 'A'}, {"QTY", 4, 'N'}, {"EXPR", 8, 'A'}};
const std::vector<ColumnSpec> kCustFields = {{"CODE", 4, 'A'}, {"CUSTNO", 6, 'A'}, {"TOTAL", 8, 'N'}};

// What both fixtures share: the session values the actions are found by, the
// language's data functions, and helpers over records and expressions.
class RelationsBase {
 protected:
  void Session(const TempFolder& folder) {
    ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, StrLit("RT:Relations")), kOk);
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(InternalPath(folder.path()))), kOk);
    FieldHooksInstall();
    ASSERT_EQ(DataFunctionsInstall(), kOk);
    VarIntFlag(kSysUpStat, kUpActions, true);
  }

  // A record of `fields` from its values, each padded to its field (numbers
  // right-aligned).
  static std::string Record(const std::vector<ColumnSpec>& fields, const std::vector<std::string>& values) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string v = i < values.size() ? values[i] : "";
      const size_t pad = fields[i].length - v.size();
      out += FieldIsNumeric(fields[i].type) ? std::string(pad, ' ') + v : v + std::string(pad, ' ');
    }
    return out;
  }
  // Makes the record both halves of f (as if it had been read).
  static void Current(uint8_t f, const std::string& record) {
    ASSERT_EQ(RegWrite(kRegRecordAreas, f - 1, StrLit(record + record)), kOk);
  }
  static std::string Value(uint8_t f, uint16_t j) {
    return std::string(StrTrim(FieldGet(f, j, 1), 3).view());
  }
  // The value of an expression as the evaluator leaves it: a number at _PRECIS decimals, a
  // string as it is, "error N" for a failure.
  static std::string Eval(const std::string& text) {
    ScratchScope scope;
    const RuntimeError kind = ExprEval(StrLit(text));
    if (kind == kExprString) return std::string(ScratchTop().view());
    if (kind == kExprNumber) {
      return std::string(NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision())).view());
    }
    return "error " + std::to_string(kind);
  }
  static int16_t Int(uint16_t n) { return VarIntRead(n); }
};

// --- Tables of the database ----------------------------------------------------------

class RelationsSqlTest : public testing::SqlTableTest, public RelationsBase {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Session(folder_);
    Sql("CREATE TABLE ord (\"NUM\" varchar(4) PRIMARY KEY, \"CUSTNO\" varchar(6), \"QTY\" numeric)");
    Sql("CREATE TABLE item (\"NUM\" varchar(4), \"ITEM\" varchar(2), \"QTY\" numeric, \"EXPR\" varchar(8))");
    Sql("CREATE TABLE cust (\"CODE\" varchar(4), \"CUSTNO\" varchar(6), \"TOTAL\" numeric)");
    ASSERT_EQ(Define("ord", kOrdFields, {{1}, {2}}), kOrd);
    ASSERT_EQ(Define("item", kItemFields, {{1, 2}}), kItem);
    ASSERT_EQ(Define("cust", kCustFields, {{1}, {2}}), kCust);
    ASSERT_EQ(RelationAppend(kOrd, StrLit(kOrdRelations)), kOk);
    for (uint8_t f : {kOrd, kItem, kCust}) ASSERT_EQ(DataFileOpen(f, kOpenWrite), kOk);
    CurrentFile(kOrd, true);
  }

  // The table's rows, columns joined with '|' (NULL as ~), rows with ';', in `order`.
  std::string Rows(const std::string& table, const std::string& order) {
    std::string out;
    const std::string q = "SELECT coalesce(string_agg(concat_ws('|', " + Columns(table) + "), ';' ORDER BY " +
                          order + "), '') FROM \"" + table + "\"";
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
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }

  TempFolder folder_;
};

// «3R1K2=CUSTNO{}»: the related record of file 3 through relation 1 is the one whose
// key 2 (CUSTNO) equals the current CUSTNO, whatever its key 1; FILEREL reaches it.
TEST_F(RelationsSqlTest, RelationItemNamesTheKeyOfTheRelatedRecord) {
  Sql("INSERT INTO cust VALUES ('K1','C1',10), ('K2','C2',20)");
  Current(kOrd, Record(kOrdFields, {"0001", "C2", "5"}));
  {
    ScratchScope scope;
    uint16_t k = 0;
    StrDesc value;
    ASSERT_EQ(RelationKey(kOrd, kCust, 1, &k, &value), kOk);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(std::string(StrTrim(value, 3).view()), "C2");
  }
  Statements();
  EXPECT_EQ(Eval("FILEREL(3;1;0)"), "0");
  EXPECT_EQ(Value(kCust, 1), "K2");
  const auto sent = Statements();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent[0].find(R"(WHERE "CUSTNO" = 'C2')"), std::string::npos) << Joined(sent);
  // Statements as the data: run on the related record, which is then rewritten.
  EXPECT_EQ(Eval("FILEREL('cust';1;0;'TOTAL{3}=TOTAL{3}+QTY{}')"), "0");
  EXPECT_EQ(Rows("cust", "\"CODE\""), "K1|C1|10;K2|C2|25");
  EXPECT_EQ(Int(kSysRelRes), kRelResNone);
  // No relation 2 to file 3, none at all to file 2.
  EXPECT_EQ(Eval("FILEREL(3;2;0)"), "error 163");
  EXPECT_EQ(Eval("FILEREL(2;1;0)"), "error 163");
  EXPECT_EQ(Eval("FILEREL(9;1;0)"), "error 151");
}

// While actions run on a connection, a related update is one UPDATE; with no row to
// update and creation asked for, the record is inserted with its key fields set and
// the UPDATE is sent once more: _RELRES 4. Posting runs action 0, then action 1.
TEST_F(RelationsSqlTest, RelatedUpdateCreatesTheMissingRowThenUpdatesItOnce) {
  folder_.Write("RTRELUPSQL.DAT",
                "0100A#=A#+1\r\n"
                "0101SETTOT$='\"TOTAL\"=COALESCE(\"TOTAL\",0)+[_SGN*QTY{}]';FILEREL(3;1;4;'SETTOT$')\r\n"
                "0301A#=A#+100\r\n");
  ASSERT_EQ(ActionsLoad(kOrd, StrLit("")), kOk);
  ASSERT_EQ(Eval("A#"), "0");
  Current(kOrd, Record(kOrdFields, {"0001", "C3", "5"}));
  Statements();
  ASSERT_EQ(RecordPost(kPostInsert, kOrd, StrLit(""), StrLit("")), kOk);
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 4u) << Joined(sent);
  EXPECT_EQ(sent[0], R"((row:1) INSERT INTO "ord" VALUES ('0001','C3',5);)");
  EXPECT_EQ(sent[1], R"((row:0) UPDATE ONLY "cust" SET "TOTAL"=COALESCE("TOTAL",0)+5 WHERE "CUSTNO" = 'C3';)");
  EXPECT_EQ(sent[2], R"((row:1) INSERT INTO "cust" VALUES (NULL,'C3',NULL);)");
  EXPECT_EQ(sent[3], R"((row:1) UPDATE ONLY "cust" SET "TOTAL"=COALESCE("TOTAL",0)+5 WHERE "CUSTNO" = 'C3';)");
  EXPECT_EQ(Rows("cust", "\"CUSTNO\""), "~|C3|5");
  EXPECT_EQ(Int(kSysRelRes), kRelResCreated);
  EXPECT_EQ(Eval("A#"), "1");
  // The sign and the connection bit live only while the actions run.
  EXPECT_EQ(Int(kSysSgn), 0);
  EXPECT_FALSE(VarIntTest(kSysUpStat, kUpSqlActions));
  // A second order of the customer finds the row: one UPDATE, nothing created.
  Current(kOrd, Record(kOrdFields, {"0002", "C3", "2"}));
  ASSERT_EQ(RecordPost(kPostInsert, kOrd, StrLit(""), StrLit("")), kOk);
  EXPECT_EQ(Statements().size(), 2u);
  EXPECT_EQ(Rows("cust", "\"CUSTNO\""), "~|C3|7");
  EXPECT_EQ(Int(kSysRelRes), kRelResNone);
  // Updating withdraws the record as it was read (-2) and posts it as written (+4).
  ASSERT_EQ(DataFileFind(kOrd, 1, StrLit("0002"), 0), kOk);
  ASSERT_EQ(FieldPut(kOrd, 3, StrLit("4")), kOk);
  ASSERT_EQ(RecordPost(kPostUpdate, kOrd, StrLit(""), StrLit("")), kOk);
  EXPECT_EQ(Rows("cust", "\"CUSTNO\""), "~|C3|9");
  EXPECT_EQ(Eval("A#"), "4");
  // Deleting withdraws only.
  ASSERT_EQ(RecordPost(kPostDelete, kOrd, StrLit(""), StrLit("")), kOk);
  EXPECT_EQ(Rows("cust", "\"CUSTNO\""), "~|C3|5");
  EXPECT_EQ(Rows("ord", "\"NUM\""), "0001|C3|5");
}

// With flags 0x800 a record carries nothing when key 1 is blank or when its
// contribution equals a blank record's: nothing is written and no action runs.
TEST_F(RelationsSqlTest, ARecordThatCarriesNothingWritesNothingAndRunsNoAction) {
  folder_.Write("RTRELUPSQL.DAT", "0100A#=A#+1\r\n0101B#=B#+QTY{}\r\n");
  ASSERT_EQ(ActionsLoad(kOrd, StrLit("")), kOk);
  struct Row {
    const char* name;
    std::vector<std::string> record;
    const char* contribution;
    bool writes;
  } rows[] = {
      {"zero quantity", {"0001", "C1", "0"}, "QTY{}", false},
      {"blank key", {"", "C1", "7"}, "QTY{}", false},
      {"no contribution expression", {"0002", "C1", "0"}, "", true},
      {"quantity", {"0003", "C1", "7"}, "QTY{}", true},
  };
  int runs = 0;
  for (const Row& r : rows) {
    Current(kOrd, Record(kOrdFields, r.record));
    Statements();
    ASSERT_EQ(RecordPost(kPostInsert | kPostContribution, kOrd, StrLit(""), StrLit(r.contribution)), kOk) << r.name;
    const auto sent = Statements();
    // A record that carries something is looked up by key 1 first (posting with 0x100).
    EXPECT_EQ(sent.size(), r.writes ? 2u : 0u) << r.name << "\n" << Joined(sent);
    if (r.writes) ++runs;
    EXPECT_EQ(Eval("A#"), std::to_string(runs)) << r.name;
  }
  EXPECT_EQ(Rows("ord", "\"NUM\""), "0002|C1|0;0003|C1|7");
  EXPECT_EQ(Eval("B#"), "7");
  // Posting only (0x900) a record that exists: 5, nothing run; _UPSTAT 0x40 skips the
  // check.
  Current(kOrd, Record(kOrdFields, {"0003", "C1", "7"}));
  EXPECT_EQ(RecordPost(kPostRun | kPostContribution, kOrd, StrLit(""), StrLit("QTY{}")), kNoticeBadKey);
  EXPECT_EQ(Eval("A#"), "2");
  VarIntFlag(kSysUpStat, kUpNoExistCheck, true);
  EXPECT_EQ(RecordPost(kPostRun | kPostContribution, kOrd, StrLit(""), StrLit("QTY{}")), kOk);
  EXPECT_EQ(Eval("A#"), "3");
  Current(kOrd, Record(kOrdFields, {"0009", "C1", "7"}));
  VarIntFlag(kSysUpStat, kUpNoExistCheck, false);
  EXPECT_EQ(RecordPost(kPostRun | kPostContribution, kOrd, StrLit(""), StrLit("QTY{}")), kOk);
  EXPECT_EQ(Eval("A#"), "4");
}

class RelationsWithdrawSql : public RelationsSqlTest {
 protected:
  void SetUp() override {
    RelationsSqlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_.Write("RTRELUPSQL.DAT", "0201N#=N#*10+QTY{};S#=S#+_SGN;MACRO$(EXPR{};8)\r\n");
    ASSERT_EQ(ActionsLoad(kItem, StrLit("")), kOk);
    Sql("INSERT INTO item VALUES ('0001','A',1,'1'), ('0001','C',3,'1'), ('0001','B',2,'1'), ('0002','A',9,'1')");
    Statements();
  }
  std::string Sent() {
    std::string out;
    for (const std::string& s : Statements()) {
      // The statement without its row count, for the ones whose count says nothing.
      out += s.substr(s.find(") ") + 2) + "\n";
    }
    return out;
  }
};

// Three rows of one key value: the actions run with _SGN -1 on rows 2, 1 and 0, and
// one statement deletes the three, all in one transaction.
TEST_F(RelationsWithdrawSql, ThreeRowsWithdrawnLastFirstAndDeletedWithOneStatement) {
  ASSERT_EQ(KeyWithdraw(kItem, 1, StrLit("0001"), StrLit(""), StrLit(""), 0), kOk);
  EXPECT_EQ(Eval("N#"), "321");
  EXPECT_EQ(Eval("S#"), "-3");
  const auto sent = Statements();
  ASSERT_EQ(sent.size(), 4u) << Joined(sent);
  EXPECT_NE(sent[0].find("START TRANSACTION;"), std::string::npos);
  EXPECT_NE(sent[1].find(R"(SELECT * FROM "item" WHERE "NUM" = '0001' ORDER BY)"), std::string::npos) << sent[1];
  EXPECT_EQ(sent[2], R"((row:3) DELETE FROM ONLY "item" WHERE "NUM" = '0001';)");
  EXPECT_NE(sent[3].find("COMMIT;"), std::string::npos);
  EXPECT_EQ(Rows("item", "\"NUM\", \"ITEM\""), "0002|A|9|1");
  EXPECT_FALSE(VarIntTest(kSysAuxStat, kAuxTransaction));
  EXPECT_EQ(Int(kSysSgn), 0);
  // Nothing left of the value: nothing to do, still one transaction.
  ASSERT_EQ(KeyWithdraw(kItem, 1, StrLit("0001"), StrLit(""), StrLit(""), 0), kOk);
  EXPECT_EQ(Statements().size(), 3u);
}

// The first error stops the withdrawal: nothing is deleted, and the transaction is
// committed when asked to and rolled back otherwise; never left open after a failure.
TEST_F(RelationsWithdrawSql, AnErrorStopsTheWithdrawalAndEndsTheTransaction) {
  Sql("UPDATE item SET \"EXPR\" = '(' WHERE \"ITEM\" = 'B'");
  struct Row {
    const char* name;
    uint16_t flags;
    const char* ending;
  } rows[] = {
      {"commit asked (low byte 0)", 0, "COMMIT;"},
      {"commit asked (0x1)", 0x81, "COMMIT;"},
      {"commit not asked", 0x80, "ROLLBACK;"},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(Eval("N#=0"), "0");
    EXPECT_EQ(KeyWithdraw(kItem, 1, StrLit("0001"), StrLit(""), StrLit(""), r.flags), kErrLoop) << r.name;
    EXPECT_EQ(Eval("N#"), "32") << r.name;  // row 2 (C) ran, row 1 (B) failed after its first statements
    const std::string sent = Sent();
    EXPECT_EQ(sent.rfind("START TRANSACTION;\n", 0), 0u) << r.name << "\n" << sent;
    EXPECT_EQ(sent.find("DELETE"), std::string::npos) << r.name << "\n" << sent;
    EXPECT_EQ(sent.substr(sent.size() - std::string(r.ending).size() - 1), std::string(r.ending) + "\n")
        << r.name << "\n" << sent;
    EXPECT_FALSE(VarIntTest(kSysAuxStat, kAuxTransaction)) << r.name;
    EXPECT_EQ(Rows("item", "\"NUM\", \"ITEM\""), "0001|A|1|1;0001|B|2|(;0001|C|3|1;0002|A|9|1") << r.name;
  }
}

// A statement that fails inside the withdrawal (an action's related UPDATE the server
// refuses) stops it; the COMMIT asked for then ends the failed transaction with the
// server's rollback, taking back what the rows before it did.
TEST_F(RelationsWithdrawSql, AFailedStatementTakesTheWholeWithdrawalBack) {
  Sql("INSERT INTO cust VALUES ('K1','C1',0)");
  Sql("UPDATE item SET \"EXPR\" = 'nope' WHERE \"ITEM\" = 'B'");
  ASSERT_EQ(RelationAppend(kItem, StrLit("3R1K1='K1'")), kOk);
  ActionsUnload(kItem, 0);
  folder_.Write("RTRELUPSQL.DAT", "0201SET$='\"TOTAL\"=\"TOTAL\"+'+EXPR{};FILEREL(3;1;0;'SET$')\r\n");
  ASSERT_EQ(ActionsLoad(kItem, StrLit("")), kOk);
  Statements();
  EXPECT_EQ(KeyWithdraw(kItem, 1, StrLit("0001"), StrLit(""), StrLit(""), 0), kErrSql);
  const std::string sent = Sent();
  EXPECT_NE(sent.find("UPDATE ONLY \"cust\" SET \"TOTAL\"=\"TOTAL\"+1 WHERE \"CODE\" = 'K1';\n"), std::string::npos)
      << sent;
  EXPECT_EQ(sent.substr(sent.size() - 8), "COMMIT;\n") << sent;
  EXPECT_FALSE(VarIntTest(kSysAuxStat, kAuxTransaction));
  EXPECT_EQ(Rows("cust", "\"CODE\""), "K1|C1|0");
  EXPECT_EQ(Rows("item", "\"NUM\", \"ITEM\""), "0001|A|1|1;0001|B|2|nope;0001|C|3|1;0002|A|9|1");
}

// Flags 0x2 refuse a value that has rows (7, nothing withdrawn); without a commit
// asked a success leaves the transaction to the caller.
TEST_F(RelationsWithdrawSql, RefusalAndTheCallersTransaction) {
  EXPECT_EQ(KeyWithdraw(kItem, 1, StrLit("0001"), StrLit(""), StrLit(""), kWithdrawRefuse | kWithdrawCommit),
            kNoticeChangedCancelled);
  EXPECT_EQ(Eval("N#"), "0");
  EXPECT_EQ(Rows("item", "\"NUM\", \"ITEM\""), "0001|A|1|1;0001|B|2|1;0001|C|3|1;0002|A|9|1");
  ASSERT_EQ(KeyWithdraw(kItem, 1, StrLit("0002"), StrLit(""), StrLit(""), 0x80), kOk);
  EXPECT_TRUE(VarIntTest(kSysAuxStat, kAuxTransaction));
  ASSERT_EQ(SqlTransaction(false), kOk);
  EXPECT_EQ(Rows("item", "\"NUM\", \"ITEM\""), "0001|A|1|1;0001|B|2|1;0001|C|3|1");
  // Inside a transaction someone else opened: neither begun nor ended here.
  ASSERT_EQ(SqlTransaction(true), kOk);
  Statements();
  ASSERT_EQ(KeyWithdraw(kItem, 1, StrLit("0001"), StrLit(""), StrLit(""), 0), kOk);
  const std::string sent = Joined(Statements());
  EXPECT_EQ(sent.find("TRANSACTION"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("COMMIT"), std::string::npos) << sent;
  EXPECT_TRUE(VarIntTest(kSysAuxStat, kAuxTransaction));
  ASSERT_EQ(SqlTransaction(false), kOk);
  EXPECT_EQ(Rows("item", "\"NUM\", \"ITEM\""), "");
}

// --- Local indexed files ----------------------------------------------------------------

class RelationsLocalTest : public DataTest, public RelationsBase {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    Session(folder_);
    DefineLocal("ORD", kOrdFields, {{1}, {2}});
    DefineLocal("ITEM", kItemFields, {{1, 2}});
    // Key 3 on TOTAL: relation 2 reaches the customer whose total is the quantity.
    DefineLocal("CUST", kCustFields, {{1}, {2}, {3}});
    ASSERT_EQ(RelationAppend(kOrd, StrLit(kOrdRelations)), kOk);
    ASSERT_EQ(RelationAppend(kOrd, StrLit("3R2K3=QTY{}")), kOk);
    for (uint8_t f : {kOrd, kItem, kCust}) ASSERT_EQ(DataFileOpen(f, kOpenWrite), kOk);
    CurrentFile(kOrd, true);
  }
  void TearDown() override {
    DataFileCloseAll();
    DataTest::TearDown();
  }
  void DefineLocal(const char* name, const std::vector<ColumnSpec>& fields, const std::vector<std::vector<int>>& keys) {
    ASSERT_EQ(FileDefine(0, StrLit(name), StrLit(InternalPath(folder_.path()))), kOk);
    const uint8_t f = FileCount();
    std::vector<uint16_t> offsets;
    uint16_t at = 0;
    for (const ColumnSpec& s : fields) {
      ASSERT_EQ(FieldDefine(StrLit(s.name), s.length, s.type), kOk);
      offsets.push_back(at);
      at += s.length;
    }
    for (const auto& key : keys) {
      std::vector<KeySegment> seg;
      for (int j : key) seg.push_back(KeySegment{offsets[j - 1], fields[j - 1].length});
      ASSERT_EQ(KeyDefine(f, static_cast<uint16_t>(seg.size()), seg.data()), kOk);
    }
  }
  void Insert(uint8_t f, const std::string& record) {
    Current(f, record);
    ASSERT_EQ(DataFileInsert(f), kOk);
  }
  // Every record of f in key 1 order, trimmed fields joined with '|', records with ';'.
  static std::string All(uint8_t f) {
    std::string out;
    FileEntry e;
    FileEntryOf(f, &e);
    CurrentKey(f, 1);
    for (RuntimeError rc = DataFileRead(f, kCmdTop); rc == kOk; rc = DataFileRead(f, kCmdNxt)) {
      if (!out.empty()) out += ';';
      for (uint16_t j = 1; j <= e.field_count; ++j) out += (j > 1 ? "|" : "") + Value(f, j);
    }
    return out;
  }

  TempFolder folder_;
};

// On a local file the related record is read, changed and written through the data
// file; FILEREL's mode asks for creation, deletion or a step.
TEST_F(RelationsLocalTest, RelatedRecordCreatesUpdatesStepsAndDeletes) {
  Insert(kCust, Record(kCustFields, {"K1", "C1", "10"}));
  Insert(kCust, Record(kCustFields, {"K2", "C2", "20"}));
  Insert(kCust, Record(kCustFields, {"K3", "C3", "30"}));
  Current(kOrd, Record(kOrdFields, {"0001", "C5", "4"}));
  CurrentFile(kOrd, true);
  // Missing: not created without 0x4; created with its key set, data run, _RELRES 4.
  EXPECT_EQ(Eval("FILEREL(3;1;0;'TOTAL{3}=TOTAL{3}+QTY{}')"), "2");
  EXPECT_EQ(Int(kSysRelRes), kRelResNone);
  EXPECT_EQ(Eval("FILEREL(3;1;4;'TOTAL{3}=TOTAL{3}+QTY{}')"), "0");
  EXPECT_EQ(Int(kSysRelRes), kRelResCreated);
  EXPECT_EQ(All(kCust), "|C5|4;K1|C1|10;K2|C2|20;K3|C3|30");
  // Found: updated, _RELRES 0.
  EXPECT_EQ(Eval("FILEREL(3;1;4;'TOTAL{3}=TOTAL{3}+QTY{}')"), "0");
  EXPECT_EQ(Int(kSysRelRes), kRelResNone);
  EXPECT_EQ(All(kCust), "|C5|8;K1|C1|10;K2|C2|20;K3|C3|30");
  // Deleted with 0xC: _RELRES 12.
  EXPECT_EQ(Eval("FILEREL(3;1;12)"), "0");
  EXPECT_EQ(Int(kSysRelRes), kRelResDeleted);
  EXPECT_EQ(All(kCust), "K1|C1|10;K2|C2|20;K3|C3|30");
  // Stepping: with _SCRSTAT 0x40 and 0x2 the read steps on (back with _LASTKEY 23),
  // with 0x8 until the data holds; _RELRES 2 and the bit cleared.
  ASSERT_EQ(FieldPut(kOrd, 2, StrLit("C1")), kOk);
  struct Row {
    const char* expr;
    int16_t last_key;
    const char* code;
  } rows[] = {
      {"FILEREL(3;1;2)", 0, "K2"},
      {"FILEREL(3;1;10;'TOTAL{3}>25')", 0, "K3"},
      {"FILEREL(3;1;2)", kLastKeyBackward, ""},
  };
  for (const Row& r : rows) {
    VarIntFlag(kSysScrStat, kScrStepRelated, true);
    ASSERT_EQ(VarIntWrite(kSysLastKey, r.last_key), kOk);
    Eval(r.expr);
    EXPECT_EQ(Value(kCust, 1), r.code) << r.expr;
    EXPECT_EQ(Int(kSysRelRes), kRelResStepped) << r.expr;
    EXPECT_FALSE(VarIntTest(kSysScrStat, kScrStepRelated)) << r.expr;
  }
  // Without the bit no step.
  EXPECT_EQ(Eval("FILEREL(3;1;2)"), "0");
  EXPECT_EQ(Value(kCust, 1), "K1");
  EXPECT_EQ(Int(kSysRelRes), kRelResNone);
  // A number finds the numeric key in the form its field stores it.
  ASSERT_EQ(FieldPut(kOrd, 3, StrLit("20")), kOk);
  {
    ScratchScope scope;
    uint16_t k = 0;
    StrDesc v;
    ASSERT_EQ(RelationKey(kOrd, kCust, 2, &k, &v), kOk);
    EXPECT_EQ(k, 3);
    EXPECT_EQ("[" + std::string(v.view()) + "]", "[      20]");
  }
  EXPECT_EQ(Eval("FILEREL(3;2;0)"), "0");
  EXPECT_EQ(Value(kCust, 1), "K2");
}

// Each flag combination of posting on a local file: what is written, and the actions
// run with which sign (action 1 adds _SGN times the quantity to P#).
TEST_F(RelationsLocalTest, PostingFlags) {
  folder_.Write("RTRELUP.DAT", "0101P#=P#+_SGN*QTY{}\r\n");
  ASSERT_EQ(ActionsLoad(kOrd, StrLit("")), kOk);
  Insert(kOrd, Record(kOrdFields, {"0001", "C1", "3"}));
  struct Row {
    const char* name;
    uint16_t flags;
    const char* quantity;  // typed over the record read
    const char* file;      // ORD afterwards
    const char* p;         // P# afterwards, from 0
  } rows[] = {
      {"0x100 runs posted only", kPostRun, "5", "0001|C1|3", "5"},
      {"0x200 runs withdrawn (the record as read)", kPostWithdraw, "5", "0001|C1|3", "-3"},
      {"0x400 does nothing", kPostWrite, "5", "0001|C1|3", "0"},
      {"0x700 updates: -3 then +5", kPostUpdate, "5", "0001|C1|5", "2"},
      {"0x1700 updates, no actions", kPostUpdate | kPostNoActions, "7", "0001|C1|7", "0"},
      {"0x600 deletes, runs withdrawn (the record as read)", kPostDelete, "9", "", "-7"},
      {"0x1500 inserts, no actions", kPostInsert | kPostNoActions, "4", "0001||4", "0"},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(Eval("P#=0"), "0");
    ASSERT_EQ(DataFileFind(kOrd, 1, StrLit("0001"), kNavNew), r.flags == (kPostInsert | kPostNoActions) ? 2 : 0)
        << r.name;
    ASSERT_EQ(FieldPut(kOrd, 3, StrLit(r.quantity)), kOk);
    if (r.flags != (kPostInsert | kPostNoActions)) {
      ASSERT_EQ(Str(RecordView(kOrd, 2)).substr(0, 4), "0001");
    }
    EXPECT_EQ(RecordPost(r.flags, kOrd, StrLit(""), StrLit("")), kOk) << r.name;
    EXPECT_EQ(All(kOrd), r.file) << r.name;
    EXPECT_EQ(Eval("P#"), r.p) << r.name;
    EXPECT_EQ(Int(kSysSgn), 0) << r.name;
  }
  // Actions need bit 0x1 of _UPSTAT.
  VarIntFlag(kSysUpStat, kUpActions, false);
  ASSERT_EQ(Eval("P#=0"), "0");
  ASSERT_EQ(DataFileFind(kOrd, 1, StrLit("0001"), 0), kOk);
  EXPECT_EQ(RecordPost(kPostRun, kOrd, StrLit(""), StrLit("")), kOk);
  EXPECT_EQ(Eval("P#"), "0");
}

// Actions are read at the file's update base: with the actions of two files loaded,
// each file selects its own. Defaults, NONE, lists and "#include" lines.
TEST_F(RelationsLocalTest, ActionsOfTwoFilesLoadedTogether) {
  // An included file holds entries: action number and action, no file number.
  folder_.Write("more.dat", "01B#=21\r\n02B#=22\r\n");
  folder_.Write("RTRELUP.DAT",
                "0100A#=10\r\n"
                "0101A#=11\r\n"
                "0101   A#=A#+1\r\n"
                "0200B#=20\r\n"
                "02#include\tmore.dat\r\n"
                "0301C#=31\r\n");
  ASSERT_EQ(ActionsLoad(kOrd, StrLit("")), kOk);
  ASSERT_EQ(ActionsLoad(kItem, StrLit("")), kOk);
  EXPECT_EQ(FileControl(kOrd).update_base, 0);
  EXPECT_EQ(FileControl(kItem).update_base, 2);
  EXPECT_EQ(RegCount(kRegActions), 5);
  // Loading again does nothing; NONE loads nothing.
  ASSERT_EQ(ActionsLoad(kOrd, StrLit("")), kOk);
  ASSERT_EQ(ActionsLoad(kCust, StrLit("NONE")), kOk);
  EXPECT_EQ(FileControl(kCust).update_base, -1);
  EXPECT_EQ(RegCount(kRegActions), 5);
  struct Row {
    uint8_t f;
    const char* selection;
    const char* actions;
  } rows[] = {
      {kOrd, "", "A#=10;A#=11;A#=A#+1"},  // two slots: "1"
      {kOrd, "1", "A#=10;A#=11;A#=A#+1"},
      {kOrd, "0", "A#=10;A#=10"},
      {kOrd, "NONE", ""},
      {kItem, "1", "B#=20;B#=21"},  // the item file's own action 1
      {kItem, "2,1", "B#=20;B#=22;B#=21"},
      {kItem, "'2'", "B#=20;B#=22"},  // an expression giving the list
      {kItem, "7", "B#=20"},          // no such action
      {kCust, "1", ""},               // nothing loaded
  };
  for (const Row& r : rows) {
    ScratchScope scope;
    const StrDesc got = ActionsSelect(r.f, StrLit(r.selection));
    ASSERT_TRUE(got.ok()) << r.selection;
    EXPECT_EQ(std::string(got.view()), r.actions) << int(r.f) << " " << r.selection;
  }
  // Three slots without an N_LINE field: "1".
  {
    ScratchScope scope;
    EXPECT_EQ(std::string(ActionsSelect(kItem, StrLit("")).view()), "B#=20;B#=21");
  }
  // Unloading down to the item file's base leaves the order file's actions.
  ActionsUnload(kItem, 2);
  EXPECT_EQ(FileControl(kItem).update_base, -1);
  EXPECT_EQ(FileControl(kOrd).update_base, 0);
  EXPECT_EQ(RegCount(kRegActions), 2);
  ActionsUnload(kOrd, 0);
  EXPECT_EQ(FileControl(kOrd).update_base, -1);
  EXPECT_EQ(RegCount(kRegActions), 0);
}

// The default selection by line: with more than two action slots and an N_LINE
// field, action 1 for a record whose N_LINE is 0 and 2 for a line.
class RelationsLineTest : public DataTest, public RelationsBase {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    Session(folder_);
    ASSERT_EQ(FileDefine(0, StrLit("DOC"), StrLit(InternalPath(folder_.path()))), kOk);
    ASSERT_EQ(FieldDefine(StrLit("NUM"), 4, 'A'), kOk);
    ASSERT_EQ(FieldDefine(StrLit("N_LINE"), 3, 'N'), kOk);
    const KeySegment key{0, 7};
    ASSERT_EQ(KeyDefine(1, 1, &key), kOk);
    ASSERT_EQ(DataFileOpen(1, kOpenWrite), kOk);
  }
  void TearDown() override {
    DataFileCloseAll();
    DataTest::TearDown();
  }
  TempFolder folder_;
};

TEST_F(RelationsLineTest, LineFieldPicksActionOneOrTwo) {
  folder_.Write("RTRELUP.DAT", "0100X\r\n0101H\r\n0102L\r\n");
  ASSERT_EQ(ActionsLoad(1, StrLit("")), kOk);
  for (const auto& [record, want] :
       std::vector<std::pair<std::string, std::string>>{{"0001  0", "X;H"}, {"0001  3", "X;L"}}) {
    Current(1, record);
    ScratchScope scope;
    EXPECT_EQ(std::string(ActionsSelect(1, StrLit("")).view()), want) << record;
  }
}

// A relational-update file that is not there, or cannot be read, leaves the file
// without actions; only the second is an error.
TEST_F(RelationsLocalTest, UnreadableActionsLeaveTheFileWithout) {
  ASSERT_EQ(ActionsLoad(kOrd, StrLit("")), kOk);
  EXPECT_EQ(FileControl(kOrd).update_base, -1);
  folder_.Write("RTRELUP.DAT", "0100A#=1\r\n01#include\tmissing.dat\r\n0101A#=2\r\n");
  EXPECT_EQ(ActionsLoad(kOrd, StrLit("")), kErrFileNotFound);
  std::filesystem::remove(folder_.path() + "/RTRELUP.DAT");
  std::filesystem::create_directory(folder_.path() + "/RTRELUP.DAT");
  EXPECT_GE(ActionsLoad(kOrd, StrLit("")), kFirstError);
  EXPECT_EQ(FileControl(kOrd).update_base, -1);
  EXPECT_EQ(RegCount(kRegActions), 0);
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
  ScratchScope scope;
  EXPECT_EQ(ActionsSelect(kOrd, StrLit("1")).len, 0);
}

// Withdrawing a key of a local file: the actions run last record first with _SGN -1,
// then the records are gone.
TEST_F(RelationsLocalTest, WithdrawingAKeyOfALocalFile) {
  folder_.Write("RTRELUP.DAT", "0201N#=N#*10+QTY{};S#=S#+_SGN\r\n");
  ASSERT_EQ(ActionsLoad(kItem, StrLit("")), kOk);
  for (const char* item : {"B", "A", "C"}) {
    Insert(kItem, Record(kItemFields, {"0001", item, std::string(1, static_cast<char>(item[0] - 'A' + '1')), ""}));
  }
  Insert(kItem, Record(kItemFields, {"0002", "A", "9", ""}));
  // Posting only a record whose key 1 is there: 5, nothing run, the record kept.
  const std::string there = Record(kItemFields, {"0001", "B", "5", ""});
  Current(kItem, there);
  EXPECT_EQ(RecordPost(kPostRun | kPostContribution, kItem, StrLit(""), StrLit("QTY{}")), kNoticeBadKey);
  EXPECT_EQ(Str(RecordView(kItem, 1)), there);
  EXPECT_EQ(Eval("N#"), "0");
  ASSERT_EQ(KeyWithdraw(kItem, 1, StrLit("0001"), StrLit(""), StrLit(""), 0), kOk);
  EXPECT_EQ(Eval("N#"), "321");
  EXPECT_EQ(Eval("S#"), "-3");
  EXPECT_EQ(All(kItem), "0002|A|9|");
}

}  // namespace
}  // namespace velora
