// QtWindow: the desktop window runtime (Qt 6 Widgets).
//
// Message boxes are QMessageBox (qt_message_box.h), Accept forms and parameter forms
// QtFormDialog, selection lists QtSelectDialog, file selection a QFileDialog, the
// progress window QtProgressWindow. Every modal window is owned by the current main
// window of the table of open windows (runtime/window.h), whose handles are QWidget*.
// Pumping processes Qt's pending events. Window timers are QTimers; a posted window
// message reaches the window (a QObject) as a QtWindowMessage event. REQUIRES: a
// QApplication exists for as long as the window runtime is installed, on the thread
// that uses it.
#ifndef VELORA_UI_QT_QT_WINDOW_H_
#define VELORA_UI_QT_QT_WINDOW_H_

#include <QEvent>
#include <QFont>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <utility>

#include "runtime/window.h"

namespace velora {

// A message posted to a window (PostWindowMessage): its number and two parameters.
class QtWindowMessage : public QEvent {
 public:
  QtWindowMessage(uint32_t message, uint64_t first, uint64_t second)
      : QEvent(EventType()), message_(message), first_(first), second_(second) {}
  // The event type, registered with Qt on first use.
  static QEvent::Type EventType();
  uint32_t message() const { return message_; }
  uint64_t first() const { return first_; }
  uint64_t second() const { return second_; }

 private:
  uint32_t message_;
  uint64_t first_;
  uint64_t second_;
};

class QtWindow : public WindowRuntime {
 public:
  MessageAnswer ShowMessage(const MessageBoxRequest& box) override;
  void PumpMessages() override;
  void AcceptForm(const FormRequest& form, FormAnswer* answer) override;
  uint16_t SelectItem(const SelectRequest& request) override;
  bool SelectFile(const FileRequest& request, std::string* path) override;
  void CloseWindow(void* window) override;

  ProgressHandles ProgressWindowCreate(uint16_t width, bool text_mode) override;
  void ProgressWindowRange(void* frame, uint32_t range) override;
  void ProgressWindowPosition(void* frame, uint32_t position) override;
  void ProgressWindowText(void* frame, StrDesc text) override;
  void ProgressWindowTitle(void* frame, StrDesc text) override;
  void ProgressWindowDestroy(void* frame, void* previous) override;
  uint16_t ProgressFontWidth() override;

  bool TimerStart(void* window, uint16_t id, uint32_t ms, TimerFn tick) override;
  void TimerStop(void* window, uint16_t id) override;
  // REQUIRES: `window` is a QObject*.
  void PostWindowMessage(void* window, uint32_t message, uint64_t first, uint64_t second) override;

  // The owner of modal windows: the current main window, or none.
  static QWidget* Owner();
  // Font `index` of the font table; the application's font when there is none.
  static QFont Font(uint16_t index);

 private:
  std::map<std::pair<void*, uint16_t>, std::unique_ptr<QTimer>> timers_;
};

}  // namespace velora

#endif  // VELORA_UI_QT_QT_WINDOW_H_
