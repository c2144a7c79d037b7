/*
 * Keeps the function table of expressions. A NUL-separated name list sits in a session register
 * slot, and each name's position there is its number. A fixed array holds the implementation and
 * argument rule of names registered after the thirty built-ins. FnLookup, FnName, FnCount and
 * FnRegister each call FnListInit first, so the list is seeded from kBuiltinNames before any read.
 * FnInvoke dispatches by number; the Arg helpers read an FnCall's texts and ArgStack entries, and
 * the FnReturn helpers push the single result.
 */
#include "lang/functions.h"

#include <cstring>

#include "lang/expr_internal.h"
#include "runtime/error_codes.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/wildcard.h"

namespace velora {
namespace {

// The built-in names in their fixed order; commas become NUL bytes in the register.
constexpr char kBuiltinNames[] =
    "_#,FN#FLEN,FN#SLEN,FN#PARM,FN#VALN,FN#ACUM,CHK#,FN$CHNG,FN$CHRS,FN$DATE,FN$FLDS,"
    "FN$MASK,FN$MIDS,FN$PARM,FN$TRIM,ENVELOP$,CHK$,SORT$,EXEC$,READ$,WRITE,MACRO$,"
    "ENVRON$,_$,TIME$,EXP$,SQLCHILD,ERR,$$,INDEXOF";

// Implementation and argument rule of one registered name; the defaults make FnInvoke answer
// kErrRemoved and FnArgRule answer kArgRuleAll.
struct Registered {
  FnImpl impl = nullptr;
  int8_t rule = kArgRuleAll;
};

// Registrations are made once at start-up on the interactive thread.
Registered g_registered[kRegisteredFunctions];

StrDesc NameList() { return RegRead(kRegSession, kSlotFunctionNames); }

// Number of `name` in the NUL-separated list; 0 when absent.
uint16_t FindIn(StrDesc list, const char* name, uint16_t len) {
  // Each NUL, and the end of the list, closes one name; running to i == list.len lets the last
  // name, which has no NUL after it, be compared. Example: in «_#\0FN#FLEN» (length 10), «FN#FLEN»
  // fails against «_#» at i = 2, then matches at i = 10 as number 2.
  uint16_t number = 1;
  uint32_t start = 0;
  for (uint32_t i = 0; i <= list.len; ++i) {
    if (i < list.len && list.ptr[i] != '\0') continue;
    if (i - start == len && (len == 0 || std::memcmp(list.ptr + start, name, len) == 0)) return number;
    ++number;
    start = i + 1;
  }
  return 0;
}

}  // namespace

RuntimeError FnListInit() {
  if (NameList().len > 0) return kOk;
  // sizeof counts the literal's closing NUL; the written length drops it, so the list has no
  // separator after its last name.
  char names[sizeof kBuiltinNames];
  std::memcpy(names, kBuiltinNames, sizeof kBuiltinNames);
  for (char& c : names) {
    if (c == ',') c = '\0';
  }
  return RegWrite(kRegSession, kSlotFunctionNames, StrMake(names, sizeof kBuiltinNames - 1));
}

uint16_t FnLookup(StrDesc name) {
  if (!name.ok() || name.len == 0) return 0;
  if (FnListInit() != 0) return 0;
  const StrDesc list = NameList();
  if (uint16_t n = FindIn(list, name.ptr, name.len)) return n;
  char upper[64];
  if (name.len > sizeof upper) return 0;  // longer than any name that can be listed
  bool changed = false;
  for (uint16_t i = 0; i < name.len; ++i) {
    upper[i] = static_cast<char>(Cp1252Upper(name[i]));
    changed |= upper[i] != name.ptr[i];
  }
  // When upper-casing changed no byte the second search would only repeat the first, so 0 is
  // returned directly.
  return changed ? FindIn(list, upper, name.len) : 0;
}

StrDesc FnName(uint16_t number) {
  // Same walk as FindIn, stopping at the name whose position equals `number`; 0 or a number past
  // the last name gives an empty string.
  if (FnListInit() != 0 || number == 0) return StrLit("");
  const StrDesc list = NameList();
  uint16_t n = 1;
  uint32_t start = 0;
  for (uint32_t i = 0; i <= list.len; ++i) {
    if (i < list.len && list.ptr[i] != '\0') continue;
    if (n == number) return StrMake(list.ptr + start, i - start);
    ++n;
    start = i + 1;
  }
  return StrLit("");
}

uint16_t FnCount() {
  if (FnListInit() != 0) return 0;
  const StrDesc list = NameList();
  if (list.len == 0) return 0;
  uint16_t n = 1;
  // The list is non-empty here and has no trailing NUL, so the count is the separators plus one:
  // 29 NULs give 30.
  for (uint16_t i = 0; i < list.len; ++i) n += list.ptr[i] == '\0';
  return n;
}

RuntimeError FnRegister(StrDesc name, FnImpl impl, int8_t rule, uint16_t* number) {
  if (!name.ok()) return StrErrorOf(name);
  // Names are compared upper-cased as well, so a longer one could never be found.
  if (name.len == 0 || name.len > 64 || std::memchr(name.ptr, ',', name.len) != nullptr ||
      std::memchr(name.ptr, '(', name.len) != nullptr ||
      std::memchr(name.ptr, '\0', name.len) != nullptr) {
    return kErrSyntax;
  }
  if (RuntimeError e = FnListInit()) return e;
  const uint16_t count = FnCount();
  if (count >= kFunctionNamesMax) return kErrDataBounds;
  // The new list is built on the scratch stack in two concatenations (the old list with one NUL
  // byte, then the name) and written back to the register.
  ScratchScope scope;
  char nul = '\0';
  if (RuntimeError e = ScratchPushConcat(NameList(), StrMake(&nul, 1))) return e;
  const StrDesc with_sep = ScratchTop();
  if (RuntimeError e = ScratchPushConcat(with_sep, name)) return e;
  if (RuntimeError e = RegWrite(kRegSession, kSlotFunctionNames, ScratchTop())) return e;
  // Slot index is the number minus 31: the first registration (count 30) gets number 31 and slot
  // 0, the last allowed (count 61) gets 62 and slot 31. A name already listed is appended again,
  // and FnLookup keeps returning its earlier number.
  const uint16_t n = static_cast<uint16_t>(count + 1);
  g_registered[n - kBuiltinFunctions - 1] = Registered{impl, rule};
  if (number != nullptr) *number = n;
  return kOk;
}

int8_t FnArgRule(uint16_t number) {
  switch (number) {
    case kFnAcum:
    case kFnFlds:
    case kFnSqlChild:
      return kArgRuleNone;  // they read their argument texts themselves
    case kFnChkNum:
    case kFnChkStr:
    case kFnExp:
      return kArgRuleFirst;
    default:
      break;
  }
  // Only numbers 31 to 62 have a registered slot; any other number evaluates every argument.
  if (number > kBuiltinFunctions && number <= kFunctionNamesMax) {
    return g_registered[number - kBuiltinFunctions - 1].rule;
  }
  return kArgRuleAll;
}

void FnRegistryReset() {
  // The names stay in the register, so FnCount still counts them and later registrations are
  // numbered after them; their cleared slots make FnInvoke return kErrRemoved.
  for (Registered& r : g_registered) r = Registered{};
}

RuntimeError FnInvoke(FnCall& call) {
  FnImpl impl = nullptr;
  // kBuiltinImpls is indexed by the number itself (entry 0 unused); 0, numbers above 62 and null
  // entries all end in kErrRemoved.
  if (call.number >= 1 && call.number <= kBuiltinFunctions) {
    impl = kBuiltinImpls[call.number];
  } else if (call.number > kBuiltinFunctions && call.number <= kFunctionNamesMax) {
    impl = g_registered[call.number - kBuiltinFunctions - 1].impl;
  }
  if (impl == nullptr) return kErrRemoved;
  return impl(call);
}

RuntimeError FnErr(FnCall& call) {
  return FnReturnInt(call, call.arg_error);
}

// --- Argument access ---------------------------------------------------------

RuntimeError ArgCheckCount(const FnCall& call, uint16_t min, uint16_t max) {
  return call.count < min || call.count > max ? kErrSyntax : kOk;
}

bool ArgOmitted(const FnCall& call, uint16_t n) {
  // Within 1..count an argument is omitted exactly when its text is empty and given otherwise;
  // numbers outside that range are neither.
  return n >= 1 && n <= call.count && call.texts[n - 1].len == 0;
}

bool ArgGiven(const FnCall& call, uint16_t n) {
  return n >= 1 && n <= call.count && call.texts[n - 1].len > 0;
}

uint8_t ArgKind(const FnCall& call, uint16_t n) {
  if (n < 1 || n > call.evaluated) return kKindString;
  return call.kinds[n - 1];
}

StrDesc ArgValue(const FnCall& call, uint16_t n) {
  if (n < 1 || n > call.evaluated) return StrLit("");
  // Evaluated arguments sit in consecutive ArgStack slots: with stack_base 4, argument 2 is slot
  // 5.
  return RegRead(kRegArgs, static_cast<uint16_t>(call.stack_base + n - 1));
}

StrDesc ArgText(const FnCall& call, uint16_t n) {
  if (n < 1 || n > call.count) return StrLit("");
  return call.texts[n - 1];
}

RuntimeError ArgString(const FnCall& call, uint16_t n, StrDesc dflt, StrDesc* out) {
  if (n < 1 || n > call.count) {
    *out = dflt;
    return kOk;
  }
  // An omitted argument yields the empty string, not `dflt`; ArgNumber and ArgInt use `dflt` for
  // it.
  if (ArgOmitted(call, n)) {
    *out = StrLit("");
    return kOk;
  }
  if (n > call.evaluated) return kErrSyntax;  // the function's rule left it unevaluated
  if (call.kinds[n - 1] != kKindString) return kErrTypes;
  *out = ArgValue(call, n);
  return kOk;
}

RuntimeError ArgNumber(const FnCall& call, uint16_t n, FixedNumber dflt, FixedNumber* out) {
  if (n < 1 || n > call.count || ArgOmitted(call, n)) {
    *out = dflt;
    return kOk;
  }
  if (n > call.evaluated) return kErrSyntax;
  if (call.kinds[n - 1] != kKindNumber) return kErrTypes;
  *out = FixedRead(ArgValue(call, n));
  return kOk;
}

RuntimeError ArgInt(const FnCall& call, uint16_t n, int16_t dflt, int16_t* out) {
  if (n < 1 || n > call.count || ArgOmitted(call, n)) {
    *out = dflt;
    return kOk;
  }
  FixedNumber v = 0;
  if (RuntimeError e = ArgNumber(call, n, 0, &v)) return e;
  *out = FixedToInt(v);
  return kOk;
}

RuntimeError ArgEval(const FnCall& call, uint16_t n) {
  if (n < 1 || n > call.count) return kNoticeNullExpr;
  return expr_internal::EvalPrepared(call.texts[n - 1]);
}

// --- Results -----------------------------------------------------------------

RuntimeError FnReturnNumber(FnCall& call, FixedNumber value) {
  // result_kind is set before the push, so it changes even when the push fails.
  call.result_kind = kKindNumber;
  return FixedPush(value);
}

RuntimeError FnReturnInt(FnCall& call, int64_t value) {
  return FnReturnNumber(call, FixedFromInt(value));
}

RuntimeError FnReturnString(FnCall& call, StrDesc value) {
  call.result_kind = kKindString;
  return ScratchPush(value);
}

}  // namespace velora
