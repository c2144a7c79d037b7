// velora run: runs the built program on script files and checks its output, its
// error reports and its exit code.

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::TempFolder;
using testing::ToolRun;
using testing::RunVelora;

// Each test gets two fresh folders: io_ is handed to every run of the tool, and scripts_ holds the
// script it runs.
class RunCommandTest : public testing::RuntimeTest {
 protected:
  // Runs "velora ARGS..." with no input.
  ToolRun Velora(const std::vector<std::string>& args) { return RunVelora(args, io_); }
  // Every script goes to the same name, s.prx, so a later call overwrites the earlier one;
  // ErrorsNameTheLine builds its expected locations from that same path.
  std::string Script(const std::string& text) { return scripts_.Write("s.prx", text); }

  TempFolder io_;
  TempFolder scripts_;
};

TEST_F(RunCommandTest, RunsTheWholeScriptOrAnEntryPoint) {
  // Lines end in CR LF. END stops the run before DEF_FN other, so the whole-script run prints only
  // the two countdown lines, while passing other as an entry point runs only what follows its
  // DEF_FN.
  const std::string script = Script(
      "; counts down\r\n"
      "N=2\r\n"
      "DO_WHILE N>0\r\n"
      "MESSAGE 'n =', N\r\n"
      "N=N-1\r\n"
      "LOOP\r\n"
      "END\r\n"
      "DEF_FN other\r\n"
      "WAIT 1\r\n"
      "MESSAGE 'a\xF1o', 1.5\r\n");
  const ToolRun whole = Velora({"run", script});
  EXPECT_EQ(whole.out, "n = 2\nn = 1\n");
  EXPECT_EQ(whole.err, "");
  EXPECT_EQ(whole.exit_code, 0);
  // The script's single byte \xF1 is expected back as the two-byte UTF-8 sequence \xC3\xB1, and
  // MESSAGE joins its two values with one space.
  EXPECT_EQ(Velora({"run", script, "other"}).out, "a\xC3\xB1o 1.5\n");
}

TEST_F(RunCommandTest, SystemRunsAProgramWithoutAShell) {
  // Each SYSTEM argument reaches echo as one argument, unchanged: the doubled space, $HOME and the
  // semicolon come through as written. The MESSAGE after it shows the script goes on once the
  // program ends.
  const std::string script = Script("SYSTEM 'echo', 'two  words', '$HOME;x'\r\nMESSAGE 'after'\r\n");
  const ToolRun run = Velora({"run", script});
  EXPECT_EQ(run.out, "two  words $HOME;x\nafter\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(RunCommandTest, ErrorsNameTheLine) {
  // The last line of the detail: the script file and the line in it.
  const auto At = [this](int line) { return scripts_.path() + "/s.prx:" + std::to_string(line) + "\n"; };
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> extra;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"other command", "MESSAGE 'x'\r\n; r\r\nPRINT 1\r\n", {}, 148,
       "error 148: Error FEATUREREMOVED(Malloc-MemAcums): Line: 2 (+ remmarks):\r\nPRINT 1\r\n" + At(3)},
      {"unknown label", "A=1\r\nGOTO nowhere\r\n", {}, 147,
       "error 147: Error SINTAXERROR(EXEC_COMPILER): \r\nLabel 'nowhere' in line 2 (+ remmarks) not found\r\n" +
           At(2)},
      {"unknown entry", "A=1\r\n", {"nope"}, 147, "error 147: Error SINTAXERROR(Malloc-MemAcums): nope\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"run", Script(c.script)};
    // Arguments after the script name an entry point, as in the first test.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = Velora(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  // A script file that is not there exits with 164 and names the file in its error text.
  const ToolRun missing = Velora({"run", scripts_.path() + "/none.prx"});
  EXPECT_EQ(missing.exit_code, 164);
  EXPECT_NE(missing.err.find("none.prx"), std::string::npos);
}

}  // namespace
}  // namespace velora
