/*
 * Implements the window runtime on Qt Widgets: each request from the runtime becomes a modal
 * dialog owned by the current main window, a progress window, a timer or a posted event. Handles
 * given back to the runtime are raw pointers: the progress frame is a QtProgressWindow cast to
 * void* and its child is the bar or text area. Frame casts the handle back, so every
 * ProgressWindow* call needs the frame handle from ProgressWindowCreate. Timers live in timers_,
 * keyed by window and id, and are owned there until TimerStop.
 */
#include "ui/qt/qt_window.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>

#include "runtime/error_codes.h"
#include "runtime/fonts.h"
#include "runtime/native_path.h"
#include "ui/qt/qt_form_dialog.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_progress_window.h"
#include "ui/qt/qt_select_dialog.h"
#include "ui/qt/qt_text.h"

namespace velora {
namespace {

QtProgressWindow* Frame(void* frame) { return static_cast<QtProgressWindow*>(frame); }

}  // namespace

QWidget* QtWindow::Owner() { return static_cast<QWidget*>(WindowTableMain()); }

QFont QtWindow::Font(uint16_t index) {
  const FontSpec* spec = FontAt(index);
  // An index that FontAt does not resolve, returning null, falls back to the application font.
  return spec != nullptr ? QtFont(*spec) : QApplication::font();
}

MessageAnswer QtWindow::ShowMessage(const MessageBoxRequest& box) { return QtShowMessage(box, Owner()); }

void QtWindow::PumpMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtWindow::AcceptForm(const FormRequest& form, FormAnswer* answer) {
  // A form without a spec has no fields; resizing gives the dialog exactly one starting value per
  // field.
  const uint16_t count = form.spec != nullptr ? form.spec->count : 0;
  answer->values.resize(count);
  QtFormDialog dialog(form, answer->values, Owner());
  const bool accepted = dialog.exec() == QDialog::Accepted;
  // A form shown for reading always reports success and confirmation, however it was closed, and
  // keeps the values as passed in.
  if (form.view_only) {
    answer->result = 0;
    answer->exit = kFormExitConfirm;
    return;
  }
  answer->result = accepted ? 0 : kErrCancelled;
  answer->exit = dialog.exit_class();
  // Values are replaced only on accept; a cancelled form keeps its starting values.
  if (accepted) answer->values = dialog.Values();
}

uint16_t QtWindow::SelectItem(const SelectRequest& request) {
  QtSelectDialog dialog(request, Owner());
  dialog.exec();
  return dialog.Chosen();
}

bool QtWindow::SelectFile(const FileRequest& request, std::string* path) {
  // The folder goes to Qt as a native path, and the chosen file comes back through InternalPath.
  QFileDialog dialog(Owner(), QtText(request.title), QString::fromStdString(NativePath(request.folder)));
  dialog.setObjectName(QStringLiteral("fileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving accepts a name that does not exist yet; opening requires an existing file.
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // "*.*" means every file, also those without an extension.
  const QString pattern = QtText(request.pattern);
  // An empty pattern or "*.*" sets no filter, so every file is listed.
  if (!pattern.isEmpty() && pattern != QStringLiteral("*.*")) dialog.setNameFilter(pattern);
  // On cancel or an empty selection *path is left untouched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  *path = InternalPath(dialog.selectedFiles().front().toStdString());
  return true;
}

void QtWindow::CloseWindow(void* window) { static_cast<QWidget*>(window)->close(); }

ProgressHandles QtWindow::ProgressWindowCreate(uint16_t width, bool text_mode) {
  auto* frame = new QtProgressWindow(width, text_mode);
  frame->Present();
  // Lets the new window paint before the caller's operation resumes, while user input stays
  // queued.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  void* child = text_mode ? static_cast<void*>(frame->text_area()) : static_cast<void*>(frame->bar());
  return ProgressHandles{static_cast<void*>(frame), child, nullptr};
}

void QtWindow::ProgressWindowRange(void* frame, uint32_t range) { Frame(frame)->SetRange(range); }

void QtWindow::ProgressWindowPosition(void* frame, uint32_t position) { Frame(frame)->SetPosition(position); }

void QtWindow::ProgressWindowText(void* frame, StrDesc text) { Frame(frame)->SetText(QtText(text)); }

void QtWindow::ProgressWindowTitle(void* frame, StrDesc text) { Frame(frame)->SetTitle(QtText(text)); }

void QtWindow::ProgressWindowDestroy(void* frame, void* /*previous*/) {
  QtProgressWindow* window = Frame(frame);
  window->hide();
  window->RestorePrevious();
  // Hidden first, so activation passes to the earlier window; after delete, both the frame and the
  // child handle are invalid.
  delete window;
}

uint16_t QtWindow::ProgressFontWidth() {
  return static_cast<uint16_t>(QFontMetrics(QApplication::font()).averageCharWidth());
}

QEvent::Type QtWindowMessage::EventType() {
  // registerEventType runs once, on the first call, and every QtWindowMessage shares that type.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool QtWindow::TimerStart(void* window, uint16_t id, uint32_t ms, TimerFn tick) {
  // operator[] creates an empty slot for a new key; restarting an existing pair reuses its QTimer.
  std::unique_ptr<QTimer>& timer = timers_[{window, id}];
  if (timer == nullptr) timer = std::make_unique<QTimer>();
  // Dropping the old connection means a restarted timer calls only the newest tick.
  timer->disconnect();
  QObject::connect(timer.get(), &QTimer::timeout, [window, id, tick] { tick(window, id); });
  // The QTimer is not single-shot, so it fires repeatedly until TimerStop.
  timer->start(static_cast<int>(ms));
  return true;
}

void QtWindow::TimerStop(void* window, uint16_t id) {
  const auto found = timers_.find({window, id});
  if (found == timers_.end()) return;
  // The timer may be the one whose tick is running: it goes once control is back in
  // the event loop.
  QTimer* timer = found->second.release();
  timer->stop();
  timer->disconnect();
  timer->deleteLater();
  timers_.erase(found);
}

void QtWindow::PostWindowMessage(void* window, uint32_t message, uint64_t first, uint64_t second) {
  // A null window drops the message; Qt owns the posted event and deletes it after delivery.
  if (window == nullptr) return;
  QCoreApplication::postEvent(static_cast<QObject*>(window), new QtWindowMessage(message, first, second));
}

}  // namespace velora
