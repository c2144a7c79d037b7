/*
 * Finds the calling thread's ThreadContext in a fixed table. With the multi-thread flag clear,
 * every lookup returns slot 0. With it set, the thread's kernel id is searched in a parallel id
 * table that ContextRegisterThread fills, so each thread must register before its first lookup.
 * ContextReset clears both tables and the flag.
 */
#include "runtime/context.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/error_codes.h"
#include "runtime/window.h"

namespace velora {
namespace {

ThreadContext g_contexts[kContextSlots];
// Kernel thread id of each slot, by slot index; 0 until a thread registers there.
uint32_t g_thread_ids[kContextSlots];
bool g_multi_thread = false;

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace

ThreadContext* ContextCurrent() {
  if (!g_multi_thread) return &g_contexts[0];
  const uint32_t id = CurrentThreadId();
  for (int i = 0; i < kContextSlots; ++i) {
    if (g_thread_ids[i] == id) return &g_contexts[i];
  }
  // No context to report through: tell the user directly and stop.
  WindowShowFatal("Program must be closed", "Out of Thread space");
  std::_Exit(kErrDataBounds);
}

ThreadContext* ContextSlot(int index) {
  return (index >= 0 && index < kContextSlots) ? &g_contexts[index] : nullptr;
}

void ContextSetMultiThread(bool on) { g_multi_thread = on; }

bool ContextRegisterThread(int index) {
  if (index < 0 || index >= kContextSlots) return false;
  g_thread_ids[index] = CurrentThreadId();
  return true;
}

void ContextReset() {
  for (auto& c : g_contexts) c = ThreadContext{};
  for (auto& id : g_thread_ids) id = 0;
  g_multi_thread = false;
}

}  // namespace velora
