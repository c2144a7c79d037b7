/*
 * Reads terminal i's item of TERMINAL_FTPMODE$ from the configuration and parses it into
 * FtpOptions. On a parse failure the error keeps its code, but its detail is rewritten to name the
 * terminal first, by its configured text or else its number.
 */
#include "app/terminal_ftp.h"

#include "app/config_store.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {

StrDesc TerminalFtpMode(uint16_t terminal) {
  ScratchScope scope;
  // Terminal 0 has no item and reads as empty.
  if (terminal == 0) return scope.Return(StrLit(""));
  const StrDesc value = ConfigValue(StrLit(kTerminalFtpModeName));
  return scope.Return(StrUnquote(StrTrim(ItemGet(value, ',', terminal))));
}

RuntimeError TerminalFtpOptions(uint16_t terminal, FtpOptions* options) {
  ScratchScope scope;
  const RuntimeError rc = FtpOptionsParse(TerminalFtpMode(terminal), options);
  if (rc == kOk) return rc;
  // Which terminal, so that a run over many names the one to mend.
  StrDesc name = ConfigItem(kCfgTerminalText, terminal);
  // With no terminal text, the number stands in, so terminal 3 gives "terminal 3: " before the
  // parser's detail.
  if (!name.ok() || name.len == 0) name = StrFormat(16, StrLit("%u"), {unsigned{terminal}});
  return ErrorDetail(rc, StrConcatList({StrLit("terminal "), name, StrLit(": "), ErrorDetailText()}));
}

}  // namespace velora
