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
