#include "runtime/hooks.h"

namespace velora {
namespace {

HookFn g_hooks[kHookSlots];

}  // namespace

void HookSet(int slot, HookFn fn) {
  if (slot >= 0 && slot < kHookSlots) g_hooks[slot] = fn;
}

HookFn HookGet(int slot) { return (slot >= 0 && slot < kHookSlots) ? g_hooks[slot] : nullptr; }

void HookReset() {
  for (auto& h : g_hooks) h = nullptr;
}

}  // namespace velora
