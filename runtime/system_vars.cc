// The system variables and the thread's variable set-up.
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"
#include "runtime/var_internal.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// Created in this order, so each name's position is its number; a value after '='
// is the default, the others start at 0 or empty.
constexpr char kSystemIntList[] =
    "_AUXSTAT,_RELRES,_CURFIL,_CUREDFLD,_DEVHIG=24,_DEVWID=80,_DEVLIN,_DEVPOS,_DEVPAG,"
    "_CURROW,_STAT,_LASTKEY=4,_SGN,_UPSTAT=1,_IER,_SYSCOMPAT,_SQLSTK,_COUNT,_HCOUNT,"
    "_ADMSTAT,_COMPAT,_SCRSTAT,_LMAX,_LNUM,_LLST,_HNUM,_SAFE,_LB=128,_AUX,_KEYMAP,"
    "_SERIAL,_TRACE=1,_PRECIS=2,_BYEAR=2000,_BKYEAR=80,_DX,_INHND,_OUTHND,_FLDS,"
    "_DOCST,_WMAXROW,_USER01,_USER02,_USER03";
constexpr char kSystemStringList[] = "_ACUM$,_ACUMX$,_LTEXT$";

// Creates every variable of `list` with its default.
RuntimeError CreateAll(StrDesc list) {
  const uint16_t count = ItemCount(list, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    ScratchScope scope;
    const StrDesc item = ItemGet(list, ',', i);
    const uint16_t eq = StrFind(item, '=', 0, true);
    const StrDesc name = eq == kNotFound ? item : StrSub(item, 0, eq);
    const StrDesc text = eq == kNotFound ? StrLit("") : StrSub(item, eq + 1);
    StrDesc value = text;
    const uint16_t type = VarType(name);
    if (type == kVarInteger || type == kVarNumber) {
      const FixedNumber v = type == kVarInteger ? FixedFromInt(StrToInt(text)) : TextToNumber(text);
      if (RuntimeError e = FixedPush(v)) return e;
      value = ScratchTop();
    }
    // Straight to the stores: the numbers of the system variables are fixed, so an
    // application hook must not take any of them over here.
    if (RuntimeError e = var_internal::AssignStore(name, value)) return ErrorCheck(e, kSubVarNameAssign);
  }
  return 0;
}

}  // namespace

RuntimeError VarInit() {
  if (ValueTablesExist()) return kNoticeWarning;
  if (ValueTablesCreate() != 0) return ErrorRaise(kErrStructMem, kSubVarStruct);
  RuntimeError rc = CreateAll(StrLit(kSystemIntList));
  if (rc == 0) rc = CreateAll(StrLit(kSystemStringList));
  return rc;
}

}  // namespace velora
