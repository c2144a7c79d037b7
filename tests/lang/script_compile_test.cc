// Compiling scripts: line forms, keywords, labels, entry points and blocks, and the
// errors of bad scripts.
#include <string>
#include <vector>

#include "lang/script.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "tests/lang/script_fixture.h"

namespace velora {
namespace {

using testing::ScriptTest;

// Adds helpers that read a compiled script back as 'code>target' strings, read the error detail,
// and build the file:line suffix that details end with.
class ScriptCompileTest : public ScriptTest {
 protected:
  // "code>target" for every instruction of script `index`.
  static std::vector<std::string> Table(uint16_t index) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < ScriptInstructionCount(index); ++i) {
      uint16_t code = 0;
      uint16_t target = 0;
      ScriptInstruction(index, i, &code, &target);
      out.push_back(std::to_string(code) + ">" + std::to_string(target));
    }
    return out;
  }
  static std::string Detail() { return std::string(ErrorDetailText().view()); }
  // How a detail names line `line` of `name` in the folder.
  std::string At(const std::string& name, int line) const {
    // Details end with CR LF, then the folder, the file name and the line counted in that file.
    return "\r\n" + dir_.path() + "/" + name + ":" + std::to_string(line);
  }

  // `n` lines of `line`, each with its number put in place of '#'.
  static std::string Lines(int n, const std::string& line) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      std::string l = line;
      // Every '#' is replaced, so ':l#' with i=12 gives ':l12'; the search restarts from the front
      // each time and ends because the digits contain no '#'.
      for (size_t at; (at = l.find('#')) != std::string::npos;) l.replace(at, 1, std::to_string(i));
      text += l + "\r\n";
    }
    return text;
  }
};

TEST_F(ScriptCompileTest, RemarksLabelsAndEntryPointsAreNotInstructions) {
  // Lines starting with ';', '#' or '/', blank lines and whitespace-only lines are skipped; the
  // label and the DEF_FN line yield no instruction, but the DEF_FN name goes into the entries
  // list.
  const uint16_t index = LoadText("; remark\r\n# another\r\n/ and another\r\n\r\n   \t\r\n:label\r\nDEF_FN main\r\n");
  // Loaded scripts get indexes below 122 and LoadText otherwise returns the load error, so this
  // also catches a failed load.
  ASSERT_LT(index, 122);
  EXPECT_EQ(ScriptInstructionCount(index), 0);
  EXPECT_EQ(Str(ScriptEntries(index)), "main");
  // The loader reads lines through the line-queue register and must leave it empty.
  EXPECT_EQ(RegCount(kRegLineQueue), 0) << "the lines leave the queue";
}

TEST_F(ScriptCompileTest, LineFormsAndKeywords) {
  const uint16_t index = LoadText(
      "  A = 1  \n"        // statement: the whole trimmed line
      "message  'x', 2 \n"  // keywords match upper-cased too
      "If A>0\n"
      "EndIf\n"
      "SYSTEM\n"
      "GOTOX a\n");          // no keyword: a statement
  ASSERT_LT(index, 122);
  // Statements are '0>0'; IF at instruction 2 targets 4, past its ENDIF at 3, and ENDIF targets
  // back to 2; GOTOX matches no keyword, so it stays a statement.
  EXPECT_EQ(Table(index), (std::vector<std::string>{"0>0", "33>0", "10>4", "5>2", "53>0", "0>0"}));
  EXPECT_EQ(Str(ScriptText(index, 0)), "A = 1");
  EXPECT_EQ(Str(ScriptText(index, 1)), "'x', 2");
  // Keyword lines keep only the text after the keyword, so a bare SYSTEM has empty text.
  EXPECT_EQ(Str(ScriptText(index, 4)), "");
  EXPECT_EQ(Str(ScriptText(index, 5)), "GOTOX a");
  EXPECT_EQ(Str(ScriptKeyword(kScriptLocalVars)), "LOCALVARS");
  // Lookup ignores case, and an unknown word gives 0, the statement code.
  EXPECT_EQ(ScriptKeywordCode(S("rc_write")), 49);
  EXPECT_EQ(ScriptKeywordCode(S("WRITE")), 0);
}

TEST_F(ScriptCompileTest, LabelsResolveForwardAndBackward) {
  const uint16_t index = LoadText(
      "A=1\n"
      ":top\n"
      "GOTO end\n"
      "GOSUB top\n"
      "DEF_FN second\n"
      ":end\n"
      "B=2\n");
  ASSERT_LT(index, 122);
  // Labels and DEF_FN lines take no instruction, so 'end' marks B=2 at index 3 and 'top' marks
  // GOTO at index 1, giving GOTO the target 3 and GOSUB the target 1.
  EXPECT_EQ(Table(index), (std::vector<std::string>{"0>0", "1>3", "2>1", "0>0"}));
  EXPECT_EQ(Str(ScriptEntries(index)), "second");
}

TEST_F(ScriptCompileTest, NamesThatCannotBeListItemsAreNotListed) {
  // A comma or a quote in a name would shift every later name off its instruction.
  const uint16_t index = LoadText(
      ":a,b\nA=1\n:'q\nDEF_FN x,y\n:c\nA=2\nDEF_FN z\nGOTO c\nDEF_FN w\"\nA=3\n");
  ASSERT_LT(index, 122);
  EXPECT_EQ(Table(index), (std::vector<std::string>{"0>0", "0>0", "1>1", "0>0"}));
  EXPECT_EQ(Str(ScriptEntries(index)), "z");
  // A jump to a dropped label fails with 147 like any unknown label.
  EXPECT_EQ(LoadText(":a,b\nA=1\nGOTO a,b\n"), 147);
}

TEST_F(ScriptCompileTest, BlocksPointPastTheirEnds) {
  const uint16_t index = LoadText(
      "IF A\n"         // 0 -> 3 (after ELSE)
      "A=1\n"          // 1
      "ELSE\n"         // 2 -> 5 (after ENDIF)
      "A=2\n"          // 3
      "ENDIF\n"        // 4 -> 2
      "DO_WHILE A\n"   // 5 -> 8
      "A=A-1\n"        // 6
      "LOOP\n"         // 7 -> 5
      "DO\n"           // 8 -> 10
      "LOOP_UNTIL 1\n" // 9 -> 8
      "IF 1\n"         // 10 -> 12: LOOP closes an IF
      "LOOP\n"         // 11 -> 10
      "DO\n"           // 12 -> 14: ENDIF closes a DO
      "ENDIF\n");      // 13 -> 12
  ASSERT_LT(index, 122);
  // Any closer matches any opener, so LOOP closes an IF and ENDIF closes a DO with the same
  // targets as matching pairs.
  EXPECT_EQ(Table(index), (std::vector<std::string>{"10>3", "0>0", "9>5", "0>0", "5>2", "12>8", "0>0", "6>5",
                                                    "15>10", "8>8", "10>12", "6>10", "15>14", "5>12"}));
}

TEST_F(ScriptCompileTest, OpenBlocksAtTheEndAreNotReported) {
  const uint16_t index = LoadText("IF A\nDO\nA=1\n");
  ASSERT_LT(index, 122);
  // Blocks still open at the end keep target 0 and the load succeeds.
  EXPECT_EQ(Table(index), (std::vector<std::string>{"10>0", "15>0", "0>0"}));
}

TEST_F(ScriptCompileTest, UnknownLabelNamesTheLabelAndInstruction) {
  EXPECT_EQ(LoadText("; remark\nA=1\n:here\nDEF_FN x\nGOTO nowhere\n"), 147);
  EXPECT_EQ(Detail(), "\r\nLabel 'nowhere' in line 2 (+ remmarks) not found" + At("test.prx", 5));
  EXPECT_EQ(ErrorPending().code, 147);
  // A failed load leaves no script loaded.
  EXPECT_EQ(ScriptLoadedCount(), 0);
}

TEST_F(ScriptCompileTest, CloserWithoutOpener) {
  struct Case {
    const char* name;
    const char* text;
    const char* line;   // counted in instructions
    int file_line;      // counted in the file
  };
  const Case cases[] = {
      {"endif first", "; remark\nENDIF\n", "1", 2},
      {"loop after a closed block", "IF 1\nENDIF\n\nA=1\nLOOP\n", "4", 5},
      {"else alone", "A=1\r\nELSE\r\n", "2", 2},
      {"loop_while", "LOOP_WHILE 1\n", "1", 1},
  };
  for (const Case& c : cases) {
    // Clearing first lets the whole detail be compared exactly.
    ErrorDetailClear();
    EXPECT_EQ(LoadText(c.text), 147) << c.name;
    EXPECT_EQ(Detail(), std::string("\r\nFinal of Conditional or loop without \r\nBegin (Loop, Endif...) in line ") +
                            c.line + " (+ remmarks)" + At("test.prx", c.file_line))
        << c.name;
  }
  EXPECT_EQ(ScriptLoadedCount(), 0);
}

TEST_F(ScriptCompileTest, Limits) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  // Only open depth is capped, at 16 blocks; labels and entry points stop at 128 each, and 30
  // label names of 41 or 42 characters pass the 1024-byte list. Every failing row gives 145.
  const Case cases[] = {
      {"16 nested blocks", Lines(16, "IF 1") + Lines(16, "ENDIF"), true},
      {"17 nested blocks", Lines(17, "DO") + Lines(17, "LOOP"), false},
      {"17 blocks one after another", Lines(17, "IF 1\nENDIF"), true},
      {"128 labels", Lines(128, ":l#\nA=1") + "GOTO l127\n", true},
      {"129 labels", Lines(129, ":l#\nA=1"), false},
      {"128 entry points", Lines(128, "DEF_FN e#\nA=1"), true},
      {"129 entry points", Lines(129, "DEF_FN e#\nA=1"), false},
      {"label list over 1024 bytes", Lines(30, ":" + std::string(40, 'x') + "#"), false},
  };
  for (const Case& c : cases) {
    const uint16_t index = LoadText(c.text);
    if (c.loads) {
      EXPECT_LT(index, 122) << c.name;
      // Loaded rows are unloaded again so the final count can reach zero.
      if (index < 122) {
        EXPECT_EQ(ScriptUnload(index), 0) << c.name;
      }
    } else {
      EXPECT_EQ(index, 145) << c.name;
    }
  }
  EXPECT_EQ(ScriptLoadedCount(), 0);
}

TEST_F(ScriptCompileTest, BadFilesNeverCrashTheLoader) {
  std::string garbage;
  // 7919 is odd, so 256 steps of i*7919 mod 256 hit every byte value, control characters and
  // quotes included.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  const uint16_t index = LoadText(garbage, "garbage.prx");
  // Either a load or a load error is accepted; the test checks only that the loader returns and
  // leaves the line queue empty.
  if (index < 122) {
    EXPECT_EQ(ScriptUnload(index), 0);
  }
  // A 65536-byte line fails with 146, while the next one, 60004 bytes with 'A=' and the quotes,
  // loads with its whole text kept.
  EXPECT_EQ(LoadText("A=1\n" + std::string(65536, 'x') + "\n", "long.prx"), 146) << "a 64 KiB line";
  const uint16_t long_line = LoadText("A='" + std::string(60000, 'x') + "'\n", "long2.prx");
  ASSERT_LT(long_line, 122);
  EXPECT_EQ(ScriptText(long_line, 0).len, 60004);
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
}

TEST_F(ScriptCompileTest, LoadsThroughTheLineReader) {
  WriteScript("part.inc", ":sub\nB=2\nRETURN\n");
  // Included names, and names without a folder, are looked for in the default folder.
  ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, S(InternalPath(dir_.path()))), 0);
  const uint16_t index = LoadText("GOSUB sub\nEND\n#include\tpart.inc\n");
  ASSERT_LT(index, 122);
  // The included lines follow END, so GOSUB sub targets B=2 at index 2, and RETURN is code 4.
  EXPECT_EQ(Table(index), (std::vector<std::string>{"2>2", "18>0", "0>0", "4>0"}));
  // Loading the same file again gives a new index instead of reusing the first.
  const uint16_t again = ScriptLoad(S("test.prx"));
  EXPECT_LT(again, 122);
  EXPECT_NE(again, index);
}

TEST_F(ScriptCompileTest, ErrorsInIncludedFilesNameTheirOwnLine) {
  WriteScript("part.inc", "; part\nB=2\nGOTO away\n");
  WriteScript("labels.inc", Lines(129, ":l#"));
  ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, S(InternalPath(dir_.path()))), 0);
  ErrorDetailClear();
  EXPECT_EQ(LoadText("A=1\n#include\tpart.inc\nEND\n"), 147);
  EXPECT_EQ(Detail(), "\r\nLabel 'away' in line 3 (+ remmarks) not found" + At("part.inc", 3));
  // The 129th label is the one that does not fit.
  ErrorDetailClear();
  EXPECT_EQ(LoadText("A=1\n#include\tlabels.inc\n"), 145);
  // substr(2) drops the leading CR LF, since this detail starts straight with the file name.
  EXPECT_EQ(Detail(), At("labels.inc", 129).substr(2));  // no detail before it
}

TEST_F(ScriptCompileTest, MissingFileGives164WithItsName) {
  const std::string missing = InternalPath(dir_.path() + "/none.prx");
  // The detail is the path exactly as given.
  EXPECT_EQ(ScriptLoad(S(missing)), 164);
  EXPECT_EQ(Detail(), missing);
  ErrorDetailClear();
  EXPECT_EQ(LoadText("A=1\n#include\tnone.inc\n"), 164) << "a missing include";
  // For a missing include the detail is the name as written, then the file and line of the
  // #include.
  EXPECT_EQ(Detail(), "none.inc" + At("test.prx", 2));
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
}

TEST_F(ScriptCompileTest, UnloadKeepsOtherIndexes) {
  const uint16_t a = LoadText("A=1\n", "a.prx");
  const uint16_t b = LoadText("B=1\nB=2\n", "b.prx");
  // Loads into an empty table take indexes 0 and then 1.
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(ScriptUnload(a), 0);
  EXPECT_EQ(ScriptUnload(a), 141) << "nothing at that index any more";
  EXPECT_EQ(ScriptInstructionCount(b), 2) << "the later script keeps its index";
  EXPECT_EQ(ScriptUnload(164), 164) << "an error code passes through";
  // b is loaded here, so the unload succeeds and the given code 5 comes back.
  EXPECT_EQ(ScriptUnloadAfter(b, 5), 5);
  EXPECT_EQ(ScriptLoadedCount(), 0);
  EXPECT_EQ(ScriptUnloadAfter(0, 5), 141) << "a failed unload replaces a notice";
  EXPECT_EQ(ScriptUnloadAfter(0, 182), 182) << "but not an error";
}

}  // namespace
}  // namespace velora
