/*
 * Exercises the open-window table, which acts as a stack of registered pointers: the newest entry
 * is the main window, and a later add of the same pointer moves it to the top. The table is
 * bounded, and it can be cut back to a count, which reports the closed windows to the installed
 * runtime newest first. It also checks the answers a WindowRuntime gives when a backend overrides
 * only the message box.
 */
#include "runtime/window.h"

#include <vector>

#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class WindowTest : public RuntimeTest {
 protected:
  void TearDown() override {
    // The table is reached only through free functions, so it is emptied after each test to let
    // the next one count from zero.
    WindowTableReset();
    RuntimeTest::TearDown();
  }
};

// A backend that overrides nothing but the message box.
class BareWindow : public WindowRuntime {
 public:
  MessageAnswer ShowMessage(const MessageBoxRequest& box) override { return WindowDefaultAnswer(box.buttons); }
};

// The ints serve only as distinct addresses, since the table stores pointers.
TEST_F(WindowTest, NewestOpenWindowOwnsMessageBoxes) {
  int console = 0, screen = 0, dialog = 0;
  BareWindow bare;
  EXPECT_FALSE(bare.HasMainWindow());
  EXPECT_EQ(WindowTableMain(), nullptr);
  ASSERT_EQ(WindowTableAdd(&console), 0);
  ASSERT_EQ(WindowTableAdd(&screen, kOpenWindowScreen), 0);
  ASSERT_EQ(WindowTableAdd(&dialog), 0);
  EXPECT_TRUE(bare.HasMainWindow());
  EXPECT_EQ(WindowTableMain(), &dialog);
  EXPECT_EQ(WindowTableCount(), 3);
  EXPECT_EQ(WindowTableCount(kOpenWindowScreen), 1);
  WindowTableRemove(&dialog);
  EXPECT_EQ(WindowTableMain(), &screen);
  // The count stays at 2 (screen and console), so a second add moves the pointer rather than
  // listing it twice.
  ASSERT_EQ(WindowTableAdd(&console), 0) << "registering again moves it to the top";
  EXPECT_EQ(WindowTableMain(), &console);
  EXPECT_EQ(WindowTableCount(), 2);
  WindowTableRemove(&console);
  WindowTableRemove(&screen);
  WindowTableRemove(&screen);  // not there any more: nothing happens
  EXPECT_FALSE(bare.HasMainWindow());
}

TEST_F(WindowTest, TableIsBoundedAndClosesWhatARunLeftOpen) {
  int windows[kOpenWindowsMax + 1];
  for (uint16_t i = 0; i < kOpenWindowsMax; ++i) ASSERT_EQ(WindowTableAdd(&windows[i]), 0);
  // The add past the bound is refused with a nonzero code, and the table keeps its kOpenWindowsMax
  // entries.
  EXPECT_EQ(WindowTableAdd(&windows[kOpenWindowsMax]), 168);
  WindowTableCloseTo(30);
  EXPECT_EQ(WindowTableCount(), 30);
  // Two windows were closed to reach 30, so the table held 32: indices 31 and then 30 are closed,
  // leaving 29 as the main window.
  EXPECT_EQ(window_.closed_windows(), (std::vector<void*>{&windows[31], &windows[30]}))
      << "newest first";
  EXPECT_EQ(WindowTableMain(), &windows[29]);
}

TEST_F(WindowTest, DefaultsAskNobody) {
  BareWindow bare;
  FormSpec spec;
  ASSERT_EQ(FormSpecParse(S("'A:':'A5'::x"), &spec), 0);
  FormRequest form;
  form.spec = &spec;
  FormAnswer answer;
  answer.values = {"x"};
  // The values and result are preset, so the checks show that AcceptForm overwrote them.
  answer.result = 0;
  bare.AcceptForm(form, &answer);
  EXPECT_EQ(answer.result, 122);
  EXPECT_EQ(answer.exit, kFormExitCancel);
  EXPECT_EQ(bare.SelectItem(SelectRequest{S("h"), S("a,b"), ','}), 0);
  std::string path = "unchanged";
  EXPECT_FALSE(bare.SelectFile(FileRequest{}, &path));
  EXPECT_EQ(path, "unchanged");
  const ProgressHandles made = bare.ProgressWindowCreate(400, false);
  EXPECT_NE(made.frame, nullptr) << "an invisible window still runs the progress logic";
  EXPECT_NE(made.child, nullptr);
}

}  // namespace
}  // namespace velora
