/*
 * Builds a fixed-size modal list dialog from a SelectRequest: each item of the separated item
 * list, trimmed and unquoted, becomes one row. OK, a double click, Cancel and the close box map
 * onto QDialog's accept and reject. Chosen reads the dialog's result after exec() and turns the
 * current row into a 1-based position.
 */
#include "ui/qt/qt_select_dialog.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "runtime/catalog.h"
#include "runtime/item_list.h"
#include "runtime/strings.h"
#include "ui/qt/qt_text.h"

namespace velora {

QtSelectDialog::QtSelectDialog(const SelectRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("selectList"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QtText(request.heading));
  auto* layout = new QVBoxLayout(this);
  // With SetFixedSize the dialog takes its layout's size, so the fixed list sizes below decide the
  // dialog's size.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("items"));
  // Item positions are 1-based, so the loop runs from 1 to count; with count 0 the list stays
  // empty and no row is current.
  const uint16_t count = ItemCount(request.items, request.separator);
  for (uint16_t i = 1; i <= count; ++i) {
    list_->addItem(QtText(StrUnquote(StrTrim(ItemGet(request.items, request.separator, i)))));
  }
  if (count > 0) list_->setCurrentRow(0);
  // Wide enough for the longest item and the heading, tall enough for up to twelve items
  // without scrolling.
  const int rows = std::clamp<int>(count, 4, 12);
  // Example: a heading 250 pixels wide gives 370, which beats the 280 minimum unless an item is
  // wider.
  const int heading = QFontMetrics(font()).horizontalAdvance(windowTitle()) + 120;
  list_->setFixedWidth(std::max({280, list_->sizeHintForColumn(0) + 40, heading}));
  // Three items still reserve four rows; twenty items get twelve rows and a scroll bar.
  list_->setFixedHeight(list_->sizeHintForRow(0) * rows + 2 * list_->frameWidth() + 4);
  layout->addWidget(list_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QtText(MessageText(StrLit("0020"))), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
  list_->setFocus();
}

uint16_t QtSelectDialog::Chosen() const {
  // A rejected dialog, or an accepted one with no current row such as an empty list, gives 0.
  if (result() != QDialog::Accepted || list_->currentRow() < 0) return 0;
  return static_cast<uint16_t>(list_->currentRow() + 1);
}

}  // namespace velora
