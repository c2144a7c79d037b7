/*
 * Checks the core string helpers on StrDesc, a pointer with a 16-bit length. Helpers that build
 * new text copy it onto the scratch stack just above the caller's mark. They fail with 145 when
 * the scratch is full, or 146 when a result would pass 65535 bytes. Views such as StrSub and
 * StrTrim point into their input and push nothing. An error descriptor given to the descriptor
 * helpers tested here comes back unchanged, and the first error operand is the one kept. Tests
 * release scratch results with ScratchScope or ScratchRestore(0) so that each starts from mark 0.
 */
#include "runtime/strings.h"

#include <cstring>
#include <string>

#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/runtime/str_checks.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::CopyCase;
using testing::RuntimeTest;

class StringsTest : public RuntimeTest {};

// Wraps the terminated result of StrToC back into a descriptor using strlen, so it can be compared
// like the other copies.
StrDesc ViaC(const char* p) { return StrDesc{p, static_cast<uint16_t>(std::strlen(p))}; }

std::vector<CopyCase> CopyOperations() {
  auto s = [](const char* t) { return StrLit(t); };
  return {
      {"StrCopy", [=] { return StrCopy(s("hello")); }, "hello"},
      {"StrConcat", [=] { return StrConcat(s("hel"), s("lo")); }, "hello"},
      {"StrJoin", [=] { return StrJoin(s("a"), s(", "), s("bcd")); }, "a, bcd"},
      {"StrJoinEq", [=] { return StrJoinEq(s("name"), s("v")); }, "name=v"},
      {"StrOverlay", [=] { return StrOverlay(s("abcdef"), 2, s("XY")); }, "abXYef"},
      {"StrRepeat", [=] { return StrRepeat(s("ab"), 3); }, "ababab"},
      {"StrCase", [=] { return StrCase(s("HELLO"), 3); }, "Hello"},
      {"StrQuote", [=] { return StrQuote(s("abc"), '"'); }, "\"abc\""},
      {"StrWrap", [=] { return StrWrap(s("abc"), '['); }, "[abc]"},
      {"StrToC", [=] { return ViaC(StrToC(s("hello"))); }, "hello"},
  };
}

// StrChar is checked here for placement only. It is not in CopyOperations, so the full-scratch
// test below does not cover it.
TEST_F(StringsTest, CopiesLandJustAboveTheCallersMark) {
  testing::ExpectCopiesAtMark(CopyOperations());
  testing::ExpectCopiesAtMark({{"StrChar", [] { return StrChar('x'); }, "x"}});
}

TEST_F(StringsTest, FullScratchGives145) {
  std::vector<CopyCase> cases = CopyOperations();
  cases.pop_back();  // StrToC has no error to give: it gives the empty C string
  testing::ExpectFullScratchGives145(cases);
  testing::FillScratchEntries(0);
  // With the scratch full, StrToC returns an empty C string instead of failing.
  EXPECT_STREQ(StrToC(S("hello")), "");
  ScratchRestore(0);
}

// Each view must lie inside src: it starts at or after src.ptr and ends at or before the end of
// src.
TEST_F(StringsTest, ViewsPushNothing) {
  const StrDesc src = S("  'f(a)' \r\n");
  const ScratchMark mark = ScratchGetMark();
  const StrDesc views[] = {StrSub(src, 2, 3), StrTrim(src), StrTrimEol(src),
                           StrUnquote(StrTrim(src)), StrBracketed(src, '(')};
  for (const StrDesc& v : views) {
    EXPECT_GE(v.ptr, src.ptr);
    EXPECT_LE(v.ptr + v.len, src.ptr + src.len);
  }
  EXPECT_EQ(ScratchGetMark(), mark);
  // StrFromC wraps the given pointer without copying it.
  const char* c = "abc";
  EXPECT_EQ(StrFromC(c).ptr, c);
}

TEST_F(StringsTest, ErrorOperandsPassThroughUnchanged) {
  const StrDesc e = StrError(150);
  // StrConcat(e, StrError(151)) gives 150, because the left operand's error is the one kept.
  const StrDesc results[] = {
      StrCopy(e),         StrConcat(e, StrError(151)), StrConcat(S("a"), e), StrJoin(S("a"), e, S("b")),
      StrJoinEq(e, S("")), StrSub(e, 1),               StrOverlay(e, 0, S("x")), StrOverlay(S("x"), 0, e),
      StrRepeat(e, 3),    StrTrim(e),                  StrTrimEol(e),        StrCase(e, 1),
      StrUnquote(e),      StrQuote(e, '"'),            StrWrap(e, '('),      StrBracketed(e, '('),
  };
  for (const StrDesc& r : results) EXPECT_EQ(StrErrorOf(r), 150);
  // No failed call left anything on the scratch.
  EXPECT_EQ(ScratchGetMark(), 0);
  // Calls that do not return a descriptor report the error in their own way. StrWriteAt returns
  // its code, StrToC gives an empty C string, and StrCompare gives 159 from either side.
  EXPECT_EQ(StrWriteAt(e, 0, S("x")), 150);
  EXPECT_STREQ(StrToC(e), "");
  EXPECT_EQ(StrCompare(e, S("a")), 159);
  EXPECT_EQ(StrCompare(S("a"), e), 159);
  // A null C pointer gives error 163. A value-initialised descriptor is treated as an error with
  // code kErrAnonymous.
  EXPECT_EQ(StrErrorOf(StrFromC(nullptr)), 163);
  EXPECT_EQ(StrErrorOf(StrCopy(StrDesc{})), kErrAnonymous);
}

TEST_F(StringsTest, ResultsStopAt65535Bytes) {
  // 65534 bytes, one short of the limit: one more byte fits, but two give 146.
  const std::string big(65534, 'x');
  ScratchScope scope;
  // Each result is released before the next is built: two would not fit together.
  auto run = [](StrDesc r) {
    const RuntimeError e = StrErrorOf(r);
    // len is uint32_t so it compares with the unsigned literals below. It is 0 when the result is
    // an error.
    const uint32_t len = r.ok() ? r.len : 0;
    ScratchRestore(0);
    return std::pair(e, len);
  };
  EXPECT_EQ(run(StrConcat(S(big), S("a"))), std::pair(RuntimeError{0}, 65535u));
  EXPECT_EQ(run(StrConcat(S(big), S("ab"))), std::pair(RuntimeError{146}, 0u));
  EXPECT_EQ(ErrorPending().code, 146);
  EXPECT_EQ(ErrorPending().subsystem, kSubStrConcat);
  // 1 × 65535 fits exactly, while 2 × 32768 = 65536 is one byte over.
  EXPECT_EQ(run(StrRepeat(S("x"), 65535)), std::pair(RuntimeError{0}, 65535u));
  EXPECT_EQ(run(StrRepeat(S("ab"), 32768)), std::pair(RuntimeError{146}, 0u));
  // Join adds two bytes and wrap adds two brackets, so both reach 65536.
  EXPECT_EQ(run(StrJoin(S(big), S(","), S("a"))), std::pair(RuntimeError{146}, 0u));
  EXPECT_EQ(run(StrWrap(S(big), '(')), std::pair(RuntimeError{146}, 0u));
  EXPECT_EQ(ScratchGetMark(), 0);
}

// A negative start counts back from the end and takes the rest, whatever the count: -2 on abcdef
// gives ef, and -10 is clamped to 0. A count that runs past the end is cut. A start at or past the
// end gives the empty view, which is still ok.
TEST_F(StringsTest, Sub) {
  struct Case {
    const char* name;
    int32_t start;
    uint16_t count;
    const char* expected;
  } const cases[] = {
      {"last two", -2, 0xFFFF, "ef"},
      {"negative start ignores count", -2, 1, "ef"},
      {"negative start clamped at the beginning", -10, 0xFFFF, "abcdef"},
      {"count clamped to the end", 4, 10, "ef"},
      {"start past the end", 9, 2, ""},
      {"start at the end", 6, 2, ""},
      {"the rest", 1, 0xFFFF, "bcdef"},
      {"middle", 1, 2, "bc"},
      {"count 0", 2, 0, ""},
  };
  const StrDesc s = S("abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrDesc r = StrSub(s, c.start, c.count);
    EXPECT_EQ(Str(r), c.expected);
    EXPECT_TRUE(r.ok());
  }
}

// The separator goes in only when both sides are nonempty. StrJoinEq instead rejects an empty side
// with 163.
TEST_F(StringsTest, JoinSkipsTheSeparatorBesideAnEmptySide) {
  ScratchScope scope;
  EXPECT_EQ(Str(StrJoin(S("a"), S(","), S("b"))), "a,b");
  EXPECT_EQ(Str(StrJoin(S(""), S(","), S("b"))), "b");
  EXPECT_EQ(Str(StrJoin(S("a"), S(","), S(""))), "a");
  EXPECT_EQ(Str(StrJoin(S(""), S(","), S(""))), "");
  EXPECT_EQ(StrErrorOf(StrJoinEq(S(""), S("v"))), 163);
  EXPECT_EQ(StrErrorOf(StrJoinEq(S("n"), S(""))), 163);
}

// StrOverlay copies the text and overwrites it from pos. Bytes that would fall past the end are
// dropped, so abcdef with XYZ at 4 gives abcdXY, and a pos at or past the end changes nothing.
TEST_F(StringsTest, OverlayAndWriteAtNeverGrow) {
  ScratchScope scope;
  EXPECT_EQ(Str(StrOverlay(S("abcdef"), 4, S("XYZ"))), "abcdXY");
  EXPECT_EQ(Str(StrOverlay(S("abc"), 3, S("X"))), "abc");
  EXPECT_EQ(Str(StrOverlay(S("abc"), 9, S("X"))), "abc");

  struct Case {
    const char* name;
    int32_t pos;
    const char* expected;
  } const cases[] = {
      {"from the start", 0, "XYZdef"},
      {"cut at the end", 4, "abcdXY"},
      {"from the end", -2, "abcdXY"},
      {"from the end, clamped at 0", -10, "XYZdef"},
      {"at the end writes nothing", 6, "abcdef"},
      {"past the end writes nothing", 9, "abcdef"},
  };
  // StrWriteAt writes in place into the caller's buffer and returns 0. A negative pos counts back
  // from the end (-2 on 6 bytes is 4) and is clamped at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer for each case, since StrWriteAt changes it. The descriptor length of 6 leaves
    // the terminating NUL in place for EXPECT_STREQ.
    char buffer[] = "abcdef";
    EXPECT_EQ(StrWriteAt(StrDesc{buffer, 6}, c.pos, S("XYZ")), 0);
    EXPECT_STREQ(buffer, c.expected);
  }
}

// Mode 1 upper-cases; mode 2 and mode 0 lower-case; both touch only ASCII letters. Mode 3
// lower-cases the text and upper-cases the first byte in 65..127 if it is a letter. Digits and
// bytes above 127 before that byte are passed over. In _abc the _ takes that place, so nothing is
// upper-cased.
TEST_F(StringsTest, Case) {
  struct Case {
    const char* name;
    const char* text;
    int mode;
    const char* expected;
  } const cases[] = {
      {"upper", "Hello w\xF6rld 1", 1, "HELLO W\xF6RLD 1"},
      {"lower", "HeLLo \xD6", 2, "hello \xD6"},
      {"any other mode is lower", "ABC", 0, "abc"},
      {"capitalised", "HELLO world", 3, "Hello world"},
      {"capitalised after digits", "12abc", 3, "12Abc"},
      {"first byte in 65..127 is not a letter", "_abc", 3, "_abc"},
      {"bytes above 127 are skipped", "\xE9t\xE9", 3, "\xE9T\xE9"},
  };
  ScratchScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(StrCase(S(c.text), c.mode)), c.expected);
  }
}

// StrTrim trims blanks and tabs: mode 1 from the front, 2 from the back, 3 from both. StrTrimEol
// removes only trailing CR and LF bytes.
TEST_F(StringsTest, TrimAndUnquote) {
  const StrDesc s = S(" \t a b \t");
  EXPECT_EQ(Str(StrTrim(s, 1)), "a b \t");
  EXPECT_EQ(Str(StrTrim(s, 2)), " \t a b");
  EXPECT_EQ(Str(StrTrim(s, 3)), "a b");
  EXPECT_EQ(Str(StrTrim(S(" \t "), 3)), "");
  EXPECT_EQ(Str(StrTrimEol(S("a\r\n\n"))), "a");
  EXPECT_EQ(Str(StrTrimEol(S("\r\na "))), "\r\na ");

  // StrUnquote drops a matching pair of single or double quotes around the whole text. Mismatched
  // ends and brackets are left as they are.
  EXPECT_EQ(Str(StrUnquote(S("'abc'"))), "abc");
  EXPECT_EQ(Str(StrUnquote(S("\"a'b\""))), "a'b");
  EXPECT_EQ(Str(StrUnquote(S("''"))), "");
  EXPECT_EQ(Str(StrUnquote(S("'"))), "'") << "one byte is no pair";
  EXPECT_EQ(Str(StrUnquote(S("'abc\""))), "'abc\"");
  EXPECT_EQ(Str(StrUnquote(S("(abc)"))), "(abc)");
}

// StrQuote uses the requested quote unless the text already holds it, and then uses the other
// kind. Text holding both kinds gives 163. StrWrap closes with the partner of the opening byte. A
// byte with no other partner, such as '"' or ']', is its own partner.
TEST_F(StringsTest, QuotePicksTheQuoteTheTextLacks) {
  ScratchScope scope;
  EXPECT_EQ(Str(StrQuote(S("abc"), '"')), "\"abc\"");
  EXPECT_EQ(Str(StrQuote(S("say \"hi\""), '"')), "'say \"hi\"'");
  EXPECT_EQ(Str(StrQuote(S("it's"), '\'')), "\"it's\"");
  EXPECT_EQ(StrErrorOf(StrQuote(S("it's \"x\""), '"')), 163);
  EXPECT_EQ(Str(StrWrap(S("x"), '(')), "(x)");
  EXPECT_EQ(Str(StrWrap(S("x"), '<')), "<x>");
  EXPECT_EQ(Str(StrWrap(S("x"), '{')), "{x}");
  EXPECT_EQ(Str(StrWrap(S("x"), '"')), "\"x\"");
  EXPECT_EQ(StrPartner(']'), ']');
}

// StrBracketed returns the inside of the first balanced pair, counting nesting, or empty when the
// pair never closes. When quote-aware, partners inside quotes are skipped and a quote can't be the
// opener. In raw mode a quote pairs with itself. When the opener and partner are the same byte,
// the next one closes the pair.
TEST_F(StringsTest, Bracketed) {
  struct Case {
    const char* name;
    const char* text;
    char open;
    bool raw;
    const char* expected;
  } const cases[] = {
      {"nested", "f(a(b)c)d", '(', false, "a(b)c"},
      {"twice nested", "x[[a][b]]y[z]", '[', false, "[a][b]"},
      {"first pair only", "<a><b>", '<', false, "a"},
      {"unbalanced", "f(a(b)", '(', false, ""},
      {"no partner", "f(ab", '(', false, ""},
      {"no opening", "fab)", '(', false, ""},
      {"quote pairs with itself, raw", "x'q'y", '\'', true, "q"},
      {"quote never found quote-aware", "x'q'y", '\'', false, ""},
      {"partner inside quotes skipped", "(a')'b)", '(', false, "a')'b"},
      {"partner inside quotes raw", "(a')'b)", '(', true, "a'"},
      {"same open and partner", "|ab|cd|", '|', false, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrDesc r = StrBracketed(S(c.text), c.open, c.raw);
    EXPECT_EQ(Str(r), c.expected);
  }
}

// Compares bytes as unsigned, in order; when one text is a prefix of the other, the shorter is
// smaller. The result is -1, 0 or 1.
TEST_F(StringsTest, CompareBytesAsUnsigned) {
  struct Case {
    const char* name;
    StrDesc a;
    StrDesc b;
    int expected;
  } const cases[] = {
      {"equal", S("abc"), S("abc"), 0},
      {"smaller byte", S("abc"), S("abd"), -1},
      {"larger byte wins over length", S("b"), S("abc"), 1},
      {"prefix is smaller", S("ab"), S("abc"), -1},
      {"longer is larger", S("abc"), S("ab"), 1},
      {"bytes above 127 are large", S("\xE9"), S("z"), 1},
      {"NUL bytes compared", S(std::string_view("a\0b", 3)), S(std::string_view("a\0c", 3)), -1},
      {"both empty", S(""), S(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StrCompare(c.a, c.b), c.expected);
    EXPECT_EQ(StrEqual(c.a, c.b), c.expected == 0);
  }
  // An error is never equal, even to itself.
  EXPECT_FALSE(StrEqual(StrError(150), StrError(150)));
}

// Every byte must be in the set. Empty text passes, and an empty set fails any nonempty text.
TEST_F(StringsTest, OnlyOf) {
  EXPECT_TRUE(StrOnlyOf(S(""), S("01")));
  EXPECT_TRUE(StrOnlyOf(S("1001"), S("01")));
  EXPECT_FALSE(StrOnlyOf(S("102"), S("01")));
  EXPECT_FALSE(StrOnlyOf(S("1"), S("")));
}

// 65535 bytes plus the NUL take one scratch entry, so the mark moves to 1. An embedded NUL ends
// the C string early.
TEST_F(StringsTest, ToCTerminatesEvenAtTheLengthLimit) {
  const std::string big(65535, 'y');
  const char* c = StrToC(S(big));
  EXPECT_EQ(std::strlen(c), 65535u);
  EXPECT_EQ(ScratchGetMark(), 1);
  ScratchRestore(0);
  EXPECT_STREQ(StrToC(S(std::string_view("ab\0c", 4))), "ab");
  ScratchRestore(0);
}

// StrWordAt reads 2-byte elements from a descriptor's bytes and gives 0 for an index past the end
// or a length that is not a whole number of elements.
TEST_F(StringsTest, FixedSizeElements) {
  const char words[] = {1, 0, 2, 0};
  EXPECT_EQ(StrWordAt(StrDesc{words, 4}, 1), 2);
  EXPECT_EQ(StrWordAt(StrDesc{words, 4}, 2), 0) << "index past the end";
  EXPECT_EQ(StrWordAt(StrDesc{words, 3}, 0), 0) << "length not a multiple of 2";

  StrDesc pair[2] = {S("one"), S("two")};
  // The pair array viewed as raw bytes, sizeof pair long. StrDescAt gives a descriptor that is not
  // ok for an index past the end or a cut length.
  const StrDesc array{reinterpret_cast<const char*>(pair), sizeof pair};
  EXPECT_EQ(Str(StrDescAt(array, 1)), "two");
  EXPECT_FALSE(StrDescAt(array, 2).ok());
  EXPECT_FALSE(StrDescAt(StrDesc{array.ptr, static_cast<uint16_t>(array.len - 1)}, 0).ok());
}

// StrAppendRaw copies a descriptor's bytes to buf at *len and advances *len. An error operand adds
// nothing.
TEST_F(StringsTest, AppendRaw) {
  char buf[8] = {};
  uint16_t len = 1;
  buf[0] = '>';
  StrAppendRaw(buf, &len, S("ab"));
  StrAppendRaw(buf, &len, StrError(150));
  StrAppendRaw(buf, &len, S("c"));
  EXPECT_EQ(std::string(buf, len), ">abc");
}

}  // namespace
}  // namespace velora
