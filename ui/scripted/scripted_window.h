// ScriptedWindow: a window runtime for tests and batch runs.
//
// Answers come from queues the caller fills: message-box answers, form replies,
// selection positions and chosen files. When a queue is empty the default holds: a box
// takes OK, No or Cancel, a form is cancelled, a list chooses nothing, no file is
// chosen. Every call is recorded so that a test can check what the user was shown.
// The progress window is kept as plain state (range, position, text, title) with a
// log of every operation, and Cancel can be pressed from the test. Timers do not run
// by themselves: the test makes them tick (TickTimers), and posted window messages
// are recorded.
#ifndef VELORA_UI_SCRIPTED_SCRIPTED_WINDOW_H_
#define VELORA_UI_SCRIPTED_SCRIPTED_WINDOW_H_

#include <cstdint>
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

  // One field of a form as shown.
  struct Field {
    std::string label;
    char type = 'A';
    uint16_t width = 0;
    std::string initial;
    bool read_only = false;
    FieldButton button = FieldButton::kNone;
  };

  // One form as shown, with the reply it got.
  struct Form {
    std::string title;
    std::string help;
    bool view_only = false;
    std::vector<Field> fields;
    RuntimeError result = 0;
    uint16_t exit = 0;
    std::vector<std::string> values;
  };

  struct Selection {
    std::string heading;
    std::vector<std::string> items;  // unquoted
    uint16_t answer = 0;
  };

  struct FileChoice {
    std::string title;
    bool save = false;
    std::string pattern;
    std::string folder;
    std::string answer;  // empty when none was chosen
  };

  void QueueAnswer(MessageAnswer answer) { answers_.push_back(answer); }
  void SetMainWindow(bool present) { main_window_ = present; }

  // The next form is confirmed; values replace the defaults from the first field on,
  // a shorter list keeps the defaults of the fields after it. A read-only field keeps
  // its default whatever is queued.
  void QueueFormValues(std::vector<std::string> values);
  // The next form ends with `result` and `exit` (values as above).
  void QueueFormExit(RuntimeError result, uint16_t exit, std::vector<std::string> values = {});
  void QueueSelection(uint16_t position) { selections_queue_.push_back(position); }
  // The next file selection chooses `path` (internal form); an empty path chooses none.
  void QueueFile(std::string path) { files_queue_.push_back(std::move(path)); }

  // Progress window.
  void SetFontWidth(uint16_t width) { font_width_ = width; }
  // When set, the next progress windows get a frame but no bar or text area.
  void FailProgressChild(bool fail) { fail_child_ = fail; }
  // Presses Cancel (or Escape) in the open progress window.
  void PressProgressCancel();
  bool progress_open() const { return progress_open_; }
  bool progress_text_mode() const { return progress_text_mode_; }
  uint16_t progress_width() const { return progress_width_; }
  uint32_t progress_range() const { return progress_range_; }
  uint32_t progress_position() const { return progress_position_; }
  const std::string& progress_text() const { return progress_text_; }
  const std::string& progress_title() const { return progress_title_; }
  // Every progress operation in order: "open 400 bar", "range 200", "pos 1",
  // "text ...", "title ...", "close". A batch run reports for every record, so the log
  // keeps its first kProgressLogMax entries only; the state above stays current.
  static constexpr size_t kProgressLogMax = 10000;
  const std::vector<std::string>& progress_log() const { return progress_log_; }

  // A running timer and a posted message as the backend got them.
  struct Timer {
    void* window = nullptr;
    uint16_t id = 0;
    uint32_t ms = 0;
    TimerFn tick = nullptr;
  };
  struct Posted {
    void* window = nullptr;
    uint32_t message = 0;
    uint64_t first = 0;
    uint64_t second = 0;
  };
  const std::vector<Timer>& timers() const { return timers_; }
  const std::vector<Posted>& posted() const { return posted_; }
  // Every timer running now ticks once, as if its interval had passed (a timer that
  // a tick stops or starts is taken as it is when its turn comes). Returns how many
  // ticked.
  int TickTimers();

  const std::vector<Box>& boxes() const { return boxes_; }
  const std::vector<Form>& forms() const { return forms_; }
  const std::vector<Selection>& selections() const { return selections_; }
  const std::vector<FileChoice>& files() const { return files_; }
  const std::vector<void*>& closed_windows() const { return closed_; }
  int discards() const { return discards_; }
  int pumps() const { return pumps_; }
  size_t answers_left() const { return answers_.size(); }
  size_t form_replies_left() const { return form_replies_.size(); }
  void Clear();

  MessageAnswer ShowMessage(const MessageBoxRequest& box) override;
  bool HasMainWindow() override { return main_window_ || WindowRuntime::HasMainWindow(); }
  void DiscardPendingMessages() override { ++discards_; }
  void PumpMessages() override { ++pumps_; }

  void AcceptForm(const FormRequest& form, FormAnswer* answer) override;
  uint16_t SelectItem(const SelectRequest& request) override;
  bool SelectFile(const FileRequest& request, std::string* path) override;
  void CloseWindow(void* window) override { closed_.push_back(window); }

  ProgressHandles ProgressWindowCreate(uint16_t width, bool text_mode) override;
  void ProgressWindowRange(void* frame, uint32_t range) override;
  void ProgressWindowPosition(void* frame, uint32_t position) override;
  void ProgressWindowText(void* frame, StrDesc text) override;
  void ProgressWindowTitle(void* frame, StrDesc text) override;
  void ProgressWindowDestroy(void* frame, void* previous) override;
  uint16_t ProgressFontWidth() override { return font_width_; }

  bool TimerStart(void* window, uint16_t id, uint32_t ms, TimerFn tick) override;
  void TimerStop(void* window, uint16_t id) override;
  void PostWindowMessage(void* window, uint32_t message, uint64_t first, uint64_t second) override {
    posted_.push_back(Posted{window, message, first, second});
  }

 private:
  struct FormReply {
    RuntimeError result = 0;
    uint16_t exit = kFormExitConfirm;
    std::vector<std::string> values;
  };

  std::deque<MessageAnswer> answers_;
  std::vector<Box> boxes_;
  bool main_window_ = false;
  int discards_ = 0;
  int pumps_ = 0;

  std::deque<FormReply> form_replies_;
  std::vector<Form> forms_;
  std::deque<uint16_t> selections_queue_;
  std::vector<Selection> selections_;
  std::deque<std::string> files_queue_;
  std::vector<FileChoice> files_;
  std::vector<void*> closed_;
  std::vector<Timer> timers_;
  std::vector<Posted> posted_;

  char frame_token_ = 0;  // its address is the frame of the progress window
  char child_token_ = 0;
  uint16_t font_width_ = 7;
  bool fail_child_ = false;
  bool progress_open_ = false;
  bool progress_text_mode_ = false;
  uint16_t progress_width_ = 0;
  uint32_t progress_range_ = 0;
  uint32_t progress_position_ = 0;
  std::string progress_text_;
  std::string progress_title_;
  std::vector<std::string> progress_log_;

  void Log(std::string entry);
};

}  // namespace velora

#endif  // VELORA_UI_SCRIPTED_SCRIPTED_WINDOW_H_
