// velora-qtdemo: every kind of window of the desktop window runtime, one after another,
// each saved as a PNG picture and then answered, so the run ends by itself.
//
//   velora-qtdemo --out DIR [--delay MS]
//   velora-qtdemo --out DIR --console FOLDER [--delay MS]
//
// With --console, the transfer console alone: the application's session started in
// FOLDER without a database (FOLDER holds the dictionary and the configuration), the
// console filled from it and saved as console.png.
//
// Under a window manager the pictures include the window frame and caption (the
// screen is grabbed where the window lies); without one, the window's own contents.
// Exits 0 when every picture was saved.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/command_line.h"
#include "app/console_dialog.h"
#include "app/session_start.h"
#include "app/velora_trans_app.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fonts.h"
#include "runtime/forms.h"
#include "runtime/native_path.h"
#include "runtime/param_form.h"
#include "runtime/progress.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/window.h"
#include "ui/qt/qt_window.h"

namespace velora {
namespace {

QString g_out;
int g_delay = 400;
int g_failures = 0;

// Lets the window system map, decorate and paint what was just shown.
void Settle() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < g_delay) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Save(QWidget* window, const char* name) {
  QPixmap picture;
  QScreen* screen = window->screen();
  const QRect frame = window->frameGeometry();
  if (screen != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
    picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  }
  if (picture.isNull()) picture = window->grab();
  const QString path = QDir(g_out).filePath(QString::fromLatin1(name) + ".png");
  if (picture.isNull() || !picture.save(path, "PNG")) {
    std::fprintf(stderr, "velora-qtdemo: could not save %s\n", path.toUtf8().constData());
    ++g_failures;
    return;
  }
  std::printf("%s\n", path.toUtf8().constData());
}

// Once the next modal window appears: saves it as `name`, then presses the button
// named `button` (Escape-like reject when it has none).
void CaptureNextModal(const char* name, const char* button) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, name, button] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
      if (++*tries < 1000) return;
      std::fprintf(stderr, "velora-qtdemo: %s never appeared\n", name);
      ++g_failures;
    } else {
      modal->raise();
      modal->activateWindow();
      Settle();
      Save(modal, name);
      if (auto* b = modal->findChild<QPushButton*>(QString::fromLatin1(button))) {
        b->click();
      } else {
        modal->close();
      }
    }
    poll->stop();
    poll->deleteLater();
  });
  poll->start(10);
}

void MessageBoxes() {
  CaptureNextModal("message-info", "okButton");
  ShowMessage(MessageText(StrLit("0005")), StrLit(""), kBoxInfo);
  CaptureNextModal("message-notice", "okButton");
  ShowError(kNoticeKeyNotFound);
  CaptureNextModal("message-okcancel", "okButton");
  ShowMessage(MessageText(StrLit("0018")), StrLit(""), kBoxOkCancel);
  CaptureNextModal("message-error", "okButton");
  ShowError(ErrorDetail(kErrFileNotFound, StrLit("C:\\Velora\\Datos\\PEDIDOS.DAT")));
  CaptureNextModal("message-retry", "cancelButton");
  ShowMessage(MessageText(StrLit("1008")), StrLit(""), kBoxRetryCancel);
  CaptureNextModal("message-yesno", "noButton");
  AskYesNo(MessageText(StrLit("1005")));
  CaptureNextModal("message-yesnocancel", "cancelButton");
  ShowMessage(MessageText(StrLit("0097")), StrLit(""), kBoxYesNoCancel);
}

void Form(const char* name, StrDesc spec, StrDesc title) {
  CaptureNextModal(name, "cancelButton");
  FormAnswer answer;
  if (FormAccept(spec, title, &answer) > kErrCancelled) ++g_failures;
}

void Forms() {
  ScratchScope scope;
  const StrDesc login =
      StrFormat(4096, MessageText(StrLit("0091")), {"'localhost'", "ventas", "'admin'", "'secreto'"});
  Form("form-login", login, MessageText(StrLit("0090")));
  Form("form-login-readonly", StrConcat(login, StrLit(" /NOEDIT$=\"_SCRF1$\"")), MessageText(StrLit("0090")));
  Form("form-folders",
       StrFormat(4096, MessageText(StrLit("0118")), {"C:\\Velora\\SQL", "\\\\SERVIDOR\\Velora\\Datos"}),
       MessageText(StrLit("0079")));
  Form("form-file", StrFormat(4096, MessageText(StrLit("0095")), {"C:\\Velora\\Terminales\\pedidos.txt"}),
       MessageText(StrLit("0088")));
  Form("form-limits", StrLit("1{},1{}"), MessageText(StrLit("0057")));
  CaptureNextModal("select-list", "cancelButton");
  ListSelect(MessageText(StrLit("0049")),
             StrLit("Nuevo,Almac\xE9n central,Tienda Norte,Tienda Sur,'Furgoneta 3, reparto'"));
}

// The terminal configuration as the console edits it: the second terminal's items.
void ParameterForm() {
  const QString file = QDir::current().filePath(QStringLiteral("DorazAzev.cfg"));
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly)) {
    ++g_failures;
    return;
  }
  out.write("TERMINAL_TEXT$='Almac\xE9n central,Tienda Norte'\r\n"
            "TERMINAL_VALUE$='C:\\Velora\\T1,C:\\Velora\\T2'\r\n"
            "TERMINAL_DATAPATH$='\\datos,\\datos'\r\n"
            "TERMINAL_SERVER$='192.168.1.20:5039,tienda-norte:5039'\r\n"
            "TERMINAL_USRPSW$='almacen;clave1,tienda;clave2'\r\n"
            "TERMINAL_OPTIONS$=',1;3'\r\n");
  out.close();
  ScratchScope scope;
  const std::string internal = InternalPath(file.toStdString());
  CaptureNextModal("form-parameters", "cancelButton");
  ParamFormEdit(StrLit(internal),
                StrLit("TERMINAL_TEXT$,TERMINAL_VALUE$,TERMINAL_DATAPATH$,TERMINAL_SERVER$,TERMINAL_USRPSW$,"
                       "TERMINAL_OPTIONS$"),
                3, MessageText(StrLit("1002")), StrLit("Trans.hlp"));
}

void ProgressWindows() {
  ProgressBarStart(0, 100000);
  ProgressTitle(StrLit("Proceso en progreso.....PEDIDOS"));
  ProgressStep(100000, 40000, StrLit(""));
  Settle();
  if (QWidget* w = QApplication::activeModalWidget()) Save(w, "progress-bar");
  ProgressClose();

  ProgressText(StrLit("C:\\Velora\\Terminales\\Almac\xE9n central\\Recibidos\\2024\\pedidos_diciembre.txt"));
  Settle();
  if (QWidget* w = QApplication::activeModalWidget()) Save(w, "progress-text");
  ProgressClose();
}

RuntimeError NoDatabase(uint16_t /*event*/) { return 0; }

// The console as the operator first sees it, with the configuration of `folder`.
void ConsoleWindow(const std::string& folder) {
  FontAdd(kAppFontHeight, kAppFontWidth, kFontWeightNormal, StrLit(kAppFontFace));
  const std::string program = folder + "/veloratrans";
  const char* args[] = {program.c_str()};
  const std::string line = CommandLineFromArgs(1, args);
  StartRequest request;
  request.command_line = line;
  request.app_code = StrLit(kAppCode);
  request.description = StrLit(kAppDescription);
  request.flags = kStartLoadDictionary;
  request.callback = &NoDatabase;
  if (SessionStart(request) != 0) {
    std::fprintf(stderr, "velora-qtdemo: the session did not start in %s\n", folder.c_str());
    ++g_failures;
  } else {
    ConsoleDialog dialog;
    dialog.Open();
    dialog.show();
    Settle();
    Save(&dialog, "console");
    dialog.done(QDialog::Rejected);
  }
  SessionClose(nullptr, 0);
}

}  // namespace
}  // namespace velora

namespace {

constexpr char kUsage[] =
    "usage: velora-qtdemo --out DIR [--console FOLDER] [--delay MS]\n"
    "\n"
    "Shows every kind of window of the desktop window runtime, saves a PNG picture of\n"
    "each in DIR and answers it, so the run ends by itself. Needs a display (or\n"
    "QT_QPA_PLATFORM=offscreen).\n"
    "\n"
    "  --out DIR    the folder the pictures go to (made when missing)\n"
    "  --delay MS   how long each window is left to settle; default 400\n"
    "  --console FOLDER  only the transfer console, filled from the configuration in\n"
    "               FOLDER (no database), saved as console.png\n"
    "  --help       show this help\n"
    "  --version    print the version\n";

}  // namespace

int main(int argc, char** argv) {
  // The arguments are read before Qt starts, so that --help and --version need no
  // display; the text form of the path is converted once Qt is there.
  std::string out;
  std::string console;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("velora-qtdemo %s\n", VELORA_VERSION);
      return 0;
    }
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--console" && i + 1 < argc) {
      console = std::filesystem::absolute(argv[++i]).string();
    } else if (arg == "--delay" && i + 1 < argc) {
      char* end = nullptr;
      const long delay = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || delay < 0 || delay > 60000) {
        std::fprintf(stderr, "velora-qtdemo: --delay needs 0 to 60000 milliseconds\n");
        return 2;
      }
      velora::g_delay = static_cast<int>(delay);
    } else {
      std::fprintf(stderr, "velora-qtdemo: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "velora-qtdemo: --out DIR is needed\n%s", kUsage);
    return 2;
  }
  QApplication app(argc, argv);
  velora::g_out = QString::fromLocal8Bit(out.c_str());
  if (!QDir().mkpath(velora::g_out)) {
    std::fprintf(stderr, "velora-qtdemo: cannot make the folder %s\n", out.c_str());
    return 2;
  }
  // The session log and the demo's files go into a folder of their own.
  QTemporaryDir work;
  velora::g_out = QDir(velora::g_out).absolutePath();
  if (!work.isValid() || !QDir::setCurrent(work.path())) return 1;
  if (!console.empty()) {
    QApplication::setWindowIcon(velora::ConsoleDialog::AppIcon());
    velora::QtWindow window;
    velora::WindowInstall(&window);
    velora::ConsoleWindow(console);
    velora::WindowInstall(nullptr);
    return velora::g_failures == 0 ? 0 : 1;
  }
  if (velora::RuntimeOpen() != 0) return 1;
  velora::QtWindow window;
  velora::WindowInstall(&window);
  velora::MessageBoxes();
  velora::Forms();
  velora::ParameterForm();
  velora::ProgressWindows();
  velora::WindowInstall(nullptr);
  velora::RuntimeClose();
  return velora::g_failures == 0 ? 0 : 1;
}
