/*
 * Checks the helpers that read parameters out of strings: reading text as a flag or a 16-bit
 * integer, normalising a word, and pulling a NAME:value or NAME=value out of a line. The
 * table-driven tests run each case under SCOPED_TRACE so a failure names its case. ScratchScope
 * releases the results built on the scratch stack. StrParamPush leaves its value on the scratch
 * instead of returning it, so it is checked through ScratchGetMark and ScratchTop. The last two
 * tests pass CopyOperations to the shared checks, which expect each copy just above the caller's
 * mark and expect 145 when the scratch is full.
 */
#include <string>

#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/runtime/str_checks.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::CopyCase;
using testing::RuntimeTest;

// An empty subclass, so these tests get their own suite name over the shared RuntimeTest fixture.
class StrParamTest : public RuntimeTest {};

// Builds a descriptor from an explicit length, so the literals below that hold NUL bytes keep
// everything after the first NUL; reading them as C strings would stop there.
StrDesc Bytes(const char* p, size_t n) { return StrMake(p, n); }

// Words such as si, Y, on, yes and S count as true and NO as false, but only when the whole text
// is that word, so SIx and Y,S are false. Text that reads as a number is true when it is nonzero,
// so -1 and " 5" are true while 0 is false. A lone byte above 127 reads as a number with no digits
// and so gives false.
TEST_F(StrParamTest, ToBool) {
  struct Case {
    const char* name;
    const char* text;
    bool expected;
  } const cases[] = {
      {"si", "si", true},          {"Y", "Y", true},
      {"on", "on", true},          {"yes", "yes", true},
      {"S", "S", true},            {"NO", "NO", false},
      {"9", "9", true},            {"0", "0", false},
      {"empty", "", false},        {"longer than a word", "SIx", false},
      {"not a whole item", "Y,S", false},
      {"colon reads as a word", ":", false},
      {"blank then a number", " 5", true},
      {"negative", "-1", true},
      {"byte above 127 reads as a number", "\xE9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StrToBool(S(c.text)), c.expected);
  }
  // An error operand is never true.
  EXPECT_FALSE(StrToBool(StrError(150)));
}

// A number is parsed after skipping blanks, tabs and newlines, with an optional sign, up to the
// first non-digit, and then cut to 16 bits. So 70000 - 65536 = 4464, and 32768 wraps to -32768. A
// digit run too long to hold saturates first, and its low 16 bits are all ones, so the result is
// -1. The yes word gives 1 and other words give 0. Text with no digits, an empty string or a bare
// sign gives 0.
TEST_F(StrParamTest, ToInt) {
  struct Case {
    const char* name;
    const char* text;
    int16_t expected;
  } const cases[] = {
      {"yes word", "YES", 1},
      {"other word", "no", 0},
      {"digits", "123", 123},
      {"blanks, sign, stops at a letter", " \t\n-42x", -42},
      {"plus sign", "+7", 7},
      {"cut to 16 bits", "70000", 4464},
      {"smallest", "-32768", -32768},
      {"one past the largest wraps", "32768", -32768},
      {"saturated, then cut", "99999999999999999999", -1},
      {"at sign below 'A' reads as a number", "@5", 0},
      {"byte above 127", "\xE9" "5", 0},
      {"empty", "", 0},
      {"sign alone", "-", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StrToInt(S(c.text)), c.expected);
  }
  // An error operand reads as 0.
  EXPECT_EQ(StrToInt(StrError(150)), 0);
}

// Blanks and a matching pair of quotes are stripped. Only a word that needed no stripping is
// upper-cased, so 'abc' stays lower case while abc becomes ABC. Quotes that are not at both ends
// are kept, and upper-casing still applies.
TEST_F(StrParamTest, NormWordUpperCasesOnlyWhatWasNotTrimmed) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } const cases[] = {
      {"bare word", "abc", "ABC"},
      {"quoted", "'abc'", "abc"},
      {"leading blank", " abc", "abc"},
      {"blanks and quotes", " \t\"a b\" ", "a b"},
      {"quotes inside stay", "a'b'", "A'B'"},
      {"empty quotes", "''", ""},
  };
  // Each StrNormWord result is a scratch copy, and the scope releases them all at the end.
  ScratchScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(StrNormWord(S(c.text))), c.expected);
  }
}

// Each case looks for a name followed by ':' or '=' and takes the value up to the next unquoted
// boundary byte: blank, '&' or '/'. The name must start the text or follow a boundary, and names
// inside quotes are skipped. kParamUnquote strips the quotes. kParamNorm applies StrNormWord, so
// the quoted 'j doe' stays lower case while x becomes X.
TEST_F(StrParamTest, Param) {
  const char* const line = "HOST:alpha PORT=8080 /USER:'j doe'&MODE:x";
  struct Case {
    const char* name;
    const char* text;
    const char* param;
    int flags;
    const char* expected;
  } const cases[] = {
      {"after ':'", line, "HOST", 0, "alpha"},
      {"after '='", line, "PORT", 0, "8080"},
      {"a quoted blank does not end the value", line, "USER", 0, "'j doe'"},
      {"unquoted", line, "USER", kParamUnquote, "j doe"},
      {"normalised, trimmed so not upper-cased", line, "USER", kParamNorm, "j doe"},
      {"normalised and upper-cased", line, "MODE", kParamNorm, "X"},
      {"':' is tried before '='", "A=1 A:2", "A", 0, "2"},
      {"'=' when there is no ':'", "A=1 B:2", "A", 0, "1"},
      {"must follow a boundary", "XHOST:1 HOST:2", "HOST", 0, "2"},
      {"inside a longer name only", "XHOST:1", "HOST", 0, ""},
      {"a name inside quotes is skipped", "'HOST:1' HOST:2", "HOST", 0, "2"},
      {"absent", line, "NAME", 0, ""},
      {"empty value", "A: B:1", "A", 0, ""},
      {"name alone", "A", "A", 0, ""},
      {"each boundary byte", "a:1&b:2/c:3 d:4", "c", 0, "3"},
  };
  // In A=1 A:2 the ':' form wins even though '=' comes first, because ':' is tried before '='. The
  // '=' form is used only when the name has no ':' form. An empty value (A: B:1) and a name with
  // no separator both give the empty string.
  ScratchScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(StrParam(S(c.text), S(c.param), c.flags)), c.expected);
  }
}

// In raw mode the input is a run of NUL-separated blocks. A NUL is the only boundary, so the blank
// in x y stays in the value, and quotes are ordinary bytes. XB:1 does not match B because B does
// not start its block.
TEST_F(StrParamTest, RawParamsAreNulSeparatedBlocks) {
  ScratchScope scope;
  // 15 bytes: XB:1, NUL, B:x y, NUL, C='q.
  const StrDesc blocks = Bytes("XB:1\0B:x y\0C='q", 15);
  EXPECT_EQ(Str(StrParam(blocks, S("B"), kParamRaw)), "x y") << "a NUL is the only boundary";
  EXPECT_EQ(Str(StrParam(blocks, S("C"), kParamRaw)), "'q") << "quotes mean nothing raw";
  EXPECT_EQ(Str(StrParam(Bytes("A:'x\0B:2", 8), S("B"), kParamRaw)), "2");
  // Without kParamRaw, the quote opened after A: never closes, so it hides B:2 and the search
  // finds nothing.
  EXPECT_EQ(Str(StrParam(Bytes("A:'x\0B:2", 8), S("B"))), "") << "hidden by the open quote";
}

// StrParamPush leaves the value on the scratch and returns 0. It returns kNotFound when the name
// is absent, or the operand's error code.
TEST_F(StrParamTest, ParamPush) {
  const ScratchMark mark = ScratchGetMark();
  EXPECT_EQ(StrParamPush(S("A:1"), S("B")), kNotFound);
  EXPECT_EQ(ScratchGetMark(), mark) << "nothing pushed when absent";
  EXPECT_EQ(StrParamPush(S("A:'x y' B:2"), S("A")), 0);
  EXPECT_EQ(Str(ScratchTop()), "x y");
  // With '%' in the name the value keeps its quotes, unlike the plain A above.
  EXPECT_EQ(StrParamPush(S("%A%:'x'"), S("%A%")), 0);
  EXPECT_EQ(Str(ScratchTop()), "'x'") << "a name with '%' keeps the quotes";
  // Two values were pushed, one entry each, and the absent case pushed none.
  EXPECT_EQ(ScratchGetMark(), mark + 2);
  ScratchRestore(mark);
  // An error text returns its own code, not kNotFound.
  EXPECT_EQ(StrParamPush(StrError(150), S("A")), 150);
}

// Each entry pairs a name, a call that returns a scratch result, and the bytes expected; the
// shared helpers below run them.
std::vector<CopyCase> CopyOperations() {
  return {
      {"StrParam", [] { return StrParam(StrLit("A:1 NAME:'value' B:2"), StrLit("NAME"), kParamUnquote); },
       "value"},
      {"StrParam absent", [] { return StrParam(StrLit("A:1"), StrLit("NAME")); }, ""},
      {"StrNormWord", [] { return StrNormWord(StrLit("hello")); }, "HELLO"},
      {"StrNormWord trimmed", [] { return StrNormWord(StrLit(" 'hello' ")); }, "hello"},
  };
}

TEST_F(StrParamTest, CopiesLandJustAboveTheCallersMark) {
  testing::ExpectCopiesAtMark(CopyOperations());
}

// With the scratch filled, StrParamPush also gives 145. Restoring to 0 releases the filler so
// later tests start empty.
TEST_F(StrParamTest, FullScratchGives145) {
  std::vector<CopyCase> cases = CopyOperations();
  cases.erase(cases.begin() + 1);  // an empty result needs no bytes
  testing::ExpectFullScratchGives145(cases);
  testing::FillScratchEntries(0);
  EXPECT_EQ(StrParamPush(S("A:1"), S("A")), 145);
  ScratchRestore(0);
}

}  // namespace
}  // namespace velora
