// Shared between the variable sources only.
#ifndef VELORA_RUNTIME_VAR_INTERNAL_H_
#define VELORA_RUNTIME_VAR_INTERNAL_H_

#include "runtime/str_desc.h"

namespace velora::var_internal {

// The store step of VarAssign without the system-variable hook and without touching
// the scratch stack: creates the variable when unknown and stores the value. Returns
// 0, 147, 157 or the store's error.
RuntimeError AssignStore(StrDesc name, StrDesc value);

}  // namespace velora::var_internal

#endif  // VELORA_RUNTIME_VAR_INTERNAL_H_
