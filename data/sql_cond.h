// Conditions of the language as SQL: the WHERE text the server filters by.
//
// A condition such as «CODE{}>="A" && QTY{}<10» is cut into operands; the operands
// that are fields of the file and the values compared with them become SQL, the rest
// is left out (the language evaluates the whole condition on each record read, so a
// scan may be narrowed by a part of it). A write or a count must never be decided by
// a part: `complete` tells whether every operand was translated.
#ifndef VELORA_DATA_SQL_COND_H_
#define VELORA_DATA_SQL_COND_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The SQL condition for `cond` over file f (scratch copy; empty when nothing
// translates). With bit 0x100 of _AUXSTAT the condition is already SQL and comes back
// as it is. `complete` (may be null) is set true when the whole condition was
// translated. An error descriptor for a condition that cannot be cut into operands or
// whose value operand cannot be evaluated, with the condition as the detail.
StrDesc CondToSql(uint8_t f, StrDesc cond, bool* complete = nullptr);

}  // namespace velora

#endif  // VELORA_DATA_SQL_COND_H_
