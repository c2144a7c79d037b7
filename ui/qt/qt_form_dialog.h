// QtFormDialog: an Accept form as a dialog.
//
// One row per field of the form text: its label, right-aligned, and a line edit
// sized to the field's width (password echo for a hidden field, a validator for numbers
// and dates, read-only when the form text says so), or a check box for a yes/no
// field; a field with a button gets a small "..." button that picks a folder or a file.
// OK confirms, Cancel and Escape cancel, the close box closes; a help file adds a Help
// button. A form shown for reading has one button and nothing to edit.
//
// Object names, for tests and tools: the dialog "acceptForm"; field n (1-based)
// "field<n>" (QLineEdit or QCheckBox) with its button "fieldButton<n>"; the buttons
// "okButton", "cancelButton", "helpButton".
#ifndef VELORA_UI_QT_QT_FORM_DIALOG_H_
#define VELORA_UI_QT_QT_FORM_DIALOG_H_

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include <string>
#include <vector>

#include "runtime/window.h"

namespace velora {

class QtFormDialog : public QDialog {
 public:
  // `values` are the fields' starting values (cp1252), one per field.
  QtFormDialog(const FormRequest& form, const std::vector<std::string>& values, QWidget* parent = nullptr);

  // The values now in the fields, cp1252, in field order; "1" or "0" for yes/no.
  std::vector<std::string> Values() const;
  // How the dialog was left (a kFormExit* class), valid after exec().
  uint16_t exit_class() const { return exit_; }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Row {
    const FormField* field = nullptr;
    QLineEdit* edit = nullptr;
    QCheckBox* check = nullptr;
  };

  QWidget* MakeEditor(int n, const FormField& field, const std::string& value, Row* row, bool view_only);
  void PickPath(const Row& row);
  // Keeps the first way out: closing after a decision does not change it.
  void Decide(uint16_t exit);

  std::vector<Row> rows_;
  std::string help_;
  uint16_t exit_ = kFormExitCancel;
  bool decided_ = false;
};

}  // namespace velora

#endif  // VELORA_UI_QT_QT_FORM_DIALOG_H_
