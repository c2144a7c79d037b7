// The record events of a form on tables of the throwaway PostgreSQL server (skipped
// without it, unless CI is set): the SAVE of a document posts its registry record
// through the process hook, with the registry's relational-update actions, and the
// DELETE withdraws it again. Files as in process_hook_test.cc: 1 doc, 6 reg, 14 lin.
#include <string>

#include "app/process_hook.h"
#include "app/session_wiring.h"
#include "data/data_file.h"
#include "data/relations.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/variables.h"
#include "tests/data/sql_table_fixture.h"

namespace velora {
namespace {

using testing::ColumnSpec;
using testing::TempFolder;

class ProcessHookSqlTest : public testing::SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    // Without the server the base marks the test skipped, and nothing below may run, since every
    // later step needs its tables.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, StrLit("RT:Hooks")), kOk);
    // FORM.DAT and RTRELUPSQL.DAT are written into this default folder, so the form structure can
    // later be loaded by its bare name.
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(InternalPath(folder_.path()))), kOk);
    ASSERT_EQ(SessionWire(SessionWiring{}), kOk);
    VarIntFlag(kSysUpStat, kUpActions, true);
    Sql("CREATE TABLE doc (\"NUM\" varchar(4) PRIMARY KEY, \"AMOUNT\" numeric)");
    Sql("CREATE TABLE reg (\"NUM\" varchar(4), \"SEQ\" varchar(3), \"AMOUNT\" numeric, PRIMARY KEY (\"NUM\", \"SEQ\"))");
    // Files must be defined in order from 1, because each Define is asserted to return the number
    // f it should take; the numbers in between get one-field files.
    for (uint8_t f = 1; f <= kDocLinesFile; ++f) {
      if (f == 1) {
        ASSERT_EQ(Define("doc", {{"NUM", 4, 'A'}, {"AMOUNT", 8, 'N'}}, {{1}}), f);
      } else if (f == kRegistryFile) {
        ASSERT_EQ(Define("reg", {{"NUM", 4, 'A'}, {"SEQ", 3, 'A'}, {"AMOUNT", 8, 'N'}}, {{1, 2}, {1}}), f);
      } else {
        ASSERT_EQ(Define(("t" + std::to_string(f)).c_str(), {{"X", 1, 'A'}}, {{1}}), f);
      }
    }
    ASSERT_EQ(RelationAppend(1, StrLit("6R1K2=NUM{}")), kOk);
    // Written before the registry's actions are loaded below; its action moves T# by _SGN*AMOUNT,
    // which the test sees as T# 17 after the save and 0 after the delete.
    folder_.Write("RTRELUPSQL.DAT", "0601T#=T#+_SGN*AMOUNT{}\r\n");
    for (uint8_t f : {uint8_t{1}, kRegistryFile}) ASSERT_EQ(DataFileOpen(f, kOpenWrite), kOk);
    ASSERT_EQ(ActionsLoad(kRegistryFile, StrLit("")), kOk);
    // Each PRCNAME$ entry is paired by position with a USR_COND$ condition on _AUX, so the hook-10
    // Registry action runs for two record events, and WR_EXP$ builds the registry record from the
    // document's fields.
    folder_.Write("FORM.DAT",
                  "SET$=\"1\"\r\n"
                  "WR_EXP$=\"NUM{6}=NUM{1};SEQ{6}='001';AMOUNT{6}=AMOUNT{1}\"\r\n"
                  "PRCNAME$=\"10:Registry;10:Registry\"\r\n"
                  "USR_COND$=\"_AUX==4;_AUX==5\"\r\n");
  }
  void TearDown() override {
    FormStructureRelease();
    SqlTableTest::TearDown();
  }
  std::string Rows(const std::string& query) {
    std::string out;
    // EXPECT rather than ASSERT: a failed query reports itself and returns an empty string, which
    // then also fails the caller's comparison.
    EXPECT_TRUE(pg_.Admin(query, db_, &out)) << query << ": " << pg_.error();
    return out;
  }
  static std::string Eval(const std::string& text) {
    ScratchScope scope;
    const RuntimeError kind = ExprEval(StrLit(text));
    if (kind == kExprNumber) {
      return std::string(NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision())).view());
    }
    return "kind " + std::to_string(kind);
  }

  TempFolder folder_;
};

TEST_F(ProcessHookSqlTest, SaveEventPostsTheRegistryAndDeleteWithdrawsIt) {
  // As a transfer with LOAD$ would: the form structure first, then the records.
  ASSERT_EQ(FormStructureLoad(StrLit("FORM.DAT")), kOk);
  ASSERT_EQ(RecordClear(1), kOk);
  ASSERT_EQ(ExprRun(StrLit("NUM{1}='0042';AMOUNT{1}=17")), kOk);
  ASSERT_EQ(DataFileInsert(1), kOk);
  // WR_EXP$ builds one registry record, NUM 0042, SEQ 001 and AMOUNT 17, and the action takes T#
  // from 0 to 17.
  ASSERT_EQ(RecordEvent(1, kEventSave), kOk);
  EXPECT_EQ(Rows("SELECT string_agg(concat_ws('|', \"NUM\", \"SEQ\", \"AMOUNT\"), ';') FROM reg"), "0042|001|17");
  EXPECT_EQ(Eval("T#"), "17");

  // The delete event works on the current record, so the document is read by key 1 first.
  ASSERT_EQ(DataFileFind(1, 1, StrLit("0042"), 0), kOk);
  ASSERT_EQ(RecordEvent(1, kEventDelete), kOk);
  EXPECT_EQ(Rows("SELECT count(*) FROM reg"), "0");
  EXPECT_EQ(Eval("T#"), "0");
  // The event must not leave the transaction flag raised in the auxiliary status.
  EXPECT_FALSE(VarIntTest(kSysAuxStat, kAuxTransaction));
}

}  // namespace
}  // namespace velora
