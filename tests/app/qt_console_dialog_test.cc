// The console's Qt view on the offscreen platform: real widgets found by name, the
// operator's choices made with the keyboard and the mouse.
#include "app/console_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "app/config_store.h"
#include "runtime/catalog.h"
#include "runtime/registers.h"
#include "ui/qt/qt_text.h"
#include "runtime/progress.h"
#include "tests/app/config_test_support.h"
#include "tests/ui/qt_test_support.h"

namespace velora {
namespace {

// The fake run drivers record their calls here; SetUp resets it, so each test starts from zero
// runs.
struct RunCall {
  int runs = 0;
  uint16_t source = 0, process = 0, terminal = 0;
  int steps = 0;
  RuntimeError result = 0;
};
RunCall g_run;

// Keeps the 1-based positions the console passes, and succeeds without showing any progress.
RuntimeError RecordRun(uint16_t source, uint16_t process, uint16_t terminal) {
  ++g_run.runs;
  g_run.source = source;
  g_run.process = process;
  g_run.terminal = terminal;
  return 0;
}

// A transfer that reports every record until the operator cancels it (bounded: a
// run that never sees the cancel ends after 20 seconds of steps).
RuntimeError ReportingRun(uint16_t, uint16_t, uint16_t) {
  ++g_run.runs;
  RuntimeError rc = 0;
  // Stops at the first nonzero result from ProgressStep, which is how an operator's cancel reaches
  // the run.
  for (g_run.steps = 0; rc == 0 && g_run.steps < 2000; ++g_run.steps) {
    rc = ProgressStep(2000, 1, StrLit(""));
    QTest::qWait(10);
  }
  // The progress window is closed before returning, so it never outlives the run.
  ProgressClose();
  g_run.result = rc;
  return rc;
}

// Answers every message box that appears with OK, keeping its text and its owner;
// gives up after ten seconds without one.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    // Polls every 10 ms and stops after 1000 ticks, so a box that never appears leaves the vectors
    // empty instead of hanging the test.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (++ticks_ > 1000) timer_.stop();
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      texts.push_back(box->text());
      owners.push_back(box->parentWidget());
      // Accepting closes the modal box, so the exec call that opened it returns.
      box->accept();
    });
    timer_.start(10);
  }
  std::vector<QString> texts;
  std::vector<QWidget*> owners;

 private:
  QTimer timer_;
  int ticks_ = 0;
};

class ConsoleDialogTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    WindowInstall(&qt_);
    WindowTableReset();
    g_run = RunCall{};
    // Only t1 and t3 get a LASTNUMS.DAT, so the terminal Sur in t2 shows empty counters.
    for (const char* t : {"t1", "t2", "t3"}) ASSERT_EQ(mkdir((dir_.path() + "/" + t).c_str(), 0700), 0);
    dir_.Write("t1/LASTNUMS.DAT", "    11    12");
    dir_.Write("t3/LASTNUMS.DAT", "    31    32");
    // P1 and P2 offer Norte and Sur, P3 only Este, the third terminal.
    WriteConfig("TARGETPATH_TEXT$='Central,Almac\xE9n'\r\n"
                "TARGETPATH_VALUE$='" + folder_ + "," + folder_ + "'\r\n"
                "PROCESS_TEXT$='P1,P2,P3'\r\nPROCESS_VALUE$=\"'DELETE x','DELETE x','DELETE x'\"\r\n"
                "TERMINAL_TEXT$='Norte,Sur,Este'\r\n"
                "TERMINAL_VALUE$='" + folder_ + "\\t1," + folder_ + "\\t2," + folder_ + "\\t3'\r\n"
                "TERMINAL_OPTIONS$=\"1;2,1;2,3\"\r\n");
  }
  void TearDown() override {
    ProgressClose();
    WindowTableReset();
    // The fixture's own window goes back in, so later tests do not reach the Qt one.
    WindowInstall(&window_);
    ConfigTest::TearDown();
  }

  template <typename T>
  static T* Find(QWidget& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    // A missing widget is reported by name but returns null, so callers assert on the pointer
    // before using it.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QComboBox* Combo(QWidget& dialog, const char* name) { return Find<QComboBox>(dialog, name); }
  // The operator opens the list and picks `position` with the keyboard.
  static void Choose(QComboBox* combo, int position) {
    // Focus first, so the key clicks reach the list and change it as an operator's would, emitting
    // the same signals.
    combo->setFocus();
    while (combo->currentIndex() < position) QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > position) QTest::keyClick(combo, Qt::Key_Up);
  }

  QtWindow qt_;
};

TEST_F(ConsoleDialogTest, OpensWithItsListsFilled) {
  ConsoleDialog dialog;
  dialog.Open();
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("VeloraTrans"));
  EXPECT_FALSE(dialog.windowIcon().isNull());
  QComboBox* source = Combo(dialog, "sourceList");
  QComboBox* process = Combo(dialog, "processList");
  QComboBox* terminal = Combo(dialog, "terminalList");
  ASSERT_TRUE(source && process && terminal);
  EXPECT_EQ(source->count(), 2);
  EXPECT_EQ(source->itemText(1), QString::fromUtf8("Almac\u00e9n"));
  EXPECT_TRUE(source->isEnabled());
  EXPECT_EQ(process->count(), 3);
  EXPECT_EQ(process->currentIndex(), 0);
  EXPECT_TRUE(process->isEnabled());
  EXPECT_EQ(terminal->count(), 2);
  EXPECT_EQ(terminal->currentText(), QStringLiteral("Norte"));
  EXPECT_TRUE(terminal->isEnabled());
  // The counters come from t1/LASTNUMS.DAT, since Norte is the first terminal P1 offers.
  EXPECT_EQ(Find<QLineEdit>(dialog, "firstCounter")->text(), QStringLiteral("11"));
  EXPECT_EQ(Find<QLineEdit>(dialog, "secondCounter")->text(), QStringLiteral("12"));
  for (const char* name : {"storeCounters", "startButton", "cancelButton"}) Find<QPushButton>(dialog, name);
  // Each id must have an action named "command" followed by that id.
  for (int id : {32771, 32773, 32774, 32775, 32776, 32777}) {
    EXPECT_NE(dialog.findChild<QAction*>(QStringLiteral("command%1").arg(id)), nullptr) << id;
  }
  EXPECT_EQ(WindowTableMain(), static_cast<void*>(static_cast<QWidget*>(&dialog)));

  // Cancel hides the dialog, clears the main window from the table and unloads the configuration.
  QTest::mouseClick(Find<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(WindowTableMain(), nullptr);
  EXPECT_FALSE(ConfigLoaded());
}

TEST_F(ConsoleDialogTest, AProcessChangeKeepsOrChangesTheTerminal) {
  ConsoleDialog dialog(&RecordRun);
  dialog.Open();
  dialog.show();
  QComboBox* process = Combo(dialog, "processList");
  QComboBox* terminal = Combo(dialog, "terminalList");
  QLineEdit* first = Find<QLineEdit>(dialog, "firstCounter");
  ASSERT_TRUE(process && terminal && first);

  Choose(terminal, 1);
  ASSERT_EQ(terminal->currentText(), QStringLiteral("Sur"));
  EXPECT_EQ(first->text(), QString()) << "Sur has no counters file";
  first->setText(QStringLiteral("typed"));
  // P2 offers the same terminals, so Sur stays chosen and the text typed into the counter is left
  // as it is.
  Choose(process, 1);  // P2: the same terminals
  EXPECT_EQ(terminal->currentText(), QStringLiteral("Sur"));
  EXPECT_EQ(first->text(), QStringLiteral("typed")) << "the counters are not read again";

  // P3 offers only Este, so the list holds one entry, is disabled, and the counters are read from
  // t3.
  Choose(process, 2);  // P3: only Este
  EXPECT_EQ(terminal->count(), 1);
  EXPECT_EQ(terminal->currentText(), QStringLiteral("Este"));
  EXPECT_FALSE(terminal->isEnabled());
  EXPECT_EQ(first->text(), QStringLiteral("31"));

  QTest::mouseClick(Find<QPushButton>(dialog, "startButton"), Qt::LeftButton);
  EXPECT_EQ(g_run.runs, 1);
  EXPECT_EQ(g_run.source, 1);
  EXPECT_EQ(g_run.process, 3);
  // The terminal is passed as its 1-based position among all terminals, not among the ones P3
  // offers.
  EXPECT_EQ(g_run.terminal, 3) << "Este is the third terminal of all";
  dialog.reject();
}

TEST_F(ConsoleDialogTest, OneProcessAndAHeldConnectionShowDisabledLists) {
  WriteConfig("PROCESS_TEXT$='Solo'\r\nTERMINAL_TEXT$='Norte'\r\nTERMINAL_VALUE$='" + folder_ + "\\t1'\r\n");
  // With database values held in the session, the source list shows only that database and its
  // host, and is disabled.
  ASSERT_EQ(RegWrite(kRegSession, kSlotDatabaseValues, S("'pg.example','ventas','velora'")), 0);
  ConsoleDialog dialog;
  dialog.Open();
  dialog.show();
  QComboBox* source = Combo(dialog, "sourceList");
  QComboBox* process = Combo(dialog, "processList");
  ASSERT_TRUE(source && process);
  EXPECT_EQ(source->count(), 1);
  EXPECT_EQ(source->currentText(), QStringLiteral("ventas@pg.example"));
  EXPECT_FALSE(source->isEnabled());
  EXPECT_EQ(process->count(), 1);
  EXPECT_EQ(process->currentText(), QStringLiteral("Solo"));
  EXPECT_FALSE(process->isEnabled());
  dialog.reject();
}

// "Iniciar" through the run driver itself: without a process, without a terminal.
TEST_F(ConsoleDialogTest, StartWithoutProcessOrTerminalIsToldInTheConsolesBox) {
  const struct {
    const char* row;
    std::string config;
    const char* message;
  } cases[] = {
      {"no_process", "TARGETPATH_TEXT$=Central\r\nTARGETPATH_VALUE$='" + folder_ +
                         "'\r\nTERMINAL_TEXT$=Norte\r\nTERMINAL_VALUE$='" + folder_ + "\\t1'\r\n",
       "1003"},
      {"no_terminal", "TARGETPATH_TEXT$=Central\r\nTARGETPATH_VALUE$='" + folder_ +
                          "'\r\nPROCESS_TEXT$=P1\r\nPROCESS_VALUE$='DELETE x'\r\n",
       "1004"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.config);
    ConsoleDialog dialog;
    dialog.Open();
    dialog.show();
    // Created before the click, because the click blocks until the modal box is answered.
    BoxAnswerer answerer;
    QTest::mouseClick(Find<QPushButton>(dialog, "startButton"), Qt::LeftButton);
    ASSERT_EQ(answerer.texts.size(), 1u) << c.row;
    // Each row leaves out either the processes or the terminals, and the box must contain that
    // row's catalogue message and belong to the dialog.
    EXPECT_TRUE(answerer.texts[0].contains(QtText(Message(c.message)))) << c.row << ": "
                                                                         << answerer.texts[0].toStdString();
    EXPECT_EQ(answerer.owners[0], &dialog) << c.row;
    dialog.reject();
  }
}

TEST_F(ConsoleDialogTest, EscapeInTheProgressWindowReachesTheRunAndTheResultIsOwned) {
  ConsoleDialog dialog(&ReportingRun);
  dialog.Open();
  dialog.show();
  // The operator presses Escape in the progress window, then OK in the result's box.
  bool escaped = false;
  QWidget* box_owner = nullptr;
  int ticks = 0;
  QTimer operator_hand;
  // Escape is pressed only after the run has taken more than five steps, so it lands in a live
  // progress window; the result's box is then accepted.
  QObject::connect(&operator_hand, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (++ticks > 1000) operator_hand.stop();  // 10 seconds: the test fails below
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal->objectName() == QStringLiteral("progressWindow")) {
      if (!escaped && g_run.steps > 5) {
        QTest::keyClick(modal, Qt::Key_Escape);
        escaped = true;
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box_owner = box->parentWidget();
      box->accept();
      operator_hand.stop();
    }
  });
  operator_hand.start(10);
  // The click returns only after the run has ended and its result box has been answered.
  QTest::mouseClick(Find<QPushButton>(dialog, "startButton"), Qt::LeftButton);
  EXPECT_EQ(g_run.runs, 1);
  EXPECT_EQ(g_run.result, kErrCancelled);
  // Fewer than 2000 steps proves that the run stopped on the cancel and not at its bound.
  EXPECT_LT(g_run.steps, 2000) << "the cancel never reached the run";
  EXPECT_TRUE(escaped);
  EXPECT_EQ(box_owner, &dialog) << "the run's result is shown in a box the console owns";
  dialog.reject();
}

}  // namespace
}  // namespace velora
