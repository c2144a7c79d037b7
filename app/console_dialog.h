// ConsoleDialog: the transfer console as a Qt dialog, a thin view of Console
// (app/console.h).
//
// Caption "VeloraTrans", the three drop-down lists with their labels, the two counter
// edits with "[ X ]", "Iniciar" and "Cancel", laid out in dialog units of the dialog's
// font, and the menu "Configurar" / "Ayuda" with the console's six commands. The lists
// call the console's handlers only when the operator chooses an entry, never when the
// console fills or selects them. A run is carried out on the interactive thread: the
// progress window the transfer opens keeps the events flowing, so Cancel and Escape
// reach the transfer.
//
// Object names: "sourceList", "processList", "terminalList", "firstCounter",
// "secondCounter", "storeCounters", "startButton", "cancelButton", the menu commands
// "command<id>" ("command32771"). REQUIRES: a QApplication; the window runtime
// installed is the Qt one (ui/qt/qt_window.h), whose owner handles are QWidget*.
#ifndef VELORA_APP_CONSOLE_DIALOG_H_
#define VELORA_APP_CONSOLE_DIALOG_H_

#include <QComboBox>
#include <QDialog>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include <string>
#include <vector>

#include "app/console.h"

namespace velora {

class ConsoleDialog : public QDialog, public ConsoleView {
 public:
  // `run` null: the run driver.
  explicit ConsoleDialog(Console::RunFn run = nullptr, QWidget* parent = nullptr);
  ~ConsoleDialog() override;

  // The dialog opening (Console::Open): the lists filled, the window in the table of
  // open windows. Call before showing it.
  void Open();
  // Open, the dialog modally until the operator closes it, and the console's close.
  int RunModal();

  Console& console() { return console_; }

  // The application's icon.
  static QIcon AppIcon();

  // ConsoleView.
  void SetEntries(ConsoleList list, const std::vector<std::string>& entries) override;
  std::vector<std::string> Entries(ConsoleList list) const override;
  void SetEnabled(ConsoleList list, bool enabled) override;
  int Selected(ConsoleList list) const override;
  void Select(ConsoleList list, int position) override;
  std::string Counter(int edit) const override;
  void SetCounter(int edit, const std::string& text) override;
  void* WindowHandle() override { return static_cast<void*>(static_cast<QWidget*>(this)); }

  // Ends the dialog and closes the console; refused while a run goes on.
  void done(int result) override;

 private:
  QComboBox* List(ConsoleList list) const { return lists_[static_cast<int>(list)]; }
  void BuildMenu(QMenuBar* bar);

  Console console_;
  QComboBox* lists_[3] = {};
  QLineEdit* counters_[2] = {};
};

}  // namespace velora

#endif  // VELORA_APP_CONSOLE_DIALOG_H_
