// The bounds form of a transfer on a PostgreSQL table: where the key range does not
// reach (the count-and-update of an SQL import), the condition of the form's bounds,
// joined to COND$, is what the server applies.
#include <string>
#include <vector>

#include "data/data_file.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/strings.h"
#include "tests/data/sql_table_fixture.h"
#include "transfer/transfer_def.h"
#include "transfer/transfer_engine.h"

namespace velora {
namespace {

class TransferBoundsTest : public testing::SqlTableTest {
 protected:
  void TearDown() override {
    TransferRegisterClear();
    SqlTableTest::TearDown();
  }
  std::string Rows() {
    std::string out;
    EXPECT_TRUE(pg_.Admin("SELECT string_agg(code || '|' || name, ';' ORDER BY code) FROM t", db_, &out))
        << pg_.error();
    return out;
  }
};

TEST_F(TransferBoundsTest, TheServersUpdateKeepsWithinTheBounds) {
  Sql("CREATE TABLE t (code varchar(6) PRIMARY KEY, name varchar(10), qty integer)");
  Sql("INSERT INTO t VALUES ('A1','a',0), ('B2','b',0), ('B3','c',3), ('C4','d',5), ('C5','e',4), ('D6','f',0)");
  Define("t", {{"code", 6, 'A'}, {"name", 10, 'A'}, {"qty", 6, 'N'}}, {{1}});
  ASSERT_EQ(TransferSlotSet(kOptCond, S("qty{}==0||qty{}==5")), 0);
  ASSERT_EQ(TransferSlotSet(kOptWrExp, S("name{}=\"X\"")), 0);
  window_.QueueFormValues({"B", "C"});       // every key from "B" to those beginning with "C"
  window_.QueueAnswer(MessageAnswer::kYes);  // "2 records. Proceed?"
  EXPECT_EQ(RunTransfer(S("t"), kTransferImport | kTransferIsSql, nullptr), kOk) << Str(ErrorDetailText());
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].text, "2 records. Proceed?");
  // A1 and D6 meet COND$ but lie outside the bounds.
  EXPECT_EQ(Rows(), "A1|a;B2|X;B3|c;C4|X;C5|e;D6|f");
  const std::vector<std::string> statements = Statements();
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_NE(statements[1].find("UPDATE ONLY \"t\" SET \"name\" = 'X' WHERE ((\"qty\" IS NULL OR \"qty\" = 0) OR "
                               "\"qty\" = 5) AND \"code\" >= 'B' AND \"code\" < 'D';"),
            std::string::npos)
      << statements[1];
}

}  // namespace
}  // namespace velora
