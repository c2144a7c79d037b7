// TtyWindow: the window runtime of the command-line tools.
//
// A message box is written to the error stream in UTF-8. When the input is a
// terminal the user is asked for the button; otherwise the box takes its default
// answer (OK, No or Cancel) and says so.
#ifndef VELORA_UI_TTY_TTY_WINDOW_H_
#define VELORA_UI_TTY_TTY_WINDOW_H_

#include <string>

#include "runtime/window.h"

namespace velora {

class TtyWindow : public WindowRuntime {
 public:
  // Reads answers from `in_fd` and writes to `out_fd` (standard input and error by
  // default). Whether to ask is decided by isatty(in_fd).
  explicit TtyWindow(int in_fd = 0, int out_fd = 2);

  MessageAnswer ShowMessage(const MessageBoxRequest& box) override;

 private:
  void Write(const std::string& text);
  // Reads one line from the input; false at end of input.
  bool ReadLine(std::string* line);

  int in_fd_;
  int out_fd_;
};

}  // namespace velora

#endif  // VELORA_UI_TTY_TTY_WINDOW_H_
