// The built-in functions whose work the data layer does: SORT$ (its sort lists) and
// SQLCHILD (its nested database slots). This layer checks the arguments and keeps the
// system integers in step; the data layer answers through its hook slots, and without
// them both functions give 148.
#include "lang/builtin_impls.h"
#include "runtime/error_codes.h"
#include "runtime/hooks.h"
#include "runtime/variables.h"

namespace velora {

using builtin_internal::KeywordIndex;

namespace {

constexpr char kSortWords[] = "NEW,ADD,MOVE,GET,KILL";
constexpr uint16_t kSortNew = 1;
// The handle NEW gives and the other operations take.
constexpr uint16_t kSortHandleLength = 24;
// Argument counts by operation (index 0: a word that is none of them).
constexpr uint16_t kSortMin[] = {1, 2, 3, 3, 2, 2};
constexpr uint16_t kSortMax[] = {2, 4, 3, 3, 2, 2};

// The highest database slot a nested evaluation may take.
constexpr int kMaxSqlSlot = 8;

}  // namespace

// SORT$(word; ...): NEW creates a sort list and gives its handle; ADD, MOVE, GET and
// KILL take the handle as second argument (147 when it is not 24 bytes long). The
// argument counts are checked here (147), the rest is the data layer's (hook slot 32).
RuntimeError FnSort(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, kArgsMax)) return e;
  StrDesc word;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &word)) return e;
  const uint16_t op = KeywordIndex(word, kSortWords);
  if (RuntimeError e = ArgCheckCount(call, kSortMin[op], kSortMax[op])) return e;
  if (op == 0) return kErrSyntax;
  if (op != kSortNew) {
    StrDesc handle;
    if (RuntimeError e = ArgString(call, 2, StrLit(""), &handle)) return e;
    if (handle.len != kSortHandleLength) return kErrSyntax;
  }
  auto* hook = HookGet(kHookSortList);
  if (hook == nullptr) return kErrRemoved;
  return hook(op, call);
}

// SQLCHILD(expressions): evaluates the expressions in a database slot of their own.
// The data layer's result-slot entry (hook slot 27; 148 without it) gives the slot,
// which becomes _SQLSTK while they run (168 for a slot outside 1 to 8); _CURROW is 0
// meanwhile and, like _IER, put back afterwards. Then _SQLSTK is the slot below, and
// the entry's answer to releasing the slot is the result. The values are dropped; the
// first evaluation that fails ends the run and is the result.
RuntimeError FnSqlChild(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, kArgsMax)) return e;
  auto* slots = HookGet(kHookSqlResultSlot);
  if (slots == nullptr) return kErrRemoved;
  const int16_t row = VarIntRead(kSysCurRow);
  const int16_t ier = VarIntRead(kSysIer);
  const auto put_back = [&]() {
    RuntimeError rc = VarIntWrite(kSysCurRow, row);
    if (RuntimeError e = VarIntWrite(kSysIer, ier); rc == kOk) rc = e;
    return rc;
  };
  if (RuntimeError e = VarIntWrite(kSysCurRow, 0)) return e;
  const int slot = slots(0);
  if (slot < 1 || slot > kMaxSqlSlot) {
    // A negative answer is no slot at all: nothing to release.
    if (RuntimeError e = put_back()) return e;
    return kErrDataBounds;
  }
  RuntimeError rc = VarIntWrite(kSysSqlStk, static_cast<int16_t>(slot));
  for (uint16_t n = 1; rc == kOk && n <= call.count; ++n) {
    ScratchScope scope;
    const RuntimeError kind = ArgEval(call, n);
    if (kind >= kErrCancelled && kind != kNoticeNullExpr) rc = kind;
  }
  if (RuntimeError e = put_back(); rc == kOk) rc = e;
  if (RuntimeError e = VarIntWrite(kSysSqlStk, static_cast<int16_t>(slot - 1)); rc == kOk) rc = e;
  const int answer = slots(slot);
  if (rc != kOk) return rc;
  return FnReturnInt(call, answer);
}

}  // namespace velora
