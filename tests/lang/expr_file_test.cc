#include <string>

#include "lang/expr.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"

namespace velora {
namespace {

using testing::LangTest;
using testing::TempFolder;

class ExprFileTest : public LangTest {
 protected:
  void SetUp() override {
    LangTest::SetUp();
    folder_ = InternalPath(dir_.path());
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(folder_)), 0);
  }

  std::string Value(const char* expr) {
    ScratchScope scope;
    return Str(ExprString(S(expr)));
  }

  TempFolder dir_;
  std::string folder_;
};

TEST_F(ExprFileTest, LinesAreJoinedAndRun) {
  dir_.Write("vars.txt", "A=1\r\nB=A+1\nC$='x;y'\r\n\r\n");
  EXPECT_EQ(ExprFile(S("vars.txt"), true), 0);
  EXPECT_EQ(Value("A+B"), "3");
  EXPECT_EQ(Value("C$"), "x;y");
  // The full path works as well, and %NAME% references are expanded.
  dir_.Write("more.txt", "A=10");
  const std::string full = folder_ + "\\more.txt";
  EXPECT_EQ(ExprFile(StrLit(full), true), 0);
  EXPECT_EQ(Value("A"), "10");
  EXPECT_EQ(ExprFile(S("%APPPATH_DEFAULT%\\vars.txt"), true), 0);
  EXPECT_EQ(Value("A"), "1");
}

TEST_F(ExprFileTest, BlankLinesAreSkipped) {
  // Blank lines in the middle, one of blanks and a tab only, and CR LF and LF ends.
  dir_.Write("gaps.txt", "A=1\r\n\r\nB=2\n\n\nC$='x'\n \t \nD=4\r\n");
  EXPECT_EQ(ExprFile(S("gaps.txt"), true), 0);
  EXPECT_EQ(Value("A+B"), "3");
  EXPECT_EQ(Value("C$"), "x");
  EXPECT_EQ(Value("D"), "4") << "the line after the last gap ran";
}

TEST_F(ExprFileTest, MissingOrEmptyFiles) {
  dir_.Write("empty.txt", "\r\n\r\n");
  dir_.Write("blank.txt", "  \r\n\t\n\n");
  for (const char* name : {"missing.txt", "empty.txt", "blank.txt"}) {
    SCOPED_TRACE(name);
    ErrorDetailClear();
    EXPECT_EQ(ExprFile(S(name), false), 0);
    EXPECT_EQ(ExprFile(S(name), true), 164);
    EXPECT_EQ(Str(ErrorDetailText()), folder_ + "\\" + name);
  }
}

TEST_F(ExprFileTest, ErrorsStopTheFileAndNameTheLine) {
  dir_.Write("bad.txt", "A=1\r\nB='x'*2;D=4\r\nC=3\r\n");
  ErrorDetailClear();
  EXPECT_EQ(ExprFile(S("bad.txt"), true), 147);
  EXPECT_EQ(Value("A"), "1");
  EXPECT_EQ(Value("C"), "0");
  EXPECT_EQ(Str(ErrorDetailText()), "2;D=4\r\n" + dir_.path() + "/bad.txt:2");
  // A failure inside a call names the line as well.
  dir_.Write("call.txt", "A=2\nB=3\nX$=FN$MIDS('abc')\n");
  ErrorDetailClear();
  EXPECT_EQ(ExprFile(S("call.txt"), true), 147);
  EXPECT_EQ(Value("B"), "3");
  EXPECT_TRUE(Str(ErrorDetailText()).ends_with("\r\n" + dir_.path() + "/call.txt:3")) << Str(ErrorDetailText());
}

TEST_F(ExprFileTest, LinesRunAsOneTextJoinedBySemicolons) {
  // A blank line is no part: the lines after it still run.
  dir_.Write("gap.txt", "A=1\n\nB=2\n");
  EXPECT_EQ(ExprFile(S("gap.txt"), true), 0);
  EXPECT_EQ(Value("A*10+B"), "12");
  // A part that goes on over the next line is still one part: the line end is a ';'
  // between its arguments.
  dir_.Write("split.txt", "N=FN#PARM('a;b;c'\n59;2)\nM=7\n");
  EXPECT_EQ(ExprFile(S("split.txt"), true), 0);
  EXPECT_EQ(Value("N"), "3");
  EXPECT_EQ(Value("M"), "7");
  // Parentheses that do not balance over the file fail before any line runs.
  dir_.Write("open.txt", "P=1\nQ=(2\n");
  EXPECT_EQ(ExprFile(S("open.txt"), true), 129);
  EXPECT_EQ(Value("P"), "0");
  dir_.Write("big.txt", std::string(70000, '1'));
  EXPECT_EQ(ExprFile(S("big.txt"), true), 146);
}

}  // namespace
}  // namespace velora
