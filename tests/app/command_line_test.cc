/*
 * Tests how the process arguments become one Windows-style command line, how that line is
 * normalised and stored in the session register, and how options are read back from it.
 * CommandLineFromArgs builds the line. CommandLineStore normalises it, converts it to CP1252 and
 * writes it to kSlotCommandLine. OptionValue then looks an option up by its number or by its name
 * in the stored line. Because each test stores a new line, every lookup case calls
 * CommandLineStore first.
 */
#include "app/command_line.h"

#include <string>
#include <vector>

#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

using CommandLineTest = RuntimeTest;

// Passes the element count as argc. The vector has no terminating null, so the callee must rely on
// the count.
std::string FromArgs(std::vector<const char*> argv) {
  return CommandLineFromArgs(static_cast<int>(argv.size()), argv.data());
}

// The program path has its slashes turned into backslashes. Arguments with blanks, and empty ones,
// get double quotes. An option value after ':' or '=' is quoted only if it holds a slash, a blank
// or a colon. A value already in single quotes is left alone. A value holding a double quote is
// wrapped in single quotes instead.
TEST_F(CommandLineTest, ArgumentsBecomeOneWindowsStyleLine) {
  struct Case {
    const char* name;
    std::vector<const char*> argv;
    std::string expected;
  };
  const Case cases[] = {
      {"program path with backslashes", {"/opt/v/veloratrans", "-trace:4", "x.txt"},
       "\\opt\\v\\veloratrans -trace:4 x.txt"},
      {"program path with a blank is quoted", {"/opt/my apps/v"}, "\"\\opt\\my apps\\v\""},
      {"argument with a blank is quoted", {"/v", "my file.txt"}, "\\v \"my file.txt\""},
      {"empty argument", {"/v", ""}, "\\v \"\""},
      {"option value with a slash", {"/v", "--dpath=/srv/apps"}, "\\v --dpath=\"/srv/apps\""},
      {"option value with a blank", {"/v", "/DPATH:C:\\my dir"}, "\\v /DPATH:\"C:\\my dir\""},
      {"option value with a colon", {"/v", "-host:db:5432"}, "\\v -host:\"db:5432\""},
      {"plain option value untouched", {"/v", "-user:ana"}, "\\v -user:ana"},
      {"quoted option value untouched", {"/v", "/DPATH:'x y'"}, "\\v /DPATH:'x y'"},
      {"value holding a double quote", {"/v", "-user:a \"b\""}, "\\v -user:'a \"b\"'"},
      {"dash alone is an argument", {"/v", "-"}, "\\v -"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromArgs(c.argv), c.expected) << c.name;
}

// The exact prefix depends on the working folder, so the test only checks the leading backslash
// and the converted tail.
TEST_F(CommandLineTest, ProgramPathIsAbsolute) {
  const std::string relative = FromArgs({"bin/v", "-x"});
  EXPECT_EQ(relative.front(), '\\') << relative;
  EXPECT_NE(relative.find("\\bin\\v -x"), std::string::npos) << relative;
  // A bare name was found through PATH: the running program stands for it.
  const std::string bare = FromArgs({"app_tests"});
  // For a bare name the line starts with the running program's full path. So it is longer than the
  // name and still contains it.
  EXPECT_EQ(bare.front(), '\\') << bare;
  EXPECT_NE(bare.find("app_tests"), std::string::npos) << bare;
  EXPECT_GT(bare.size(), std::string("app_tests").size()) << bare;
}

// What the shell hands over reads back whole once stored.
TEST_F(CommandLineTest, ArgumentValuesReadBackWhole) {
  // Storing normalises "--" and "-" to "/", keeps '=' after dpath, and keeps the quotes added
  // around values with a blank or a colon.
  ASSERT_EQ(CommandLineStore(FromArgs({"/opt/v/veloratrans", "--dpath=/srv/velora apps", "-user:ana",
                                       "/HOST:db:5432", "-x"})),
            0);
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotCommandLine)),
            "\\opt\\v\\veloratrans /dpath=\"/srv/velora apps\" /user:ana /HOST:\"db:5432\" /x");
  ScratchScope scope;
  // OptionValue drops the surrounding quotes. The same lookup works through the kOptDPath constant
  // or through a name string.
  EXPECT_EQ(Str(OptionValue(kOptDPath)), "/srv/velora apps");
  EXPECT_EQ(Str(OptionValue(S("USER"))), "ana");
  EXPECT_EQ(Str(OptionValue(S("HOST"))), "db:5432");
}

// At most two leading dashes become one slash: "---x" becomes "/-x". Dashes inside words never
// turn into slashes.
TEST_F(CommandLineTest, Normalisation) {
  struct Case {
    const char* name;
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"trimmed at both ends", " \t prog /a:1 \t", "prog /a:1"},
      {"runs of blanks cut to one", "prog   x  y", "prog x y"},
      {"one dash", "prog -trace:4", "prog /trace:4"},
      {"two dashes", "prog --trace:4", "prog /trace:4"},
      {"three dashes keep one", "prog ---x", "prog /-x"},
      {"dashes inside words stay", "prog a-b c--d", "prog a-b c--d"},
      {"blank runs before a dash", "prog    -x", "prog /x"},
      {"empty", "  ", ""},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(CommandLineNormalize(S(c.line))), c.expected) << c.name;
  }
}

TEST_F(CommandLineTest, StoredInCp1252) {
  // The UTF-8 bytes C3 A9 are stored as the single CP1252 byte E9. The double blank is cut to one
  // and "--" becomes "/".
  ASSERT_EQ(CommandLineStore("/v  --user:Jos\xC3\xA9"), 0);
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotCommandLine)), "/v /user:Jos\xE9");
  // A 70,000-character line is refused with result 146.
  EXPECT_EQ(CommandLineStore(std::string(70000, 'x')), 146);
}

// The cases show option numbers 1 for HELP, 2 for APNAME, 4 for DPATH, 14 for TRACE and 20 for
// TIMEOUT. Number 0 and number 21 give an empty value. Names match in all upper or all lower case
// only. An unquoted value stops at a colon, blank, ampersand or slash. A bare HELP, or "?", reads
// as "YES".
TEST_F(CommandLineTest, OptionLookup) {
  struct Case {
    const char* name;
    const char* line;    // as the operating system gives it
    uint16_t number;     // 0: look up `option` by name
    const char* option;
    const char* expected;
  };
  const Case cases[] = {
      {"slash", "prog /TRACE:4", 14, nullptr, "4"},
      {"one dash", "prog -TRACE:4", 14, nullptr, "4"},
      {"two dashes", "prog --TRACE=4", 14, nullptr, "4"},
      {"lower-case name is found", "prog /trace:4", 14, nullptr, "4"},
      {"mixed-case name is not", "prog /Trace:4", 14, nullptr, ""},
      {"absent", "prog /X:1", 14, nullptr, ""},
      {"name must start a parameter", "prog /XTRACE:4", 14, nullptr, ""},
      {"value ends at a colon", "prog /HOST:db:5432", 0, "HOST", "db"},
      {"value ends at a blank", "prog /USER:ana /X:1", 0, "USER", "ana"},
      {"value ends at an ampersand", "prog /USER:ana&x", 0, "USER", "ana"},
      {"value ends at a slash", "prog /DPATH:C/x", 4, nullptr, "C"},
      {"single-quoted value keeps them", "prog /DPATH:'C:\\a b/c&d'", 4, nullptr, "C:\\a b/c&d"},
      {"double-quoted value keeps them", "prog -user:\"a:b c\"", 0, "USER", "a:b c"},
      {"looked up by a lower-case name", "prog /DATABASE:sales", 0, "database", "sales"},
      {"option 2 by number", "prog -apname:AB", 2, nullptr, "AB"},
      {"number 0", "prog /TRACE:4", 0, nullptr, ""},
      {"number past the list", "prog /TIMEOUT:9", 21, nullptr, ""},
      {"last option", "prog /TIMEOUT:9", 20, nullptr, "9"},
      {"help as ?", "prog /?", 1, nullptr, "YES"},
      {"help as HELP", "prog --HELP /X:1", 1, nullptr, "YES"},
      {"help in lower case", "prog -help", 1, nullptr, "YES"},
      {"help in mixed case", "prog /Help", 1, nullptr, ""},
      {"help with a value", "prog /HELP:topic", 1, nullptr, "topic"},
      {"help needs the whole word", "prog /HELPX", 1, nullptr, ""},
      {"help by name", "prog -?", 0, "HELP", "YES"},
      {"no help", "prog /TRACE:4", 1, nullptr, ""},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    ASSERT_EQ(CommandLineStore(c.line), 0) << c.name;
    // A case with number 0 and no name goes to OptionValue(0), which is expected to give "".
    const StrDesc value = c.number != 0 || c.option == nullptr ? OptionValue(c.number) : OptionValue(S(c.option));
    EXPECT_EQ(Str(value), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velora
