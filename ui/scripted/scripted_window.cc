#include "ui/scripted/scripted_window.h"

namespace velora {

MessageAnswer ScriptedWindow::ShowMessage(const MessageBoxRequest& box) {
  Box shown;
  shown.kind = box.kind;
  shown.icon = box.icon;
  shown.buttons = box.buttons;
  shown.caption.assign(box.caption.view());
  shown.text.assign(box.text.view());
  shown.had_main_window = main_window_;
  if (answers_.empty()) {
    shown.answer = WindowDefaultAnswer(box.buttons);
  } else {
    shown.answer = answers_.front();
    answers_.pop_front();
  }
  boxes_.push_back(shown);
  return shown.answer;
}

void ScriptedWindow::Clear() {
  answers_.clear();
  boxes_.clear();
  discards_ = 0;
  pumps_ = 0;
}

}  // namespace velora
