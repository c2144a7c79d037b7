#include "app/terminal_login.h"

#include "app/config_store.h"
#include "data/sql_dialogue.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr char kUsrPswName[] = "TERMINAL_USRPSW$";

bool IsLoginVariable(StrDesc name) {
  ScratchScope scope;
  return StrEqual(StrCase(StrTrim(name), 1), StrLit(kUsrPswName));
}

// A login item split at its first ";": the password may hold ";" itself.
struct Login {
  StrDesc user;
  StrDesc password;  // empty when the item has no ";"
};

Login SplitLogin(StrDesc item) {
  const uint16_t at = StrFind(item, ';', 0, true);
  if (at == kNotFound) return {item, StrLit("")};
  return {StrSub(item, 0, at), StrSub(item, at + 1)};
}

bool IsSealed(StrDesc password) {
  const StrDesc prefix = StrLit(kSealedPrefix);
  return password.len >= prefix.len && StrEqual(StrSub(password, 0, prefix.len), prefix);
}

StrDesc ShownLogin(StrDesc name, StrDesc item) {
  if (!IsLoginVariable(name)) return item;
  const Login login = SplitLogin(item);
  if (login.password.len == 0 || !IsSealed(login.password)) return item;
  ScratchScope scope;
  const StrDesc clear = SqlOpenPassword(login.password);
  // A seal this user's key cannot open (a configuration copied from another account)
  // is shown as it is stored: the item is written back untouched unless the
  // administrator types a new password, which is then sealed with this key.
  if (!clear.ok()) return item;
  return scope.Return(StrConcatList({login.user, StrLit(";"), clear}));
}

StrDesc StoredLogin(StrDesc name, StrDesc item) {
  if (!IsLoginVariable(name)) return item;
  const Login login = SplitLogin(item);
  if (login.password.len == 0 || IsSealed(login.password)) return item;
  ScratchScope scope;
  // No fallback to the clear text: when the key cannot be had the form is not written.
  const StrDesc sealed = SqlSealPassword(login.password);
  if (!sealed.ok()) return sealed;
  return scope.Return(StrConcatList({login.user, StrLit(";"), sealed}));
}

}  // namespace

const ParamFormCodec kTerminalLoginCodec = {ShownLogin, StoredLogin};

StrDesc TerminalUser(uint16_t terminal) {
  ScratchScope scope;
  const StrDesc item = ConfigItem(kCfgTerminalUsrPsw, terminal);
  if (!item.ok()) return item;
  return scope.Return(SplitLogin(item).user);
}

StrDesc TerminalPassword(uint16_t terminal) {
  ScratchScope scope;
  const StrDesc item = ConfigItem(kCfgTerminalUsrPsw, terminal);
  if (!item.ok()) return item;
  return scope.Return(SqlOpenPassword(SplitLogin(item).password));
}

}  // namespace velora
