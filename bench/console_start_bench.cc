// The console's start, from the program's entry to the dialog shown and filled, against
// its anchor: a plain Qt dialog with the same controls and menu filled from literals,
// and an empty QDialog. One start per process (a QApplication is made once per
// process); bench/console_start_bench.sh runs the modes in turn, many times, pinned
// and unpinned, and prints the ratios.
//
// The console's start is InitInstance's without the database: the first font, the
// session with its dictionary (start flag 2) and wiring, _AUXSTAT bit 0x800, the dialog
// made, opened (the configuration loaded, the lists and counters filled, the window in
// the table of open windows) and shown. The data access dialogue is left out: it waits
// for a server, not for the console.
//
// Usage: velora_console_start_bench console DEMO_FOLDER | bare | empty
// Prints "<mode> <milliseconds>" measured inside the process; exits 1 when the dialog
// could not be shown filled.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/console_dialog.h"
#include "app/session_start.h"
#include "app/velora_trans_app.h"
#include "runtime/fonts.h"
#include "runtime/variables.h"
#include "runtime/window.h"
#include "ui/qt/qt_window.h"

namespace velora {
namespace {

using Clock = std::chrono::steady_clock;

// When the dialog was first shown filled: the figure the run reports.
Clock::time_point g_shown;

// Waits (at most two seconds) until the window is exposed and its first paint is done,
// and notes the time.
bool Shown(QWidget& window) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 2000) {
    QCoreApplication::processEvents();
    QWindow* handle = window.windowHandle();
    if (window.isVisible() && handle != nullptr && handle->isExposed()) {
      QCoreApplication::processEvents();
      g_shown = Clock::now();
      return true;
    }
  }
  return false;
}

RuntimeError NoDatabase(uint16_t /*event*/) { return 0; }

bool StartConsole(const char* demo_folder) {
  QtWindow window;
  WindowInstall(&window);
  FontAdd(kAppFontHeight, kAppFontWidth, kFontWeightNormal, StrLit(kAppFontFace));
  const std::string program = std::string(demo_folder) + "/veloratrans";
  const char* args[] = {program.c_str()};
  const std::string line = CommandLineFromArgs(1, args);
  StartRequest request;
  request.command_line = line;
  request.app_code = StrLit(kAppCode);
  request.description = StrLit(kAppDescription);
  request.flags = kStartLoadDictionary;
  request.callback = &NoDatabase;
  bool ok = SessionStart(request) == 0;
  if (ok) {
    VarIntFlag(kSysAuxStat, kAuxAppHooks, true);
    ConsoleDialog dialog;
    dialog.Open();
    dialog.show();
    // Filled means the lists and the counters as the configuration has them.
    ok = !dialog.Entries(ConsoleList::kProcess).empty() && dialog.Selected(ConsoleList::kTerminal) >= 0 &&
         !dialog.Counter(kConsoleFirstCounter).empty() && Shown(dialog);
    dialog.done(QDialog::Rejected);
  }
  SessionClose(nullptr, 0);
  WindowInstall(nullptr);
  return ok;
}

// The same controls and menu as the console, filled from literals.
bool StartBare() {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("VeloraTrans"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QMenuBar(&dialog);
  QMenu* configure = bar->addMenu(QStringLiteral("Configurar"));
  for (const char* text : {"Configuraci\u00f3n Terminales", "Configuraci\u00f3n General", "Estructura de Ficheros",
                           "Reiniciar Configiguraci\u00f3n"}) {
    configure->addAction(QString::fromUtf8(text));
  }
  QMenu* help = bar->addMenu(QStringLiteral("Ayuda"));
  help->addAction(QStringLiteral("Acerca de"));
  help->addAction(QStringLiteral("Ayuda"));
  layout->setMenuBar(bar);
  auto* body = new QWidget(&dialog);
  body->setFixedSize(386, 193);
  layout->addWidget(body);
  const char* labels[] = {"Origen Datos:", "Proceso:", "Terminal:"};
  const QStringList entries[] = {{"Central", "Almacén"}, {"Pedidos", "Clientes", "Precios"}, {"Norte", "Sur", "Este"}};
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(QString::fromLatin1(labels[i]), body);
    label->setGeometry(0, 18 + 40 * i, 80, 16);
    auto* combo = new QComboBox(body);
    combo->addItems(entries[i]);
    combo->setCurrentIndex(0);
    combo->setGeometry(82, 16 + 40 * i, 188, 24);
  }
  auto* first = new QLineEdit(QStringLiteral("11"), body);
  first->setGeometry(82, 143, 78, 20);
  auto* second = new QLineEdit(QStringLiteral("12"), body);
  second->setGeometry(165, 143, 78, 20);
  const char* buttons[] = {"[ X ]", "Iniciar", "Cancel"};
  for (int i = 0; i < 3; ++i) (new QPushButton(QString::fromLatin1(buttons[i]), body))->setGeometry(246 + 50 * (i > 0), 120 + 25 * i, 70, 22);
  dialog.show();
  return Shown(dialog);
}

bool StartEmpty() {
  QDialog dialog;
  dialog.show();
  return Shown(dialog);
}

}  // namespace
}  // namespace velora

int main(int argc, char** argv) {
  const auto start = velora::Clock::now();
  if (argc < 2) {
    std::fprintf(stderr, "usage: velora_console_start_bench console DEMO_FOLDER | bare | empty\n");
    return 2;
  }
  const std::string mode = argv[1];
  QApplication app(argc, argv);
  bool ok = false;
  if (mode == "console" && argc > 2) {
    ok = velora::StartConsole(argv[2]);
  } else if (mode == "bare") {
    ok = velora::StartBare();
  } else if (mode == "empty") {
    ok = velora::StartEmpty();
  }
  const double ms = std::chrono::duration<double, std::milli>(velora::g_shown - start).count();
  if (!ok) {
    std::fprintf(stderr, "velora_console_start_bench: %s did not show a filled dialog\n", mode.c_str());
    return 1;
  }
  std::printf("%s %.3f\n", mode.c_str(), ms);
  return 0;
}
