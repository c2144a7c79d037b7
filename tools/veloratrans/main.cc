// veloratrans: the transfer console.
//
//   veloratrans [/OPTION:value ...]       the console dialog
//   veloratrans --batch [OPTIONS...]      one process run without a window
//   veloratrans --help | --version
//
// The console starts the application's session (the first font, the session with its
// dictionary and the data access dialogue, the application's functions and process
// hook, _AUXSTAT bit 0x800), runs the dialog until the operator closes it and closes
// the session, whose result is the exit code: 0, or an error of 128 and above (codes
// above 255 end the process with 255, never with a code that reads as success).
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/console_dialog.h"
#include "app/velora_trans_app.h"
#include "runtime/window.h"
#include "tools/velora/process_batch.h"
#include "ui/qt/qt_window.h"

namespace {

constexpr char kUsage[] =
    "usage: veloratrans [/OPTION:value ...]\n"
    "       veloratrans --batch [OPTIONS...]\n"
    "       veloratrans --help | --version\n"
    "\n"
    "The transfer console: choose a data source, a process and a terminal and press\n"
    "\"Iniciar\". Options are written /NAME:value, -NAME:value or --NAME=value:\n"
    "  /DPATH:DIR       folder of the dictionary when the default folder has none\n"
    "  /APNAME:NAME     application code in place of KZPLMN58E\n"
    "  /TRACE:N         trace and log bits (_TRACE)\n"
    "\n"
    "--batch runs a process without a window (cron, systemd timers) and takes the\n"
    "options of 'velora process run', --terminal all and --jobs N included.\n";

int ExitCodeOf(int code) {
  if (code == 0) return 0;
  return code > 255 ? 255 : code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--batch") == 0) return velora::cli::ProcessRunBatch(argc - 1, argv + 1);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("veloratrans %s\n", VELORA_VERSION);
      return 0;
    }
  }

  QApplication qt_app(argc, argv);
  QApplication::setWindowIcon(velora::ConsoleDialog::AppIcon());
  velora::QtWindow window;
  velora::WindowInstall(&window);

  // The dialog exists before the session starts; it is shown once the session is set up.
  velora::ConsoleDialog dialog;
  velora::CVeloraTransApp app(velora::CommandLineFromArgs(argc, argv));
  app.set_run_console([&dialog] { dialog.RunModal(); });
  const int code = app.InitInstance();

  velora::WindowInstall(nullptr);
  return ExitCodeOf(code);
}
