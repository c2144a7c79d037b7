// Terminal logins: item i of TERMINAL_USRPSW$ is terminal i's user and password joined
// by ";". The password is kept sealed in the configuration file (the same per-user key
// and "$vsb1$" form as the remembered database password); a clear password written
// earlier still reads. Passwords never reach a log or the screen.
#ifndef VELORA_APP_TERMINAL_LOGIN_H_
#define VELORA_APP_TERMINAL_LOGIN_H_

#include <cstdint>

#include "runtime/param_form.h"
#include "runtime/str_desc.h"

namespace velora {

// The parameter-form codec of TERMINAL_USRPSW$: shows "user;password" with the
// password opened, stores it with the password sealed (an item already sealed is
// kept). Other variables pass unchanged.
extern const ParamFormCodec kTerminalLoginCodec;

// Terminal `terminal`'s user, and its password opened (scratch copies; empty when
// absent).
StrDesc TerminalUser(uint16_t terminal);
StrDesc TerminalPassword(uint16_t terminal);

}  // namespace velora

#endif  // VELORA_APP_TERMINAL_LOGIN_H_
