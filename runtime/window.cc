#include "runtime/window.h"

#include <cstring>

namespace velora {
namespace {

// Used while no backend is installed: nobody to ask, so every box takes its default.
class SilentWindow final : public WindowRuntime {
 public:
  MessageAnswer ShowMessage(const MessageBoxRequest& box) override {
    return WindowDefaultAnswer(box.buttons);
  }
};

SilentWindow g_silent;
WindowRuntime* g_window = nullptr;

}  // namespace

WindowRuntime& Window() { return g_window != nullptr ? *g_window : g_silent; }

WindowRuntime* WindowInstall(WindowRuntime* w) {
  WindowRuntime* previous = g_window;
  g_window = w;
  return previous;
}

MessageAnswer WindowDefaultAnswer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk: return MessageAnswer::kOk;
    case MessageButtons::kYesNo: return MessageAnswer::kNo;
    default: return MessageAnswer::kCancel;
  }
}

void WindowShowFatal(const char* text, const char* caption) {
  MessageBoxRequest box;
  box.kind = 3;
  box.icon = MessageIcon::kStop;
  box.buttons = MessageButtons::kOk;
  box.text = StrMake(text, std::strlen(text));
  box.caption = StrMake(caption, std::strlen(caption));
  Window().ShowMessage(box);
}

}  // namespace velora
