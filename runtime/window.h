// WindowRuntime: the runtime's only way to reach the user.
//
// Start-up installs one backend (ui/qt for the console, ui/tty for the command line,
// ui/scripted for tests and batch runs). Libraries never print: what the user must
// see goes through here or into the log. Texts are cp1252 bytes; each backend
// converts them at its own boundary.
#ifndef VELORA_RUNTIME_WINDOW_H_
#define VELORA_RUNTIME_WINDOW_H_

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

class WindowRuntime {
 public:
  virtual ~WindowRuntime() = default;

  // Shows a modal message box and returns the button pressed.
  virtual MessageAnswer ShowMessage(const MessageBoxRequest& box) = 0;
  // Whether a main window exists to own message boxes.
  virtual bool HasMainWindow() { return false; }
  // Drops input waiting in the thread's queue (before a box without an owner).
  virtual void DiscardPendingMessages() {}
  // Processes pending window events; called while long work runs.
  virtual void PumpMessages() {}
};

// The installed backend, or a silent one that answers every box with its default.
WindowRuntime& Window();
// Installs `w` (null: the silent default); returns the previous one. Not owned.
WindowRuntime* WindowInstall(WindowRuntime* w);

// The answer a box takes when nobody can be asked: OK, No or Cancel.
MessageAnswer WindowDefaultAnswer(MessageButtons buttons);

// Last words before the process ends without a runtime: a stop box with OK.
void WindowShowFatal(const char* text, const char* caption);

}  // namespace velora

#endif  // VELORA_RUNTIME_WINDOW_H_
