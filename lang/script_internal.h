// The record of a loaded script, shared by the interpreter's own sources
// (script_compile.cc, script_load.cc, script_run.cc); not for use outside lang/.
#ifndef VELORA_LANG_SCRIPT_INTERNAL_H_
#define VELORA_LANG_SCRIPT_INTERNAL_H_

#include <cstdint>
#include <string>

#include "lang/script.h"
#include "runtime/str_desc.h"

namespace velora::script_internal {

// One element of value table 10. Everything it points to lies in `block` (owner tag
// 9): the instruction table, the text offsets, the texts separated by NUL bytes, the
// entry-point list and the entry points' instruction indexes. A record with a null
// block is a free place left by an unload.
struct CompiledScript {
  char* block = nullptr;
  const uint32_t* code = nullptr;      // per instruction: code (low 16) and target (high 16)
  const uint32_t* text_at = nullptr;   // count + 1 offsets into texts
  const char* texts = nullptr;
  const char* entries = nullptr;       // comma list of DEF_FN names
  const uint16_t* entry_index = nullptr;
  uint16_t entries_len = 0;
  uint16_t entry_count = 0;
  uint16_t count = 0;                  // instructions
  uint16_t pc = 0;                     // 0-based, the next instruction
  uint16_t returns[kScriptMaxReturns] = {};
  uint16_t depth = 0;
  uint16_t flags = 0;
  RuntimeError last_error = 0;
};

inline uint16_t CodeOf(const CompiledScript& s, uint16_t i) { return static_cast<uint16_t>(s.code[i] & 0xFFFF); }
inline uint16_t TargetOf(const CompiledScript& s, uint16_t i) { return static_cast<uint16_t>(s.code[i] >> 16); }
inline StrDesc TextOf(const CompiledScript& s, uint16_t i) {
  // Argument texts are kept within 65,535 bytes each by the line reader.
  return StrMake(s.texts + s.text_at[i], s.text_at[i + 1] - s.text_at[i] - 1);
}
inline StrDesc EntriesOf(const CompiledScript& s) { return StrMake(s.entries, s.entries_len); }

// The record at `index`, or null (no such index, or a free place).
CompiledScript* ScriptRecord(uint16_t index);
// Stores the record at the end of value table 10 and returns its index; on failure
// (145: no room, or 122 scripts loaded) releases its block and returns the code.
uint16_t ScriptStore(const CompiledScript& record);
// "<file>:<line>" of instruction `i` of a script loaded from a file (cp1252); "" when
// that is not known (a script compiled from lines in memory).
std::string ScriptWhere(const CompiledScript& s, uint16_t i);

}  // namespace velora::script_internal

#endif  // VELORA_LANG_SCRIPT_INTERNAL_H_
