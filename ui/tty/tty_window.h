// TtyWindow: the window runtime of the command-line tools.
//
// Everything is written to the error stream in UTF-8. When the input is a terminal
// the user is asked: the button of a message box, each field of a form (a hidden field
// without echo), the number of a list item, a file name. Otherwise nobody is asked:
// a box takes its default answer (OK, No or Cancel) and says so, a form is cancelled,
// a list and a file selection choose nothing.
//
// The progress window is one line on the error stream, redrawn in place, when that
// stream is a terminal, and nothing otherwise. While it is open a terminal input is
// read key by key so that Escape cancels, as in the desktop window. A transfer reports
// every record, so the line of text (a key per record) is redrawn at most every
// kProgressTextRedraw and the keys are looked at at most every kProgressKeyPoll; a bar
// is redrawn whenever what it shows changes.
#ifndef VELORA_UI_TTY_TTY_WINDOW_H_
#define VELORA_UI_TTY_TTY_WINDOW_H_

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/window.h"

namespace velora {

inline constexpr std::chrono::milliseconds kProgressTextRedraw{50};
inline constexpr std::chrono::milliseconds kProgressKeyPoll{20};

class TtyWindow : public WindowRuntime {
 public:
  // Reads answers from `in_fd` and writes to `out_fd` (standard input and error by
  // default). Whether to ask is decided by isatty(in_fd), whether to draw progress by
  // isatty(out_fd).
  explicit TtyWindow(int in_fd = 0, int out_fd = 2);
  ~TtyWindow() override;
  TtyWindow(const TtyWindow&) = delete;
  TtyWindow& operator=(const TtyWindow&) = delete;

  MessageAnswer ShowMessage(const MessageBoxRequest& box) override;
  void PumpMessages() override;
  void AcceptForm(const FormRequest& form, FormAnswer* answer) override;
  uint16_t SelectItem(const SelectRequest& request) override;
  bool SelectFile(const FileRequest& request, std::string* path) override;

  ProgressHandles ProgressWindowCreate(uint16_t width, bool text_mode) override;
  void ProgressWindowRange(void* frame, uint32_t range) override;
  void ProgressWindowPosition(void* frame, uint32_t position) override;
  void ProgressWindowText(void* frame, StrDesc text) override;
  void ProgressWindowTitle(void* frame, StrDesc text) override;
  void ProgressWindowDestroy(void* frame, void* previous) override;

 private:
  void Write(const std::string& text);
  // Reads one line from the input; false at end of input.
  bool ReadLine(std::string* line);
  // Reads a line with echo off (a hidden field).
  bool ReadHidden(std::string* line);
  bool Interactive() const;
  // Asks `prompt` until one of the keys is typed; the key, or 0 at end of input.
  char AskKey(const std::string& prompt, const std::string& keys);
  // Asks for one field; false at end of input.
  bool AskField(const FormField& field, std::string* value);
  void DrawProgress();
  // Key-by-key input while a progress window is open; the line discipline back for
  // questions asked meanwhile.
  void KeysRaw();
  void KeysCooked();

  int in_fd_;
  int out_fd_;

  char frame_token_ = 0;
  bool progress_open_ = false;
  bool progress_terminal_ = false;  // the error stream is a terminal (asked once per window)
  bool progress_drawn_ = false;
  bool progress_text_mode_ = false;
  uint32_t progress_range_ = 0;
  uint32_t progress_position_ = 0;
  std::string progress_title_;   // UTF-8
  std::string progress_text_;    // UTF-8
  std::string progress_line_;    // what is on the terminal now
  std::chrono::steady_clock::time_point text_drawn_{};  // the last redraw of the text line
  std::chrono::steady_clock::time_point keys_read_{};   // the last look at the keys
  bool raw_ = false;
  struct termios saved_ = {};
};

}  // namespace velora

#endif  // VELORA_UI_TTY_TTY_WINDOW_H_
