// Running scripts: control words, commands through the handler, entry points, CALL
// with LOCALVARS, EXEC$, the trace file, cancellation and the state a run restores.
#include <unistd.h>

#include <string>
#include <vector>

#include "lang/builtin_system.h"
#include "lang/expr.h"
#include "lang/script.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/progress.h"
#include "runtime/strings.h"
#include "runtime/registers.h"
#include "runtime/variables.h"
#include "runtime/window.h"
#include "tests/lang/script_fixture.h"

namespace velora {
namespace {

using testing::ScriptTest;

using Lines = std::vector<std::string>;

// RunText loads one script and then runs an entry chosen among all loaded scripts, not only the
// new one.
class ScriptRunTest : public ScriptTest {
 protected:
  // Loads `text` and runs `entry` among the loaded scripts.
  RuntimeError RunText(const std::string& text, const std::string& entry = "", uint16_t flags = 0) {
    const uint16_t index = LoadText(text);
    // Indexes from 122 up are load errors, returned as the run's result without running anything.
    if (index >= 122) return index;
    return ScriptRun(S(entry), S(""), flags);
  }
  static std::string Value(const char* expr) {
    ScratchScope scope;
    // The result is copied into a std::string before the scope ends and its scratch space is
    // released.
    return Str(ExprString(StrFromC(expr)));
  }
  static std::string Detail() { return std::string(ErrorDetailText().view()); }

  // The recorder, with Cancel pressed on the progress window after each command.
  static inline ScriptedWindow* cancel_window = nullptr;
  static RuntimeError RecordThenCancel(uint16_t code, const CommandArgs& args) {
    const RuntimeError rc = Record(code, args);
    cancel_window->PressProgressCancel();
    return rc;
  }
};

TEST_F(ScriptRunTest, WithoutCommandHandlerEveryRunEndsWith148) {
  ASSERT_LT(LoadText("; nothing but remarks\n"), 122);
  // Without a handler the run fails before any statement executes; the pending error carries code
  // 148 and subsystem 10.
  EXPECT_EQ(ScriptRun(S(""), S(""), 0), 148);
  ASSERT_LT(LoadText("DEF_FN main\nA=5\n", "b.prx"), 122);
  EXPECT_EQ(ScriptRun(S("main"), S(""), 0), 148);
  EXPECT_EQ(Value("A"), "0") << "no statement ran";
  EXPECT_EQ(ErrorPending().code, 148);
  EXPECT_EQ(ErrorPending().subsystem, 10u);
}

TEST_F(ScriptRunTest, RemarksOnlyRunsNothing) {
  InstallRecorder();
  EXPECT_EQ(RunText("; remark\n\n"), 0);
  EXPECT_TRUE(commands().empty());
}

TEST_F(ScriptRunTest, ControlFlow) {
  InstallRecorder();
  struct Case {
    const char* name;
    const char* script;
    Lines expected;
  };
  // In the last row a bracketed name outside quotes gives its value ([N]+1 is 8), inside quotes it
  // stays text, and an empty string still counts as an argument.
  const Case cases[] = {
      {"forward goto", "GOTO skip\nMESSAGE 'no'\n:skip\nMESSAGE 'yes'\n", {"MESSAGE yes"}},
      {"if else", "N=2\nIF N>1\nMESSAGE 'big'\nELSE\nMESSAGE 'small'\nENDIF\nMESSAGE 'end'\n",
       {"MESSAGE big", "MESSAGE end"}},
      {"else branch", "N=0\nIF N>1\nMESSAGE 'big'\nELSE\nMESSAGE 'small'\nENDIF\n", {"MESSAGE small"}},
      {"if on a string is false", "IF 'abc'\nMESSAGE 'then'\nENDIF\nMESSAGE 'after'\n", {"MESSAGE after"}},
      {"if_false", "IF_FALSE 0\nMESSAGE 'zero'\nENDIF\n", {"MESSAGE zero"}},
      {"do_while", "N=3\nDO_WHILE N>0\nMESSAGE N\nN=N-1\nLOOP\n", {"MESSAGE 3", "MESSAGE 2", "MESSAGE 1"}},
      {"loop_until", "N=0\nDO\nN=N+1\nLOOP_UNTIL N=2\nMESSAGE N\n", {"MESSAGE 2"}},
      {"loop_while", "N=0\nDO\nN=N+1\nLOOP_WHILE N<4\nMESSAGE N\n", {"MESSAGE 4"}},
      {"do_until", "N=5\nDO_UNTIL N>2\nN=N+1\nLOOP\nMESSAGE N\n", {"MESSAGE 5"}},
      {"gosub and return", "GOSUB sub\nMESSAGE 'back'\nEND\n:sub\nMESSAGE 'in'\nRETURN\n",
       {"MESSAGE in", "MESSAGE back"}},
      {"return without gosub ends", "MESSAGE 'a'\nRETURN\nMESSAGE 'b'\n", {"MESSAGE a"}},
      {"end", "MESSAGE 'a'\nEND\nMESSAGE 'b'\n", {"MESSAGE a"}},
      {"brackets and arguments", "N=7\nV$='A'\nMESSAGE [N]+1, 1+1, \"a,b\", '', '[N]'+V$\n", {"MESSAGE 8|2|a,b||[N]A"}},
  };
  for (const Case& c : cases) {
    commands().clear();
    EXPECT_EQ(RunText(c.script), 0) << c.name;
    EXPECT_EQ(commands(), c.expected) << c.name;
    // Unloading the newest script keeps entries from earlier rows out of the next run.
    ScriptUnload(static_cast<uint16_t>(ScriptLoadedCount() - 1));
  }
}

TEST_F(ScriptRunTest, RunErrorsCarryTheLine) {
  InstallRecorder();
  struct Case {
    const char* name;
    const char* script;
    RuntimeError code;
    const char* detail_end;
    int file_line;  // the last line of the detail names the file and this line
  };
  // Jumping or looping back to instruction 0 fails with 182, as does a run ending with a block
  // still open.
  const Case cases[] = {
      {"jump to the first instruction", ":top\nA=1\nGOTO top\n", 182, "Line: 2 (+ remmarks):\r\n top", 3},
      {"loop back to a first DO", "DO\nLOOP\n", 182, "Line: 2 (+ remmarks):\r\n ", 2},
      {"block left open", "A=1\nIF 0\nA=2\n", 182, "Line: 2 (+ remmarks):\r\n 0", 2},
      {"statement error", "; r\nA=1\nB=1/'x'\n", 147, "Line: 2 (+ remmarks):\r\n B=1/'x'", 3},
      {"command refused", "A=1\nWAIT 5\n", 160, "Line: 2 (+ remmarks):\r\nWAIT 5", 2},
      {"gosub deeper than 64", "A=1\n:again\nGOSUB again\n", 145, "Line: 2 (+ remmarks):\r\n again", 3},
  };
  for (const Case& c : cases) {
    // Only the 'command refused' row makes the handler answer 160; in the others the run itself
    // fails.
    command_result() = std::string(c.name) == "command refused" ? 160 : 0;
    ErrorDetailClear();
    EXPECT_EQ(RunText(c.script), c.code) << c.name;
    const std::string detail = Detail();
    const std::string end = c.detail_end + ("\r\n" + dir_.path() + "/test.prx:" + std::to_string(c.file_line));
    // Only the tail is compared; min keeps substr from starting past the end when the detail is
    // shorter than the expected tail.
    EXPECT_EQ(detail.substr(detail.size() - std::min(detail.size(), end.size())), end) << c.name;
  }
}

TEST_F(ScriptRunTest, GosubNestsSixtyFourDeep) {
  InstallRecorder();
  // The run falls into 'rec', so N=1 on the first pass and each pass with N<=LIMIT nests a GOSUB:
  // LIMIT 64 gives 64 nested calls and N ends at 65, while 65 calls fail with 145.
  const char* script = "A=1\n:rec\nN=N+1\nIF N<=LIMIT\nGOSUB rec\nENDIF\nRETURN\n";
  ASSERT_EQ(ExprRun(S("LIMIT=64")), 0);
  EXPECT_EQ(RunText(script), 0);
  EXPECT_EQ(Value("N"), "65");
  // N is reset because variables from the first run remain.
  ASSERT_EQ(ExprRun(S("LIMIT=65;N=0")), 0);
  EXPECT_EQ(RunText(script), 145);
}

TEST_F(ScriptRunTest, HandlerNoticeStopsTheRunWithoutDetail) {
  InstallRecorder();
  command_result() = 7;
  // A nonzero answer from the handler ends the run with that code, so the second command is never
  // sent.
  EXPECT_EQ(RunText("MESSAGE 1\nMESSAGE 2\n"), 7);
  EXPECT_EQ(commands(), Lines{"MESSAGE 1"});
}

TEST_F(ScriptRunTest, EntryPointsAndFiles) {
  InstallRecorder();
  ASSERT_LT(LoadText("DEF_FN one\nMESSAGE 'one'\nEND\nDEF_FN two\nMESSAGE 'two'\n", "a.prx"), 122);
  ASSERT_LT(LoadText("DEF_FN two\nMESSAGE 'newer two'\n", "b.prx"), 122);
  EXPECT_EQ(ScriptRun(S("one"), S(""), 0), 0);
  EXPECT_EQ(ScriptRun(S("two"), S(""), 0), 0) << "the newest script that declares it";
  EXPECT_EQ(commands(), (Lines{"MESSAGE one", "MESSAGE newer two"}));
  // An entry no script declares fails with 147, and the detail starts with its name.
  EXPECT_EQ(ScriptRun(S("three"), S(""), 0), 147);
  EXPECT_EQ(Detail().substr(0, 5), "three");
  // A file given is loaded for the run and unloaded after it.
  commands().clear();
  const std::string file = WriteScript("c.prx", "MESSAGE 'start'\nDEF_FN two\nMESSAGE 'c two'\n");
  EXPECT_EQ(ScriptRun(S("two"), S(file), 0), 0);
  EXPECT_EQ(ScriptRun(S("none"), S(file), 0), 0) << "an entry it lacks runs it from the start";
  EXPECT_EQ(commands(), (Lines{"MESSAGE c two", "MESSAGE start", "MESSAGE c two"}));
  // Only a.prx and b.prx remain loaded after the runs with a file.
  EXPECT_EQ(ScriptLoadedCount(), 2);
  // A file that fails to load gives its load error.
  EXPECT_EQ(ScriptRun(S("two"), S(WriteScript("bad.prx", "ENDIF\n")), 0), 147);
}

TEST_F(ScriptRunTest, VariablesGoBackWithTheRestoreFlag) {
  InstallRecorder();
  ASSERT_LT(LoadText("NEWVAR=5\nOLD=7\n"), 122);
  ASSERT_EQ(ExprRun(S("OLD=1")), 0);
  // With kScriptRestoreVars, variables the run created are removed afterwards; the run without it
  // leaves NEWVAR in place.
  EXPECT_EQ(ScriptRun(S(""), S(""), kScriptRestoreVars), 0);
  EXPECT_EQ(VarLookup(S("NEWVAR")).number, kNotFound);
  EXPECT_EQ(Value("OLD"), "7") << "existing variables keep their values";
  EXPECT_EQ(ScriptRun(S(""), S(""), 0), 0);
  EXPECT_NE(VarLookup(S("NEWVAR")).number, kNotFound);
}

TEST_F(ScriptRunTest, CallWithLocalVars) {
  InstallRecorder();
  // The first two CALLs pass 41 and 'x', then 1 and 'y', which LOCALVARS binds to P and Q$; the
  // third passes an argument to an entry with no LOCALVARS, which ends the run with 147.
  ASSERT_LT(LoadText("DEF_FN add\nLOCALVARS P, Q$\nMESSAGE P+1, Q$\nR=P\nEND\n"
                     "DEF_FN noargs\nEND\n"
                     "DEF_FN main\nCALL add 41;'x'\nCALL add,,0 (1,'y')\nCALL noargs 1\n"),
            122);
  EXPECT_EQ(ScriptRun(S("main"), S(""), 0), 147);
  EXPECT_EQ(commands(), (Lines{"MESSAGE 42|x", "MESSAGE 2|y"}));
  EXPECT_NE(Detail().find("LOCALVARS"), std::string::npos);
  // The argument register is empty again after the failed run.
  EXPECT_EQ(RegCount(kRegArgs), 0);
  EXPECT_EQ(Value("R"), "1") << "restore flag 0 keeps the called entry's variables";
}

TEST_F(ScriptRunTest, ExecReachesScriptsThroughTheHook) {
  InstallRecorder();
  // A line holding only an expression gives the entry's result, which EXEC$ returns as text: 'hi!'
  // and 42.
  ASSERT_LT(LoadText("DEF_FN greet\nX$='hi'\nX$+'!'\nEND\nDEF_FN num\n6*7\n"), 122);
  EXPECT_EQ(Value("EXEC$('greet')"), "hi!");
  EXPECT_EQ(Value("EXEC$('num')"), "42");
  // Nothing is left in the result register after the EXEC$ calls.
  EXPECT_EQ(RegCount(kRegScriptResult), 0);
}

TEST_F(ScriptRunTest, TraceAppendsOneLinePerInstruction) {
  InstallRecorder();
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The trace file lands in the working directory, so the test moves into the temp folder and
  // back.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  TraceLevelSet(kTraceScript);
  const RuntimeError rc = RunText("; remark\nA=1\nIF A\nMESSAGE 'x'\nENDIF\n");
  TraceLevelSet(0);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(rc, 0);
  // The remark gets no line, keyword lines show keyword and text, statements start with a blank,
  // and an END the script lacks is traced as instruction 5.
  EXPECT_EQ(dir_.Read("PrcLog.txt"), "1\t A=1\r\n2\tIF A\r\n3\tMESSAGE 'x'\r\n4\tENDIF \r\n5\tEND \r\n");
}

TEST_F(ScriptRunTest, CancelStopsBetweenInstructions) {
  InstallRecorder();
  // Cancel is pressed on an open progress bar before the run, which stops it ahead of the first
  // instruction.
  ASSERT_EQ(ProgressBarStart(0, 10), 0);
  window_.PressProgressCancel();
  EXPECT_EQ(RunText("MESSAGE 1\n"), kErrCancelled) << "cancelled before the first";
  EXPECT_TRUE(commands().empty());
  ProgressClose();

  // Cancelled while the second instruction runs: the third never starts.
  cancel_window = &window_;
  // Cancel is pressed once MESSAGE 1 is recorded, so the run stops before MESSAGE 2 starts.
  ScriptSetCommandHandler(0, RecordThenCancel);
  ASSERT_EQ(ProgressBarStart(0, 10), 0);
  EXPECT_EQ(RunText("A=1\nMESSAGE 1\nMESSAGE 2\nMESSAGE 3\n"), kErrCancelled);
  EXPECT_EQ(commands(), Lines{"MESSAGE 1"});
  EXPECT_EQ(Value("A"), "1") << "the first instruction ran";
  ProgressClose();
}

// Counters shared by the hooks below; the test that installs them resets them first.
uint16_t g_files = 0;
int g_struct_restores = 0;
uint16_t DataFiles() { return g_files; }
// Each struct restore takes one file off the count.
RuntimeError StructRestore() {
  --g_files;
  ++g_struct_restores;
  return 0;
}
// WINOPEN adds a window to the window table; every other command counts as one opened data file.
RuntimeError OpenWindowCommand(uint16_t code, const CommandArgs&) {
  static char window;
  if (code == kScriptFirstCommand + 23) return WindowTableAdd(&window);  // WINOPEN
  ++g_files;
  return 0;
}

TEST_F(ScriptRunTest, AWholeScriptRunPutsFilesAndWindowsBack) {
  ScriptSetCommandHandler(3, OpenWindowCommand);
  ScriptStateHooks hooks;
  hooks.data_files = DataFiles;
  hooks.struct_restore = StructRestore;
  ScriptSetStateHooks(hooks);
  g_files = 1;
  g_struct_restores = 0;
  // WINOPEN adds a window and the two LOADSTRUCTs raise g_files from 1 to 3; after the
  // whole-script run two restores bring it back to 1 and the window is gone.
  ASSERT_LT(LoadText("WINOPEN\nLOADSTRUCT\nLOADSTRUCT\nEND\nDEF_FN keep\nLOADSTRUCT\n"), 122);
  EXPECT_EQ(ScriptRun(S(""), S(""), 0), 0);
  EXPECT_EQ(g_files, 1);
  EXPECT_EQ(g_struct_restores, 2);
  EXPECT_EQ(WindowTableCount(), 0);
  // The keep entry adds one file, and it is not restored, so g_files is 2.
  EXPECT_EQ(ScriptRun(S("keep"), S(""), 0), 0);
  EXPECT_EQ(g_files, 2) << "an entry point's run leaves them";
}

}  // namespace
}  // namespace velora
