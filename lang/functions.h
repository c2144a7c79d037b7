// The function table of expressions: the built-in names, functions registered by
// higher layers, and how a function receives its arguments.
//
// Names: the thirty built-in names, in their fixed order (the position is the
// function's number), kept in register 0 slot 8 with a NUL byte between names; the
// list is created the first time it is needed. Higher layers (the data layer, the
// application) register further names at start-up; they become numbers 31, 32, ...
// up to 62 names in all. A name is looked up as written, then upper-cased.
//
// A call (lang/expr.cc): the evaluator finds the matching ')', splits the argument
// texts at ';' or ',' outside quotes and parentheses, evaluates as many leading
// arguments as the function's rule asks for and pushes their values on the ArgStack
// (register 35), then calls the function with an FnCall describing them. The
// function leaves exactly one value on the scratch stack (a string, or an 8-byte
// FixedNumber), says which kind in `result_kind`, and returns 0 or an error. The
// ArgStack is cut back to its size before the call when the function returns.
//
// Lifetime: argument values are read from register 35. A view returned by ArgValue
// or ArgString is valid until the next register write of any kind (an evaluation, a
// variable assignment, RegWrite...); copy it to the scratch stack first when the
// function does such things before it is done with the argument. Argument texts
// (ArgText) stay valid for the whole call.
#ifndef VELORA_LANG_FUNCTIONS_H_
#define VELORA_LANG_FUNCTIONS_H_

#include <cstdint>

#include "runtime/fixed_number.h"
#include "runtime/str_desc.h"

namespace velora {

// The built-in functions by number.
enum BuiltinFunction : uint16_t {
  kFnAccumArray = 1,  // _#
  kFnFileLen = 2,     // FN#FLEN
  kFnStrLen = 3,      // FN#SLEN
  kFnParmNum = 4,     // FN#PARM
  kFnValN = 5,        // FN#VALN
  kFnAcum = 6,        // FN#ACUM
  kFnChkNum = 7,      // CHK#
  kFnChng = 8,        // FN$CHNG
  kFnChrs = 9,        // FN$CHRS
  kFnDate = 10,       // FN$DATE
  kFnFlds = 11,       // FN$FLDS
  kFnMask = 12,       // FN$MASK
  kFnMids = 13,       // FN$MIDS
  kFnParmStr = 14,    // FN$PARM
  kFnTrim = 15,       // FN$TRIM
  kFnEnvelop = 16,    // ENVELOP$
  kFnChkStr = 17,     // CHK$
  kFnSort = 18,       // SORT$
  kFnExec = 19,       // EXEC$
  kFnRead = 20,       // READ$
  kFnWrite = 21,      // WRITE
  kFnMacro = 22,      // MACRO$
  kFnEnviron = 23,    // ENVRON$
  kFnRegister = 24,   // _$
  kFnTime = 25,       // TIME$
  kFnExp = 26,        // EXP$
  kFnSqlChild = 27,   // SQLCHILD
  kFnErr = 28,        // ERR
  kFnEscapes = 29,    // $$
  kFnIndexOf = 30,    // INDEXOF
};

inline constexpr uint16_t kBuiltinFunctions = 30;
inline constexpr uint16_t kRegisteredFunctions = 32;
inline constexpr uint16_t kFunctionNamesMax = 62;
inline constexpr uint16_t kArgsMax = 16;

// The ArgStack.
inline constexpr uint16_t kRegArgs = 35;

// Argument rules: how many leading arguments the evaluator computes before the call.
// Any other value n > 0 means the first n.
inline constexpr int8_t kArgRuleNone = 0;
inline constexpr int8_t kArgRuleFirst = 1;
inline constexpr int8_t kArgRuleAll = -1;

// Argument and result kinds.
inline constexpr uint8_t kKindNumber = 0;
inline constexpr uint8_t kKindString = 1;

// What an omitted argument (an empty text between separators) is pushed as.
inline constexpr char kArgOmitted = '\x1B';

// One call in progress. Filled by the evaluator; the function reads it and sets
// `result_kind`.
struct FnCall {
  uint16_t number = 0;        // the function's number
  StrDesc name;               // as written in the expression
  uint16_t count = 0;         // arguments written («F()» has 0, «F(;)» has 2)
  uint16_t evaluated = 0;     // leading arguments on the ArgStack
  uint16_t stack_base = 0;    // ArgStack slot of argument 1
  uint8_t kinds[kArgsMax] = {};  // kind of each evaluated argument
  StrDesc texts[kArgsMax];    // every argument's text as written (blanks removed)
  // The status of the first argument evaluation that failed (122 or above), 0 when
  // none did. Only ERR is called after a failed evaluation; for every other function
  // the failure is the call's result.
  RuntimeError arg_error = 0;
  // Kind of the value the function leaves: preset to kKindString when the name ends
  // in '$' and to kKindNumber otherwise.
  uint8_t result_kind = kKindNumber;
};

// A function. REQUIRES on success: exactly one new value on the scratch stack.
using FnImpl = RuntimeError (*)(FnCall& call);

// --- The table ---------------------------------------------------------------

// Creates the name list in register 0 slot 8 when it is empty. Returns 0 or a
// register error.
RuntimeError FnListInit();
// Number of the function `name` (as written, then upper-cased); 0 when unknown.
uint16_t FnLookup(StrDesc name);
// The name of function `number`; empty when there is none.
StrDesc FnName(uint16_t number);
// Names in the list (30 until something is registered).
uint16_t FnCount();

// Appends `name` to the list and stores its function and rule (kArgRuleAll, or the
// count of leading arguments to evaluate). `*number` (when given) receives its
// number. Returns 0, 168 when the list already holds 62 names, 147 for an empty name
// or one holding ',', '(' or a NUL byte, or a register error.
RuntimeError FnRegister(StrDesc name, FnImpl impl, int8_t rule, uint16_t* number = nullptr);
// The argument rule of function `number`.
int8_t FnArgRule(uint16_t number);
// Forgets every registered function (the names stay in register 0 until the session
// closes). For tests and session ends.
void FnRegistryReset();

// Runs function call.number; 148 when it has no implementation.
RuntimeError FnInvoke(FnCall& call);

// The implementations of the built-in functions, by number (index 0 unused). Entries
// are null until their function exists; lang/builtin_table.cc holds the table.
extern const FnImpl kBuiltinImpls[kBuiltinFunctions + 1];

// ERR(expression): the code that evaluating the expression gave (0 when none), as a
// number. The evaluator calls it even when its argument failed, and the failure is
// not passed on.
RuntimeError FnErr(FnCall& call);

// --- Argument access ---------------------------------------------------------
// Arguments are numbered from 1. A numeric argument is a 16-bit integer unless the
// function reads it as a number.

// 147 unless min <= call.count <= max.
RuntimeError ArgCheckCount(const FnCall& call, uint16_t min, uint16_t max);
// True when argument n was written and not left empty.
bool ArgGiven(const FnCall& call, uint16_t n);
// True when argument n was written empty («F(a;;c)», argument 2).
bool ArgOmitted(const FnCall& call, uint16_t n);
// Kind of evaluated argument n (kKindString for an omitted one).
uint8_t ArgKind(const FnCall& call, uint16_t n);
// The ArgStack entry of evaluated argument n, as pushed (an 8-byte FixedNumber or
// the string; the byte 0x1B for an omitted argument); empty past the evaluated ones.
StrDesc ArgValue(const FnCall& call, uint16_t n);
// The text of argument n as written; empty past the last.
StrDesc ArgText(const FnCall& call, uint16_t n);

// String argument n: `dflt` when not written, empty when omitted. 128 when it is a
// number.
RuntimeError ArgString(const FnCall& call, uint16_t n, StrDesc dflt, StrDesc* out);
// Numeric argument n as a 16-bit integer (RoundDiv by 10^_PRECIS, low 16 bits):
// `dflt` when not written or omitted. 128 when it is a string.
RuntimeError ArgInt(const FnCall& call, uint16_t n, int16_t dflt, int16_t* out);
// Numeric argument n as a FixedNumber: `dflt` when not written or omitted. 128 when
// it is a string.
RuntimeError ArgNumber(const FnCall& call, uint16_t n, FixedNumber dflt, FixedNumber* out);
// Evaluates the text of argument n now (for functions whose rule leaves it
// unevaluated): the value is pushed on the scratch stack; returns its kind (0 or 1)
// or a status of 122 and above (123 for an empty text).
RuntimeError ArgEval(const FnCall& call, uint16_t n);

// --- Results -----------------------------------------------------------------

// Push the result and set call.result_kind; return 0 or the push's error.
RuntimeError FnReturnNumber(FnCall& call, FixedNumber value);
RuntimeError FnReturnInt(FnCall& call, int64_t value);  // an integer, scaled by 10^p
RuntimeError FnReturnString(FnCall& call, StrDesc value);

}  // namespace velora

#endif  // VELORA_LANG_FUNCTIONS_H_
