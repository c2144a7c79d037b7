/*
 * Tests StrFormat, a printf-style formatter that takes its format as a descriptor, so NUL bytes in
 * the format and in arguments are kept, and that checks each argument against its conversion. The
 * first argument caps the result length: a longer result gives 146, left pending under the
 * format-strings subsystem. Bad formats or arguments give 163 and record nothing. Results are
 * copies pushed on the scratch stack, and the shared checks confirm where they land and that a
 * full stack gives 145.
 */
#include "runtime/str_format.h"

#include <string>

#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/runtime/str_checks.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::CopyCase;
using testing::RuntimeTest;

class StrFormatTest : public RuntimeTest {};

TEST_F(StrFormatTest, Conversions) {
  struct Case {
    const char* name;
    StrDesc result;
    std::string expected;
  };
  // Every result below stays on the scratch stack until this scope ends with the test.
  ScratchScope scope;
  // A three-byte text with a NUL in the middle, which %s must copy whole.
  const StrDesc with_nul = StrMake("a\0b", 3);
  const Case cases[] = {
      {"string and integer", StrFormat(100, S("%s=%d"), {S("A"), 5}), "A=5"},
      {"C string", StrFormat(100, S("<%s>"), {"abc"}), "<abc>"},
      {"widths", StrFormat(100, S("%5s|%-5s|"), {S("a"), S("a")}), "    a|a    |"},
      {"precision cuts a string", StrFormat(100, S("%.2s"), {S("abc")}), "ab"},
      {"star width", StrFormat(100, S("%*d"), {4, 7}), "   7"},
      {"negative star width left-justifies", StrFormat(100, S("%*d|"), {-4, 7}), "7   |"},
      {"star precision", StrFormat(100, S("%.*s"), {2, S("abc")}), "ab"},
      {"fixed with zero padding", StrFormat(100, S("%05.1f"), {3.14159}), "003.1"},
      {"hex", StrFormat(100, S("%x %X %#x"), {255, 255u, 255}), "ff FF 0xff"},
      {"octal", StrFormat(100, S("%o"), {8}), "10"},
      {"signs", StrFormat(100, S("%+d % d"), {5, 5}), "+5  5"},
      {"character", StrFormat(100, S("%c%3c"), {'A', 'b'}), "A  b"},
      {"percent", StrFormat(100, S("100%%"), {}), "100%"},
      {"length modifiers ignored", StrFormat(100, S("%ld %lld %hd"), {5L, 6LL, 70000}), "5 6 70000"},
      {"64-bit values", StrFormat(100, S("%d"), {-5000000000LL}), "-5000000000"},
      {"exponent", StrFormat(100, S("%e"), {1234.5}), "1.234500e+03"},
      {"general", StrFormat(100, S("%g"), {0.0001}), "0.0001"},
      {"a number for %d is cut", StrFormat(100, S("%d"), {3.9}), "3"},
      {"an integer for %f", StrFormat(100, S("%.1f"), {2}), "2.0"},
      {"NUL bytes kept", StrFormat(100, S("[%s]"), {with_nul}), std::string("[a\0b]", 5)},
      {"NUL byte in the format", StrFormat(100, StrMake("%d\0%d", 5), {1, 2}), std::string("1\0" "2", 3)},
      {"cp1252 bytes kept", StrFormat(100, S("a\xF1o %s"), {S("\xE9")}), "a\xF1o \xE9"},
      {"extra arguments ignored", StrFormat(100, S("x"), {1, 2}), "x"},
      {"empty", StrFormat(100, S(""), {}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(c.result), c.expected);
  }
}

TEST_F(StrFormatTest, BadArgumentsAndFormats) {
  struct Case {
    const char* name;
    StrDesc result;
    RuntimeError error;
  };
  // An error descriptor given as an argument or as the format passes its own code through; every
  // other misuse, including %n, gives 163.
  const Case cases[] = {
      {"error descriptor argument", StrFormat(100, S("%d %s"), {1, StrError(150)}), 150},
      {"null C string", StrFormat(100, S("%s"), {static_cast<const char*>(nullptr)}), 163},
      {"number for %s", StrFormat(100, S("%s"), {1}), 163},
      {"string for %d", StrFormat(100, S("%d"), {S("1")}), 163},
      {"string for a star", StrFormat(100, S("%*d"), {S("1"), 2}), 163},
      {"missing argument", StrFormat(100, S("%d %d"), {1}), 163},
      {"format ends after '%'", StrFormat(100, S("abc%"), {}), 163},
      {"format ends in a conversion", StrFormat(100, S("%-5"), {1}), 163},
      {"unknown conversion", StrFormat(100, S("%y"), {1}), 163},
      {"no writing conversion", StrFormat(100, S("%n"), {1}), 163},
      {"error format", StrFormat(100, StrError(151), {}), 151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StrErrorOf(c.result), c.error);
  }
  EXPECT_EQ(ScratchGetMark(), 0) << "a failed format pushes nothing";
  EXPECT_EQ(ErrorPending().code, 0) << "only an over-long result is recorded";
}

TEST_F(StrFormatTest, LongerThanMaximumIs146) {
  // A result of exactly the maximum, 5 bytes, succeeds, while one byte more fails.
  EXPECT_EQ(Str(StrFormat(5, S("%s"), {S("abcde")})), "abcde");
  ScratchRestore(0);
  EXPECT_EQ(StrErrorOf(StrFormat(5, S("%s"), {S("abcdef")})), 146);
  EXPECT_EQ(ScratchGetMark(), 0);
  EXPECT_EQ(ErrorPending().code, 146);
  EXPECT_EQ(ErrorPending().subsystem, kSubFormatStrings);
  // The width alone produces 65535 bytes, the largest allowed. A width of 65536, a zero-padded
  // width of 70000 or a precision of 70000 each exceed the cap.
  EXPECT_EQ(StrFormat(65535, S("%*s"), {65535, S("")}).len, 65535);
  ScratchRestore(0);
  EXPECT_EQ(StrErrorOf(StrFormat(65535, S("%*s"), {65536, S("")})), 146);
  EXPECT_EQ(StrErrorOf(StrFormat(65535, S("%070000d"), {1})), 146);
  EXPECT_EQ(StrErrorOf(StrFormat(65535, S("%.70000f"), {1.0})), 146);
  EXPECT_EQ(ScratchGetMark(), 0);
}

// Both operations build their text from literals; their expected texts are 6 and 4 bytes long.
std::vector<CopyCase> CopyOperations() {
  return {
      {"text", [] { return StrFormat(100, StrLit("%s-%03d"), {StrLit("ab"), 7}); }, "ab-007"},
      {"number", [] { return StrFormat(100, StrLit("%.2f"), {1.5}); }, "1.50"},
  };
}

TEST_F(StrFormatTest, CopiesLandJustAboveTheCallersMark) {
  // Each result must be the single entry above the caller's mark and must start at the free byte
  // seen before the call.
  testing::ExpectCopiesAtMark(CopyOperations());
}

TEST_F(StrFormatTest, FullScratchGives145) {
  std::vector<CopyCase> cases = CopyOperations();
  cases.pop_back();  // four bytes still fit
  // Only "ab-007" remains; it is checked once with no entry left and once with 4 bytes left.
  testing::ExpectFullScratchGives145(cases);
}

}  // namespace
}  // namespace velora
