/*
 * Implements the progress window: a fixed-size top-level dialog with a progress bar and a painted
 * text area in the same rectangle, only one of them visible, and a Cancel button. The Qt window
 * runtime creates it, feeds it range, position, text and title, and deletes it. Present records
 * the window that was active so RestorePrevious can return to it. The Cancel button, Escape and
 * the close box all go through Cancel, which only passes this window's address to
 * ProgressCancelRequest and never closes the window.
 */
#include "ui/qt/qt_progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "runtime/catalog.h"
#include "runtime/progress.h"
#include "ui/qt/qt_text.h"

namespace velora {
namespace {

// The frame is 90 pixels high with its caption; what is left is the client area.
constexpr int kClientHeight = 70;
// Layout in pixels; the bar and the text area share kAreaTop and kAreaHeight because they occupy
// the same rectangle.
constexpr int kMargin = 20;
constexpr int kAreaTop = 10;
constexpr int kAreaHeight = 17;
constexpr int kButtonTop = 35;
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 20;

}  // namespace

QtProgressText::QtProgressText(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("progressText"));
}

// update() only schedules a repaint; the text is drawn in paintEvent.
void QtProgressText::SetText(const QString& text) {
  text_ = text;
  update();
}

void QtProgressText::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(128, 128, 128));
  painter.setPen(Qt::white);
  const QFontMetrics metrics(font());
  QString text = text_;
  // LF is dropped and CR alone separates lines, so a CRLF pair counts as one break: "a\r\nb"
  // becomes "a\rb", two lines.
  text.remove(QChar('\n'));
  const QStringList lines = text.split(QChar('\r'));
  const int spacing = metrics.lineSpacing();
  // Example: height 17, line spacing 15 and one line give top 1; two lines give (17 - 30) / 2 =
  // -6, so the block overflows about equally above and below.
  int top = (height() - spacing * static_cast<int>(lines.size())) / 2;
  for (const QString& line : lines) {
    // The runtime already cut the text to what should fit; a wide font still keeps the end.
    const QString shown = metrics.elidedText(line, Qt::ElideLeft, width() - 4);
    // Each row spans the full width and one line spacing, with the elided text centred in it.
    painter.drawText(QRect(0, top, width(), spacing), Qt::AlignHCenter | Qt::AlignVCenter, shown);
    top += spacing;
  }
}

QtProgressWindow::QtProgressWindow(uint16_t width, bool text_mode)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), width_(width) {
  setObjectName(QStringLiteral("progressWindow"));
  setWindowModality(Qt::ApplicationModal);  // nothing else may start while the operation runs
  setWindowTitle(QtText(MessageText(StrLit("0016"))));
  // Example: width 200 gives a client area of 240 by 70.
  setFixedSize(width_ + 2 * kMargin, kClientHeight);

  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progressBar"));
  bar_->setGeometry(kMargin, kAreaTop, width_, kAreaHeight);
  bar_->setTextVisible(false);
  bar_->setRange(0, 100);
  bar_->setValue(0);

  text_ = new QtProgressText(this);
  text_->setGeometry(kMargin, kAreaTop, width_, kAreaHeight);
  // Only one of the two is shown; SetText can later switch a bar window to text, but nothing
  // switches back.
  bar_->setVisible(!text_mode);
  text_->setVisible(text_mode);

  cancel_ = new QPushButton(QtText(MessageText(StrLit("0020"))), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  // The button starts at width - 50 and is 70 wide, so it ends at width + 20, the right edge of
  // the bar area, which spans 20 to width + 20.
  cancel_->setGeometry(width_ - 50, kButtonTop, kButtonWidth, kButtonHeight);
  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
}

void QtProgressWindow::SetRange(uint32_t range) {
  // QProgressBar takes an int maximum, so ranges above 0x7FFFFFFF are clamped to it rather than
  // turning negative.
  bar_->setRange(0, static_cast<int>(std::min<uint32_t>(range, 0x7FFFFFFF)));
}

void QtProgressWindow::SetPosition(uint32_t position) {
  // The bar shows a full bar for a position past its range, as the native control does.
  bar_->setValue(static_cast<int>(std::min<uint32_t>(position, static_cast<uint32_t>(bar_->maximum()))));
}

void QtProgressWindow::SetText(const QString& text) {
  text_->SetText(text);
  if (!text_->isVisible()) {
    bar_->hide();
    text_->show();
  }
}

void QtProgressWindow::SetTitle(const QString& title) { setWindowTitle(title); }

void QtProgressWindow::Present() {
  // activeWindow may be null; previous_ is a QPointer, so it also becomes null if that window is
  // destroyed before RestorePrevious.
  previous_ = QApplication::activeWindow();
  QScreen* screen = previous_ != nullptr ? previous_->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  activateWindow();
  cancel_->setFocus();
}

void QtProgressWindow::RestorePrevious() {
  if (previous_ != nullptr) previous_->activateWindow();
}

void QtProgressWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Cancel();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QtProgressWindow::closeEvent(QCloseEvent* event) {
  // Closing is the operation's to do; asking to close asks it to stop.
  event->ignore();
  Cancel();
}

// The window's own address is the token, the same pointer ProgressWindowCreate hands back as the
// frame handle.
void QtProgressWindow::Cancel() { ProgressCancelRequest(static_cast<void*>(this)); }

}  // namespace velora
