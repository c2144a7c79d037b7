#include "runtime/session.h"

#include "runtime/catalog.h"
#include "runtime/context.h"
#include "runtime/hooks.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"

namespace velora {

bool RuntimeIsOpen() { return ContextCurrent()->blocks != nullptr; }

RuntimeError RuntimeOpen() {
  if (RuntimeIsOpen()) return 124;
  ContextReset();
  TraceLevelSet(0);
  CatalogReset();
  if (RuntimeError e = MemInit()) return e;
  return RegInit();
}

RuntimeError RuntimeClose() {
  RuntimeError result = 0;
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
