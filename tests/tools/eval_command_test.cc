// velora eval: runs the built program and checks its output and exit code.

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

// Each test runs the built program through Velora, so every run shares the fixture's io_ folder
// and is given a standard input, which is empty unless the test passes one.
class EvalCommandTest : public testing::RuntimeTest {
 protected:
  // Runs "velora ARGS..." with `input` as its standard input.
  ToolRun Velora(const std::vector<std::string>& args, const std::string& input = "") {
    return RunVelora(args, io_, &input);
  }

  TempFolder io_;
};

TEST_F(EvalCommandTest, OneLinePerExpression) {
  // All expressions run in one call and print one line each, in order. 10/4 giving 2.5 shows that
  // division is not integer division, and A=2;A*A shows an assignment is seen by the rest of its
  // expression.
  const ToolRun run = Velora({"eval", "1+2*3", "'AB'+'CD'", "10/4", "A=2;A*A", "-5", "200\xC3\xB7" "10"});
  EXPECT_EQ(run.out, "7\nABCD\n2.5\n4\n-5\n180\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(EvalCommandTest, OneSessionForAllExpressions) {
  // A variable or FN# definition from one argument is seen by the later ones, and an assignment
  // prints its value. With --raw the same literal is written as other bytes.
  EXPECT_EQ(Velora({"eval", "N$='a\xC3\xB1o'", "N$+'!'", "FN#X=1.5", "FN#X*2"}).out,
            "a\xC3\xB1o\na\xC3\xB1o!\n1.5\n3\n");
  EXPECT_EQ(Velora({"--raw", "eval", "'a\xC3\xB1o'"}).out, "a\xF1o\n");
}

TEST_F(EvalCommandTest, Precision) {
  EXPECT_EQ(Velora({"eval", "--precis", "4", "1/3", "3.14159!2"}).out, "0.3333\n3.14\n");
  // At zero places 7/2 = 3.5 prints as 4, so a half rounds up.
  EXPECT_EQ(Velora({"eval", "--precis=0", "7/2"}).out, "4\n");
  const ToolRun bad = Velora({"eval", "--precis", "19", "1"});
  EXPECT_EQ(bad.exit_code, 158);
  EXPECT_EQ(bad.out, "");
}

TEST_F(EvalCommandTest, ErrorsGoToStderrAndEndTheRun) {
  ToolRun run = Velora({"eval", "1+1", "'AB'*2", "3"});
  EXPECT_EQ(run.out, "2\n");
  // 1+1 has printed its line, 3 never runs, and the exit code is the error's number.
  EXPECT_EQ(run.err, "error 147: Error SINTAXERROR(ExpExec): 2\n");
  EXPECT_EQ(run.exit_code, 147);
  run = Velora({"eval", "(1+2"});
  EXPECT_EQ(run.err, "error 129: Error Fallo de loop(ExpExec): (1+2\n");
  EXPECT_EQ(run.exit_code, 129);
  run = Velora({"eval", ""});
  // The exit code is not always the error number: an empty expression reports 123 and exits with
  // 1.
  EXPECT_EQ(run.err, "error 123: Expresion Nula\n");
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(EvalCommandTest, FileOfExpressionsThenExpressions) {
  TempFolder dir;
  const std::string file = dir.Write("vars.txt", "TOTAL#=12.5\r\nNAME$='Ana'\r\n");
  // The file's assignments print nothing, and its CR LF line ends are accepted.
  const ToolRun run = Velora({"eval", "-f", file, "TOTAL#*2", "NAME$"});
  EXPECT_EQ(run.out, "25\nAna\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // A relative name is found in the default folder; a full one anywhere.
  EXPECT_EQ(Velora({"--folder", dir.path(), "eval", "-f", "vars.txt", "NAME$"}).out, "Ana\n");
  EXPECT_EQ(Velora({"--folder", io_.path(), "eval", "-f", file, "NAME$"}).out, "Ana\n");
  const ToolRun missing = Velora({"eval", "-f", dir.path() + "/none.txt"});
  EXPECT_EQ(missing.exit_code, 164);
  EXPECT_EQ(missing.err.rfind("error 164: Error Fichero no encontrado(ExpExec): ", 0), 0u) << missing.err;
}

TEST_F(EvalCommandTest, ExpressionsFromTheInput) {
  // From standard input the blank line is skipped, and both a line ending in CR LF and a last line
  // with no line end are read.
  const ToolRun run = Velora({"eval"}, "A=1\n\nA+1\r\n'x'+'y'");
  EXPECT_EQ(run.out, "1\n2\nxy\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const ToolRun failing = Velora({"eval"}, "1\n1+'a'\n2\n");
  EXPECT_EQ(failing.out, "1\n");
  EXPECT_EQ(failing.exit_code, 128);
}

}  // namespace
}  // namespace velora
