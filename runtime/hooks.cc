/*
 * Holds the one process-wide hook table that HookTableOf returns and HookReset empties.
 */
#include "runtime/hooks.h"

namespace velora {
namespace {

HookTable g_hooks;

}  // namespace

HookTable& HookTableOf() { return g_hooks; }

// Assigning a fresh HookTable sets every slot back to null.
void HookReset() { g_hooks = HookTable{}; }

}  // namespace velora
