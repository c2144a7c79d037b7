// Console: the transfer console's logic, without a window system.
//
// The console is the operator's one window: a data source, a process and a terminal
// chosen from three lists, the terminal's two counters shown and corrected, a process
// started with "Iniciar", and the configuration commands of its menu. It keeps no data
// of its own beyond what its view shows: every list comes from the configuration on
// the parameter stack (app/config_store.h), every run goes to the run driver
// (app/run_driver.h).
//
// A view (ConsoleView) shows what the console puts into it and calls the handlers when
// the operator acts; the Qt dialog (app/console_dialog.h) is one, the tests bring a
// plain one. Texts are cp1252 bytes. Message boxes go through the window runtime; once
// the console is open its window is the newest of the table of open windows and owns
// them. Everything runs on the interactive thread.
#ifndef VELORA_APP_CONSOLE_H_
#define VELORA_APP_CONSOLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/str_desc.h"

namespace velora {

// The three lists, in the order they stand in the window.
enum class ConsoleList { kSource = 0, kProcess = 1, kTerminal = 2 };

// The counter edits.
inline constexpr int kConsoleFirstCounter = 0;
inline constexpr int kConsoleSecondCounter = 1;

// The commands of the console's menu.
inline constexpr uint16_t kConsoleMenuGeneral = 32771;     // "Configuración General"
inline constexpr uint16_t kConsoleMenuStructures = 32773;  // "Estructura de Ficheros"
inline constexpr uint16_t kConsoleMenuAbout = 32774;       // "Acerca de"
inline constexpr uint16_t kConsoleMenuHelp = 32775;        // "Ayuda"
inline constexpr uint16_t kConsoleMenuTerminals = 32776;   // "Configuración Terminales"
inline constexpr uint16_t kConsoleMenuReset = 32777;       // "Reiniciar Configiguración"

// What the console needs from the window that shows it. Positions are 0-based; -1 is
// "nothing selected". Entries are shown as they are given (cp1252).
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  // Replaces the entries of `list`; nothing is selected afterwards.
  virtual void SetEntries(ConsoleList list, const std::vector<std::string>& entries) = 0;
  virtual std::vector<std::string> Entries(ConsoleList list) const = 0;
  virtual void SetEnabled(ConsoleList list, bool enabled) = 0;
  virtual int Selected(ConsoleList list) const = 0;
  // Selects `position`; -1, or a position past the end, selects nothing.
  virtual void Select(ConsoleList list, int position) = 0;
  virtual std::string Counter(int edit) const = 0;
  virtual void SetCounter(int edit, const std::string& text) = 0;
  // The handle the table of open windows keeps for the console (runtime/window.h):
  // whatever the installed window runtime takes as an owner.
  virtual void* WindowHandle() = 0;
};

class Console {
 public:
  // Carries out a run: data source, process and terminal, 1-based, 0 for none.
  using RunFn = RuntimeError (*)(uint16_t source, uint16_t process, uint16_t terminal);

  // `run` null: the run driver (RunProcess). The view must outlive the console.
  explicit Console(ConsoleView& view, RunFn run = nullptr);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The dialog opening: Refresh, then the console's window enters the table of open
  // windows, so that the runtime's boxes are owned by it.
  void Open();
  // The dialog ending: its window leaves the table and the configuration is popped
  // from the parameter stack. Nothing when the console is not open.
  void Close();

  // Loads the configuration again and fills the three lists from it. When it cannot
  // be loaded the lists keep what they show.
  void Refresh();
  // The operator chose another process: the terminal list becomes the terminals it
  // offers. A list equal to the one shown changes nothing; otherwise the terminal
  // selected stays selected when offered, else the first is selected and its counters
  // read.
  void ProcessChanged();
  // The operator chose another terminal: its counters are read into the edits.
  void TerminalChanged();
  // "[ X ]": the two edits are written to the terminal's counters file, the result
  // shown, and the counters read back.
  void StoreCounters();
  // "Iniciar": the run driver carries out the selected process for the selected data
  // source and terminal; a result other than 0 is shown. A run asked for while one is
  // going on (a window event pumped by the run) is ignored.
  void Run();
  // A command of the menu (kConsoleMenu*); others are ignored.
  void Command(uint16_t id);

  // The selected terminal's number among all terminals of the configuration: its
  // 1-based position in the list of every terminal, 0 when none is selected or its
  // name is not there.
  uint16_t TerminalNumber() const;
  bool running() const { return running_; }

 private:
  void Fill(ConsoleList list, const std::vector<std::string>& entries);

  ConsoleView& view_;
  RunFn run_;
  bool open_ = false;
  bool running_ = false;
};

// The entries of the ItemList `list` as a list shows them: each item without its
// enclosing quotes.
std::vector<std::string> ConsoleEntries(StrDesc list);

}  // namespace velora

#endif  // VELORA_APP_CONSOLE_H_
