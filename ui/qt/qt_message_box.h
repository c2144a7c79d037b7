// The runtime's message box as a QMessageBox: the icon and buttons of the box's kind,
// the caption and text with their accents, the first button as default and
// Escape as the answer a box takes when nobody can be asked.
#ifndef VELORA_UI_QT_QT_MESSAGE_BOX_H_
#define VELORA_UI_QT_QT_MESSAGE_BOX_H_

#include <QWidget>

#include "runtime/window.h"

namespace velora {

// Runs the box modally over `owner` (none: a box of its own). Object names: the box
// "messageBox"; its buttons "okButton", "cancelButton", "yesButton", "noButton",
// "retryButton".
MessageAnswer QtShowMessage(const MessageBoxRequest& box, QWidget* owner);

}  // namespace velora

#endif  // VELORA_UI_QT_QT_MESSAGE_BOX_H_
