#include "lang/expr.h"

#include <cassert>
#include <cstring>
#include <limits>

#include "lang/expr_internal.h"
#include "lang/functions.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/var_arrays.h"
#include "runtime/variables.h"
#include "runtime/wildcard.h"

namespace velora {
namespace {

// --- Characters and operators ------------------------------------------------

// The operator characters: "*/!%÷+-(;,:)=><&@|" (÷ is the byte 0xF7).
constexpr char kOperatorChars[] = "*/!%\xF7+-(;,:)=><&@|";
// Characters that make a two-character operator with the one before them.
constexpr char kSecondChars[] = "=><&@|";

struct CharTable {
  bool op[256] = {};
  bool second[256] = {};
  constexpr CharTable() {
    for (const char* p = kOperatorChars; *p != '\0'; ++p) op[static_cast<unsigned char>(*p)] = true;
    for (const char* p = kSecondChars; *p != '\0'; ++p) second[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr CharTable kChars;

// Operator indexes, their position in "*,/,!,%,÷,+,-,=,>,<,==,>=,<=,<>,&,|,@,&&,||,@@".
enum Op : uint8_t {
  kOpEnd = 0,
  kOpMul = 1,
  kOpDiv = 2,
  kOpRound = 3,
  kOpPercent = 4,
  kOpDiscount = 5,
  kOpAdd = 6,
  kOpSub = 7,
  kOpAssign = 8,
  kOpGreater = 9,
  kOpLess = 10,
  kOpEqual = 11,
  kOpGreaterEq = 12,
  kOpLessEq = 13,
  kOpNotEqual = 14,
  kOpAnd = 15,
  kOpBar = 16,
  kOpAt = 17,
  kOpLogAnd = 18,
  kOpLogOr = 19,
  kOpLogXor = 20,
};

struct OpDef {
  char first;
  char second;  // 0 for a one-character operator
  uint8_t precedence;
};

constexpr OpDef kOps[] = {
    {0, 0, 0},     {'*', 0, 4},   {'/', 0, 4},   {'!', 0, 4},   {'%', 0, 4},
    {'\xF7', 0, 4}, {'+', 0, 3},  {'-', 0, 3},   {'=', 0, 0},   {'>', 0, 2},
    {'<', 0, 2},   {'=', '=', 2}, {'>', '=', 2}, {'<', '=', 2}, {'<', '>', 2},
    {'&', 0, 1},   {'|', 0, 5},   {'@', 0, 1},   {'&', '&', 1}, {'|', '|', 1},
    {'@', '@', 1},
};
constexpr uint8_t kOpCount = sizeof kOps / sizeof kOps[0];

uint8_t FindOp(char first, char second) {
  for (uint8_t i = 1; i < kOpCount; ++i) {
    if (kOps[i].first == first && kOps[i].second == second) return i;
  }
  return kOpEnd;
}

// Operators that also apply to two strings.
bool AppliesToStrings(uint8_t op) { return op == kOpAdd || (op >= kOpGreater && op <= kOpNotEqual); }

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// Position after the quoted run that starts at `i` (the closing quote's successor);
// the end of the text when the quote is not closed, which hides the rest.
uint32_t SkipQuoted(StrDesc t, uint32_t i) {
  const void* close = t.len > i + 1 ? std::memchr(t.ptr + i + 1, t.ptr[i], t.len - i - 1) : nullptr;
  return close == nullptr ? t.len : static_cast<uint32_t>(static_cast<const char*>(close) - t.ptr) + 1;
}

// The first operator character at or after i outside quotes; t.len when none.
uint32_t NextOperatorChar(StrDesc t, uint32_t i) {
  while (i < t.len) {
    const char c = t.ptr[i];
    if (IsQuote(c)) {
      i = SkipQuoted(t, i);
    } else if (kChars.op[static_cast<unsigned char>(c)]) {
      return i;
    } else {
      ++i;
    }
  }
  return t.len;
}

// The ')' that closes the '(' at `open`, counting nesting outside quotes; t.len when
// there is none.
uint32_t MatchParen(StrDesc t, uint32_t open) {
  uint32_t depth = 0;
  uint32_t i = open;
  while (i < t.len) {
    const char c = t.ptr[i];
    if (IsQuote(c)) {
      i = SkipQuoted(t, i);
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
    ++i;
  }
  return t.len;
}

// Splits the argument list t[begin, end) at ';' and ',' outside quotes and
// parentheses. «» has no argument; «;» has two empty ones. 147 beyond 16.
RuntimeError SplitArgs(StrDesc t, uint32_t begin, uint32_t end, StrDesc* texts, uint16_t* count) {
  *count = 0;
  if (begin >= end) return 0;
  uint32_t depth = 0;
  uint32_t start = begin;
  uint32_t i = begin;
  const StrDesc part = StrMake(t.ptr, end);
  for (;;) {
    if (i >= end || (depth == 0 && (t.ptr[i] == ';' || t.ptr[i] == ','))) {
      if (*count == kArgsMax) return kErrSyntax;
      texts[(*count)++] = StrMake(t.ptr + start, i - start);
      if (i >= end) return 0;
      start = ++i;
      continue;
    }
    const char c = t.ptr[i];
    if (IsQuote(c)) {
      i = SkipQuoted(part, i);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    ++i;
  }
}

// --- DotConstants ---------------------------------------------------------------

struct DotConstant {
  const char* name;
  int32_t value;
};
constexpr DotConstant kDotConstants[] = {
    {"envron", 0},   {"lang", 0},       {"cmdline", 1},  {"apname", 2},   {"apdesc", 3},
    {"langmodule", 4}, {"docpath", 5},  {"docroot", 5},  {"helppath", 7}, {"funclist", 8},
    {"butlabels", 9}, {"maskparms", 10}, {"dbconn", 11}, {"host", 13},    {"datem", 100},
    {"datey", 10000}, {"envvar", 9},    {"maincond", 1}, {"pdfhead", 3},  {"dialog", 7},
    {"aux", 31},     {"scrbuf", 32},    {"fsel", 33},    {"wret", 34},    {"fnparm", 35},
    {"usrfil", 36},  {"fileln", 37},    {"usrfif", 38},  {"usrstr", 14},  {"lang_id", 2},
    {"top", 36},     {"next", 16},      {"previous", 20}, {"bottom", 32}, {"noprint", 8192},
    {"iscgi", 16384},
};

// True with the value in *value when `operand` is ".name" of the list.
bool FindDotConstant(StrDesc operand, int32_t* value) {
  if (operand.len < 2 || operand.ptr[0] != '.' || operand[1] <= '@') return false;
  const StrDesc name = StrMake(operand.ptr + 1, operand.len - 1u);
  for (const DotConstant& d : kDotConstants) {
    if (std::strlen(d.name) == name.len && std::memcmp(d.name, name.ptr, name.len) == 0) {
      *value = d.value;
      return true;
    }
  }
  return false;
}

// --- Evaluation state --------------------------------------------------------------

// Nesting of evaluations on this thread, and whether the failure being returned has
// already put its text into the pending detail (so enclosing levels do not repeat it).
thread_local int g_depth = 0;
thread_local bool g_detail_added = false;

// Operand kind of a value produced by an operator: nothing to assign to.
constexpr uint16_t kComputed = 0xFFFF;

// One operand as scanned, with the operator that follows it.
struct Operand {
  uint32_t start = 0;   // first character
  uint32_t end = 0;     // one past its last character (the ')' included)
  uint32_t open = 0;    // the '(' of kinds 16, 32 and 64
  uint32_t close = 0;   // its ')'
  uint16_t kind = kOperandNumber;
  uint16_t fn = 0;      // function number of kind 32
  uint8_t op = kOpEnd;  // operator after it; kOpEnd closes this piece
  uint32_t next = 0;    // scan position after the operator
};

// A value of the precedence climb.
struct Value {
  Operand src;                // the operand it came from (kind kComputed when none)
  bool is_string = false;
  bool empty = false;         // an empty operand: the number 0, status 123
  bool deferred = false;      // a variable left of '=' that was not read yet
  FixedNumber num = 0;
  StrDesc str;                // the string (on the scratch stack or a view of the text)
  ScratchMark mark = 0;       // scratch top before the value was made
};

// One expression text being scanned.
struct Scan {
  StrDesc text;
  uint32_t pos = 0;
};

// Raises a failure of 122 and above; for 128 and above the text from `from` to the end
// goes into the pending detail once.
RuntimeError Fail(const Scan& sc, RuntimeError code, uint32_t from) {
  if (code < kFirstError) return code;
  ErrorRaise(code, kSubExpExec);
  if (!g_detail_added) {
    g_detail_added = true;
    const uint32_t at = from < sc.text.len ? from : sc.text.len;
    ErrorDetail(code, StrMake(sc.text.ptr + at, sc.text.len - at), true);
  }
  return code;
}

uint16_t KindOfText(StrDesc s) {
  if (s.len == 0) return kOperandNumber;
  // One pass over the (short) operand; the marks decide in the order ' " $ # {.
  bool dollar = false;
  bool hash = false;
  bool brace = false;
  for (uint16_t i = 0; i < s.len; ++i) {
    switch (s.ptr[i]) {
      case '\'':
      case '"': return kOperandLiteral;
      case '$': dollar = true; break;
      case '#': hash = true; break;
      case '{': brace = true; break;
      default: break;
    }
  }
  if (dollar) return kOperandString;
  if (hash) return kOperandNumberVar;
  if (brace) return kOperandField;
  if (s[0] > '@') return kOperandInteger;
  return kOperandNumber;
}

// Scans the operand at sc.pos and the operator after it, and moves sc.pos past them.
RuntimeError ScanOperand(Scan& sc, Operand* o) {
  const StrDesc t = sc.text;
  *o = Operand{};
  o->start = sc.pos;
  uint32_t i = NextOperatorChar(t, sc.pos);
  if (i < t.len && t.ptr[i] == '(') {
    o->open = i;
    o->close = MatchParen(t, i);
    if (o->close >= t.len) return kErrLoop;
    const StrDesc name = StrMake(t.ptr + o->start, i - o->start);
    if (name.len == 0) {
      o->kind = kOperandGroup;
    } else if ((o->fn = FnLookup(name)) != 0) {
      o->kind = kOperandFunction;
    } else {
      o->kind = kOperandElement;
    }
    i = o->close + 1;
    // Nothing may stand between the ')' and the next operator.
    if (NextOperatorChar(t, i) != i) return kErrSyntax;
    o->end = i;
  } else {
    o->end = i;
    o->kind = KindOfText(StrMake(t.ptr + o->start, i - o->start));
    if (o->kind == kOperandInteger || o->kind == kOperandField) {
      if (auto* classify = HookGet(kHookNameClass)) {
        o->kind = classify(StrMake(t.ptr + o->start, i - o->start), o->kind);
      }
    }
  }
  if (i >= t.len) {
    o->op = kOpEnd;
    o->next = t.len;
    sc.pos = t.len;
    return 0;
  }
  const char c = t.ptr[i];
  if (c == ';' || c == ',') {
    o->op = kOpEnd;
    o->next = i + 1;
  } else if (c == '(' || c == ')' || c == ':') {
    // Outside any call these have no meaning here.
    return kErrSyntax;
  } else if (i + 1 < t.len && kChars.second[static_cast<unsigned char>(t.ptr[i + 1])]) {
    o->op = FindOp(c, t.ptr[i + 1]);
    if (o->op == kOpEnd) return kErrSyntax;  // a pair that is no operator
    o->next = i + 2;
  } else {
    o->op = FindOp(c, 0);
    o->next = i + 1;
  }
  sc.pos = o->next;
  return 0;
}

StrDesc OperandText(const Scan& sc, const Operand& o) {
  return StrMake(sc.text.ptr + o.start, o.end - o.start);
}

// Takes the value just pushed above `mark` into v: numbers are read and popped,
// strings stay on the scratch stack.
void TakePushed(Value* v, RuntimeError kind) {
  if (kind == kExprNumber) {
    v->num = FixedRead(ScratchTop());
    ScratchRestore(v->mark);
    v->is_string = false;
  } else {
    v->str = ScratchTop();
    v->is_string = true;
  }
}

RuntimeError EvalText(StrDesc text);

// Evaluates the argument texts of a call and pushes them on the ArgStack. Stops at
// the first failure, which is returned (with call->arg_error set).
RuntimeError PushArgs(FnCall* call, uint16_t evaluate) {
  for (uint16_t i = 0; i < evaluate; ++i) {
    const StrDesc text = call->texts[i];
    RuntimeError rc = 0;
    if (text.len == 0) {
      call->kinds[i] = kKindString;
      rc = RegPush(kRegArgs, StrMake(&kArgOmitted, 1));
    } else {
      ScratchScope scope;
      const RuntimeError kind = EvalText(text);
      if (kind >= kErrCancelled) {
        call->arg_error = kind;
        return kind;
      }
      call->kinds[i] = static_cast<uint8_t>(kind);
      rc = RegPush(kRegArgs, ScratchTop());
    }
    if (rc != 0) {
      call->arg_error = rc;
      return rc;
    }
    ++call->evaluated;
  }
  return 0;
}

// After a function or hook ran: exactly one value above `mark`, of call.result_kind.
RuntimeError SettleResult(ScratchMark mark, const FnCall& call) {
  const ScratchMark top = ScratchGetMark();
  if (top == mark) {
    return call.result_kind == kKindString ? ScratchPush(StrLit("")) : FixedPush(0);
  }
  if (top > mark + 1) {
    const StrDesc r = ScratchReturn(mark, ScratchTop());
    return StrErrorOf(r);
  }
  return 0;
}

// A call of a known function (kind 32) or of the '_' hook (kind 16): pushes its value
// and returns its kind, or a status.
RuntimeError CallFunction(const Scan& sc, const Operand& o, bool hook) {
  FnCall call;
  call.number = o.fn;
  call.name = StrMake(sc.text.ptr + o.start, o.open - o.start);
  if (RuntimeError e = SplitArgs(sc.text, o.open + 1, o.close, call.texts, &call.count)) return e;
  call.stack_base = RegCount(kRegArgs);
  call.result_kind = call.name.ptr[call.name.len - 1] == '$' ? kKindString : kKindNumber;
  const int8_t rule = hook ? kArgRuleAll : FnArgRule(call.number);
  const uint16_t evaluate =
      rule < 0 ? call.count : (static_cast<uint16_t>(rule) < call.count ? static_cast<uint16_t>(rule) : call.count);

  const ScratchMark mark = ScratchGetMark();
  const bool catches = !hook && call.number == kFnErr;
  // ERR keeps the error of its argument to itself: the pending detail is put back.
  StrDesc saved_detail;
  if (catches) {
    if (RuntimeError e = ScratchPush(ErrorDetailText())) return e;
    saved_detail = ScratchTop();
  }
  RuntimeError rc = PushArgs(&call, evaluate);
  if (catches && rc != 0) {
    (void)RegWrite(kRegMessages, kSlotErrorDetail, saved_detail);  // a failure is recorded by the write
    g_detail_added = false;
    rc = 0;
  }
  if (rc == 0) {
    const ScratchMark before = ScratchGetMark();
    if (hook) {
      auto* fn = HookGet(kHookUnderscoreCall);
      rc = fn != nullptr ? fn(call) : kErrRemoved;
    } else {
      rc = FnInvoke(call);
    }
    if (rc < kErrCancelled) {
      rc = SettleResult(before, call);
      if (rc == 0 && before != mark) {
        // The result goes down to where the call began.
        const StrDesc r = ScratchReturn(mark, ScratchTop());
        rc = StrErrorOf(r);
      }
    }
  }
  RegTruncate(kRegArgs, call.stack_base);
  if (rc != 0) {
    ScratchRestore(mark);
    return rc;
  }
  return call.result_kind;
}

// Indexes of an array element operand, each a number. Returns 0 or an error.
RuntimeError ElementIndexes(const Scan& sc, const Operand& o, int32_t* index, uint16_t* n) {
  StrDesc texts[kArgsMax];
  if (RuntimeError e = SplitArgs(sc.text, o.open + 1, o.close, texts, n)) return e;
  const int64_t scale = FixedScale();
  for (uint16_t i = 0; i < *n; ++i) {
    ScratchScope scope;
    const RuntimeError kind = EvalText(texts[i]);
    if (kind >= kErrCancelled) return kind;
    if (kind != kExprNumber) return kErrTypes;
    const int64_t v = RoundDiv(FixedRead(ScratchTop()), scale);
    // Anything outside the 32-bit range is out of every dimension anyway.
    index[i] = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
  }
  return 0;
}

StrDesc ArrayName(const Scan& sc, const Operand& o) {
  return StrMake(sc.text.ptr + o.start, o.open + 1 - o.start);  // the '(' belongs to it
}

// Pushes the value of an operand and returns its kind, or a status.
RuntimeError LoadOperand(const Scan& sc, const Operand& o) {
  const StrDesc text = OperandText(sc, o);
  switch (o.kind) {
    case kOperandGroup:
      return EvalText(StrMake(sc.text.ptr + o.open + 1, o.close - o.open - 1));
    case kOperandFunction:
      return CallFunction(sc, o, false);
    case kOperandElement: {
      if (text.ptr[0] == '_') return CallFunction(sc, o, true);
      int32_t index[kArgsMax];
      uint16_t n = 0;
      if (RuntimeError e = ElementIndexes(sc, o, index, &n)) return e;
      if (RuntimeError e = VarArrayRead(ArrayName(sc, o), index, n)) return e;
      return VarArrayElemType(ArrayName(sc, o)) == kVarString ? kExprString : kExprNumber;
    }
    case kOperandField: {
      auto* read = HookGet(kHookFieldRead);
      if (read == nullptr) return kErrRemoved;
      return ExprReadField(text, 1);
    }
    case kOperandLiteral: {
      const StrDesc word = StrNormWord(text);
      return word.ok() ? kExprString : StrErrorOf(word);
    }
    case kOperandString:
    case kOperandNumberVar:
    case kOperandInteger: {
      if (RuntimeError e = VarRead(text)) return e;
      return o.kind == kOperandString ? kExprString : kExprNumber;
    }
    default: {
      int32_t constant = 0;
      const FixedNumber v = FindDotConstant(text, &constant) ? FixedFromInt(constant) : TextToNumber(text);
      if (RuntimeError e = FixedPush(v)) return e;
      return kExprNumber;
    }
  }
}

bool Assignable(const Scan& sc, const Operand& o) {
  switch (o.kind) {
    case kOperandInteger:
    case kOperandString:
    case kOperandNumberVar:
    case kOperandField:
      return true;
    case kOperandElement:
      return sc.text.ptr[o.start] != '_';
    default:
      return false;
  }
}

// Reads the operand o into v (v->mark is taken here).
RuntimeError Load(const Scan& sc, const Operand& o, Value* v) {
  *v = Value{};
  v->src = o;
  v->mark = ScratchGetMark();
  if (o.end == o.start) {
    v->empty = true;
    return 0;
  }
  // A target of '=' is not read unless something else needs its value.
  if (o.op == kOpAssign && Assignable(sc, o)) {
    v->deferred = true;
    return 0;
  }
  const RuntimeError kind = LoadOperand(sc, o);
  if (kind > kExprString) return kind;
  TakePushed(v, kind);
  return 0;
}

RuntimeError Resolve(const Scan& sc, Value* v) {
  if (!v->deferred) return 0;
  v->deferred = false;
  v->mark = ScratchGetMark();
  const RuntimeError kind = LoadOperand(sc, v->src);
  if (kind > kExprString) return kind;
  TakePushed(v, kind);
  return 0;
}

// The bytes a value is stored as: the string, or the 8-byte number in `buffer`.
StrDesc Bytes(const Value& v, char* buffer) {
  if (v.is_string) return v.str;
  FixedStore(v.num, buffer);
  return StrMake(buffer, kFixedLen);
}

// Operator '=': stores right into the target left. The right value is the result.
RuntimeError Assign(const Scan& sc, Value* left, const Value& right) {
  if (left->empty || left->src.kind == kComputed || !Assignable(sc, left->src)) return kErrSyntax;
  char buffer[kFixedLen];
  const StrDesc value = Bytes(right, buffer);
  const Operand& o = left->src;
  RuntimeError rc = 0;
  {
    ScratchScope scope;
    switch (o.kind) {
      case kOperandField: {
        auto* assign = HookGet(kHookFieldAssign);
        rc = assign == nullptr ? kErrRemoved : assign(OperandText(sc, o), value, right.is_string ? kKindString : kKindNumber);
        if (rc < kErrCancelled) rc = 0;  // a notice of the data layer does not undo the assignment
        break;
      }
      case kOperandElement: {
        const StrDesc name = ArrayName(sc, o);
        if ((VarArrayElemType(name) == kVarString) != right.is_string) return kErrTypes;
        int32_t index[kArgsMax];
        uint16_t n = 0;
        rc = ElementIndexes(sc, o, index, &n);
        if (rc != 0) break;
        // A new string array takes its element length from the top of the ArgStack.
        const uint16_t base = RegCount(kRegArgs);
        rc = RegPush(kRegArgs, value);
        if (rc == 0) rc = VarArrayAssign(name, index, n, value);
        RegTruncate(kRegArgs, base);
        break;
      }
      default:
        if ((o.kind == kOperandString) != right.is_string) return kErrTypes;
        rc = VarAssign(OperandText(sc, o), value);
        break;
    }
  }
  if (rc != 0) return rc;
  // The assigned value stays: right lies above left's mark and moves down to it.
  left->is_string = right.is_string;
  left->num = right.num;
  left->empty = false;
  left->deferred = false;
  left->src.kind = kComputed;
  if (right.is_string) {
    left->str = ScratchReturn(left->mark, right.str);
    return StrErrorOf(left->str);
  }
  ScratchRestore(left->mark);
  return 0;
}

// Case-insensitive search of needle in haystack, both upper-cased on the scratch stack.
bool ContainsNoCase(StrDesc haystack, StrDesc needle) {
  if (needle.len == 0 || needle.len > haystack.len) return false;
  ScratchScope scope;
  char* h = ScratchReserve(haystack.len);
  char* n = h != nullptr ? ScratchReserve(needle.len) : nullptr;
  if (n == nullptr) return false;
  for (uint16_t i = 0; i < haystack.len; ++i) h[i] = static_cast<char>(Cp1252Upper(haystack[i]));
  for (uint16_t i = 0; i < needle.len; ++i) n[i] = static_cast<char>(Cp1252Upper(needle[i]));
  return memmem(h, haystack.len, n, needle.len) != nullptr;
}

// '==' on strings, with the wildcard '*' in the right operand.
bool StringsMatch(StrDesc a, StrDesc b) {
  if (StrEqual(a, b)) return true;
  if (VarIntTest(kSysAuxStat, 128)) return false;
  const void* star = b.len > 0 ? std::memchr(b.ptr, '*', b.len) : nullptr;
  if (star == nullptr) return false;
  const uint32_t f = static_cast<uint32_t>(static_cast<const char*>(star) - b.ptr);
  if (f > 0) {
    if (a.len < f) return false;
    for (uint32_t i = 0; i < f; ++i) {
      if (Cp1252Upper(a[i]) != Cp1252Upper(b[i])) return false;
    }
    return true;
  }
  const StrDesc rest = StrMake(b.ptr + 1, b.len - 1u);
  const void* next = rest.len > 0 ? std::memchr(rest.ptr, '*', rest.len) : nullptr;
  const uint32_t n = next == nullptr ? rest.len : static_cast<uint32_t>(static_cast<const char*>(next) - rest.ptr);
  return ContainsNoCase(a, StrMake(rest.ptr, n));
}

// Checked arithmetic: a result outside 64 bits is kErrCalc, never its low bits.
RuntimeError Sum(int64_t a, int64_t b, int64_t* out) { return __builtin_add_overflow(a, b, out) ? kErrCalc : 0; }
RuntimeError Difference(int64_t a, int64_t b, int64_t* out) {
  return __builtin_sub_overflow(a, b, out) ? kErrCalc : 0;
}
RuntimeError Product(int64_t a, int64_t b, int64_t* out) { return __builtin_mul_overflow(a, b, out) ? kErrCalc : 0; }

// a rounded to n decimals, keeping the scale p.
RuntimeError RoundTo(int64_t a, int64_t n, int p, int64_t* out) {
  if (n < p) {
    if (p - n > kFixedMaxPrecision) {  // every representable value rounds to 0
      *out = 0;
      return 0;
    }
    const int64_t m = Pow10(static_cast<int>(p - n));
    return Product(RoundDiv(a, m), m, out);
  }
  int64_t r = a;
  for (int64_t k = p; k < n && r != 0; ++k) {
    if (RuntimeError e = Product(r, 10, &r)) return e;
  }
  *out = r;
  return 0;
}

// n / d rounded half away from zero, in 128 bits. REQUIRES: d != 0.
__int128 RoundDiv128(__int128 n, int64_t d) {
  assert(d != 0);
  const bool negative = (n < 0) != (d < 0);
  const unsigned __int128 un = n < 0 ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
  const unsigned __int128 ud = d < 0 ? -static_cast<unsigned __int128>(static_cast<__int128>(d))
                                     : static_cast<unsigned __int128>(d);
  unsigned __int128 q = un / ud;
  const unsigned __int128 r = un % ud;
  if (r != 0 && r >= ud - r) ++q;
  return negative ? -static_cast<__int128>(q) : static_cast<__int128>(q);
}

// A 128-bit result as 64 bits, or kErrCalc when it does not fit.
RuntimeError Narrow(__int128 v, int64_t* out) {
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) return kErrCalc;
  *out = static_cast<int64_t>(v);
  return 0;
}

// b percent of a: RoundDiv(RoundDiv(a * b, 100), 10^p), every step in 128 bits.
RuntimeError Percent(int64_t a, int64_t b, int64_t scale, int64_t* out) {
  const __int128 hundredths = RoundDiv128(static_cast<__int128>(a) * b, 100);
  return Narrow(RoundDiv128(hundredths, scale), out);
}

// The numeric column of the operator table into *out; kErrCalc when the result does
// not fit in 64 bits.
RuntimeError Numeric(uint8_t op, int64_t a, int64_t b, int64_t* out) {
  const int p = FixedPrecision();
  const int64_t scale = Pow10(p);
  const int64_t x = a / scale;  // integer parts, truncated toward zero
  const int64_t y = b / scale;
  auto truth = [scale, out](bool t) {
    *out = t ? scale : 0;
    return RuntimeError{0};
  };
  switch (op) {
    case kOpMul: return RoundDivProduct(a, b, scale, out);
    case kOpDiv:
      if (b == 0) return truth(false);
      return RoundDivProduct(a, scale, b, out);
    case kOpRound: return RoundTo(a, y, p, out);
    case kOpPercent: return Percent(a, b, scale, out);
    case kOpDiscount: {
      int64_t part = 0;
      if (RuntimeError e = Percent(a, b, scale, &part)) return e;
      return Difference(a, part, out);
    }
    case kOpAdd: return Sum(a, b, out);
    case kOpSub: return Difference(a, b, out);
    case kOpGreater: return truth(a > b);
    case kOpLess: return truth(a < b);
    case kOpEqual: return truth(a == b);
    case kOpGreaterEq: return truth(a >= b);
    case kOpLessEq: return truth(a <= b);
    case kOpNotEqual: return truth(a != b);
    case kOpAnd: return Product(x & y, scale, out);
    case kOpBar:
    case kOpAt:
      if ((x & y) != 0) return truth(false);
      return Product(x | y, scale, out);
    case kOpLogAnd: return truth((a & 0xFFFF) != 0 && (b & 0xFFFF) != 0);
    case kOpLogOr: return truth((a & 0xFFFF) != 0 || (b & 0xFFFF) != 0);
    case kOpLogXor: return truth((x | y) != 0 && (x & y) == 0);
    default: return truth(false);
  }
}

// Applies op to left and right; the result replaces left.
RuntimeError Apply(const Scan& sc, uint8_t op, Value* left, Value* right) {
  if (RuntimeError e = Resolve(sc, right)) return e;
  if (op == kOpAssign) return Assign(sc, left, *right);
  if (RuntimeError e = Resolve(sc, left)) return e;

  if (left->is_string && right->is_string) {
    if (!AppliesToStrings(op)) return kErrSyntax;
    StrDesc result;
    if (op == kOpAdd) {
      result = StrConcat(left->str, right->str);
      if (!result.ok()) return StrErrorOf(result);
    } else {
      bool t = false;
      const int c = StrCompare(left->str, right->str);
      switch (op) {
        case kOpGreater: t = c > 0; break;
        case kOpLess: t = c < 0; break;
        case kOpEqual: t = StringsMatch(left->str, right->str); break;
        case kOpGreaterEq: t = c >= 0; break;
        case kOpLessEq: t = c <= 0; break;
        default: t = c != 0; break;
      }
      ScratchRestore(left->mark);
      left->is_string = false;
      left->num = t ? FixedScale() : 0;
      left->src.kind = kComputed;
      return 0;
    }
    left->str = ScratchReturn(left->mark, result);
    left->src.kind = kComputed;
    return StrErrorOf(left->str);
  }
  if (left->is_string != right->is_string) {
    if (!left->is_string && left->src.kind == kOperandField) {
      right->num = TextToNumber(right->str);  // a numeric field takes text as a number
      right->is_string = false;
    } else if (left->empty || right->empty || !AppliesToStrings(op)) {
      return kErrSyntax;
    } else {
      return kErrTypes;
    }
  }
  if (RuntimeError e = Numeric(op, left->num, right->num, &left->num)) return e;
  left->is_string = false;
  left->empty = false;
  left->src.kind = kComputed;
  ScratchRestore(left->mark);
  return 0;
}

uint8_t Precedence(uint8_t op) { return kOps[op].precedence; }

// Extends `left` while the pending operator *op binds at least as tight as
// `minimum`; *op is the operator after the last operand taken.
RuntimeError Climb(Scan& sc, Value* left, uint8_t* op, uint8_t minimum) {
  while (*op != kOpEnd && Precedence(*op) >= minimum) {
    const uint8_t current = *op;
    Operand o;
    if (RuntimeError e = ScanOperand(sc, &o)) return Fail(sc, e, o.start);
    Value right;
    if (RuntimeError e = Load(sc, o, &right)) return Fail(sc, e, o.start);
    *op = o.op;
    // An empty operand is a 0 only in front of an operator.
    if (right.empty && *op == kOpEnd) return Fail(sc, kErrSyntax, o.start);
    while (*op != kOpEnd && Precedence(*op) > Precedence(current)) {
      if (RuntimeError e = Climb(sc, &right, op, Precedence(*op))) return e;
    }
    if (RuntimeError e = Apply(sc, current, left, &right)) return Fail(sc, e, o.start);
  }
  return 0;
}

// Evaluates one part from sc.pos into v.
RuntimeError EvalPart(Scan& sc, Value* v) {
  Operand o;
  if (RuntimeError e = ScanOperand(sc, &o)) return Fail(sc, e, o.start);
  if (RuntimeError e = Load(sc, o, v)) return Fail(sc, e, o.start);
  if (o.op == kOpEnd) {
    if (v->empty) return kExprEmpty;
    if (RuntimeError e = Resolve(sc, v)) return Fail(sc, e, o.start);
    return 0;
  }
  uint8_t op = o.op;
  return Climb(sc, v, &op, 0);
}

// Leaves the value of the last part of a prepared text as the one new scratch entry.
RuntimeError EvalText(StrDesc text) {
  if (g_depth >= kExprMaxDepth) {
    Scan sc{text, 0};
    return Fail(sc, kErrOutOfMemory, 0);
  }
  ++g_depth;
  Scan sc{text, 0};
  const ScratchMark mark = ScratchGetMark();
  RuntimeError rc = 0;
  Value v;
  do {
    ScratchRestore(mark);  // the previous part's value
    rc = EvalPart(sc, &v);
  } while (rc == 0 && sc.pos < text.len);
  if (rc == 0) {
    if (v.is_string) {
      const StrDesc r = ScratchReturn(mark, v.str);
      rc = r.ok() ? kExprString : StrErrorOf(r);
    } else {
      ScratchRestore(mark);
      rc = FixedPush(v.num) == 0 ? kExprNumber : kErrOutOfMemory;
    }
  }
  if (rc > kExprString) ScratchRestore(mark);
  --g_depth;
  return rc;
}

// --- Preparation ------------------------------------------------------------------

// The template of the two macros: item 1 for _ACCEPT$(, item 2 for _ACCEPT#(.
constexpr char kAcceptTemplates[] =
    "FN$TRIM(FN$PARM(_$(.envvar;.dialog);%s);'FIT'),"
    "FN#VALN(FN$TRIM(FN$PARM(_$(.envvar;.dialog);%s);'FIT'))";

// Replaces every occurrence of `macro` (ending in '(') with its argument list by the
// template filled with the arguments. The text is a scratch entry; so is the result.
StrDesc ExpandMacro(StrDesc text, StrDesc macro, uint16_t item) {
  uint32_t from = 0;
  while (text.ok() && from < text.len) {
    const uint16_t at = StrFindSubFrom(text, macro, static_cast<uint16_t>(from));
    if (at == kNotFound) break;
    const uint32_t open = at + macro.len - 1u;
    const uint32_t close = MatchParen(text, open);
    if (close >= text.len) break;  // left for the parenthesis check
    ScratchScope scope;
    const StrDesc args = StrMake(text.ptr + open + 1, close - open - 1);
    const StrDesc templ = ItemGet(StrLit(kAcceptTemplates), ',', item);
    const StrDesc filled = StrFormat(0xFFFF, templ, {args});
    if (!filled.ok()) return filled;
    const StrDesc head = StrConcat(StrMake(text.ptr, at), filled);
    const StrDesc whole = StrConcat(head, StrMake(text.ptr + close + 1, text.len - close - 1));
    from = at + filled.len;
    text = scope.Return(whole);
  }
  return text;
}

// Whether '(' and ')' outside quotes are as many.
bool ParensBalance(StrDesc t) {
  int64_t balance = 0;
  uint32_t i = 0;
  while (i < t.len) {
    const char c = t.ptr[i];
    if (IsQuote(c)) {
      i = SkipQuoted(t, i);
      continue;
    }
    balance += (c == '(') - (c == ')');
    ++i;
  }
  return balance == 0;
}

// Restores the top-level state of the error detail flag around an evaluation.
class DepthEntry {
 public:
  DepthEntry() {
    if (g_depth == 0) g_detail_added = false;
  }
};

}  // namespace

namespace expr_internal {

// The prepared copy of text as a new scratch entry, or the error descriptor.
StrDesc Prepare(StrDesc text) {
  // Most texts hold no blank: a plain copy then does what the replacement would.
  const bool blanks = !text.ok() || std::memchr(text.ptr, ' ', text.len) != nullptr;
  StrDesc t = blanks ? StrReplace(text, StrLit(" "), StrLit(""), false) : StrCopy(text);
  // The macros only need expanding where they occur, which is rare.
  if (t.ok() && t.len >= 9 && std::memchr(t.ptr, '_', t.len) != nullptr) {
    t = ExpandMacro(t, StrLit("_ACCEPT#("), 2);
    t = ExpandMacro(t, StrLit("_ACCEPT$("), 1);
  }
  if (!t.ok()) return t;
  if (!ParensBalance(t)) {
    ErrorRaise(kErrLoop, kSubExpExec);
    ErrorDetail(kErrLoop, text);
    return StrError(kErrLoop);
  }
  return t;
}

RuntimeError EvalPrepared(StrDesc text) {
  if (!text.ok()) return StrErrorOf(text);
  DepthEntry entry;
  if (text.len == 0) return kExprEmpty;
  return EvalText(text);
}

}  // namespace expr_internal

// --- Interfaces ----------------------------------------------------------------------

RuntimeError RoundDivProduct(int64_t a, int64_t b, int64_t d, int64_t* out) {
  if (d == 0) {
    *out = 0;
    return 0;
  }
  int64_t product = 0;
  // The most negative product divided by -1 would not fit either: it takes the long way.
  if (!__builtin_mul_overflow(a, b, &product) && product != std::numeric_limits<int64_t>::min()) {
    *out = RoundDiv(product, d);
    return 0;
  }
  return Narrow(RoundDiv128(static_cast<__int128>(a) * b, d), out);
}

RuntimeError ExprEval(StrDesc text) {
  if (!text.ok()) return StrErrorOf(text);
  DepthEntry entry;
  const ScratchMark mark = ScratchGetMark();
  const StrDesc prepared = expr_internal::Prepare(text);
  if (!prepared.ok()) {
    ScratchRestore(mark);
    return StrErrorOf(prepared);
  }
  if (prepared.len == 0) {
    ScratchRestore(mark);
    return kExprEmpty;
  }
  const RuntimeError kind = EvalText(prepared);
  if (kind > kExprString) {
    ScratchRestore(mark);
    return kind;
  }
  const StrDesc value = ScratchReturn(mark, ScratchTop());
  return value.ok() ? kind : StrErrorOf(value);
}

RuntimeError ExprCondition(StrDesc text) {
  if (!text.ok()) return StrErrorOf(text);
  if (StrTrim(text, 3).len == 0) return 1;
  ScratchScope scope;
  const RuntimeError kind = ExprEval(text);
  if (kind > kExprString) return kind;
  if (kind == kExprString) return 0;
  return FixedRead(ScratchTop()) != 0 ? 1 : 0;
}

int16_t ExprInt(StrDesc text) {
  ScratchScope scope;
  const RuntimeError kind = ExprEval(text);
  if (kind >= kFirstError) return -32768;
  if (kind != kExprNumber) return 0;
  return FixedToInt(FixedRead(ScratchTop()));
}

StrDesc ExprString(StrDesc text) {
  ScratchScope scope;
  const RuntimeError kind = ExprEval(text);
  if (kind > kExprString) return StrError(kind);
  if (kind == kExprString) return scope.Return(ScratchTop());
  const StrDesc s = NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision()));
  return scope.Return(s);
}

RuntimeError ExprRun(StrDesc text) {
  ScratchScope scope;
  const RuntimeError kind = ExprEval(text);
  return kind >= kFirstError ? kind : 0;
}

uint16_t ExprOperandKind(StrDesc operand) {
  if (!operand.ok()) return kOperandNumber;
  return KindOfText(operand);
}

RuntimeError ExprReadElement(StrDesc operand) {
  if (!operand.ok()) return StrErrorOf(operand);
  DepthEntry entry;
  Scan sc{operand, 0};
  Operand o;
  const uint32_t open = NextOperatorChar(operand, 0);
  if (open == 0 || open >= operand.len || operand.ptr[open] != '(') return kErrSyntax;
  o.start = 0;
  o.open = open;
  o.close = MatchParen(operand, open);
  if (o.close >= operand.len) return kErrLoop;
  o.end = o.close + 1;
  o.kind = kOperandElement;
  const RuntimeError kind = LoadOperand(sc, o);
  return kind > kExprString ? Fail(sc, kind, 0) : kind;
}

RuntimeError ExprReadField(StrDesc reference, uint16_t occurrence) {
  auto* read = HookGet(kHookFieldRead);
  if (read == nullptr) return kErrRemoved;
  const ScratchMark mark = ScratchGetMark();
  const RuntimeError kind = read(reference, occurrence);
  if (kind > kExprString) {
    ScratchRestore(mark);
    // A notice is no value: the field could not be read.
    return kind < kErrCancelled ? kErrData : kind;
  }
  if (ScratchGetMark() == mark) return kErrData;  // the hook said it pushed a value and did not
  if (ScratchGetMark() > mark + 1) {
    const StrDesc r = ScratchReturn(mark, ScratchTop());
    if (!r.ok()) return StrErrorOf(r);
  }
  return kind;
}

StrDesc ExprPrepare(StrDesc text) {
  if (!text.ok()) return text;
  return expr_internal::Prepare(text);
}

RuntimeError ExprNextToken(StrDesc prepared, uint32_t* pos, ExprToken* out) {
  *out = ExprToken{};
  if (!prepared.ok()) return StrErrorOf(prepared);
  Scan sc{prepared, *pos};
  Operand o;
  if (RuntimeError e = ScanOperand(sc, &o)) return e;
  out->text = OperandText(sc, o);
  out->kind = o.kind;
  out->op = o.op;
  if (o.kind == kOperandGroup) out->inner = StrMake(prepared.ptr + o.open + 1, o.close - o.open - 1);
  *pos = sc.pos;
  return 0;
}

void ExprSetFieldHooks(FieldReadHook* read, FieldAssignHook* assign, NameClassHook* classify) {
  HookInstall(kHookFieldRead, read);
  HookInstall(kHookFieldAssign, assign);
  HookInstall(kHookNameClass, classify);
}

void ExprSetUnderscoreHook(UnderscoreCallHook* hook) { HookInstall(kHookUnderscoreCall, hook); }

}  // namespace velora
