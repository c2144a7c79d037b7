#include "app/velora_trans_app.h"

#include "app/session_start.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fonts.h"
#include "runtime/session.h"
#include "runtime/variables.h"

namespace velora {

int CVeloraTransApp::InitInstance() {
  // A full table leaves the fonts as they are; the session starts all the same.
  FontAdd(kAppFontHeight, kAppFontWidth, kFontWeightNormal, StrLit(kAppFontFace));

  StartRequest request;
  request.instance = instance_;
  request.command_line = command_line_;
  request.app_code = StrLit(kAppCode);
  request.description = StrLit(kAppDescription);
  request.flags = kStartLoadDictionary;
  request.callback = &VeloraTransEvent;
  RuntimeError rc = SessionStart(request);
  if (rc > kNoticeUndefined && RuntimeIsOpen()) ShowError(rc);

  if (rc == 0 && register_hooks_ != nullptr) rc = register_hooks_();
  if (rc == 0) {
    VarIntFlag(kSysAuxStat, kAuxAppHooks, true);
    if (run_console_) run_console_();
  }
  // A failed start or hook registration is not kept: the close decides.
  return SessionClose(&VeloraTransEvent, 0);
}

}  // namespace velora
