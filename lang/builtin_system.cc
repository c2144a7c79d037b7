// The built-in functions that reach the session and the scripts: EXEC$, MACRO$,
// ENVRON$, _$ and EXP$.
#include "lang/builtin_system.h"

#include <cstdio>

#include "lang/builtin_impls.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/hooks.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {

using builtin_internal::ArgAsText;
using builtin_internal::ReturnString;

namespace {

// MACRO$ flags of its own; the others are BracketSubst's.
constexpr uint16_t kMacroParams = 0x4;     // look names up in the parameters first
constexpr uint16_t kMacroEvaluate = 0x8;   // evaluate the substituted text
// The BracketSubst flags that go with parameters: raw brackets, parameters first.
constexpr uint16_t kMacroParamFlags = 21;

// Registers from this one up are stacks and queues that _$ pushes onto.
constexpr int16_t kFirstStackRegister = 30;

}  // namespace

// EXEC$(entry or file; [script file]): a file name with an extension and no second
// argument runs that file of expressions (it must exist) and gives the empty string;
// otherwise the script interpreter (hook slot 1; 148 without one) runs the entry point
// in the script file, or among the loaded scripts, and the value it left at END is
// the result.
RuntimeError FnExec(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  StrDesc first;
  StrDesc second;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &first)) return e;
  if (RuntimeError e = ArgString(call, 2, StrLit(""), &second)) return e;
  ScratchScope scope;
  // Running expressions or a script moves the argument stack.
  const StrDesc entry = StrCopy(first);
  const StrDesc file = StrCopy(second);
  if (!entry.ok() || !file.ok()) return kErrOutOfMemory;
  if (file.len == 0 && PathPart(entry, kPartExt).len > 0) {
    if (RuntimeError e = ExprFile(entry, true)) return e;
    return ReturnString(call, scope, StrLit(""));
  }
  auto* run = HookGet(kHookScriptRun);
  if (run == nullptr) return kErrRemoved;
  const uint16_t before = RegCount(kRegScriptResult);
  const RuntimeError rc = run(entry, file, kScriptKeepResult);
  const bool left = RegCount(kRegScriptResult) > before;
  if (rc >= kErrCancelled) {
    if (left) RegTruncate(kRegScriptResult, before);
    return rc;
  }
  return ReturnString(call, scope, left ? RegPop(kRegScriptResult) : StrLit(""));
}

// MACRO$(text; [flags 0]; [parameters]): BracketSubst of the text, with the parameters
// and the flags 21 when flags has bit 4, else with the given flags and no parameters;
// with bit 8 the result, trimmed, is then evaluated (ExprString).
RuntimeError FnMacro(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 3)) return e;
  StrDesc text;
  StrDesc params;
  int16_t flags = 0;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  if (RuntimeError e = ArgInt(call, 2, 0, &flags)) return e;
  if (RuntimeError e = ArgString(call, 3, StrLit(""), &params)) return e;
  const uint16_t bits = static_cast<uint16_t>(flags);
  ScratchScope scope;
  // Substitution evaluates, which moves the argument stack.
  const StrDesc text_copy = StrCopy(text);
  const StrDesc params_copy = StrCopy(params);
  if (!text_copy.ok() || !params_copy.ok()) return kErrOutOfMemory;
  StrDesc out;
  const RuntimeError rc = (bits & kMacroParams) != 0
                              ? BracketSubst(text_copy, kMacroParamFlags, params_copy, &out)
                              : BracketSubst(text_copy, bits, StrLit(""), &out);
  if (rc >= kErrCancelled) return rc;
  if ((bits & kMacroEvaluate) != 0) out = ExprString(StrTrim(out, 3));
  return ReturnString(call, scope, out);
}

// ENVRON$(name; [slot 1]): for slot 0 or 1 the value of the parameter `name` in
// register 0 at that slot (the command line for 1), unquoted, or the environment
// variable of that name when there is no such parameter; for a slot of 2 or more,
// register 0 slot itself.
RuntimeError FnEnviron(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  StrDesc name;
  int16_t slot = 1;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &name)) return e;
  if (RuntimeError e = ArgInt(call, 2, 1, &slot)) return e;
  if (slot < 0) return kErrSyntax;
  if (slot >= 2) return FnReturnString(call, RegRead(kRegSession, static_cast<uint16_t>(slot)));
  ScratchScope scope;
  const uint16_t rc = StrParamPush(RegRead(kRegSession, static_cast<uint16_t>(slot)), name, kParamUnquote);
  if (rc == kNotFound) return ReturnString(call, scope, EnvValue(name));
  if (rc != 0) return rc;
  return ReturnString(call, scope, ScratchTop());
}

// _$([register 30]; [slot 0]; [value]): registers 0 to 29 are read at the slot, after
// the value is written there when one is given; registers 30 and up take the value on
// their top (RegPush) and give the next entry (RegPeek), or with a negative slot drop
// that many entries and give the empty string. A number is written as its text. An
// empty register gives the empty string.
RuntimeError FnRegisterAccess(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 0, 3)) return e;
  int16_t reg = kFirstStackRegister;
  int16_t slot = 0;
  if (RuntimeError e = ArgInt(call, 1, kFirstStackRegister, &reg)) return e;
  if (RuntimeError e = ArgInt(call, 2, 0, &slot)) return e;
  if (reg < 0) return kErrSyntax;
  if (reg >= static_cast<int16_t>(kRegisters)) return kErrStrBounds;
  const uint16_t r = static_cast<uint16_t>(reg);
  ScratchScope scope;
  StrDesc value;
  const bool writes = ArgGiven(call, 3);
  if (writes) {
    if (RuntimeError e = ArgAsText(call, 3, StrLit(""), &value)) return e;
  }
  if (reg < kFirstStackRegister) {
    if (slot < 0) return kErrSyntax;
    if (writes) {
      if (RuntimeError e = RegWrite(r, static_cast<uint16_t>(slot), value)) return e;
    }
    return ReturnString(call, scope, RegRead(r, static_cast<uint16_t>(slot)));
  }
  if (slot < 0) {
    int32_t keep = static_cast<int32_t>(RegCount(r)) + slot;
    // The argument stack up to this call's own arguments belongs to the calls around it.
    const int32_t floor = r == kRegArgs ? call.stack_base + call.evaluated : 0;
    if (keep < floor) keep = floor;
    RegTruncate(r, static_cast<uint16_t>(keep));
    return ReturnString(call, scope, StrLit(""));
  }
  if (writes) {
    if (RuntimeError e = RegPush(r, value)) return e;
  }
  return ReturnString(call, scope, RegPeek(r));
}

// EXP$(template; ...): the template with every marker "$1_", "$2_", ... replaced by the
// text, as written, of the first, second, ... argument after it.
RuntimeError FnExp(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, kArgsMax)) return e;
  StrDesc templ;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &templ)) return e;
  ScratchScope scope;
  StrDesc out = StrCopy(templ);
  for (uint16_t n = 2; n <= call.count && out.ok(); ++n) {
    char marker[8];
    const int len = std::snprintf(marker, sizeof marker, "$%u_", static_cast<unsigned>(n - 1));
    const StrDesc replaced = StrReplace(out, StrMake(marker, static_cast<size_t>(len)), ArgText(call, n), true);
    out = ScratchReturn(scope.mark(), replaced);
  }
  return ReturnString(call, scope, out);
}

}  // namespace velora
