/*
 * Checks the helpers that replace and translate strings: StrReplace, byte-for-byte and grouped
 * translation, filtering against a byte set, and folding two-byte sequences into single bytes.
 * Each result is built on the scratch stack, so the tests release it with ScratchScope or
 * ScratchRestore(0) before building the next. Besides the output bytes, the tests read
 * ErrorPending to see which failures are recorded. A result over 65535 bytes gives 146 and a full
 * scratch gives 145, both recorded under kSubStrConcat. An error operand comes back as the result,
 * with nothing pushed.
 */
#include <string>

#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/runtime/str_checks.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::CopyCase;
using testing::RuntimeTest;

class StrReplaceTest : public RuntimeTest {};

// The lambda shortens each StrLit call. The entries capture it by value, so their calls can run
// later inside the shared checks.
std::vector<CopyCase> CopyOperations() {
  auto s = [](const char* t) { return StrLit(t); };
  return {
      {"StrReplace", [=] { return StrReplace(s("a,b,c"), s(","), s("--")); }, "a--b--c"},
      {"StrTranslate", [=] { return StrTranslate(s("a\xF1o\xF1o"), s("\xF1"), s("n")); }, "anono"},
      {"StrTranslateGroups", [=] { return StrTranslateGroups(s("\xE1\xE9\xE1"), s("\xE1\xE9"), s("a'e'")); }, "a'e'a'"},
      {"StrFilter", [=] { return StrFilter(s("a1b2c3d4e5"), s("12345"), true); }, "abcde"},
      {"StrFromUtf8", [=] { return StrFromUtf8(s("se\xC3\xB1or")); }, "se\xF1or"},
  };
}

TEST_F(StrReplaceTest, CopiesLandJustAboveTheCallersMark) {
  testing::ExpectCopiesAtMark(CopyOperations());
}

TEST_F(StrReplaceTest, FullScratchGives145) { testing::ExpectFullScratchGives145(CopyOperations()); }

// StrReplace replaces every non-overlapping occurrence from left to right, skipping those inside
// quotes unless raw is set. A pattern that is a lone quote is always searched raw, so it's doubles
// its quote. A longer pattern that starts with a quote never matches when quote-aware. In aaa, the
// pattern aa matches at 0, and the single a left over gives ba. An empty or absent pattern returns
// the text unchanged.
TEST_F(StrReplaceTest, Replace) {
  struct Case {
    const char* name;
    const char* text;
    const char* from;
    const char* to;
    bool raw;
    const char* expected;
  } const cases[] = {
      {"every occurrence", "a,b,c", ",", ";", false, "a;b;c"},
      {"quoted occurrence kept", "a,'b,c'", ",", ";", false, "a;'b,c'"},
      {"raw replaces inside quotes", "a,'b,c'", ",", ";", true, "a;'b;c'"},
      {"a lone quote is searched raw", "it's", "'", "''", false, "it''s"},
      {"a longer pattern starting with a quote is not", "x'y'", "'y", "Z", false, "x'y'"},
      {"the same pattern raw", "x'y'", "'y", "Z", true, "xZ'"},
      {"growing", "aXbXc", "X", "--", false, "a--b--c"},
      {"shrinking", "aXXbXX", "XX", "", false, "ab"},
      {"non-overlapping", "aaa", "aa", "b", false, "ba"},
      {"blanks outside quotes", "a b 'c d'", " ", "", false, "ab'c d'"},
      {"empty pattern", "abc", "", "x", false, "abc"},
      {"absent", "abc", "z", "x", false, "abc"},
  };
  ScratchScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(StrReplace(S(c.text), S(c.from), S(c.to), c.raw)), c.expected);
  }
  // None of these cases records a pending error.
  EXPECT_EQ(ErrorPending().code, 0);
}

TEST_F(StrReplaceTest, ResultsStopAt65535Bytes) {
  // One 'b' among x's, replaced by two bytes: the result is one byte longer.
  const std::string fits = "b" + std::string(65533, 'x');
  // over is 65535 bytes. A same-length replacement still fits, but cc makes 65536.
  const std::string over = "b" + std::string(65534, 'x');
  EXPECT_EQ(StrReplace(S(fits), S("b"), S("cc")).len, 65535);
  // Releases each result so the next one has room.
  ScratchRestore(0);
  EXPECT_EQ(StrReplace(S(over), S("b"), S("c")).len, 65535);
  ScratchRestore(0);
  EXPECT_EQ(ErrorPending().code, 0);
  // The failed call leaves nothing on the scratch, as the mark check shows, and records 146 as
  // pending.
  EXPECT_EQ(StrErrorOf(StrReplace(S(over), S("b"), S("cc"))), 146);
  EXPECT_EQ(ScratchGetMark(), 0);
  EXPECT_EQ(ErrorPending().code, 146);
  EXPECT_EQ(ErrorPending().subsystem, kSubStrConcat);
}

// With the scratch filled, even a same-length replacement fails with 145. It is recorded under the
// same subsystem as the length failure.
TEST_F(StrReplaceTest, FullScratchIsRecordedWithStrConcat) {
  testing::FillScratchEntries(0);
  EXPECT_EQ(StrErrorOf(StrReplace(S("a,b"), S(","), S(";"))), 145);
  EXPECT_EQ(ErrorPending().code, 145);
  EXPECT_EQ(ErrorPending().subsystem, kSubStrConcat);
  ScratchRestore(0);
}

// Whichever argument is the error, its code comes back as the result's error.
TEST_F(StrReplaceTest, ErrorOperandsPassThrough) {
  EXPECT_EQ(StrErrorOf(StrReplace(StrError(150), S("a"), S("b"))), 150);
  EXPECT_EQ(StrErrorOf(StrReplace(S("a"), StrError(151), S("b"))), 151);
  EXPECT_EQ(StrErrorOf(StrReplace(S("a"), S("a"), StrError(152))), 152);
  EXPECT_EQ(StrErrorOf(StrTranslate(S("a"), StrError(150), S("b"))), 150);
  EXPECT_EQ(StrErrorOf(StrTranslateGroups(StrError(150), S("a"), S("b"))), 150);
  EXPECT_EQ(StrErrorOf(StrFilter(S("a"), StrError(150), false)), 150);
  EXPECT_EQ(StrErrorOf(StrFromUtf8(StrError(150))), 150);
  EXPECT_EQ(ScratchGetMark(), 0);
}

// StrTranslate maps each byte found in the first list to the byte at the same position in the
// second. A byte whose position lies past the end of the second list stays as it is, so only a
// becomes x.
TEST_F(StrReplaceTest, Translate) {
  ScratchScope scope;
  EXPECT_EQ(Str(StrTranslate(S("\xE1rbol \xD1"), S("\xE1\xE9\xED\xF3\xFA\xF1\xD1"), S("aeiounN"))), "arbol N");
  EXPECT_EQ(Str(StrTranslate(S("abc"), S("abc"), S("x"))), "xbc") << "no partner: the byte stays";
  // Groups: the longer list is read in groups of the length ratio.
  EXPECT_EQ(Str(StrTranslateGroups(S("\xE1-\xE9"), S("\xE1\xE9"), S("a'e'"))), "a'-e'");
  EXPECT_EQ(Str(StrTranslateGroups(S("a'-e'"), S("a'e'"), S("\xE1\xE9"))), "\xE1-\xE9");
  // Each input byte is translated once, so a becomes b and that b does not then become a.
  EXPECT_EQ(Str(StrTranslateGroups(S("abc"), S("ab"), S("ba"))), "bac") << "one pass";
  // An empty from list leaves the text unchanged.
  EXPECT_EQ(Str(StrTranslateGroups(S("abc"), S(""), S("x"))), "abc");
}

// With false, only bytes in the set are kept; with true, they are dropped. An empty set with false
// keeps nothing.
TEST_F(StrReplaceTest, Filter) {
  ScratchScope scope;
  EXPECT_EQ(Str(StrFilter(S("a1b2"), S("0123456789"), false)), "12");
  EXPECT_EQ(Str(StrFilter(S("a1b2"), S("0123456789"), true)), "ab");
  EXPECT_EQ(Str(StrFilter(S("ab"), S(""), false)), "");
}

// A 0xC3 lead byte is dropped and 64 is added to the byte after it: 0xB1 + 64 = 0xF1. A 0xC2 lead
// is dropped and its follower kept. The folded byte is read again, so C3 83 A9 first gives 0x83 +
// 64 = 0xC3, which then folds with A9 to 0xE9. A lead byte with nothing after it is copied as it
// is.
TEST_F(StrReplaceTest, FromUtf8) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } const cases[] = {
      {"0xC3 adds 64", "a\xC3\xB1o", "a\xF1o"},
      {"0xC2 keeps the byte", "\xC2\xA3 5", "\xA3 5"},
      {"a folded 0xC3 folds again", "\xC3\x83\xA9", "\xE9"},
      {"lead byte at the end stays", "a\xC3", "a\xC3"},
      {"plain text", "abc", "abc"},
  };
  ScratchScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(StrFromUtf8(S(c.text))), c.expected);
  }
}

}  // namespace
}  // namespace velora
