// SORT$ and SQLCHILD on this layer's side: their argument handling and the system
// integers, with recording entries in the hook slots the data layer fills.
#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "runtime/variables.h"
#include "tests/lang/builtin_fixture.h"

namespace velora {
namespace {

using testing::BuiltinTest;

const std::string kHandle = "'SORTLIST0000000000000001'";  // 24 bytes

class BuiltinDataTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    ops().clear();
    slot_calls().clear();
    slot_answer() = 3;
  }

  // SORT$: the operation numbers the hook saw; the hook gives "op:count".
  static std::vector<uint16_t>& ops() {
    static std::vector<uint16_t> v;
    return v;
  }
  static RuntimeError SortEntry(uint16_t op, FnCall& call) {
    ops().push_back(op);
    return FnReturnString(call, StrLit(std::to_string(op) + ":" + std::to_string(call.count)));
  }

  // SQLCHILD: every call of the result-slot entry, with _SQLSTK, _CURROW and _IER as
  // they were at the call; acquiring answers slot_answer(), releasing answers 40 + slot.
  static std::vector<std::string>& slot_calls() {
    static std::vector<std::string> v;
    return v;
  }
  static int& slot_answer() {
    static int n = 3;
    return n;
  }
  static int SlotEntry(int slot) {
    slot_calls().push_back(std::to_string(slot) + " stk=" + std::to_string(VarIntRead(kSysSqlStk)) +
                           " row=" + std::to_string(VarIntRead(kSysCurRow)));
    return slot == 0 ? slot_answer() : 40 + slot;
  }
};

TEST_F(BuiltinDataTest, SortChecksWordsCountsAndHandlesBeforeTheDataLayer) {
  HookInstall(kHookSortList, &SortEntry);
  struct Row {
    std::string expr;
    std::string want;
  };
  const Row rows[] = {
      {"SORT$()", "error 147"},
      {"SORT$(1)", "error 128"},
      {"SORT$('NEW')", "error 147"},
      {"SORT$('new';0)", "\"1:2\""},
      {"SORT$('NEW';1;2;3)", "\"1:4\""},
      {"SORT$('NEW';1;2;3;4)", "error 147"},
      {"SORT$('ADD';" + kHandle + ")", "error 147"},
      {"SORT$('ADD';" + kHandle + ";'rec')", "\"2:3\""},
      {"SORT$('ADD';'SORTLIST00000000000001';'rec')", "error 147"},  // 22 bytes
      {"SORT$('ADD';'SORTLIST000000000000000001';'rec')", "error 147"},  // 26 bytes
      {"SORT$('MOVE';" + kHandle + ";'NXT')", "\"3:3\""},
      {"SORT$('MOVE';" + kHandle + ")", "error 147"},
      {"SORT$('GET';" + kHandle + ")", "\"4:2\""},
      {"SORT$('GET';" + kHandle + ";1)", "error 147"},
      {"SORT$('KILL';" + kHandle + ")", "\"5:2\""},
      {"SORT$('KILL';12)", "error 128"},
      // Another word is allowed one or two arguments, and then is no operation.
      {"SORT$('SHUFFLE')", "error 147"},
      {"SORT$('SHUFFLE';1;2)", "error 147"},
  };
  for (const Row& row : rows) {
    const std::string got = Eval(row.expr);
    EXPECT_EQ(got.substr(0, row.want.size()), row.want) << row.expr << " gave " << got;
  }
  EXPECT_EQ(ops(), (std::vector<uint16_t>{1, 1, 2, 3, 4, 5}));
  // Without the data layer the same calls reach nobody.
  HookInstall(kHookSortList, nullptr);
  EXPECT_EQ(Eval("SORT$('GET';" + kHandle + ")"), "error 148: SORT$('GET';" + kHandle.substr(0, 26) + ")");
}

TEST_F(BuiltinDataTest, SqlChildEvaluatesInANestedSlotAndPutsTheIntegersBack) {
  EXPECT_EQ(Eval("SQLCHILD(1)"), "error 148: SQLCHILD(1)");
  HookInstall(kHookSqlResultSlot, &SlotEntry);
  ASSERT_EQ(VarIntWrite(kSysCurRow, 7), 0);
  ASSERT_EQ(VarIntWrite(kSysIer, 5), 0);
  ASSERT_EQ(VarIntWrite(kSysSqlStk, 1), 0);
  // The arguments run one after the other inside the slot; their values are dropped.
  EXPECT_EQ(Eval("SQLCHILD(S=_SQLSTK;R=_CURROW;_IER=9;_CURROW=4)"), "43");
  EXPECT_EQ(Eval("S"), "3");
  EXPECT_EQ(Eval("R"), "0");
  EXPECT_EQ(VarIntRead(kSysCurRow), 7);
  EXPECT_EQ(VarIntRead(kSysIer), 5);
  EXPECT_EQ(VarIntRead(kSysSqlStk), 2);  // the slot below the one used
  EXPECT_EQ(slot_calls(), (std::vector<std::string>{"0 stk=1 row=0", "3 stk=2 row=7"}));

  // A failing argument ends the evaluation; the slot is released all the same and the
  // failure is the result.
  slot_calls().clear();
  EXPECT_EQ(Eval("ERR(SQLCHILD(A=1;FN#SLEN(12);A=2))"), "128");
  EXPECT_EQ(Eval("A"), "1");
  EXPECT_EQ(VarIntRead(kSysCurRow), 7);
  EXPECT_EQ(slot_calls().size(), 2u);

  // A slot above 8, or none at all, is refused before anything runs.
  for (int answer : {9, -1}) {
    slot_calls().clear();
    slot_answer() = answer;
    EXPECT_EQ(Eval("SQLCHILD(B=1)").substr(0, 9), "error 168") << answer;
    EXPECT_EQ(slot_calls().size(), 1u) << answer;  // acquired, nothing to release
    EXPECT_EQ(VarIntRead(kSysCurRow), 7);
  }
  EXPECT_EQ(Eval("B"), "0");
  slot_answer() = 8;
  EXPECT_EQ(Eval("SQLCHILD(1)"), "48");
  EXPECT_EQ(Eval("SQLCHILD()").substr(0, 9), "error 147");
}

}  // namespace
}  // namespace velora
