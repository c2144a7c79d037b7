// Shared between the register store and the caches built over a register's contents
// (the variable index); not for other use.
#ifndef VELORA_RUNTIME_REG_INTERNAL_H_
#define VELORA_RUNTIME_REG_INTERNAL_H_

#include <cstdint>

namespace velora::reg_internal {

// How often register r (below kRegisters) was written, deleted from, emptied or set
// up on this thread. A cache of its contents is good while this is what it was when
// the cache was made; the figure only grows (it wraps after 2^32 changes).
uint32_t ChangeCount(uint16_t r);

}  // namespace velora::reg_internal

#endif  // VELORA_RUNTIME_REG_INTERNAL_H_
