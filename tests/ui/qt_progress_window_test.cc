/*
 * Checks the Qt progress window opened by the runtime's progress calls. It covers the layout, how
 * bar steps are scaled, the endless bar, the shortened text line and how cancelling is reported.
 * Shown finds the window among the top-level widgets by name, so each test reads the widgets after
 * the start call. The fixture's teardown closes whatever is left.
 */
#include "ui/qt/qt_progress_window.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <string>

#include "runtime/progress.h"
#include "tests/ui/qt_test_support.h"

namespace velora {
namespace {

using testing::QtRuntimeTest;

class QtProgressWindowTest : public QtRuntimeTest {
 protected:
  // The open progress window, null when none is shown.
  static QtProgressWindow* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Visibility is checked too, so a window hidden by ProgressClose counts as none.
      if (w->objectName() == "progressWindow" && w->isVisible()) return static_cast<QtProgressWindow*>(w);
    }
    return nullptr;
  }
};

TEST_F(QtProgressWindowTest, LayoutOfABarWindow) {
  // A width of 0 gives the default bar, 400 pixels wide as the geometry check shows.
  ASSERT_EQ(ProgressBarStart(0, 100), 0);
  QtProgressWindow* w = Shown();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Proceso en progreso.....");
  EXPECT_EQ(w->width(), 440);
  EXPECT_TRUE(w->isModal());
  auto* bar = w->findChild<QProgressBar*>("progressBar");
  auto* button = w->findChild<QPushButton*>("cancelButton");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(bar->geometry(), QRect(20, 10, 400, 17));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(w->text_area()->isVisible());
  EXPECT_EQ(button->geometry(), QRect(350, 35, 70, 20));
  EXPECT_EQ(button->text(), "Cancelar");
  ProgressTitle(S("Proceso en progreso.....pedidos"));
  EXPECT_EQ(w->windowTitle(), "Proceso en progreso.....pedidos");
  ProgressClose();
  EXPECT_EQ(Shown(), nullptr);
}

TEST_F(QtProgressWindowTest, BarFollowsTheScaledRange) {
  ASSERT_EQ(ProgressBarStart(300, 100000), 0);
  for (int i = 0; i < 5; ++i) ProgressStep(100000, 1, S(""));
  QProgressBar* bar = Shown()->bar();
  EXPECT_EQ(bar->maximum(), 50000);
  // Here the announced 100000 maps to a maximum of 50000, so five steps of 1 become 2 after
  // integer halving.
  EXPECT_EQ(bar->value(), 2);
  EXPECT_EQ(bar->width(), 300);
  ProgressStep(100000, 200000, S(""));  // more than announced: a full bar, not an empty one
  EXPECT_EQ(bar->value(), 50000);
}

TEST_F(QtProgressWindowTest, EndlessBarRestartsAfter200) {
  ASSERT_EQ(ProgressBarStart(0, 0), 0);
  for (int i = 0; i < 200; ++i) ProgressStep(0, 1, S(""));
  QProgressBar* bar = Shown()->bar();
  EXPECT_EQ(bar->maximum(), 200);
  EXPECT_EQ(bar->value(), 200);
  ProgressStep(0, 1, S(""));
  // The 201st step wraps the endless bar back to 1.
  EXPECT_EQ(bar->value(), 1);
}

TEST_F(QtProgressWindowTest, TextWindowKeepsTheEndOfALongText) {
  const std::string path(120, 'x');
  const std::string tail = "\\ultimo\\pedidos.txt";
  const std::string text = path + tail;
  ASSERT_EQ(ProgressText(S(text)), 0);
  QtProgressWindow* w = Shown();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->text_area()->isVisible());
  EXPECT_FALSE(w->bar()->isVisible());
  const QString shown = w->text_area()->text();
  // The width of 400 divided by the average character width plus one gives how many characters
  // fit. The text is cut from the front so that its end stays visible.
  const int fits = 400 / (QFontMetrics(QApplication::font()).averageCharWidth() + 1);
  EXPECT_EQ(shown.size(), fits);
  EXPECT_TRUE(shown.endsWith(QString::fromStdString(tail)));
  EXPECT_FALSE(w->text_area()->grab().isNull());  // paints without trouble
}

TEST_F(QtProgressWindowTest, EscapeMakesTheNextReportReturn122) {
  ASSERT_EQ(ProgressBarStart(0, 1000), 0);
  EXPECT_EQ(ProgressStep(1000, 1, S("")), 0);
  QTest::keyClick(Shown(), Qt::Key_Escape);
  // Once Escape is pressed the cancel stays set: every later report returns 122 until the window
  // is closed and a new one starts, reporting 0.
  EXPECT_EQ(ProgressStep(1000, 1, S("")), 122);
  EXPECT_EQ(ProgressText(S("archivo.txt")), 122);
  EXPECT_NE(Shown(), nullptr) << "cancel is reported, the operation closes the window";
  ProgressClose();
  ASSERT_EQ(ProgressBarStart(0, 1000), 0);
  EXPECT_EQ(ProgressCancelled(), 0);
}

TEST_F(QtProgressWindowTest, CancelButtonAndCloseRequestCancel) {
  ASSERT_EQ(ProgressText(S("recibiendo")), 0);
  QTest::mouseClick(Shown()->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
  EXPECT_EQ(ProgressCancelled(), 122);
  ProgressClose();
  ASSERT_EQ(ProgressText(S("recibiendo")), 0);
  // A close request only marks the cancel; it does not hide the window.
  Shown()->close();
  EXPECT_NE(Shown(), nullptr) << "the window stays until the operation closes it";
  EXPECT_EQ(ProgressCancelled(), 122);
}

}  // namespace
}  // namespace velora
