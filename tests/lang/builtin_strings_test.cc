#include <string>

#include "tests/lang/builtin_fixture.h"

namespace velora {
namespace {

using testing::BuiltinTest;

class BuiltinStringsTest : public BuiltinTest {};

// Results at the edge of the 16-bit length: the largest string is made, one byte more
// is 146 rather than a cut string.
TEST_F(BuiltinStringsTest, RepeatUpToTheLongestString) {
  {
    ScratchScope scope;
    const StrDesc longest = ExprString(StrLit("FN$CHRS('a';65535)"));
    ASSERT_TRUE(longest.ok());
    EXPECT_EQ(longest.len, 65535);
    EXPECT_EQ(longest[65534], 'a');
  }
  EXPECT_EQ(Eval("FN$CHRS('abc';21845)").size(), 65535u + 2);
  EXPECT_EQ(Eval("FN$CHRS('abc';21846)"), "error 146: FN$CHRS('abc';21846)");
  EXPECT_EQ(Eval("FN$CHRS(0;3)"), std::string("\"\0\0\0\"", 5));
}

TEST_F(BuiltinStringsTest, EscapesOfTwoCharacters) {
  EXPECT_EQ(Eval("$$('\\a\\b\\f\\n\\r\\t\\?')"), "\"\a\b\f\n\r\t?\"");
  EXPECT_EQ(Eval("$$(\"\\'\")"), "\"'\"");
  EXPECT_EQ(Eval("$$('\\\"')"), "\"\"\"");
  // A backslash before any other character stays, and so does a final one; a doubled
  // backslash is no escape of its own.
  EXPECT_EQ(Eval("$$('\\x\\\\n\\')"), "\"\\x\\\n\\\"");
  EXPECT_EQ(Eval("$$('a';'';'b')"), std::string("\"a\0\0b\"", 6));
  EXPECT_EQ(Eval("$$(1)"), "error 128: $$(1)");
  EXPECT_EQ(Eval("$$()"), "error 147: $$()");
}

TEST_F(BuiltinStringsTest, CleanLeavesQuotedTextAlone) {
  EXPECT_EQ(Eval("FN$CHNG(\"  a  'b  c'  d\";'CLEAN')"), "\" a 'b  c' d\"");
  // An unclosed quote keeps the rest as it is.
  EXPECT_EQ(Eval("FN$CHNG(\"a  'b  c  \";'CLEAN')"), "\"a 'b  c  \"");
  EXPECT_EQ(Eval("FN$CHNG('';'CLEAN')"), "\"\"");
}

}  // namespace
}  // namespace velora
