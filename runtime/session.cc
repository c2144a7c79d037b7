#include "runtime/session.h"

#include "runtime/catalog.h"
#include "runtime/context.h"
#include "runtime/forms.h"
#include "runtime/hooks.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/progress.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/variables.h"
#include "runtime/window.h"

namespace velora {
namespace {

constexpr int kCloseFns = 16;
RuntimeCloseFn g_close_fns[kCloseFns];
int g_close_count = 0;

}  // namespace

bool RuntimeOnClose(RuntimeCloseFn fn) {
  for (int i = 0; i < g_close_count; ++i) {
    if (g_close_fns[i] == fn) return true;
  }
  if (g_close_count == kCloseFns) return false;
  g_close_fns[g_close_count++] = fn;
  return true;
}

bool RuntimeIsOpen() { return ContextCurrent()->blocks != nullptr; }

RuntimeError RuntimeOpen() {
  if (RuntimeIsOpen()) return 124;
  ContextReset();
  CatalogReset();
  if (RuntimeError e = MemInit()) return e;
  if (RuntimeError e = RegInit()) return e;
  if (RuntimeError e = VarInit()) return e;
  // Start-up stores the TRACE option in _TRACE; until one is given, logging is off.
  TraceLevelSet(0);
  return 0;
}

RuntimeError RuntimeClose() {
  RuntimeError result = 0;
  for (int i = g_close_count - 1; i >= 0; --i) g_close_fns[i]();
  // Windows a run left open go before the memory they describe.
  ProgressClose();
  ScreenReset();
  WindowTableReset();
  // The value tables and array data go first; whatever is left after the registers and
  // the scratch stack is a leak.
  VarRelease();
  for (;;) {
    const MemReleaseResult live = MemReleaseAll(false);
    if (live.status == 0) break;
    const uint16_t before = MemLiveBlocks();
    if (live.tag == kTagRegisters) {
      RegRelease();
    } else if (live.tag == kTagScratch) {
      ScratchDestroy();
    }
    // Any other block, or one the two releases above do not own, is a leak.
    if (live.tag != kTagRegisters && live.tag != kTagScratch) {
      MemReleaseAll(true);
      result = 178;
      break;
    }
    if (MemLiveBlocks() == before && MemReleaseAll(false).status != 0) {
      MemReleaseAll(true);
      result = 178;
      break;
    }
  }
  CatalogReset();
  HookReset();
  ContextReset();
  return result;
}

}  // namespace velora
