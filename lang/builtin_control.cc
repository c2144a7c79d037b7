// The built-in functions that evaluate their own arguments or read variables by
// name: CHK#, CHK$, FN#ACUM, FN$FLDS, and the accumulator array _#.
#include <cstring>

#include "lang/builtin_impls.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/var_arrays.h"
#include "runtime/variables.h"

namespace velora {

using builtin_internal::ArgWhole;
using builtin_internal::KeywordIs;
using builtin_internal::ReturnNumber;

namespace {

// The accumulator array of _# and FN#ACUM, and the list that names its elements.
constexpr char kAccumArray[] = "_#(";
constexpr char kAccumNames[] = "_ACUMX$";

using builtin_internal::kAcumMaxRounds;
uint32_t g_acum_max_rounds = kAcumMaxRounds;

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// The text inside one pair of enclosing parentheses, «(A>1)» -> «A>1»; other texts
// as they are.
StrDesc Unwrap(StrDesc t) {
  if (t.len < 2 || t.ptr[0] != '(' || t.ptr[t.len - 1] != ')') return t;
  uint32_t depth = 0;
  for (uint32_t i = 0; i < t.len; ++i) {
    const char c = t.ptr[i];
    if (IsQuote(c)) {
      const void* close = i + 1 < t.len ? std::memchr(t.ptr + i + 1, c, t.len - i - 1) : nullptr;
      if (close == nullptr) return t;
      i = static_cast<uint32_t>(static_cast<const char*>(close) - t.ptr);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i == t.len - 1u ? StrMake(t.ptr + 1, t.len - 2u) : t;
  }
  return t;
}

// Argument n as a condition: a number is true when not 0, a string is false.
RuntimeError EvalCondition(const FnCall& call, uint16_t n, bool* truth) {
  ScratchScope scope;
  const RuntimeError kind = ArgEval(call, n);
  if (kind > kKindString) return kind;
  *truth = kind == kKindNumber && FixedRead(ScratchTop()) != 0;
  return 0;
}

// Argument n as a number to add: a string is read with TextToNumber.
RuntimeError EvalAddend(const FnCall& call, uint16_t n, FixedNumber* value) {
  ScratchScope scope;
  const RuntimeError kind = ArgEval(call, n);
  if (kind > kKindString) return kind;
  *value = kind == kKindNumber ? FixedRead(ScratchTop()) : TextToNumber(ScratchTop());
  return 0;
}

FixedNumber AddWrap(FixedNumber a, FixedNumber b) {
  return static_cast<FixedNumber>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The integer variable `name` as it is now.
RuntimeError ReadCounter(StrDesc name, int16_t* value) {
  ScratchScope scope;
  if (RuntimeError e = VarRead(name)) return e;
  *value = FixedToInt(FixedRead(ScratchTop()));
  return 0;
}

// FN#ACUM(counter; expression; start; end): counter = start, then while the counter is
// not above end, sums the expression and counts up by one.
RuntimeError AcumCounted(const FnCall& call, FixedNumber* sum) {
  const StrDesc counter = Unwrap(ArgText(call, 1));
  if (ExprOperandKind(counter) != kOperandInteger || VarType(counter) != kVarInteger) return kErrSyntax;
  {
    ScratchScope scope;
    const StrDesc assign = StrConcat(StrConcat(counter, StrLit("=")), Unwrap(ArgText(call, 3)));
    if (!assign.ok()) return StrErrorOf(assign);
    const RuntimeError kind = ExprEval(assign);
    if (kind > kKindString) return kind;
  }
  int16_t end = 0;
  {
    ScratchScope scope;
    const RuntimeError kind = ArgEval(call, 4);
    if (kind > kKindString) return kind;
    end = kind == kKindNumber ? FixedToInt(FixedRead(ScratchTop())) : 0;
  }
  for (uint32_t rounds = 0;; ++rounds) {
    if (rounds == g_acum_max_rounds) return kErrLoop;
    int16_t at = 0;
    if (RuntimeError e = ReadCounter(counter, &at)) return e;
    if (at > end) return 0;
    FixedNumber value = 0;
    if (RuntimeError e = EvalAddend(call, 2, &value)) return e;
    *sum = AddWrap(*sum, value);
    // The expression may have changed the counter: it counts on from where it is.
    if (RuntimeError e = ReadCounter(counter, &at)) return e;
    if (at == INT16_MAX) return 0;  // one more would wrap round to the lowest integer
    ScratchScope scope;
    if (RuntimeError e = VarAssignInt(counter, at + 1)) return e;
  }
}

// FN#ACUM(condition; expression; [condition2]): when the condition holds, sums the
// expression and repeats while condition2 (the condition when absent) holds.
RuntimeError AcumWhile(const FnCall& call, FixedNumber* sum) {
  const uint16_t again = ArgGiven(call, 3) ? 3 : 1;
  bool go = false;
  if (RuntimeError e = EvalCondition(call, 1, &go)) return e;
  for (uint32_t rounds = 0; go; ++rounds) {
    if (rounds == g_acum_max_rounds) return kErrLoop;
    FixedNumber value = 0;
    if (RuntimeError e = EvalAddend(call, 2, &value)) return e;
    *sum = AddWrap(*sum, value);
    if (RuntimeError e = EvalCondition(call, again, &go)) return e;
  }
  return 0;
}

// CHK# and CHK$: the second argument when the selector is not 0, else the third, or
// `absent` when that was not written; only the chosen one is evaluated.
RuntimeError Choose(FnCall& call, uint8_t kind, StrDesc absent) {
  if (RuntimeError e = ArgCheckCount(call, 2, 3)) return e;
  FixedNumber selector = 0;
  if (RuntimeError e = ArgNumber(call, 1, 0, &selector)) return e;
  const uint16_t n = selector != 0 ? 2 : 3;
  call.result_kind = kind;
  if (!ArgGiven(call, n)) return ScratchPush(absent);
  const ScratchMark mark = ScratchGetMark();
  const RuntimeError got = ArgEval(call, n);
  if (got > kKindString) return got;
  if (got != kind) {
    ScratchRestore(mark);
    return kErrTypes;
  }
  return 0;
}

// The value that the system-variable hook gives for `name` at `occurrence`, converted
// to the name's type and pushed; its kind, or 147 when nobody answers.
RuntimeError ReadThroughHook(StrDesc name, uint16_t occurrence) {
  auto* hook = HookGet(kHookSystemVariable);
  if (hook == nullptr) return kErrSyntax;
  ScratchScope scope;
  const StrDesc answer = hook(name, occurrence);
  if (!answer.ok()) {
    const RuntimeError e = StrErrorOf(answer);
    return e == kVarHookDeclined ? kErrSyntax : e;
  }
  char bytes[kFixedLen];
  switch (VarType(name)) {
    case kVarString: {
      const StrDesc text = scope.Return(answer);
      return text.ok() ? kKindString : StrErrorOf(text);
    }
    case kVarNumber:
      FixedStore(TextToNumber(answer), bytes);
      break;
    case kVarInteger:
      FixedStore(FixedFromInt(StrToInt(answer)), bytes);
      break;
    default:
      return kErrSyntax;
  }
  const StrDesc number = scope.Return(StrMake(bytes, kFixedLen));
  return number.ok() ? kKindNumber : StrErrorOf(number);
}

}  // namespace

void builtin_internal::SetAcumMaxRounds(uint32_t rounds) {
  g_acum_max_rounds = rounds == 0 ? kAcumMaxRounds : rounds;
}

// _#(n | name | "CLS"; [from]; [to]): element n of the accumulator array «_#(»; with a
// name, the element at the name's position in the list _ACUMX$. «_#('CLS'; from; to)»
// sets the elements from..to (all of them when absent) to 0 and gives 0; it creates
// nothing.
RuntimeError FnAccumArray(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 3)) return e;
  const StrDesc array = StrLit(kAccumArray);
  ScratchScope scope;
  int32_t index = 0;
  if (ArgGiven(call, 1) && ArgKind(call, 1) == kKindNumber) {
    int16_t n = 0;
    if (RuntimeError e = ArgInt(call, 1, 0, &n)) return e;
    index = n;
  } else {
    StrDesc name;
    if (RuntimeError e = ArgString(call, 1, StrLit(""), &name)) return e;
    if (KeywordIs(name, "CLS")) {
      int64_t from = 0;
      int64_t to = -1;
      if (RuntimeError e = ArgWhole(call, 2, 0, &from)) return e;
      if (RuntimeError e = ArgWhole(call, 3, -1, &to)) return e;
      ArrayRecord* a = VarArrayFind(array);
      if (a != nullptr && a->type != 0 && a->data != nullptr && a->count > 0) {
        const int64_t last = static_cast<int64_t>(a->count) - 1;
        if (from < 0) from = 0;
        if (to < 0 || to > last) to = last;
        if (from <= to) {
          std::memset(a->data + from * a->elem_size, 0, static_cast<size_t>(to - from + 1) * a->elem_size);
        }
      }
      return ReturnNumber(call, scope, 0);
    }
    // The name is a view into the argument stack; reading a variable may run a hook.
    const StrDesc copy = StrCopy(name);
    if (RuntimeError e = VarRead(StrLit(kAccumNames))) return e;
    index = ItemIndex(ScratchTop(), copy, ',');
  }
  if (RuntimeError e = VarArrayRead(array, &index, 1)) return e;
  return ReturnNumber(call, scope, FixedRead(ScratchTop()));
}

// FN#ACUM(counter; expression; start; end) or FN#ACUM(condition; expression;
// [condition2]): a sum (see AcumCounted and AcumWhile). The argument texts are read
// unevaluated; one pair of enclosing parentheses is taken off.
RuntimeError FnAcum(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 2, 4)) return e;
  FixedNumber sum = 0;
  const RuntimeError rc = call.count == 4 ? AcumCounted(call, &sum) : AcumWhile(call, &sum);
  if (rc != 0) return rc;
  return FnReturnNumber(call, sum);
}

// CHK#(selector; a; [b]): a when the selector is not 0, else b (0 when absent).
RuntimeError FnChkNum(FnCall& call) {
  char zero[kFixedLen];
  FixedStore(0, zero);
  return Choose(call, kKindNumber, StrMake(zero, kFixedLen));
}

// CHK$(selector; a; [b]): as CHK#, with the empty string for an absent b.
RuntimeError FnChkStr(FnCall& call) { return Choose(call, kKindString, StrLit("")); }

// FN$FLDS(name; [occurrence 1]): the value of the variable or field that the first
// argument names, without evaluating it: a field reference through the data layer's
// field hook; NAME(...) as an array element or '_' call; a name that is no known
// variable through the system-variable hook; any other variable with VarRead. Its
// kind follows the value.
RuntimeError FnFlds(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  const StrDesc name = ArgText(call, 1);
  if (name.len == 0) return kErrSyntax;
  uint16_t occurrence = 1;
  if (ArgGiven(call, 2)) {
    ScratchScope scope;
    const RuntimeError kind = ArgEval(call, 2);
    if (kind > kKindString) return kind;
    if (kind != kKindNumber) return kErrTypes;
    occurrence = static_cast<uint16_t>(FixedToInt(FixedRead(ScratchTop())));
  }
  RuntimeError kind = 0;
  if (StrFind(name, '(') != kNotFound) {
    kind = ExprReadElement(name);
  } else {
    uint16_t operand = ExprOperandKind(name);
    if (operand == kOperandInteger || operand == kOperandField) {
      if (auto* classify = HookGet(kHookNameClass)) operand = classify(name, operand);
    }
    StrDesc constant;
    if (operand == kOperandField) {
      kind = ExprReadField(name, occurrence);
    } else if (!VarConstant(name, &constant) && VarLookup(name).number == kNotFound) {
      kind = ReadThroughHook(name, occurrence);
    } else {
      kind = VarRead(name);
      if (kind == 0) kind = VarType(name) == kVarString ? kKindString : kKindNumber;
    }
  }
  if (kind > kKindString) return kind;
  call.result_kind = static_cast<uint8_t>(kind);
  return 0;
}

}  // namespace velora
