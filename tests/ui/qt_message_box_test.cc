/*
 * Checks the Qt message box that ShowMessage opens. For each kind it checks the icon, the buttons,
 * which one is the default, the caption, the text, and the value returned for the button pressed
 * or for Escape. AnswerNextBox arms OnNextModal to record all this into a Seen and then answer the
 * box, so it must be called before ShowMessage. A second test checks that the box is parented to
 * the registered main window.
 */
#include "ui/qt/qt_message_box.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <string>

#include "runtime/errors.h"
#include "tests/ui/qt_test_support.h"

namespace velora {
namespace {

using testing::OnNextModal;
using testing::QtRuntimeTest;

class QtMessageBoxTest : public QtRuntimeTest {};

// Filled by the modal callback and read only after ShowMessage has returned.
struct Seen {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString caption;
  QString text;
  QStringList buttons;  // object names, sorted
  QString default_button;
};

// Records what the box shows, then presses `button` (an object name) or, when empty,
// the Escape key.
void AnswerNextBox(Seen* seen, const QString& button) {
  OnNextModal([seen, button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "messageBox");
    seen->icon = box->icon();
    seen->caption = box->windowTitle();
    seen->text = box->text();
    // Button names are sorted so the set compares regardless of the order the box lists them; the
    // default button is recorded separately.
    for (QAbstractButton* b : box->buttons()) seen->buttons << b->objectName();
    seen->buttons.sort();
    if (box->defaultButton() != nullptr) seen->default_button = box->defaultButton()->objectName();
    if (button.isEmpty()) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      auto* b = box->findChild<QPushButton*>(button);
      ASSERT_NE(b, nullptr) << button.toStdString();
      b->click();
    }
  });
}

TEST_F(QtMessageBoxTest, EachKindShowsItsIconButtonsAndCaption) {
  struct Case {
    int kind;
    const char* press;  // empty: Escape
    int answer;
    QMessageBox::Icon icon;
    QStringList buttons;  // the first is the default
    const char* caption;
  } cases[] = {
      {0, "okButton", 'S', QMessageBox::Information, {"okButton"}, "Solicitud de Informaci\xC3\xB3n"},
      {1, "okButton", 'S', QMessageBox::Warning, {"okButton"}, "Mensaje Informativo"},
      {2, "cancelButton", 3, QMessageBox::Information, {"okButton", "cancelButton"}, "Solicitud de Informaci\xC3\xB3n"},
      {3, "", 'S', QMessageBox::Critical, {"okButton"}, "Alerta de Mensaje Fatal"},
      {4, "retryButton", 'S', QMessageBox::Critical, {"retryButton", "cancelButton"}, "Mensaje Informativo"},
      {5, "noButton", 'N', QMessageBox::Information, {"yesButton", "noButton"}, "Solicitud de Informaci\xC3\xB3n"},
      {5, "", 'N', QMessageBox::Information, {"yesButton", "noButton"}, "Solicitud de Informaci\xC3\xB3n"},
      {6, "yesButton", 'S', QMessageBox::Information, {"yesButton", "noButton", "cancelButton"},
       "Solicitud de Informaci\xC3\xB3n"},
      {6, "", 3, QMessageBox::Information, {"yesButton", "noButton", "cancelButton"}, "Solicitud de Informaci\xC3\xB3n"},
      {9, "okButton", 'S', QMessageBox::NoIcon, {"okButton"}, "Solicitud de Informaci\xC3\xB3n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " pressing " + (*c.press ? c.press : "Escape"));
    Seen seen;
    AnswerNextBox(&seen, QString::fromLatin1(c.press));
    // The text goes in as single-byte characters with a CR LF line end and an empty caption, so
    // each kind supplies its own caption. For example, kind 2 with cancel returns 3, kind 5 with
    // Escape returns 'N', and kind 3, which has only OK, returns 'S' on Escape.
    EXPECT_EQ(ShowMessage(S("\xBFSalvar esta Configuraci\xF3n?\r\nSegunda l\xEDnea"), S(""), c.kind), c.answer);
    EXPECT_EQ(seen.icon, c.icon);
    QStringList expected = c.buttons;
    expected.sort();
    EXPECT_EQ(seen.buttons, expected);
    EXPECT_EQ(seen.default_button, c.buttons.front()) << "the first button is the default";
    // Captions and texts reach the box with their accents, line ends made single.
    EXPECT_EQ(seen.caption.toStdString(), c.caption);
    EXPECT_EQ(seen.text, QString::fromUtf8("\xC2\xBFSalvar esta Configuraci\xC3\xB3n?\nSegunda l\xC3\xADnea"));
  }
}

TEST_F(QtMessageBoxTest, TheCurrentMainWindowOwnsTheBox) {
  QWidget console;
  // Registering the window makes it the main window that owns the box; removing it at the end
  // leaves none.
  ASSERT_EQ(WindowTableAdd(&console), 0);
  EXPECT_TRUE(qt_.HasMainWindow());
  QWidget* owner = nullptr;
  OnNextModal([&owner](QWidget* box) {
    owner = box->parentWidget();
    box->findChild<QPushButton*>("okButton")->click();
  });
  EXPECT_EQ(ShowMessage(S("Hecho"), S("Aviso"), 0), 'S');
  EXPECT_EQ(owner, &console);
  WindowTableRemove(&console);
  EXPECT_FALSE(qt_.HasMainWindow());
}

}  // namespace
}  // namespace velora
