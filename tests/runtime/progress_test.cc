/*
 * Drives the progress window through the fixture's recording window: each test opens a bar or a
 * text display, sends steps, texts, titles or a cancel, and checks the log of commands the window
 * received. It also checks the state kept in the thread's context. A total above 65535 is halved
 * until it fits, and steps are divided by the same divisor with the remainder carried. A zero
 * total gives an endless bar, and a zero step switches the window to text.
 */
#include "runtime/progress.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/context.h"
#include "runtime/window.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class ProgressTest : public RuntimeTest {
 protected:
  // Closes the window before the base teardown, so a test that fails midway still leaves no window
  // open for the next test.
  void TearDown() override {
    ProgressClose();
    RuntimeTest::TearDown();
  }

  // The positions sent to the bar, in order.
  std::vector<uint32_t> Positions() const {
    std::vector<uint32_t> out;
    for (const std::string& e : window_.progress_log()) {
      // Keeps only the entries that start with "pos " and parses the number after those four
      // characters; range, title and other entries are skipped.
      if (e.rfind("pos ", 0) == 0) out.push_back(static_cast<uint32_t>(std::stoul(e.substr(4))));
    }
    return out;
  }
};

TEST_F(ProgressTest, LargeTotalsAreHalvedAndStepsScaled) {
  // Each total is halved until it is at most 65535, and the number of halvings sets a divisor. For
  // example, 65536 gives divisor 2 and range 32768, while 200000 halves twice to 50000 with
  // divisor 4, so six steps of 1 reach only position 1.
  struct Case {
    const char* name;
    uint32_t total;
    uint32_t range;
    std::vector<uint32_t> positions;  // after each of six steps of 1
  } cases[] = {
      {"fits", 65535, 65535, {1, 2, 3, 4, 5, 6}},
      {"one over", 65536, 32768, {0, 1, 1, 2, 2, 3}},
      {"hundred thousand", 100000, 50000, {0, 1, 1, 2, 2, 3}},
      {"divisor four", 200000, 50000, {0, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty log, so Positions sees only this case's steps. The window is
    // closed at the end of the loop body, so the next ProgressBarStart opens a fresh one.
    window_.Clear();
    ASSERT_EQ(ProgressBarStart(0, c.total), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(ProgressStep(c.total, 1, S("")), 0);
    EXPECT_EQ(window_.progress_range(), c.range);
    EXPECT_EQ(Positions(), c.positions);
    EXPECT_TRUE(ProgressHasRange());
    ProgressClose();
  }
}

TEST_F(ProgressTest, RemainderCarriesAcrossUnevenSteps) {
  ASSERT_EQ(ProgressBarStart(400, 100000), 0);
  for (uint32_t step : {3u, 3u, 1u, 5u}) ProgressStep(100000, step, S(""));
  // 3 -> 1 rest 1; 3+1 -> 2 rest 0; 1 -> 0 rest 1; 5+1 -> 3 rest 0.
  EXPECT_EQ(Positions(), (std::vector<uint32_t>{1, 3, 3, 6}));
}

TEST_F(ProgressTest, ZeroTotalMakesAnEndlessBarThatRestartsAfter200) {
  // A total of 0 reports no range; the log checked below still starts with a 400-wide bar despite
  // the first argument 0xFFFF.
  ASSERT_EQ(ProgressBarStart(0xFFFF, 0), 0);
  EXPECT_FALSE(ProgressHasRange());
  for (int i = 0; i < 200; ++i) ProgressStep(0, 1, S(""));
  EXPECT_EQ(window_.progress_range(), kProgressEndlessRange);
  EXPECT_EQ(window_.progress_position(), 200u);
  // The 201st step wraps the endless bar back to 1 instead of going past its range of 200.
  ProgressStep(0, 1, S(""));
  EXPECT_EQ(window_.progress_position(), 1u);
  ProgressStep(0, 1, S(""));
  EXPECT_EQ(window_.progress_position(), 2u);
  EXPECT_EQ(window_.progress_log().front(), "open 400 bar");
  EXPECT_EQ(std::count(window_.progress_log().begin(), window_.progress_log().end(), "range 200"), 1)
      << "the range is sent once, at the first step";
}

TEST_F(ProgressTest, LongTextShowsItsEnd) {
  const std::string path =
      "C:\\Datos\\Terminales\\Almacen central\\Exportaciones\\2024\\Diciembre\\pedidos_pendientes_final.txt";
  ASSERT_GT(path.size(), 50u);
  // With no window open, ProgressText opens a text window, and the text is cut from the front to
  // what fits the width.
  EXPECT_EQ(ProgressText(S(path)), 0);
  EXPECT_EQ(window_.progress_log().front(), "open 400 text");
  // 400 pixels at 7 + 1 pixels a character.
  EXPECT_EQ(window_.progress_text(), path.substr(path.size() - 50));
  // With 9-pixel characters, only 400 / (9 + 1) = 40 characters fit.
  window_.SetFontWidth(9);
  ProgressText(S(path));
  EXPECT_EQ(window_.progress_text(), path.substr(path.size() - 40));
  ProgressText(S("corto.txt"));
  EXPECT_EQ(window_.progress_text(), "corto.txt");
  const size_t entries = window_.progress_log().size();
  ProgressText(S(""));
  EXPECT_EQ(window_.progress_log().size(), entries) << "an empty text changes nothing";
}

TEST_F(ProgressTest, TextModeAndZeroStepsShowTheText) {
  ASSERT_EQ(ProgressBarStart(0, 10), 0);
  // A step of 0 shows its text and turns the window into a text window.
  ProgressStep(10, 0, S("sin avance"));
  EXPECT_EQ(window_.progress_text(), "sin avance");
  // The window now shows text: later steps show their text instead of moving a bar.
  ProgressStep(10, 1, S("registro 2"));
  EXPECT_EQ(window_.progress_text(), "registro 2");
  EXPECT_TRUE(Positions().empty());
}

TEST_F(ProgressTest, StepOpensABarAndBarStartKeepsAnOpenWindow) {
  // With no window open, a step opens a bar, sends its total as the range and moves the bar to 10.
  EXPECT_EQ(ProgressStep(1000, 10, S("")), 0);
  EXPECT_EQ(window_.progress_log().front(), "open 400 bar");
  // This returns 0 but sends nothing: the open bar keeps its range of 1000 rather than taking 50.
  EXPECT_EQ(ProgressBarStart(200, 50), 0);
  ProgressTitle(S("Proceso en progreso.....pedidos"));
  EXPECT_EQ(window_.progress_log(),
            (std::vector<std::string>{"open 400 bar", "range 1000", "pos 10", "title Proceso en progreso.....pedidos"}));
  ProgressClose();
  // After ProgressClose a title reaches nothing, so "close" stays the last log entry.
  ProgressTitle(S("nadie lo ve"));
  EXPECT_EQ(window_.progress_log().back(), "close");
  EXPECT_FALSE(ProgressHasRange());
}

TEST_F(ProgressTest, CancelMakesEveryLaterReportAnswer122UntilClosed) {
  ASSERT_EQ(ProgressBarStart(0, 100), 0);
  EXPECT_EQ(ProgressStep(100, 1, S("")), 0);
  const int pumps = window_.pumps();
  // Simulates a press of the window's cancel button.
  window_.PressProgressCancel();
  EXPECT_EQ(ProgressStep(100, 1, S("")), 122);
  EXPECT_EQ(ProgressText(S("x")), 122);
  EXPECT_EQ(ProgressCancelled(), 122);
  EXPECT_GT(window_.pumps(), pumps) << "every report lets the window process its events";
  ProgressClose();
  EXPECT_EQ(ProgressCancelled(), 0);
  ASSERT_EQ(ProgressBarStart(0, 100), 0);
  EXPECT_EQ(ProgressStep(100, 1, S("")), 0) << "a new window starts without the flag";
}

TEST_F(ProgressTest, CancelFromAnotherWindowIsIgnored) {
  char other = 0;
  ASSERT_EQ(ProgressBarStart(0, 100), 0);
  // Only a request naming the open window's frame sets the flag; another pointer or nullptr is
  // ignored.
  ProgressCancelRequest(&other);
  ProgressCancelRequest(nullptr);
  EXPECT_EQ(ProgressCancelled(), 0);
}

TEST_F(ProgressTest, MissingBarGives170AndLaterTextsGoNowhere) {
  // Makes creating the bar control fail while the frame itself still opens.
  window_.FailProgressChild(true);
  EXPECT_EQ(ProgressOpen(300, 10, false), 170);
  // Reports still return 0 with no bar to update; they simply reach nothing.
  EXPECT_EQ(ProgressText(S("perdido")), 0);
  EXPECT_EQ(ProgressStep(10, 1, S("")), 0);
  EXPECT_EQ(window_.progress_log(), (std::vector<std::string>{"open 300 bar"}))
      << "the frame stays open and nothing reaches it";
  ProgressClose();
  EXPECT_EQ(window_.progress_log().back(), "close");
}

TEST_F(ProgressTest, StateLivesInTheThreadContextWhateverTheBackend) {
  WindowInstall(nullptr);  // nobody watching
  // The arithmetic runs without a backend: 100000 halves to 50000 with divisor 2, and four steps
  // of 1 give position 2.
  ASSERT_EQ(ProgressBarStart(0, 100000), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ProgressStep(100000, 1, S("")), 0);
  const ProgressState& p = ContextCurrent()->progress;
  EXPECT_NE(p.frame, nullptr);
  EXPECT_EQ(p.range, 50000u);
  EXPECT_EQ(p.divisor, 2u);
  EXPECT_EQ(p.position, 2u);
  ProgressClose();
  EXPECT_EQ(ContextCurrent()->progress.frame, nullptr);
  // Puts the fixture's window back so that later tests record again.
  WindowInstall(&window_);
}

}  // namespace
}  // namespace velora
