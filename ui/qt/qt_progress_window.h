// QtProgressWindow: the progress window of long operations.
//
// A fixed layout for a bar or text area `width` pixels wide: the frame is width + 40
// by 90 pixels (plus the window frame), centred on the screen's available area; the
// bar or text area at (20, 10), width x 17; the Cancel button ("0020") at
// (width - 50, 35), 70 x 20. The caption starts as message "0016". The text area is
// painted: grey background, white text, each line (lines separated by CR) centred, the
// block centred vertically. The Cancel button and the Escape key set the runtime's
// cancel flag; the window never closes itself, the operation closes it.
//
// Object names: the window "progressWindow", "progressBar", "progressText",
// "cancelButton".
#ifndef VELORA_UI_QT_QT_PROGRESS_WINDOW_H_
#define VELORA_UI_QT_QT_PROGRESS_WINDOW_H_

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace velora {

// The painted text line of text mode.
class QtProgressText : public QWidget {
 public:
  explicit QtProgressText(QWidget* parent);
  void SetText(const QString& text);
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class QtProgressWindow : public QWidget {
 public:
  QtProgressWindow(uint16_t width, bool text_mode);

  void SetRange(uint32_t range);
  void SetPosition(uint32_t position);
  // Shows text, switching a bar window to its text area.
  void SetText(const QString& text);
  void SetTitle(const QString& title);
  // Shows the window over the screen's centre and remembers the window active before.
  void Present();
  // Re-activates the window that was active when this one appeared, if it still exists.
  void RestorePrevious();

  QProgressBar* bar() const { return bar_; }
  QtProgressText* text_area() const { return text_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Cancel();

  uint16_t width_;
  QProgressBar* bar_ = nullptr;
  QtProgressText* text_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPointer<QWidget> previous_;
};

}  // namespace velora

#endif  // VELORA_UI_QT_QT_PROGRESS_WINDOW_H_
