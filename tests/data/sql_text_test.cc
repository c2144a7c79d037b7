// SQL text pieces: the exact forms, the limits, and the hostile values sent to the
// real server (VELORA_PGHOST, VELORA_PGPORT, VELORA_PGUSER) as SELECT <literal>, which
// must give back the value byte for byte whatever standard_conforming_strings says.
#include "data/sql_text.h"

#include <cstdio>
#include <string>

#include "data/sql_session.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/data/data_fixture.h"
#include "tests/support/pg_test_server.h"

namespace velora {
namespace {

using testing::DataTest;

class SqlTextTest : public DataTest {};

TEST_F(SqlTextTest, LiteralForms) {
  struct Case {
    const char* name;
    std::string value;
    std::string literal;
  } cases[] = {
      {"plain", "abc", "'abc'"},
      {"empty", "", "''"},
      {"single quote", "it's", "E'it\\x27s'"},
      {"double quote", "a\"b", "E'a\\x22b'"},
      {"backslash", "C:\\d\\", "E'C:\\\\d\\\\'"},
      {"all three", "\\'\"", "E'\\\\\\x27\\x22'"},
      {"NUL ends the value", std::string("ab\0' OR 1=1", 11), "'ab'"},
      {"NUL first", std::string("\0x", 2), "''"},
      {"high bytes as they are", "\x80\xFF", "'\x80\xFF'"},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(SqlLiteral(S(c.value))), c.literal) << c.name;
  }
}

TEST_F(SqlTextTest, LimitsAreCheckedNeverCut) {
  // Lengths of the result, or the error, side by side at the limit: a plain value fits
  // up to 65,533 bytes (two quotes around it); 16,383 quotes take 4 bytes each, plus E
  // and two quotes; an identifier doubles its double quotes.
  struct Case {
    const char* name;
    StrDesc (*build)(StrDesc);
    std::string input;
    int want;  // length, or -error
  } cases[] = {
      {"plain 65,533", SqlLiteral, std::string(65533, 'x'), 65535},
      {"plain 65,534", SqlLiteral, std::string(65534, 'x'), -kErrTooLong},
      {"plain 65,535", SqlLiteral, std::string(65535, 'x'), -kErrTooLong},
      {"quotes 16,383", SqlLiteral, std::string(16383, '\''), 65535},
      {"quotes 16,384", SqlLiteral, std::string(16384, '\''), -kErrTooLong},
      {"backslashes 32,765", SqlLiteral, std::string(32765, '\\'), 65533},
      {"backslashes 32,767", SqlLiteral, std::string(32767, '\\'), -kErrTooLong},
      {"identifier 32,766", SqlIdentifier, std::string(32766, '"'), 65534},
      {"identifier 32,767", SqlIdentifier, std::string(32767, '"'), -kErrTooLong},
      {"connection value 65,533", SqlConnValue, std::string(65533, 'c'), 65535},
      {"connection value 32,767", SqlConnValue, std::string(32767, '\''), -kErrTooLong},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    const StrDesc out = c.build(S(c.input));
    EXPECT_EQ(out.ok() ? int{out.len} : -int{StrErrorOf(out)}, c.want) << c.name;
  }
  EXPECT_EQ(ErrorPending().code, kErrTooLong);
  // An error given is passed on.
  EXPECT_EQ(StrErrorOf(SqlLiteral(StrError(kErrConcat))), kErrConcat);
}

TEST_F(SqlTextTest, NamesAndConnectionValues) {
  EXPECT_EQ(Str(SqlIdentifier(S("a\"b"))), "\"a\"\"b\"");
  EXPECT_EQ(Str(SqlIdentifier(S("it's"))), "\"it's\"");
  EXPECT_EQ(Str(SqlConnValue(S("p'w\\ host=x"))), "'p\\'w\\\\ host=x'");
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

class SqlLiteralServerTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    ASSERT_EQ(SqlOpen(S(pg_.host()), S("postgres"), S(pg_.user()), S(""), 0), kOk) << Str(ErrorDetailText());
  }
  void TearDown() override {
    SqlReset();
    DataTest::TearDown();
  }
  testing::PgTestServer pg_;
};

// The database is UTF-8 and the session sets no client encoding yet, so the bytes from
// 0x80 up are sent as cp1252 by setting the client encoding on this connection; the
// hexadecimal of the server's own WIN1252 bytes shows which characters it read. (The
// five bytes cp1252 leaves undefined have no character on the server.)
TEST_F(SqlLiteralServerTest, HostileValuesComeBackByteForByte) {
  const struct Row {
    const char* name;
    std::string value;
  } rows[] = {
      {"plain", "abc"},
      {"empty", ""},
      {"single quotes", "it's 'quoted'"},
      {"double quotes", "say \"hi\""},
      {"backslashes", "C:\\dir\\file\\"},
      {"trailing backslash", "a\\"},
      {"backslash before quote", "\\'; DROP TABLE x; --"},
      {"escape string start", "E'x' || E'"},
      {"escape lookalikes", "\\x27\\n\\t\\\\"},
      {"dollar quotes", "$$ $tag$ x $$"},
      {"pattern characters", "100% _done_"},
      {"statement ends and comments", "a; b -- c /* d */ e"},
      {"control bytes", "\t\r\n\x01\x1b"},
      {"cp1252 high bytes", "\x80\x85\x99\xA0\xC7\xE9\xF1\xF7\xFF"},
      {"NUL ends the value", std::string("ab\0' OR '1'='1", 14)},
      {"many quotes", std::string(16000, '\'')},
      {"longest plain value a statement holds", std::string(65526, 'v')},
  };
  ASSERT_EQ(SqlExec(S("SET client_encoding TO 'WIN1252'"), -1, nullptr), kOk);
  for (const char* conforming : {"on", "off"}) {
    ASSERT_EQ(SqlExec(S(std::string("SET standard_conforming_strings TO ") + conforming), -1, nullptr), kOk);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", standard_conforming_strings " + conforming);
      ScratchScope scope;
      const std::string sent = row.value.substr(0, row.value.find('\0'));
      const std::string literal = Str(SqlLiteral(S(row.value)));
      ASSERT_FALSE(literal.empty());
      std::string statement = "SELECT " + literal;
      if (sent.size() < 1000) statement += ", encode(convert_to(" + literal + ", 'WIN1252'), 'hex')";
      ASSERT_EQ(SqlExec(S(statement), -1, nullptr), kOk) << Str(ErrorDetailText());
      EXPECT_EQ(Str(SqlValue(0, 0, 8)), sent);
      if (sent.size() < 1000) {
        EXPECT_EQ(Str(SqlValue(0, 1, 8)), Hex(sent));
      }
    }
  }
}

}  // namespace
}  // namespace velora
