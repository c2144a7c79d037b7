// The application hook table: 38 slots through which lower layers call back into
// higher ones (a lower layer never includes a higher one's header).
//
// Each slot holds one function pointer of the signature its users agree on; install
// and fetch it with the typed helpers. Known slots: 0 system variables, 1 script run,
// 2 '_(' operands, 10 the application's record events, 21 the import apply phase
// during a run-driver transfer, 23 the SQL wait hook, 27-31 the data layer.
#ifndef VELORA_RUNTIME_HOOKS_H_
#define VELORA_RUNTIME_HOOKS_H_

namespace velora {

inline constexpr int kHookSlots = 38;

enum HookSlot : int {
  kHookSystemVariable = 0,
  kHookScriptRun = 1,
  kHookUnderscoreCall = 2,
  kHookProcess = 10,
  kHookApply = 21,
  kHookSqlWait = 23,
  kHookSqlResultSlot = 27,
};

using HookFn = void (*)();

// Stores fn in slot (null empties it); an out-of-range slot is ignored.
void HookSet(int slot, HookFn fn);
// The function in slot, or null.
HookFn HookGet(int slot);
// Empties every slot (session close and tests).
void HookReset();

template <class F>
void HookInstall(int slot, F* fn) {
  HookSet(slot, reinterpret_cast<HookFn>(fn));
}

// The function in slot as the signature F, or null. REQUIRES: it was installed as F.
template <class F>
F* HookAs(int slot) {
  return reinterpret_cast<F*>(HookGet(slot));
}

}  // namespace velora

#endif  // VELORA_RUNTIME_HOOKS_H_
