// Shared between the variable sources only.
#ifndef VELORA_RUNTIME_VAR_INTERNAL_H_
#define VELORA_RUNTIME_VAR_INTERNAL_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora::var_internal {

// The store step of VarAssign without the system-variable hook and without touching
// the scratch stack: creates the variable when unknown and stores the value. Returns
// 0, 147, 157 or the store's error.
[[nodiscard]] RuntimeError AssignStore(StrDesc name, StrDesc value);

// The index beside the name lists (runtime/var_index.cc).
// The number of `name` in name list `list`, whose text is `list_text`; kNotFound
// when it is not listed. Builds the index when it is missing or out of step.
uint16_t IndexFind(uint16_t list, StrDesc list_text, StrDesc name);
// VarCreate appended a name as `number` to `list`, which was `old_len` bytes long and
// is now `list_text`; `changes_before` is the list register's change count before
// that write (reg_internal::ChangeCount).
void IndexCreated(uint16_t list, uint16_t old_len, StrDesc list_text, uint16_t number, uint32_t changes_before);
// A scope restore cut `list` back to `new_len` bytes; `changes_before` as above.
void IndexCut(uint16_t list, uint16_t new_len, uint32_t changes_before);
// Drops the index; the next look-up builds it again.
void IndexRelease();

}  // namespace velora::var_internal

#endif  // VELORA_RUNTIME_VAR_INTERNAL_H_
