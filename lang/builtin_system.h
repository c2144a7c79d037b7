// How EXEC$ reaches the script interpreter: through hook slot 1 of the runtime's hook
// table, which the interpreter fills when it starts (the evaluator cannot include it).
#ifndef VELORA_LANG_BUILTIN_SYSTEM_H_
#define VELORA_LANG_BUILTIN_SYSTEM_H_

#include <cstdint>

#include "runtime/hooks.h"
#include "runtime/str_desc.h"

namespace velora {

// ScriptRun flags.
inline constexpr uint16_t kScriptRestoreVars = 0x1;  // the variables go back afterwards
inline constexpr uint16_t kScriptKeepResult = 0x2;   // the value at END is pushed on register 30

// The register on which a script run with kScriptKeepResult leaves its value.
inline constexpr uint16_t kRegScriptResult = 30;

}  // namespace velora

#endif  // VELORA_LANG_BUILTIN_SYSTEM_H_
