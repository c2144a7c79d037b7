// The runtime core's session on the calling thread: context, memory blocks, scratch
// stack and string registers. Start-up builds the application session on top.
#ifndef VELORA_RUNTIME_SESSION_H_
#define VELORA_RUNTIME_SESSION_H_

#include "runtime/str_desc.h"

namespace velora {

// Fresh context and error record, block table, scratch stack, empty registers, the
// variables with the system variables at their defaults (_TRACE then 0), the language
// not yet loaded. Returns 0, 124 when a session is open, 145, or 176.
RuntimeError RuntimeOpen();

// Releases the variables, the registers and the scratch stack, then checks that no
// other block is live: 0, or 178 ("Memory Leaks") after returning the leaked blocks to
// the heap.
// Process-wide tables (language, hooks) are reset.
RuntimeError RuntimeClose();

bool RuntimeIsOpen();

// Layers above the runtime keep process-wide tables of their own (open file handles,
// loaded scripts); each registers one function that releases its table, and session
// close calls them, newest first, before it checks for live blocks. Registering the
// same function again changes nothing. The list grows as needed, so no registration
// is ever dropped: a table whose release never ran would outlive its session.
using RuntimeCloseFn = void (*)();
void RuntimeOnClose(RuntimeCloseFn fn);

}  // namespace velora

#endif  // VELORA_RUNTIME_SESSION_H_
