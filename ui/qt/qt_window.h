// QtWindow: the desktop window runtime (Qt 6 Widgets).
//
// Message boxes are QMessageBox (qt_message_box.h), Accept forms and parameter forms
// QtFormDialog, selection lists QtSelectDialog, file selection a QFileDialog, the
// progress window QtProgressWindow. Every modal window is owned by the current main
// window of the table of open windows (runtime/window.h), whose handles are QWidget*.
// Pumping processes Qt's pending events. REQUIRES: a QApplication exists for as long
// as the window runtime is installed, on the thread that uses it.
#ifndef VELORA_UI_QT_QT_WINDOW_H_
#define VELORA_UI_QT_QT_WINDOW_H_

#include <QFont>
#include <QWidget>

#include "runtime/window.h"

namespace velora {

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

  // The owner of modal windows: the current main window, or none.
  static QWidget* Owner();
  // Font `index` of the font table; the application's font when there is none.
  static QFont Font(uint16_t index);
};

}  // namespace velora

#endif  // VELORA_UI_QT_QT_WINDOW_H_
