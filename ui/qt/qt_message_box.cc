/*
 * Builds and runs a modal QMessageBox for a runtime message request and maps the clicked button
 * back to a MessageAnswer. ButtonsOf turns the button set into ordered specs and IconOf picks the
 * icon. QtShowMessage adds one push button per spec and keeps the pointers in `made` parallel to
 * `specs`, so the index of the clicked button gives its answer. The answer from
 * WindowDefaultAnswer is both the Escape button and the result when no listed button was clicked.
 */
#include "ui/qt/qt_message_box.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

#include "ui/qt/qt_text.h"

namespace velora {
namespace {

// One button of a box: the answer it returns, its UTF-8 label, its object name and the role Qt
// gives it in the button row.
struct ButtonSpec {
  MessageAnswer answer;
  const char* text;  // UTF-8
  const char* name;
  QMessageBox::ButtonRole role;
};

// The order of the returned list is the order on screen, and its first entry becomes the default
// button.
std::vector<ButtonSpec> ButtonsOf(MessageButtons buttons) {
  const ButtonSpec ok{MessageAnswer::kOk, "Aceptar", "okButton", QMessageBox::AcceptRole};
  const ButtonSpec cancel{MessageAnswer::kCancel, "Cancelar", "cancelButton", QMessageBox::RejectRole};
  const ButtonSpec yes{MessageAnswer::kYes, "S\xC3\xAD", "yesButton", QMessageBox::YesRole};
  const ButtonSpec no{MessageAnswer::kNo, "No", "noButton", QMessageBox::NoRole};
  const ButtonSpec retry{MessageAnswer::kRetry, "Reintentar", "retryButton", QMessageBox::AcceptRole};
  switch (buttons) {
    case MessageButtons::kOk: return {ok};
    case MessageButtons::kOkCancel: return {ok, cancel};
    case MessageButtons::kRetryCancel: return {retry, cancel};
    case MessageButtons::kYesNo: return {yes, no};
    case MessageButtons::kYesNoCancel: return {yes, no, cancel};
  }
  // Reached only for a MessageButtons value the switch does not list, which then gets a lone OK
  // button.
  return {ok};
}

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kExclamation: return QMessageBox::Warning;
    case MessageIcon::kStop: return QMessageBox::Critical;
    case MessageIcon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

MessageAnswer QtShowMessage(const MessageBoxRequest& request, QWidget* owner) {
  QMessageBox box(owner);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setIcon(IconOf(request.icon));
  box.setWindowTitle(QtDisplayText(request.caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(QtDisplayText(request.text));

  const std::vector<ButtonSpec> specs = ButtonsOf(request.buttons);
  const MessageAnswer fallback = WindowDefaultAnswer(request.buttons);
  std::vector<QPushButton*> made;
  for (const ButtonSpec& s : specs) {
    QPushButton* b = box.addButton(QString::fromUtf8(s.text), s.role);
    b->setObjectName(QString::fromLatin1(s.name));
    made.push_back(b);
    if (s.answer == fallback) box.setEscapeButton(b);
  }
  // Every branch of ButtonsOf returns at least one spec, so front() always exists.
  box.setDefaultButton(made.front());
  // Wide enough for the caption, which the window frame would otherwise cut.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // Example: a caption 200 pixels wide gives a width of 340 for the spacer; a caption 100 wide
    // gives 240, and the 300 minimum wins.
    const int caption = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) + 140;
    grid->addItem(new QSpacerItem(std::max(300, caption), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();

  // When the clicked button is none of the buttons made here, for instance null, no index matches
  // and the fallback is returned.
  const QAbstractButton* clicked = box.clickedButton();
  for (size_t i = 0; i < made.size(); ++i) {
    if (made[i] == clicked) return specs[i].answer;
  }
  return fallback;
}

}  // namespace velora
