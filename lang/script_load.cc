// The table of loaded scripts (value table 10): loading through the line reader,
// unloading, and the release of whatever is still loaded at session close.
#include <cstring>
#include <string>
#include <unordered_map>

#include "lang/script.h"
#include "lang/script_internal.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/memory.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"

namespace velora {

using script_internal::CompiledScript;

namespace {

constexpr uint16_t kRecordSize = sizeof(CompiledScript);

// Where the instructions of each loaded script came from, by the script's block: kept
// beside the table, for run errors that point at a line of a file.
struct Source {
  LineOrigins origins;
  std::vector<uint16_t> instruction;  // per instruction, its entry in `origins`
};
thread_local std::unordered_map<const char*, Source> g_sources;

// Drops the free places at the end of the table, so that its count is one past the
// newest loaded script.
void TrimTable() {
  uint16_t count = ValueCount(kTableScripts);
  while (count > 0 && script_internal::ScriptRecord(count - 1) == nullptr) --count;
  // Without memory for the smaller block the free places simply stay.
  (void)ValueShrink(kTableScripts, count);
}

// Session close: every script still loaded gives its block back.
void ReleaseScripts() {
  const uint16_t count = ValueCount(kTableScripts);
  for (uint16_t i = 0; i < count; ++i) {
    if (CompiledScript* s = script_internal::ScriptRecord(i)) MemFree(kTagScript, s->block);
  }
  (void)ValueShrink(kTableScripts, 0);  // emptying takes no memory, so it cannot fail
  g_sources.clear();
}

StrDesc QueueLine(const void* first, uint16_t i) {
  return RegRead(kRegLineQueue, static_cast<uint16_t>(*static_cast<const uint16_t*>(first) + i));
}

}  // namespace

namespace script_internal {

CompiledScript* ScriptRecord(uint16_t index) {
  if (index >= ValueCount(kTableScripts)) return nullptr;
  char* at = ValueElement(kTableScripts, index);
  if (at == nullptr) return nullptr;
  auto* record = reinterpret_cast<CompiledScript*>(at);
  return record->block != nullptr ? record : nullptr;
}

uint16_t ScriptStore(const CompiledScript& record) {
  RuntimeOnClose(ReleaseScripts);
  const uint16_t index = ValueCount(kTableScripts);
  RuntimeError err = 0;
  char* at = index < kScriptMaxLoaded ? ValueElementWrite(kTableScripts, index, kRecordSize, &err) : nullptr;
  if (at == nullptr) {
    MemFree(kTagScript, record.block);
    return ErrorRaise(err != 0 ? err : kErrOutOfMemory, kSubExecCompiler);
  }
  std::memcpy(at, &record, kRecordSize);
  return index;
}

std::string ScriptWhere(const CompiledScript& s, uint16_t i) {
  const auto found = g_sources.find(s.block);
  if (found == g_sources.end() || i >= found->second.instruction.size()) return "";
  return found->second.origins.Where(found->second.instruction[i]);
}

}  // namespace script_internal

uint16_t ScriptLoad(StrDesc name) {
  if (!name.ok()) return ErrorRaise(StrErrorOf(name), kSubExecCompiler);
  ScratchScope scope;
  StrDesc path = StrCopy(name);
  if (path.ok() && PathPart(path, 3).len == 0) path = PathJoin(RegRead(kRegSession, kSlotDefaultFolder), path);
  if (!path.ok()) return ErrorRaise(StrErrorOf(path), kSubExecCompiler);
  const uint16_t first = RegCount(kRegLineQueue);
  uint16_t count = 0;
  Source source;
  RuntimeError rc = ReadLinesChecked(path, kLinePlain, 0, &count, &source.origins);
  if (rc == kErrFileIo) {
    // Unreadable counts as missing; the reader named the file already.
    return ErrorRaise(kErrFileNotFound, kSubExecCompiler);
  }
  if (rc != 0) return rc;
  // The lines are views into the queue: the compiler writes no register while it
  // reads them, and the queue is emptied of them afterwards.
  ScriptSourceLines lines;
  const uint16_t result = ScriptCompile(QueueLine, &first, count, &lines);
  RegTruncate(kRegLineQueue, first);
  if (result >= kScriptMaxLoaded) {
    if (lines.failed >= 0) {
      const std::string where = source.origins.Where(static_cast<size_t>(lines.failed));
      ErrorDetail(result, StrMake(where.data(), where.size()), true);
    }
    return result;
  }
  if (const CompiledScript* s = script_internal::ScriptRecord(result)) {
    source.instruction = std::move(lines.instruction);
    g_sources[s->block] = std::move(source);
  }
  return result;
}

RuntimeError ScriptUnload(uint16_t index) {
  if (index >= kScriptMaxLoaded) return index;
  CompiledScript* s = script_internal::ScriptRecord(index);
  if (s == nullptr) return ErrorRaise(kErrInternal, kSubExecCompiler);
  g_sources.erase(s->block);
  const RuntimeError rc = MemFree(kTagScript, s->block);
  s->block = nullptr;
  TrimTable();
  return rc;
}

RuntimeError ScriptUnloadAfter(uint16_t index, RuntimeError run_result) {
  const RuntimeError unloaded = ScriptUnload(index);
  return run_result < kFirstError && unloaded >= kFirstError ? unloaded : run_result;
}

uint16_t ScriptLoadedCount() {
  uint16_t n = 0;
  for (uint16_t i = 0; i < ValueCount(kTableScripts); ++i) {
    if (script_internal::ScriptRecord(i) != nullptr) ++n;
  }
  return n;
}

uint16_t ScriptInstructionCount(uint16_t index) {
  const CompiledScript* s = script_internal::ScriptRecord(index);
  return s != nullptr ? s->count : 0;
}

bool ScriptInstruction(uint16_t index, uint16_t i, uint16_t* code, uint16_t* target) {
  const CompiledScript* s = script_internal::ScriptRecord(index);
  if (s == nullptr || i >= s->count) return false;
  *code = script_internal::CodeOf(*s, i);
  *target = script_internal::TargetOf(*s, i);
  return true;
}

StrDesc ScriptText(uint16_t index, uint16_t i) {
  const CompiledScript* s = script_internal::ScriptRecord(index);
  if (s == nullptr || i >= s->count) return StrLit("");
  return script_internal::TextOf(*s, i);
}

StrDesc ScriptEntries(uint16_t index) {
  const CompiledScript* s = script_internal::ScriptRecord(index);
  return s != nullptr ? script_internal::EntriesOf(*s) : StrLit("");
}

void ScriptInstall() {
  HookInstall(kHookScriptRun, ScriptRun);
  RuntimeOnClose(ReleaseScripts);
}

}  // namespace velora
