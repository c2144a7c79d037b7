/*
 * Every user-facing call goes through Window(), which returns the installed backend or a silent
 * one that gives each box its default answer. The base-class defaults ask nobody: they cancel
 * forms, choose nothing, return a progress window that shows nothing and keep no timers. A fixed
 * process-wide table holds up to kOpenWindowsMax open windows in opening order, and its last entry
 * is the main window.
 */
#include "runtime/window.h"

#include <cstring>

#include "runtime/error_codes.h"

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

// The token of a progress window that shows nothing.
char g_invisible_progress;

struct OpenWindow {
  void* window;
  int kind;
};
// Entries 0..g_open_count-1 are live, oldest first; removal shifts later entries down to keep that
// order.
OpenWindow g_open[kOpenWindowsMax];
uint16_t g_open_count = 0;

}  // namespace

bool WindowRuntime::HasMainWindow() { return WindowTableMain() != nullptr; }

void WindowRuntime::AcceptForm(const FormRequest& /*form*/, FormAnswer* answer) {
  answer->result = kErrCancelled;
  answer->exit = kFormExitCancel;
}

uint16_t WindowRuntime::SelectItem(const SelectRequest& /*request*/) { return 0; }

bool WindowRuntime::SelectFile(const FileRequest& /*request*/, std::string* /*path*/) { return false; }

ProgressHandles WindowRuntime::ProgressWindowCreate(uint16_t /*width*/, bool /*text_mode*/) {
  // Frame and child both point at one static byte, so neither is null and callers treat the window
  // as fully made; previous stays null.
  return ProgressHandles{&g_invisible_progress, &g_invisible_progress, nullptr};
}

bool WindowRuntime::TimerStart(void* /*window*/, uint16_t /*id*/, uint32_t /*ms*/, TimerFn /*tick*/) {
  return false;
}

// The silent object is used whenever the installed pointer is null, so callers never need a null
// check.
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

RuntimeError WindowTableAdd(void* window, int kind) {
  // Removing first keeps each handle in the table once, and re-adding a handle that is already
  // listed succeeds even when the table is full, since the removal frees its slot.
  WindowTableRemove(window);
  if (g_open_count == kOpenWindowsMax) return kErrDataBounds;
  g_open[g_open_count++] = OpenWindow{window, kind};
  return 0;
}

void WindowTableRemove(void* window) {
  for (uint16_t i = 0; i < g_open_count; ++i) {
    if (g_open[i].window != window) continue;
    for (uint16_t j = i + 1; j < g_open_count; ++j) g_open[j - 1] = g_open[j];
    --g_open_count;
    return;
  }
}

void* WindowTableMain() { return g_open_count > 0 ? g_open[g_open_count - 1].window : nullptr; }

uint16_t WindowTableCount(int kind) {
  // Kind 0 means every kind, so the count is returned without a scan.
  if (kind == 0) return g_open_count;
  uint16_t n = 0;
  for (uint16_t i = 0; i < g_open_count; ++i) n += g_open[i].kind == kind ? 1 : 0;
  return n;
}

void WindowTableCloseTo(uint16_t count) {
  while (g_open_count > count) {
    void* window = g_open[g_open_count - 1].window;
    --g_open_count;  // first, so a backend that removes it itself finds it gone
    Window().CloseWindow(window);
  }
}

void WindowTableReset() { g_open_count = 0; }

}  // namespace velora
