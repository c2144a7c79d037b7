#include "runtime/session.h"

#include <algorithm>
#include <vector>

#include "runtime/catalog.h"
#include "runtime/context.h"
#include "runtime/error_codes.h"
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

// Registrations stay for the life of the process; each layer adds one function.
std::vector<RuntimeCloseFn>& CloseFns() {
  static std::vector<RuntimeCloseFn> fns;
  return fns;
}

}  // namespace

void RuntimeOnClose(RuntimeCloseFn fn) {
  std::vector<RuntimeCloseFn>& fns = CloseFns();
  if (fn == nullptr || std::find(fns.begin(), fns.end(), fn) != fns.end()) return;
  fns.push_back(fn);
}

bool RuntimeIsOpen() { return ContextCurrent()->blocks != nullptr; }

RuntimeError RuntimeOpen() {
  if (RuntimeIsOpen()) return kNoticeWarning;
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
  // A release may register another table's release: index, not iterators.
  std::vector<RuntimeCloseFn>& fns = CloseFns();
  for (size_t i = fns.size(); i-- > 0;) fns[i]();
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
      result = kErrLeaks;
      break;
    }
    if (MemLiveBlocks() == before && MemReleaseAll(false).status != 0) {
      MemReleaseAll(true);
      result = kErrLeaks;
      break;
    }
  }
  CatalogReset();
  HookReset();
  ContextReset();
  return result;
}

}  // namespace velora
