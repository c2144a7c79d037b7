// Support for the tests of the Qt window runtime: a fixture that installs it and a way
// to answer a modal window the moment it appears.
#ifndef VELORA_TESTS_UI_QT_TEST_SUPPORT_H_
#define VELORA_TESTS_UI_QT_TEST_SUPPORT_H_

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "runtime/fonts.h"
#include "runtime/progress.h"
#include "runtime/window.h"
#include "tests/support/runtime_fixture.h"
#include "ui/qt/qt_window.h"

namespace velora::testing {

// Calls `act` with the next modal window once it is shown. A window that `act` left
// open is closed after a few seconds, so that a failing test ends instead of waiting.
inline void OnNextModal(std::function<void(QWidget*)> act) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
      if (++*tries < 500) return;  // 5 seconds
      poll->stop();
      poll->deleteLater();
      ADD_FAILURE() << "no modal window appeared";
      return;
    }
    poll->stop();
    poll->deleteLater();
    act(modal);
    QPointer<QWidget> left(modal);
    QTimer::singleShot(5000, [left] {
      if (left != nullptr && left->isVisible()) {
        ADD_FAILURE() << "the modal window was left open";
        left->close();
      }
    });
  });
  poll->start(10);
}

// A runtime session with the Qt window runtime installed.
class QtRuntimeTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    WindowInstall(&qt_);
    FontReset();
    WindowTableReset();
  }
  void TearDown() override {
    ProgressClose();
    FontReset();
    WindowTableReset();
    RuntimeTest::TearDown();
  }

  QtWindow qt_;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_UI_QT_TEST_SUPPORT_H_
