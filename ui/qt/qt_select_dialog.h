// QtSelectDialog: a selection list. The heading is the caption over a list of the items
// (without their quotes); OK, Enter or a double click chooses, Cancel or Escape chooses
// nothing.
//
// Object names: the dialog "selectList", the list "items", the buttons "okButton" and
// "cancelButton".
#ifndef VELORA_UI_QT_QT_SELECT_DIALOG_H_
#define VELORA_UI_QT_QT_SELECT_DIALOG_H_

#include <QDialog>
#include <QListWidget>

#include "runtime/window.h"

namespace velora {

class QtSelectDialog : public QDialog {
 public:
  explicit QtSelectDialog(const SelectRequest& request, QWidget* parent = nullptr);
  // The 1-based position chosen, 0 when none; valid after exec().
  uint16_t Chosen() const;

 private:
  QListWidget* list_ = nullptr;
};

}  // namespace velora

#endif  // VELORA_UI_QT_QT_SELECT_DIALOG_H_
