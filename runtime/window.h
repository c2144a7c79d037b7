// WindowRuntime: the runtime's only way to reach the user.
//
// Start-up installs one backend (ui/qt for the console, ui/tty for the command line,
// ui/scripted for tests and batch runs). Libraries never print: what the user must
// see goes through here or into the log. Texts are cp1252 bytes; each backend
// converts them at its own boundary.
//
// Callers do not use the form and progress operations directly: runtime/forms.h and
// runtime/progress.h hold the operations the rest of the system calls, and these
// virtuals are what a backend implements for them. Every operation has a default that
// asks nobody (a box takes its default answer, a form is cancelled, a list chooses
// nothing), so a backend overrides only what it can show.
#ifndef VELORA_RUNTIME_WINDOW_H_
#define VELORA_RUNTIME_WINDOW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/error_codes.h"
#include "runtime/form_fields.h"
#include "runtime/str_desc.h"

namespace velora {

enum class MessageIcon { kNone, kInformation, kExclamation, kStop };
enum class MessageButtons { kOk, kOkCancel, kRetryCancel, kYesNo, kYesNoCancel };
enum class MessageAnswer { kNone, kOk, kCancel, kYes, kNo, kRetry, kAbort, kIgnore };

struct MessageBoxRequest {
  int kind = 0;  // the ShowMessage kind the style came from
  MessageIcon icon = MessageIcon::kNone;
  MessageButtons buttons = MessageButtons::kOk;
  StrDesc caption;
  StrDesc text;
};

// How a form was left. A caller that tests the class (the database login) shows the
// form again after a repeat or an interruption that came without an error.
inline constexpr uint16_t kFormExitConfirm = 0x01;      // OK button or Enter
inline constexpr uint16_t kFormExitRepeat = 0x02;       // the user asked for the form again
inline constexpr uint16_t kFormExitCancel = 0x04;       // Cancel button or Escape
inline constexpr uint16_t kFormExitClose = 0x08;        // the window's close box
inline constexpr uint16_t kFormExitInterrupted = 0x40;  // ended by the program, not the user

// A data-entry form to show. The parsed fields' views must outlive the call.
struct FormRequest {
  StrDesc title;
  const FormSpec* spec = nullptr;
  StrDesc help;            // help file offered by the form; empty for none
  bool view_only = false;  // shown for reading: no field is edited, one button closes it
};

// What a form gave back: 0 with kFormExitConfirm, or 122 with the way it was left.
// Values are cp1252 bytes, one per field in field order; a yes/no field gives "1" or
// "0"; a cancelled form leaves the defaults.
struct FormAnswer {
  RuntimeError result = kErrCancelled;
  uint16_t exit = kFormExitCancel;
  std::vector<std::string> values;
};

// A selection list: a heading and the items of an ItemList (shown without quotes).
struct SelectRequest {
  StrDesc heading;
  StrDesc items;
  char separator = ',';
};

// A file-selection window. `folder` is an internal path (backslashes, cp1252).
struct FileRequest {
  StrDesc title;
  bool save = false;
  StrDesc pattern;  // such as "*.*"; empty shows every file
  StrDesc folder;
};

// A progress window as a backend made it. `frame` is the backend's own token, null
// when no window could be made; `child` is the bar or text area, null when only the
// frame could be made. `previous` is handed back to ProgressWindowDestroy.
struct ProgressHandles {
  void* frame = nullptr;
  void* child = nullptr;
  void* previous = nullptr;
};

class WindowRuntime {
 public:
  virtual ~WindowRuntime() = default;

  // Shows a modal message box and returns the button pressed.
  virtual MessageAnswer ShowMessage(const MessageBoxRequest& box) = 0;
  // Whether a main window exists to own message boxes: by default, whether the table
  // of open windows has one.
  virtual bool HasMainWindow();
  // Drops input waiting in the thread's queue (before a box without an owner).
  virtual void DiscardPendingMessages() {}
  // Processes pending window events; called while long work runs.
  virtual void PumpMessages() {}

  // Shows a data-entry form and fills `answer` (values presized to the field count
  // with the defaults). The default cancels.
  virtual void AcceptForm(const FormRequest& form, FormAnswer* answer);
  // The 1-based position of the item chosen, 0 when none. The default chooses none.
  virtual uint16_t SelectItem(const SelectRequest& request);
  // True with `*path` (internal form, cp1252) set when a file or folder was chosen.
  virtual bool SelectFile(const FileRequest& request, std::string* path);
  // Closes a window from the table of open windows (a run ending with windows open).
  virtual void CloseWindow(void* /*window*/) {}

  // Progress window. The default makes an invisible window, so the progress logic
  // runs the same with nobody watching.
  virtual ProgressHandles ProgressWindowCreate(uint16_t width, bool text_mode);
  virtual void ProgressWindowRange(void* /*frame*/, uint32_t /*range*/) {}
  virtual void ProgressWindowPosition(void* /*frame*/, uint32_t /*position*/) {}
  // Paints `text` into the text area (switching a bar window to text).
  virtual void ProgressWindowText(void* /*frame*/, StrDesc /*text*/) {}
  virtual void ProgressWindowTitle(void* /*frame*/, StrDesc /*text*/) {}
  virtual void ProgressWindowDestroy(void* /*frame*/, void* /*previous*/) {}
  // The average character width of the screen font in pixels.
  virtual uint16_t ProgressFontWidth() { return 7; }

  // Timers of a window, one per (window, id). `tick` runs on the interactive thread
  // through the message loop, every `ms` milliseconds, until TimerStop; starting a
  // timer that runs already restarts it with the new interval and function. False
  // when the backend keeps no timers (the default): nothing will tick.
  using TimerFn = void (*)(void* window, uint16_t id);
  virtual bool TimerStart(void* window, uint16_t id, uint32_t ms, TimerFn tick);
  // Stops the timer; one that does not run is left alone.
  virtual void TimerStop(void* /*window*/, uint16_t /*id*/) {}
  // Queues `message` with its two parameters for the window, which handles it after
  // the caller has returned. The default drops it (nobody is listening).
  virtual void PostWindowMessage(void* /*window*/, uint32_t /*message*/, uint64_t /*first*/,
                                 uint64_t /*second*/) {}
};

// The installed backend, or a silent one that answers every box with its default.
WindowRuntime& Window();
// Installs `w` (null: the silent default); returns the previous one. Not owned.
WindowRuntime* WindowInstall(WindowRuntime* w);

// The answer a box takes when nobody can be asked: OK, No or Cancel.
MessageAnswer WindowDefaultAnswer(MessageButtons buttons);

// Last words before the process ends without a runtime: a stop box with OK.
void WindowShowFatal(const char* text, const char* caption);

// The table of open windows. A window registers itself when it opens and leaves when
// it closes; the newest one is the current main window and owns the runtime's message
// boxes. Handles are the backend's own (a QWidget* for ui/qt). Process-wide, used on
// the interactive thread only.
inline constexpr uint16_t kOpenWindowsMax = 32;
inline constexpr int kOpenWindowScreen = 1;  // a data-entry screen
inline constexpr int kOpenWindowDialog = 2;  // any other window
// 0, or 168 when the table is full. A handle already in the table moves to the top.
RuntimeError WindowTableAdd(void* window, int kind = kOpenWindowDialog);
void WindowTableRemove(void* window);
// The current main window, null when none is open.
void* WindowTableMain();
// Windows open, all kinds (kind 0) or one kind.
uint16_t WindowTableCount(int kind = 0);
// Closes (through the backend) and removes the windows above the first `count`.
void WindowTableCloseTo(uint16_t count);
// Empties the table (session close and tests).
void WindowTableReset();

}  // namespace velora

#endif  // VELORA_RUNTIME_WINDOW_H_
