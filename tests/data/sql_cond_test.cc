// Conditions of the language as SQL, and the server's counts under them.
#include "data/sql_cond.h"

#include <string>

#include "data/sql_scan.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/variables.h"
#include "tests/data/sql_table_fixture.h"

namespace velora {
namespace {

class SqlCondTest : public testing::SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql(R"(CREATE TABLE c ("CODE" varchar(4), "NAME" varchar(10), "QTY" integer, "FLAG" integer,)"
        R"( "TOTAL" integer, "F" varchar(4));)"
        R"(INSERT INTO c VALUES ('A','ABc',1,0,1,'a'), ('A','abd',NULL,NULL,10,'b'), ('A','xAB',20,1,3,NULL),)"
        R"( ('B','A_B',5,NULL,NULL,'c'), ('X','Xab',12,0,5,'d'), ('X','xy',3,1,2,'e'), ('X',NULL,NULL,NULL,9,'f'))");
    f_ = Define("c",
                {{"CODE", 4, 'A'}, {"NAME", 10, 'A'}, {"QTY", 6, 'N'}, {"FLAG", 2, 'N'}, {"TOTAL", 6, 'N'},
                 {"F", 4, 'A'}},
                {{1}});
    ASSERT_EQ(DataFileOpen(f_, kOpenRead), kOk);
    Statements();
  }
  // The translation and whether it is whole.
  std::string Sql(const char* cond, bool* complete) {
    ScratchScope scope;
    const StrDesc out = CondToSql(f_, S(cond), complete);
    return out.ok() ? Str(out) : "<error " + std::to_string(StrErrorOf(out)) + ">";
  }
  using SqlTableTest::Sql;
  uint8_t f_ = 0;
};

TEST_F(SqlCondTest, Translations) {
  struct Case {
    const char* cond;
    const char* sql;
    bool complete;
  } cases[] = {
      // Nulls are 0 to the language: less-than and equal-to-zero admit them.
      {"QTY{}<10", R"(("QTY" IS NULL OR "QTY" < 10))", true},
      {"QTY{}<=10", R"(("QTY" IS NULL OR "QTY" <= 10))", true},
      {"FLAG{}==0", R"(("FLAG" IS NULL OR "FLAG" = 0))", true},
      {"FLAG{}==0 && QTY{}<10", R"(("FLAG" IS NULL OR "FLAG" = 0) AND ("QTY" IS NULL OR "QTY" < 10))", true},
      {R"(CODE{}>="A" && QTY{}>2)", R"("CODE" >= 'A' AND "QTY" > 2)", true},
      // '=' is written as SQL '='.
      {R"(CODE{}="X")", R"("CODE" = 'X')", true},
      // The wildcard of '==': a prefix before '*', a leading '*' finds the text anywhere.
      {R"(NAME{}=="AB*")", R"("NAME" ILIKE 'AB%')", true},
      {R"(NAME{}=="*AB")", R"("NAME" ILIKE '%AB%')", true},
      {R"(NAME{}=="A*B")", R"("NAME" ILIKE 'A%')", true},
      // A leading '*' with nothing after it finds nothing: the text only equals itself.
      {R"(NAME{}=="*")", R"("NAME" = '*')", true},
      {R"(NAME{}=="**A")", R"("NAME" = '**A')", true},
      // Characters LIKE would take as wildcards are escaped (TextLiteral doubles the '\').
      {R"(NAME{}=="A_*")", R"("NAME" ILIKE E'A\\_%')", true},
      {R"(F{}=="")", R"("F" = NULL)", true},
      {R"(CODE{}=="O'K")", R"("CODE" = E'O\x27K')", true},
      {"QTY{}>2*3", "", false},
      // Operands after a connective that are not a field: off until the next connective.
      {R"(CODE{}="X" && 1+TOTAL{}>5)", R"("CODE" = 'X')", false},
      {R"(CODE{}="X" && TOTAL{}+1>5)", R"("CODE" = 'X' AND "TOTAL")", false},
      {R"(CODE{}=="X" && 1+TOTAL{}>5 && QTY{}>2)", R"("CODE" = 'X' AND "QTY" > 2)", false},
      // Connectives group from the left, as the language evaluates them.
      {R"(CODE{}=="A" && QTY{}>2 || CODE{}=="B")", R"(("CODE" = 'A' AND "QTY" > 2) OR "CODE" = 'B')", true},
      {R"(CODE{}=="A" || CODE{}=="B" && QTY{}>2)", R"(("CODE" = 'A' OR "CODE" = 'B') AND "QTY" > 2)", true},
      {R"((CODE{}=="A" || CODE{}=="B") && QTY{}>2)", R"(("CODE" = 'A' OR "CODE" = 'B') AND "QTY" > 2)", true},
      // Whatever would narrow the rows below what the language admits goes out.
      {R"(CODE{}=="A" || 1+TOTAL{}>5)", "", false},
      {R"(CODE{}=="A" @@ QTY{}>2)", "", false},
      {R"(CODE{}=="A" @ QTY{}>2)", "", false},
      {"QTY{}==1+2", "", false},
      {"QTY{}>TOTAL{}", "", false},
      {"QTY{}>1+2 && FLAG{}==1", R"("FLAG" = 1)", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    bool complete = !c.complete;
    EXPECT_EQ(Sql(c.cond, &complete), c.sql) << c.cond;
    EXPECT_EQ(complete, c.complete) << c.cond;
  }
  // A column that holds no null needs no null branch.
  ASSERT_EQ(FieldSetFlags(f_, 3, kFieldNotNull), kOk);
  ASSERT_EQ(FieldSetFlags(f_, 4, kFieldNotNull), kOk);
  bool complete = false;
  EXPECT_EQ(Sql("QTY{}<=10 && FLAG{}==0", &complete), R"("QTY" <= 10 AND "FLAG" = 0)");
  EXPECT_TRUE(complete);
}

TEST_F(SqlCondTest, PassThroughAndErrors) {
  bool complete = false;
  VarIntFlag(kSysAuxStat, 0x100, true);
  EXPECT_EQ(Sql(R"("code" > 'A')", &complete), R"("code" > 'A')");
  EXPECT_TRUE(complete);
  VarIntFlag(kSysAuxStat, 0x100, false);
  // Without the wildcard switch '*' is an ordinary character.
  VarIntFlag(kSysAuxStat, 0x80, true);
  EXPECT_EQ(Sql(R"(NAME{}=="AB*")", &complete), R"("NAME" = 'AB*')");
  VarIntFlag(kSysAuxStat, 0x80, false);
  // A condition that cannot be cut gives the tokenizer's error with the condition.
  EXPECT_EQ(Sql(R"((CODE{}=="A")", &complete), "<error 129>");
  ErrorClear();
  EXPECT_EQ(Sql(R"(CODE{}==_NOPE(1))", &complete).substr(0, 7), "<error ");
  EXPECT_NE(Str(ErrorDetailText()).find("CODE{}==_NOPE(1)"), std::string::npos) << Str(ErrorDetailText());
  EXPECT_FALSE(complete);
}

// The translations run on the server: the counts are those the language gives.
TEST_F(SqlCondTest, CountsOnTheServer) {
  struct Case {
    const char* cond;
    int64_t count;
    const char* where;
  } cases[] = {
      {"QTY{}<10", 5, R"(SELECT COUNT (*) FROM "c" WHERE ("QTY" IS NULL OR "QTY" < 10);)"},
      {"FLAG{}==0", 5, R"(WHERE ("FLAG" IS NULL OR "FLAG" = 0);)"},
      {R"(NAME{}=="ab*")", 2, R"(WHERE "NAME" ILIKE 'ab%';)"},
      {R"(NAME{}=="*AB")", 4, R"(WHERE "NAME" ILIKE '%AB%';)"},
      {R"(NAME{}=="A_*")", 1, R"(WHERE "NAME" ILIKE E'A\\_%';)"},
      {R"(F{}=="")", 0, R"(WHERE "F" = NULL;)"},
      {R"(CODE{}=="A" || CODE{}=="B" && QTY{}>2)", 2, R"(WHERE ("CODE" = 'A' OR "CODE" = 'B') AND "QTY" > 2;)"},
  };
  for (const Case& c : cases) {
    int64_t n = -1;
    EXPECT_EQ(RangeCount(f_, 0, S(""), S(""), S(c.cond), &n), kOk) << c.cond;
    EXPECT_EQ(n, c.count) << c.cond;
    const auto sent = Statements();
    ASSERT_EQ(sent.size(), 1u) << c.cond;
    EXPECT_NE(sent[0].find(c.where), std::string::npos) << sent[0];
  }
  // A statement the server refuses is an error, not a count of 0.
  int64_t n = -1;
  EXPECT_EQ(RangeCount(f_, 0, S(""), S(""), S(R"(QTY{}=="A")"), &n), kErrSql);
  ErrorClear();
}

}  // namespace
}  // namespace velora
