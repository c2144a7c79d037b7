/*
 * Shows a FormRequest as a modal dialog with one labelled row per field. Type 'L' gets a checkbox
 * and every other type a line edit with a length limit, a validator and an optional button that
 * fills the edit with a folder or file chosen in a dialog. rows_ keeps, for each field, the widget
 * holding its value, so Values() reads them back in field order: the edit's bytes, or "1"/"0" for
 * a checkbox. Decide records how the dialog ended. Aceptar gives kFormExitConfirm, Cancel or
 * Escape gives kFormExitCancel, and the window's close button gives kFormExitClose.
 */
#include "ui/qt/qt_form_dialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "runtime/catalog.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "ui/qt/qt_text.h"

namespace velora {
namespace {

// Visible width of an edit, in characters: the field's width, within reason.
int VisibleChars(const FormField& f) {
  // Dates get room for dd/mm/aaaa. Other widths are held between 4 and 48 characters, so a 1-wide
  // field still shows 4 and a 200-wide one shows 48 and scrolls.
  if (f.type == 'D') return 10;
  return std::clamp<int>(f.width, 4, 48);
}

QValidator* ValidatorFor(const FormField& f, QObject* parent) {
  QString pattern;
  if (f.type == 'N') {
    // 'N' takes an optional minus and at most width digits, so width 5 accepts 12345 but not
    // 123456. Other numeric types add a part after '.' or ',' of at most decimals digits.
    pattern = QStringLiteral("-?\\d{0,%1}").arg(f.width);
  } else if (FormTypeNumeric(f.type)) {
    pattern = QStringLiteral("-?\\d{0,%1}([.,]\\d{0,%2})?").arg(f.width).arg(f.decimals);
  } else if (f.type == 'D') {
    // A date is either up to 8 bare digits or day, month and year separated by '/', '.' or '-'.
    // The optional groups let partial input such as "12/0" pass while typing.
    pattern = QStringLiteral("\\d{0,8}|\\d{1,2}([/.-]\\d{0,2}([/.-]\\d{0,4})?)?");
  } else {
    // Text, password and other types get no validator, so only the length limit applies to them.
    return nullptr;
  }
  // The edit is the parent, so the validator is deleted with it.
  return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}

}  // namespace

QtFormDialog::QtFormDialog(const FormRequest& form, const std::vector<std::string>& values, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("acceptForm"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QtText(form.title));
  help_.assign(form.help.view());

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* fields = new QFormLayout;
  fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  fields->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  fields->setRowWrapPolicy(QFormLayout::DontWrapRows);
  fields->setHorizontalSpacing(10);

  // A request without a spec makes a dialog with buttons only.
  const uint16_t count = form.spec != nullptr ? form.spec->count : 0;
  rows_.resize(count);
  QWidget* first_editable = nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    const FormField& f = form.spec->fields[i];
    Row& row = rows_[i];
    // row.field points into form.spec, which PickPath reads later, so the spec must outlive the
    // dialog.
    row.field = &f;
    // Fields beyond the given values start empty.
    const std::string& value = i < values.size() ? values[i] : std::string();
    QWidget* editor = MakeEditor(i + 1, f, value, &row, form.view_only);
    auto* label = new QLabel(QtText(f.label), this);
    label->setBuddy(row.edit != nullptr ? static_cast<QWidget*>(row.edit) : row.check);
    fields->addRow(label, editor);
    // Focus goes to the first field the user can change. In a view-only form no field gets it.
    if (first_editable == nullptr && !f.read_only && !form.view_only) {
      first_editable = row.edit != nullptr ? static_cast<QWidget*>(row.edit) : row.check;
    }
  }
  layout->addLayout(fields);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] {
    Decide(kFormExitConfirm);
    accept();
  });
  // A view-only form has no Cancel button, but Escape still reaches reject() and records Cancel.
  if (!form.view_only) {
    QPushButton* cancel = buttons->addButton(QtText(MessageText(StrLit("0020"))), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  }
  if (!help_.empty()) {
    QPushButton* help = buttons->addButton(QtText(MessageText(StrLit("0070"))), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("helpButton"));
    connect(help, &QPushButton::clicked, this, [this] {
      // help_ is resolved to an existing native path at click time and opened with the desktop's
      // handler for that file.
      const std::string path = NativePathExisting(StrMake(help_.data(), help_.size()));
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    });
  }
  layout->addSpacing(4);
  layout->addWidget(buttons);
  if (first_editable != nullptr) first_editable->setFocus();
}

QWidget* QtFormDialog::MakeEditor(int n, const FormField& f, const std::string& value, Row* row, bool view_only) {
  const QString name = QStringLiteral("field%1").arg(n);
  const bool locked = view_only || f.read_only;
  if (f.type == 'L') {
    row->check = new QCheckBox(this);
    row->check->setObjectName(name);
    // FormFieldYes decides from the stored value whether the box starts ticked.
    row->check->setChecked(FormFieldYes(StrMake(value.data(), value.size())));
    row->check->setEnabled(!locked);
    return row->check;
  }

  auto* edit = new QLineEdit(this);
  row->edit = edit;
  edit->setObjectName(name);
  edit->setText(QtText(value));
  if (f.type == 'P') edit->setEchoMode(QLineEdit::Password);
  // Dates are limited only by their validator. A width of 0 sets no maximum length.
  if (f.type != 'D' && f.width > 0) edit->setMaxLength(f.width);
  if (QValidator* v = ValidatorFor(f, edit)) edit->setValidator(v);
  if (FormTypeNumeric(f.type)) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  if (f.type == 'D') edit->setPlaceholderText(QStringLiteral("dd/mm/aaaa"));
  const QFontMetrics metrics(edit->font());
  // The width is measured from the '0' glyph: 10 characters at 7 px each give 70 px, plus 14 px,
  // for 84 px.
  edit->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * VisibleChars(f) + 14);
  if (locked) {
    edit->setReadOnly(true);
    // Shown like a label's background, so the user sees at once it cannot be typed in.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    edit->setPalette(palette);
  }
  if (f.button == FieldButton::kNone) return edit;

  auto* box = new QWidget(this);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  line->addWidget(edit);
  auto* pick = new QToolButton(box);
  pick->setObjectName(QStringLiteral("fieldButton%1").arg(n));
  pick->setText(QStringLiteral("\u2026"));
  // "Carpeta" or "Archivo".
  pick->setToolTip(QtText(ItemGet(MessageText(StrLit("0069")), ',', f.button == FieldButton::kFolder ? 1 : 2)));
  pick->setEnabled(!locked);
  line->addWidget(pick);
  // The lambda captures a copy holding the same edit and field pointers, so it does not depend on
  // the Row inside rows_.
  const Row copy = *row;
  connect(pick, &QToolButton::clicked, this, [this, copy] { PickPath(copy); });
  return box;
}

void QtFormDialog::PickPath(const Row& row) {
  // The edit's text becomes a native start path, and the choice is stored back as an internal
  // path.
  const std::string current = NativePath(StrLit(QtBytes(row.edit->text())));
  const QString start = QString::fromStdString(current);
  QString chosen;
  if (row.field->button == FieldButton::kFolder) {
    chosen = QFileDialog::getExistingDirectory(this, QtText(row.field->label), start,
                                               QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  } else {
    chosen = QFileDialog::getOpenFileName(this, QtText(row.field->label), start, QString(), nullptr,
                                          QFileDialog::DontUseNativeDialog);
  }
  // A cancelled file dialog returns an empty string and leaves the edit unchanged.
  if (chosen.isEmpty()) return;
  row.edit->setText(QtText(InternalPath(chosen.toStdString())));
}

std::vector<std::string> QtFormDialog::Values() const {
  std::vector<std::string> out;
  for (const Row& row : rows_) {
    if (row.check != nullptr) {
      out.emplace_back(row.check->isChecked() ? "1" : "0");
    } else {
      out.push_back(QtBytes(row.edit->text()));
    }
  }
  return out;
}

void QtFormDialog::Decide(uint16_t exit) {
  // Only the first call counts. QDialog::closeEvent calls reject(), which would otherwise turn
  // Close into Cancel.
  if (decided_) return;
  exit_ = exit;
  decided_ = true;
}

void QtFormDialog::reject() {
  Decide(kFormExitCancel);  // the Cancel button or Escape
  QDialog::reject();
}

void QtFormDialog::closeEvent(QCloseEvent* event) {
  Decide(kFormExitClose);
  QDialog::closeEvent(event);
}

}  // namespace velora
