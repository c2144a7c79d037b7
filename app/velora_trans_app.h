// CVeloraTransApp: the transfer console's application object.
//
// InitInstance runs the whole life of the process: the first font, the runtime
// session, the application's data hooks, the console dialog, and the session's close,
// whose result is the process result. The data hooks and the console are supplied by
// the layers that own them; one left unset skips that step. The session wiring
// (app/session_wiring.h) already registers the application's functions and process
// hook in every session, so the program brings no hooks of its own.
#ifndef VELORA_APP_VELORA_TRANS_APP_H_
#define VELORA_APP_VELORA_TRANS_APP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr char kAppCode[] = "KZPLMN58E:DedezOrovIvuv";
inline constexpr char kAppDescription[] = "Utilidad de Transacciones Velora SQL para Windows";

// The window runtime's first font, added before the session starts.
inline constexpr int16_t kAppFontHeight = 18;
inline constexpr int16_t kAppFontWidth = 8;
inline constexpr char kAppFontFace[] = "Courier New";

// _AUXSTAT bit set once the application's hooks are in place.
inline constexpr uint16_t kAuxAppHooks = 0x800;

class CVeloraTransApp {
 public:
  // Registers the data hooks "VATv", "VAT$", "AUTONUM", "DocSer$" in this order and
  // installs the application process hook (hook slot 10); 0 or the first failure.
  using RegisterHooksFn = RuntimeError (*)();
  // Runs the console dialog modally until the operator closes it. The program makes
  // the dialog before InitInstance, so that it exists before the session starts.
  using RunConsoleFn = std::function<void()>;

  // `command_line` as the operating system gives it (UTF-8; see CommandLineFromArgs).
  explicit CVeloraTransApp(std::string command_line, void* instance = nullptr)
      : command_line_(std::move(command_line)), instance_(instance) {}
  CVeloraTransApp(const CVeloraTransApp&) = delete;
  CVeloraTransApp& operator=(const CVeloraTransApp&) = delete;

  void set_register_hooks(RegisterHooksFn fn) { register_hooks_ = fn; }
  void set_run_console(RunConsoleFn fn) { run_console_ = std::move(fn); }

  // Starts the session (showing a start code above 121), registers the hooks, runs
  // the console, and closes the session on every path. Returns the close result: 0,
  // or an error of 128 or above.
  int InitInstance();

 private:
  std::string command_line_;
  void* instance_;
  RegisterHooksFn register_hooks_ = nullptr;
  RunConsoleFn run_console_;
};

}  // namespace velora

#endif  // VELORA_APP_VELORA_TRANS_APP_H_
