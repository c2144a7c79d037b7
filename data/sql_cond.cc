// Placeholder: nothing translates yet, so nothing is complete but an empty condition.
#include "data/sql_cond.h"

#include "runtime/strings.h"

namespace velora {

StrDesc CondToSql(uint8_t, StrDesc cond, bool* complete) {
  if (complete != nullptr) *complete = cond.ok() && StrTrim(cond, 3).len == 0;
  return StrLit("");
}

}  // namespace velora
