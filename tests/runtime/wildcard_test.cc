/*
 * Checks WildcardMatch against a table of pattern, name and expected result that follows the file
 * search's rules on extensions, '?' and letter case. It then checks the helpers Cp1252Upper,
 * NameEqualNoCase and HasWildcards directly.
 */
#include "runtime/wildcard.h"

#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using WildcardTest = testing::RuntimeTest;

TEST_F(WildcardTest, MatchesAsTheFileSearchDoes) {
  // A dot in the pattern is weighed against the name's extension, not matched as plain text. So
  // "*.*" and "x.*" also take names without a dot, and "*." takes only those. An empty pattern
  // matches only an empty name.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "abc", true},
      {"*", ".profile", true},
      {"**", "x", true},
      {"*.*", "abc", true},           // no extension needed
      {"*.*", "a.b.c", true},
      {"*.txt", "a.TXT", true},       // case ignored
      {"*.txt", "a.b.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "txt", false},
      {"*.", "abc", true},            // only names without an extension
      {"*.", "a.b", false},
      {"x.*", "x", true},             // the bare name too
      {"x.*", "x.tmp", true},
      {"x.*", "x.a.b", true},
      {"x.*", "xy", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a.c", false},          // '?' does not stand for the '.'
      {"a??", "a", true},             // trailing '?' may match nothing
      {"a??", "ab", true},
      {"a??", "abcd", false},
      {"??.txt", "a.txt", true},
      {"*.tx?", "a.tx", true},
      {"*a*", "bab", true},
      {"*a*", "bbb", false},
      {"ab", "AB", true},
      {"A\xD1O.*", "a\xF1o.txt", true},  // cp1252 letters without regard to case
      {"\xE9t\xE9", "\xC9T\xC9", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    // The streamed pattern and name say which row failed, since the failure itself shows only two
    // booleans.
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST_F(WildcardTest, UpperCaseOfCp1252Letters) {
  const struct {
    unsigned char in, out;
  } cases[] = {{'a', 'A'}, {'Z', 'Z'}, {'1', '1'}, {0xE9, 0xC9}, {0xF1, 0xD1}, {0xF7, 0xF7},
               {0xFF, 0x9F}, {0x9A, 0x8A}, {0xDF, 0xDF}};
  // int{c.in} prints the byte as a number, so a failing row shows its code and not a raw byte.
  for (const auto& c : cases) EXPECT_EQ(Cp1252Upper(c.in), c.out) << int{c.in};
  // Whole names compare under the same folding, and any difference in length (as with "datos1")
  // makes them unequal.
  EXPECT_TRUE(NameEqualNoCase("Datos\xF1", "DATOS\xD1"));
  EXPECT_FALSE(NameEqualNoCase("datos", "datos1"));
  EXPECT_TRUE(HasWildcards("a?"));
  EXPECT_FALSE(HasWildcards("a.b"));
}

}  // namespace
}  // namespace velora
