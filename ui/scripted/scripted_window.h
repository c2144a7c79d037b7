// ScriptedWindow: a window runtime for tests and batch runs.
//
// Answers come from a queue the caller fills; when the queue is empty a box takes its
// default answer (OK, No or Cancel). Every call is recorded so that a test can check
// what the user was shown.
#ifndef VELORA_UI_SCRIPTED_SCRIPTED_WINDOW_H_
#define VELORA_UI_SCRIPTED_SCRIPTED_WINDOW_H_

#include <deque>
#include <string>
#include <vector>

#include "runtime/window.h"

namespace velora {

class ScriptedWindow : public WindowRuntime {
 public:
  // One message box as shown; texts are the cp1252 bytes.
  struct Box {
    int kind = 0;
    MessageIcon icon = MessageIcon::kNone;
    MessageButtons buttons = MessageButtons::kOk;
    std::string caption;
    std::string text;
    MessageAnswer answer = MessageAnswer::kNone;
    bool had_main_window = false;
  };

  void QueueAnswer(MessageAnswer answer) { answers_.push_back(answer); }
  void SetMainWindow(bool present) { main_window_ = present; }

  const std::vector<Box>& boxes() const { return boxes_; }
  int discards() const { return discards_; }
  int pumps() const { return pumps_; }
  size_t answers_left() const { return answers_.size(); }
  void Clear();

  MessageAnswer ShowMessage(const MessageBoxRequest& box) override;
  bool HasMainWindow() override { return main_window_; }
  void DiscardPendingMessages() override { ++discards_; }
  void PumpMessages() override { ++pumps_; }

 private:
  std::deque<MessageAnswer> answers_;
  std::vector<Box> boxes_;
  bool main_window_ = false;
  int discards_ = 0;
  int pumps_ = 0;
};

}  // namespace velora

#endif  // VELORA_UI_SCRIPTED_SCRIPTED_WINDOW_H_
