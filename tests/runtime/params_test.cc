/*
 * Exercises the runtime's line reader, parameter loading and value quoting against files written
 * into a per-test temporary folder. Most tests write files and set the session's default folder so
 * that include names can be found. They then call ReadLinesChecked, LoadParameters, ParamValue or
 * QuoteParamValue and compare one flattened string. The Read helper turns each call into "count:
 * entries" or "error code: detail [entries]", and it drains the line queue on both paths so the
 * next Read starts from whatever else was pushed, normally nothing. A failure inside an include
 * gives a detail of the failing name, a CR LF, and the native file and line of the include that
 * named it.
 */
#include "runtime/params.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::ScopedCurrentFolder;
using testing::ScopedEnv;
using testing::TempFolder;

// Each test gets its own TempFolder. In gives the runtime's backslash form of a file in it, while
// At keeps the native slash form, because error details and origins report native locations.
class ParamsTest : public testing::RuntimeTest {
 protected:
  // The internal path of `name` in the temporary folder.
  std::string In(const std::string& name) const { return InternalPath(dir_.path()) + "\\" + name; }
  // How a detail points at line `line` of `name` in the temporary folder.
  std::string At(const std::string& name, int line) const {
    return dir_.path() + "/" + name + ":" + std::to_string(line);
  }
  // The entries queued in register 37, joined by '|'; the queue is emptied.
  static std::string Queue() {
    std::string all;
    // Entries are read by index in queue order, and the truncate that follows keeps one Read from
    // seeing another's lines.
    for (uint16_t i = 0; i < RegCount(kRegLineQueue); ++i) {
      if (i > 0) all += '|';
      all += Str(RegRead(kRegLineQueue, i));
    }
    RegTruncate(kRegLineQueue, 0);
    return all;
  }
  static void SetDefaultFolder(const std::string& folder) {
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(folder)), 0);
  }
  // ReadLines' count and the entries it queued, or the error and its detail.
  std::string Read(const std::string& file, int kind = kLinePlain, uint16_t level = 0) {
    // Clearing first means any detail seen after a failure belongs to this call alone.
    ErrorDetailClear();
    uint16_t count = 0;
    const RuntimeError rc = ReadLinesChecked(StrLit(file), kind, level, &count);
    // The bracketed part shows what a failed read left queued; every failing case here expects it
    // empty.
    if (rc != 0) return "error " + std::to_string(rc) + ": " + Str(ErrorDetailText()) + " [" + Queue() + "]";
    return std::to_string(count) + ": " + Queue();
  }

  TempFolder dir_;
};

TEST_F(ParamsTest, LinesEndWithCrLfOrLf) {
  // mixed.txt has four line ends plus an unterminated last part, giving five entries; the empty CR
  // LF pair between "three" and the last part gives an empty entry.
  dir_.Write("mixed.txt", "one\r\ntwo\nthree\r\n\r\nlast without end");
  // In bare_cr.txt the final CR sits at the end of the file with no LF after it, yet it is still
  // dropped from the last line.
  dir_.Write("bare_cr.txt", "a\rb\nc\r");
  dir_.Write("empty.txt", "");
  dir_.Write("blank.txt", "\n");
  EXPECT_EQ(Read(In("mixed.txt")), "5: one|two|three||last without end");
  EXPECT_EQ(Read(In("bare_cr.txt")), "2: a\rb|c");  // a CR alone ends no line
  // An empty file gives no lines, but a single LF gives one empty line. A trailing unterminated
  // part counts only when it is non-empty.
  EXPECT_EQ(Read(In("empty.txt")), "0: ");
  EXPECT_EQ(Read(In("blank.txt")), "1: ");
  // ReadLines takes the same inputs without the out-parameter and returns the count itself; Queue
  // is called after it only to empty what it pushed.
  EXPECT_EQ(ReadLines(S(In("mixed.txt")), kLinePlain, 0), 5);
  Queue();
}

// An include line is exactly "#include", a tab and a name. The included lines take its position
// and the include line itself is not queued, so main.cfg's four lines become 4 - 1 + 2 = 5
// entries.
TEST_F(ParamsTest, IncludedLinesTakeThePlaceOfTheIncludeLine) {
  dir_.Write("main.cfg", "line1\r\n#include\tpart.cfg\r\nline3\r\nline4\r\n");
  dir_.Write("part.cfg", "inc1\r\ninc2\r\n");
  dir_.Write("twice.cfg", "#include\tpart.cfg\n#include\tPART.CFG\n");
  dir_.Write("space.cfg", "#include part.cfg\n#INCLUDE\tpart.cfg\n");
  // Relative include names are looked up through the default folder, so it is set before any
  // reading.
  SetDefaultFolder(InternalPath(dir_.path()));
  EXPECT_EQ(Read(In("main.cfg")), "5: line1|inc1|inc2|line3|line4");
  EXPECT_EQ(Read(In("twice.cfg")), "4: inc1|inc2|inc1|inc2");  // the same file again is no cycle
  EXPECT_EQ(Read(In("space.cfg")), "2: #include part.cfg|#INCLUDE\tpart.cfg");  // not include lines
}

// The file on disk is Shared.PPN while every reference says shared.ppn or Shared.ppn, so names
// match regardless of case. Even the drive path to a folder that does not exist ends in the
// default folder by file name alone.
TEST_F(ParamsTest, IncludeNamesAreExpandedAndLookedUpInTheDefaultFolder) {
  ASSERT_EQ(mkdir((dir_.path() + "/def").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/other").c_str(), 0700), 0);
  dir_.Write("def/Shared.PPN", "S=1\n");
  dir_.Write("other/main.ppn", "#include\t%APPPATH_DEFAULT%\\shared.ppn\n#include\tshared.ppn\n"
                               "#include\tC:\\elsewhere\\Shared.ppn\n");
  SetDefaultFolder(In("def"));
  // chdir changes the folder for the whole process; ScopedCurrentFolder puts it back when the test
  // ends.
  ScopedCurrentFolder keep;
  ASSERT_EQ(chdir((dir_.path() + "/other").c_str()), 0);
  // The current folder is looked at first, then the default folder by name alone.
  EXPECT_EQ(Read("main.ppn"), "3: S=1|S=1|S=1");
  // A relative name missing from the current folder is found in the default folder.
  EXPECT_EQ(Read("shared.ppn"), "1: S=1");
  // A missing top-level file fails with 164, and the detail is the name exactly as given, with no
  // location.
  EXPECT_EQ(Read("nowhere.ppn"), "error 164: nowhere.ppn []");
}

// Each of 150 files holds one v-line and includes the next, so 150 v-lines plus the bottom line
// give a count of 151.
TEST_F(ParamsTest, DeepNestingWorks) {
  const int depth = 150;
  for (int i = 0; i < depth; ++i) {
    dir_.Write("n" + std::to_string(i) + ".txt",
               "v" + std::to_string(i) + "\n#include\tn" + std::to_string(i + 1) + ".txt\n");
  }
  dir_.Write("n" + std::to_string(depth) + ".txt", "bottom");
  SetDefaultFolder(InternalPath(dir_.path()));
  const std::string result = Read(In("n0.txt"));
  // "151: " is 5 bytes and "v0|" to "v3|" are 12 more, making 17. The tail "|v149|bottom" is 12
  // bytes, enough to check the order at both ends.
  EXPECT_EQ(result.substr(0, 17), "151: v0|v1|v2|v3|");
  EXPECT_EQ(result.substr(result.size() - 12), "|v149|bottom");
}

// A cycle fails with 133. The detail is the name written in the include that closes the cycle,
// placed in the folder, followed by that include's location.
TEST_F(ParamsTest, IncludeCyclesStopWithAnError) {
  dir_.Write("self.txt", "a\n#include\tself.txt\n");
  dir_.Write("one.txt", "1\n#include\ttwo.txt\n");
  dir_.Write("two.txt", "2\n#include\tthree.txt\n");
  dir_.Write("three.txt", "3\n#include\tONE.TXT\n");  // back to the first, in another case
  SetDefaultFolder(InternalPath(dir_.path()));
  EXPECT_EQ(Read(In("self.txt")), "error 133: " + In("self.txt") + "\r\n" + At("self.txt", 2) + " []");
  // The detail keeps the case written in three.txt, ONE.TXT, so the cycle is found by comparing
  // names without case.
  EXPECT_EQ(Read(In("one.txt")), "error 133: " + In("ONE.TXT") + "\r\n" + At("three.txt", 2) + " []");
  // Read from the middle the cycle is the same.
  EXPECT_EQ(Read(In("two.txt")), "error 133: " + In("two.txt") + "\r\n" + At("one.txt", 2) + " []");
  // ReadLines reports failure as kReadFailed rather than a code. The code stays pending in
  // ErrorPending, and nothing from the partial read remains queued.
  EXPECT_EQ(ReadLines(S(In("one.txt")), kLinePlain, 0), kReadFailed);
  EXPECT_EQ(ErrorPending().code, 133);
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
}

// A failed include fails the whole read: lines this read had queued are removed, while entries
// queued before the call stay.
TEST_F(ParamsTest, BadIncludesLoseNothing) {
  ASSERT_EQ(mkdir((dir_.path() + "/folder.txt").c_str(), 0700), 0);
  dir_.Write("missing.txt", "kept?\n#include\t%APPPATH_DEFAULT%\\none.txt\nafter\n");
  dir_.Write("unreadable.txt", "kept?\n#include\tfolder.txt\n");
  dir_.Write("deep.txt", "x\n#include\tmissing.txt\n");
  SetDefaultFolder(InternalPath(dir_.path()));
  ASSERT_EQ(RegPush(kRegLineQueue, S("queued before")), 0);
  ErrorDetailClear();
  // count starts at 7 to show that a failure writes 0 into it.
  uint16_t count = 7;
  EXPECT_EQ(ReadLinesChecked(S(In("missing.txt")), kLinePlain, 0, &count), 164);
  EXPECT_EQ(count, 0);
  // The expanded name, and the line that names it.
  EXPECT_EQ(Str(ErrorDetailText()), In("none.txt") + "\r\n" + At("missing.txt", 2));
  EXPECT_EQ(Queue(), "queued before");                // what the read had queued is gone
  EXPECT_EQ(ErrorPending().code, 164);
  // Including a folder fails with 131 instead of 164, because the name exists but is not a file
  // that can be read.
  EXPECT_EQ(Read(In("unreadable.txt")), "error 131: " + In("folder.txt") + "\r\n" + At("unreadable.txt", 2) + " []");
  // The innermost name and line.
  EXPECT_EQ(Read(In("deep.txt")), "error 164: " + In("none.txt") + "\r\n" + At("missing.txt", 2) + " []");
  // A top-level failure carries only the name, since no include line led to it.
  EXPECT_EQ(Read(In("folder.txt")), "error 131: " + In("folder.txt") + " []");
  EXPECT_EQ(Read(In("nothere.txt")), "error 164: " + In("nothere.txt") + " []");
}

TEST_F(ParamsTest, OriginsFollowIncludes) {
  dir_.Write("outer.txt", "a\r\n\r\n#include\tinner.txt\r\nd\r\n");
  dir_.Write("inner.txt", "b\nc\n");
  dir_.Write("levels.ppn", "01 A=1\n02 B=2\n01 C=3\n");
  SetDefaultFolder(InternalPath(dir_.path()));
  uint16_t count = 0;
  LineOrigins origins;
  ASSERT_EQ(ReadLinesChecked(S(In("outer.txt")), kLinePlain, 0, &count, &origins), 0);
  EXPECT_EQ(Queue(), "a||b|c|d");
  std::vector<std::string> where;
  // Asking Where for the index one past the last entry shows that it returns an empty string
  // there.
  for (size_t i = 0; i <= count; ++i) where.push_back(origins.Where(i));
  EXPECT_EQ(where, (std::vector<std::string>{At("outer.txt", 1), At("outer.txt", 2), At("inner.txt", 1),
                                             At("inner.txt", 2), At("outer.txt", 4), ""}));
  // Lines of other levels are skipped but counted.
  ASSERT_EQ(ReadLinesChecked(S(In("levels.ppn")), kLineLevelSep, 1, &count, &origins), 0);
  EXPECT_EQ(Queue(), "A=1");
  EXPECT_EQ(origins.Where(0), At("levels.ppn", 1));
  EXPECT_EQ(origins.entries.size(), 1u);
  // A failed read leaves no origins.
  EXPECT_NE(ReadLinesChecked(S(In("none.txt")), kLinePlain, 0, &count, &origins), 0);
  EXPECT_TRUE(origins.entries.empty() && origins.files.empty());
}

// kLineLevelSep reads a level number at the start of each line and keeps the text after a
// separator, and kLineLevel takes the entry from column 3. At level 1, A=1 and B=2 are taken and
// the greater level on C=3 stops the read, so E=5 is never reached.
TEST_F(ParamsTest, LevelsSelectLines) {
  dir_.Write("accepts.ppn", "01 A=1\n01 B=2\n02 C=3\n03 D=4\n02 E=5\n");
  dir_.Write("actions.rel", "01ACT1\n 1ACT2\n02ACT3\n");
  dir_.Write("blank.ppn", "   X=0\n01 Y=1\n\n");
  const struct {
    const char* name;
    const char* file;
    int kind;
    uint16_t level;
    const char* result;
  } cases[] = {
      {"level 2 stops after the first greater level", "accepts.ppn", kLineLevelSep, 2, "1: C=3"},
      {"level 1", "accepts.ppn", kLineLevelSep, 1, "2: A=1|B=2"},
      {"level 3 passes the lower ones", "accepts.ppn", kLineLevelSep, 3, "1: D=4"},
      {"level 9", "accepts.ppn", kLineLevelSep, 9, "0: "},
      {"entry from column 3", "actions.rel", kLineLevel, 1, "2: ACT1|ACT2"},
      {"a blank level field is level 0", "blank.ppn", kLineLevelSep, 0, "1: X=0"},
      {"plain lines keep the level field", "accepts.ppn", kLinePlain, 0,
       "5: 01 A=1|01 B=2|02 C=3|03 D=4|02 E=5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(In(c.file), c.kind, c.level), c.result) << c.name;
  // A kind outside the known ones fails with 163, and the detail is the file name.
  EXPECT_EQ(Read(In("accepts.ppn"), 7, 0), "error 163: " + In("accepts.ppn") + " []");
}

// A line may hold at most 65535 bytes, not counting its end. Refusal gives 146 with the location
// of the long line rather than the file name.
TEST_F(ParamsTest, OverlongLineIsRefused) {
  dir_.Write("long.txt", "first\n" + std::string(65536, 'x') + "\nlast\n");
  dir_.Write("max.txt", std::string(65535, 'y') + "\r\n");  // the longest line, with its CR LF
  // over.txt has no line end, so the limit also applies to an unterminated last line.
  dir_.Write("over.txt", std::string(65536, 'z'));
  EXPECT_EQ(Read(In("long.txt")), "error 146: " + At("long.txt", 2) + " []");
  EXPECT_EQ(Read(In("over.txt")), "error 146: " + At("over.txt", 1) + " []");
  uint16_t count = 0;
  ASSERT_EQ(ReadLinesChecked(S(In("max.txt")), kLinePlain, 0, &count), 0);
  // The CR LF is not counted, so a line of exactly 65535 bytes is kept whole.
  EXPECT_EQ(RegRead(kRegLineQueue, 0).len, 65535);
}

// The listed files are read in order, and their non-empty lines are joined by ':' into one entry
// pushed on the parameter register; the line queue is left empty.
TEST_F(ParamsTest, LoadParameters) {
  dir_.Write("first.ppn", "A=1\nB='x y'\n\nC:3\nA=2\n");
  dir_.Write("second.ppn", "A=9\nD=4\n");
  dir_.Write("empty.ppn", "");
  ASSERT_EQ(LoadParameters(S(In("first.ppn") + "," + In("second.ppn")), kLinePlain, 0), 0);
  // The blank line of first.ppn leaves no empty item. C:3 stays as written even though ':' also
  // joins the entries.
  EXPECT_EQ(Str(RegPeek(kRegParameters)), "A=1:B='x y':C:3:A=2:A=9:D=4");
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
  const struct {
    const char* name;
    int flags;
    const char* value;
  } cases[] = {
      {"A", 0, "1"},           // the earliest entry wins
      {"B", 0, "'x y'"},
      {"B", kParamUnquote, "x y"},
      {"C", 0, "3"},
      {"D", 0, "4"},           // from the second file
      {"E", 0, ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(ParamValue(S(c.name), c.flags)), c.value) << c.name;
  }
  // A second load covers the first until it is unloaded.
  ASSERT_EQ(LoadParameters(S(In("empty.ppn")), kLinePlain, 0), 0);
  EXPECT_EQ(RegCount(kRegParameters), 2);
  EXPECT_EQ(Str(ParamValue(S("A"))), "");
  // UnloadParameters pops the top entry; once the last is popped, lookups give empty again.
  ASSERT_EQ(UnloadParameters(), 0);
  EXPECT_EQ(Str(ParamValue(S("A"))), "1");
  ASSERT_EQ(UnloadParameters(), 0);
  EXPECT_EQ(Str(ParamValue(S("A"))), "");
}

TEST_F(ParamsTest, FailedLoads) {
  dir_.Write("good.ppn", "A=1\n");
  dir_.Write("bad.ppn", "B=1\n#include\tnone.ppn\n");
  SetDefaultFolder(InternalPath(dir_.path()));
  // A first file that fails pushes nothing.
  EXPECT_EQ(LoadParameters(S(In("missing.ppn") + "," + In("good.ppn")), kLinePlain, 0), 164);
  // bad.ppn fails through its include with the same 164.
  EXPECT_EQ(LoadParameters(S(In("bad.ppn")), kLinePlain, 0), 164);
  // Neither failed load left an entry on the parameter register.
  EXPECT_EQ(RegCount(kRegParameters), 0);
  // A later one is left out, with what it had read.
  EXPECT_EQ(LoadParameters(S(In("good.ppn") + "," + In("bad.ppn") + "," + In("missing.ppn")), kLinePlain, 0), 0);
  // Only good.ppn's line is pushed, and the 0 return shows that failures after the first file do
  // not fail the load.
  EXPECT_EQ(Str(RegPeek(kRegParameters)), "A=1");
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
  // Entries that cannot be joined into one string.
  const std::string line(40000, 'v');
  // Each line fits the limit, but the two joined come to 80005 bytes, over 65535. The load fails
  // with 146, and the one entry counted is left from the successful load above.
  dir_.Write("big.ppn", "X=" + line + "\nY=" + line + "\n");
  EXPECT_EQ(LoadParameters(S(In("big.ppn")), kLinePlain, 0), 146);
  EXPECT_EQ(RegCount(kRegParameters), 1);
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
}

// A value is written bare when it is a number or empty and the name has no '$'. Text names, spaces
// and separators bring double quotes, and a value holding a double quote gets single quotes
// instead.
TEST_F(ParamsTest, QuoteParamValue) {
  const struct {
    const char* name;
    const char* value;
    const char* written;
  } cases[] = {
      {"PORT", "5039", "5039"},
      {"RATE", "-1.5", "-1.5"},
      {"EMPTY", "", ""},
      {"CODE$", "123", "\"123\""},           // text names are always quoted
      {"HOST", "srv 1", "\"srv 1\""},
      {"LIST", "a,b:c&d/e", "\"a,b:c&d/e\""},
      {"SAY", "a \"b\"", "'a \"b\"'"},     // the other quote when the value holds one
      {"SAY", "it's", "\"it's\""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(QuoteParamValue(S(c.name), S(c.value))), c.written) << c.name << "=" << c.value;
  }
  ScratchScope scope;
  ErrorDetailClear();
  // A value holding both quote kinds cannot be quoted. The result is an error string carrying 163,
  // and the detail names the parameter.
  EXPECT_EQ(Str(QuoteParamValue(S("MIX$"), S("it's \"both\""))), "<error 163>");
  EXPECT_EQ(Str(ErrorDetailText()), "MIX$");
  // An error value passed in comes back as that same error.
  EXPECT_EQ(Str(QuoteParamValue(S("N"), StrError(145))), "<error 145>");
}

// Every value is written with QuoteParamValue into a parameter file, then read back unquoted with
// ParamValue. Each must come back exactly, including ones holding ':', '&', '/', a double quote or
// nothing.
TEST_F(ParamsTest, QuotedValuesReadBackWhole) {
  const char* values[] = {"C:\\data\\x y.dat", "a:b", "a&b", "a/b", "a \"b\"", "12", ""};
  std::string file;
  for (size_t i = 0; i < std::size(values); ++i) {
    ScratchScope scope;
    const std::string name = "V" + std::to_string(i) + "$";
    file += name + "=" + Str(QuoteParamValue(S(name), S(values[i]))) + "\r\n";
  }
  dir_.Write("form.ppn", file);
  ASSERT_EQ(LoadParameters(S(In("form.ppn")), kLinePlain, 0), 0);
  for (size_t i = 0; i < std::size(values); ++i) {
    ScratchScope scope;
    const std::string name = "V" + std::to_string(i) + "$";
    EXPECT_EQ(Str(ParamValue(S(name), kParamUnquote)), values[i]) << name;
  }
}

// With the language slot set to EN, MessageText loads that language's catalog from the default
// folder. It follows includes and keeps trailing spaces of message text.
TEST_F(ParamsTest, LanguageFileFollowsIncludes) {
  dir_.Write("QV_LANG_EN.MSJ", "0005 Done\r\n#include\tmore.msj\r\n0009 Failure \r\n");
  dir_.Write("more.msj", "0006 Cancelled\r\n0008 Caution \r\n");
  SetDefaultFolder(InternalPath(dir_.path()));
  ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, S("EN")), 0);
  // CatalogReset discards any earlier catalog, so the next lookup loads this file.
  CatalogReset();
  ScratchScope scope;
  EXPECT_EQ(Str(MessageText(S("0006"))), "Cancelled");
  EXPECT_EQ(Str(MessageText(S("0009"))), "Failure ");
  EXPECT_EQ(LanguageState(), kLanguageLoaded);
  // Loading the catalog goes through the line queue but leaves it empty.
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
}

}  // namespace
}  // namespace velora
