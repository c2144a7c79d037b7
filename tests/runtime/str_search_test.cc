/*
 * Checks the search helpers, which return a byte offset or kNotFound and push nothing on the
 * scratch. By default a search is quote-aware: bytes between a quote and the next quote of the
 * same kind are skipped, an unclosed quote hides the rest of the text, and a quote byte itself is
 * never found. The raw form sees every byte. The table tests run each case both ways and compare
 * against its quote_aware and raw columns.
 */
#include <string>

#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class StrSearchTest : public RuntimeTest {};

// A uint16_t alias, so the table columns below can hold the not-found result.
constexpr uint16_t kNone = kNotFound;

// One search case. quote_aware and raw hold the offsets expected from the default call and from
// the raw call.
struct FindCase {
  const char* name;
  const char* text;
  char c;
  uint16_t start;
  uint16_t quote_aware;
  uint16_t raw;
};

TEST_F(StrSearchTest, FindCharacterQuoteAwareAndRaw) {
  // In x'a,b'y, the comma at 3 lies inside quotes, so the quote-aware search finds the one at 7.
  // In 'a",b',c the double quote does not close the single-quoted run, so the answer is 6.
  const FindCase cases[] = {
      {"separator after a quoted one", "x'a,b'y,", ',', 0, 7, 3},
      {"unclosed quote hides the rest", "a'b,c", ',', 0, kNone, 3},
      {"double quotes", "\"a,b\",c", ',', 0, 5, 2},
      {"other quote inside quotes does not close", "'a\",b',c", ',', 0, 6, 3},
      {"before the first quote", "a,'b'", ',', 0, 1, 1},
      {"quote itself never found", "a'b'c", '\'', 0, kNone, 1},
      {"from a start", "a,b,c", ',', 2, 3, 3},
      {"start past the end", "a,b", ',', 9, kNone, kNone},
      {"absent", "abc", ',', 0, kNone, kNone},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StrDesc s = StrFromC(c.text);
    EXPECT_EQ(StrFind(s, c.c, c.start), c.quote_aware);
    EXPECT_EQ(StrFind(s, c.c, c.start, true), c.raw);
  }
  // A string_view with an explicit length keeps both NULs, which reading a C string would lose.
  const StrDesc with_nul = S(std::string_view("a'\0'\0", 5));
  EXPECT_EQ(StrFind(with_nul, '\0'), 4) << "a NUL inside quotes is skipped";
  EXPECT_EQ(StrFind(with_nul, '\0', 0, true), 2);
  // An error operand is never searched.
  EXPECT_EQ(StrFind(StrError(150), 'a'), kNone);
}

// In a'b;c';d,e the ';' at 3 is quoted, so the default search finds the ';' at 6 and raw finds 3.
// Starting at 7 moves on to the ',' at 8. An empty set finds nothing.
TEST_F(StrSearchTest, FindAnyOfASet) {
  EXPECT_EQ(StrFindAny(S("a'b;c';d,e"), S(",;")), 6);
  EXPECT_EQ(StrFindAny(S("a'b;c';d,e"), S(",;"), 0, true), 3);
  EXPECT_EQ(StrFindAny(S("a'b;c';d,e"), S(",;"), 7), 8);
  EXPECT_EQ(StrFindAny(S("abc"), S("")), kNone);
  EXPECT_EQ(StrFindAny(S("a'b"), S("'")), kNone) << "quotes are never found";
}

struct SubCase {
  const char* name;
  const char* text;
  const char* pattern;
  uint16_t quote_aware;
  uint16_t raw;
};

// A match may not start inside quotes, but its later bytes may be quotes, as ab' in xab' shows.
// After a mismatch the search resumes one byte on, so ab is found at 1 in aab.
TEST_F(StrSearchTest, FindSubstring) {
  const SubCase cases[] = {
      {"quoted occurrence skipped", "ab'cd'cd", "cd", 6, 3},
      {"mismatch moves one byte on", "aab", "ab", 1, 1},
      {"at the very end", "abc", "c", 2, 2},
      {"pattern may hold a quote after its first byte", "xab'", "ab'", 1, 1},
      {"candidate behind an unclosed quote", "a'bc", "bc", kNone, 2},
      {"pattern starting with a quote", "x'y'", "'y", kNone, 1},
      {"empty pattern", "abc", "", kNone, kNone},
      {"pattern longer than the text", "ab", "abc", kNone, kNone},
      {"equal to the text", "abc", "abc", 0, 0},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StrFindSub(S(c.text), S(c.pattern)), c.quote_aware);
    EXPECT_EQ(StrFindSub(S(c.text), S(c.pattern), true), c.raw);
  }
  // StrFindSubFrom starts at the given offset. From 2 the next bc is at 4; from 5 only one byte is
  // left.
  EXPECT_EQ(StrFindSubFrom(S("abcabc"), S("bc"), 2), 4);
  EXPECT_EQ(StrFindSubFrom(S("abcabc"), S("bc"), 5), kNone);
}

// These scan for the last match, and the third argument selects raw. For a,b,'c,d' the quote-aware
// answer is the comma at 3, because 6 lies inside quotes. StrFindLastSub allows overlapping
// candidates, so aa is last found at 2 in aaaa.
TEST_F(StrSearchTest, FindLast) {
  EXPECT_EQ(StrFindLast(S("a,b,'c,d'"), ','), 3);
  EXPECT_EQ(StrFindLast(S("a,b,'c,d'"), ',', true), 6);
  EXPECT_EQ(StrFindLast(S("a,b"), ';'), kNone);
  EXPECT_EQ(StrFindLastAny(S("a;b,'c;d'"), S(",;")), 3);
  EXPECT_EQ(StrFindLastAny(S("a;b,'c;d'"), S(",;"), true), 6);
  EXPECT_EQ(StrFindLastSub(S("aaaa"), S("aa")), 2) << "matches overlap";
  EXPECT_EQ(StrFindLastSub(S("aaaa"), S("aa"), true), 2);
  EXPECT_EQ(StrFindLastSub(S("ab'ab'"), S("ab")), 0);
  EXPECT_EQ(StrFindLastSub(S("ab'ab'"), S("ab"), true), 3);
  EXPECT_EQ(StrFindLastSub(S("ab"), S("")), kNone);
}

// StrCount resumes after each match, so aaaa holds two aa and aaa holds only one. Commas inside
// quotes count only in raw mode. An empty pattern or an error text counts 0.
TEST_F(StrSearchTest, CountIsNonOverlapping) {
  EXPECT_EQ(StrCount(S("aaaa"), S("aa")), 2);
  EXPECT_EQ(StrCount(S("aaa"), S("aa")), 1);
  EXPECT_EQ(StrCount(S("a,'b,c',d"), S(",")), 2);
  EXPECT_EQ(StrCount(S("a,'b,c',d"), S(","), true), 3);
  EXPECT_EQ(StrCount(S("abc"), S("")), 0);
  EXPECT_EQ(StrCount(StrError(150), S("a")), 0);
}

// None of the calls below leaves anything on the scratch.
TEST_F(StrSearchTest, SearchesPushNothing) {
  const ScratchMark mark = ScratchGetMark();
  StrFindSub(S("a'b'c"), S("c"));
  StrFindLastSub(S("abcabc"), S("bc"));
  StrCount(S("abcabc"), S("bc"));
  EXPECT_EQ(ScratchGetMark(), mark);
}

}  // namespace
}  // namespace velora
