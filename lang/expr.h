// The expression evaluator: takes the text of an expression and leaves its value on
// the calling thread's scratch stack, a string or a FixedNumber.
//
// It works on the text itself, operand by operand, with a fixed operator precedence
// and left association; there is no parse tree. Before the first operand the text is
// prepared once: blanks outside quotes are removed, the _ACCEPT#( and _ACCEPT$(
// macros are expanded, and unbalanced parentheses are refused (129). Parts separated
// by ';' or ',' are evaluated in turn; the last one's value is the result.
//
// Memory: an evaluation owns only the scratch entries above the caller's mark and
// the ArgStack (register 35) entries of the calls in progress; both are back to
// their previous state when it returns, except for the result. Nothing comes from the
// general heap.
//
// Arithmetic is exact or refused: a numeric result that does not fit in 64 bits (a
// product, quotient, percentage, sum, difference or rounding) ends the evaluation
// with kErrCalc (155) instead of keeping its low bits.
//
// Errors: a status of 122 or above ends the evaluation. Codes of 128 and above are
// recorded with subsystem ExpExec and the text from the failing operand to the end of
// the expression is appended to the pending detail.
#ifndef VELORA_LANG_EXPR_H_
#define VELORA_LANG_EXPR_H_

#include <cstdint>

#include "runtime/fixed_number.h"
#include "runtime/hooks.h"
#include "runtime/str_desc.h"

namespace velora {

// Operand kinds, decided from an operand's text.
inline constexpr uint16_t kOperandNumber = 0;     // a number literal or a DotConstant
inline constexpr uint16_t kOperandLiteral = 1;    // a quoted string literal
inline constexpr uint16_t kOperandInteger = 2;    // an integer variable
inline constexpr uint16_t kOperandString = 3;     // a string variable ('$')
inline constexpr uint16_t kOperandNumberVar = 6;  // a number variable ('#')
inline constexpr uint16_t kOperandField = 8;      // a field reference ('{')
inline constexpr uint16_t kOperandElement = 16;   // NAME(...): array element or '_' hook
inline constexpr uint16_t kOperandFunction = 32;  // a known function's call
inline constexpr uint16_t kOperandGroup = 64;     // (...): a parenthesised sub-expression

// The value kinds ExprEval returns.
inline constexpr RuntimeError kExprNumber = 0;
inline constexpr RuntimeError kExprString = 1;
// The status of an empty expression or operand.
inline constexpr RuntimeError kExprEmpty = 123;

// Nested evaluations (sub-expressions, calls, evaluations started by functions) deeper
// than this end with 145: the evaluator recurses on the machine stack.
inline constexpr int kExprMaxDepth = 100;

// Evaluates `text`. Returns kExprNumber or kExprString with the value as the one new
// entry on the scratch stack, or a status of 122 and above with nothing left there.
[[nodiscard]] RuntimeError ExprEval(StrDesc text);
// 1 or 0: an empty text is true, a string value is false, a number is true when it is
// not 0. A status of 122 and above is returned as it is.
[[nodiscard]] RuntimeError ExprCondition(StrDesc text);
// The value as a 16-bit integer (RoundDiv by 10^_PRECIS): -32,768 when evaluation
// failed with 128 or above; 0 for a string and for any other status.
int16_t ExprInt(StrDesc text);
// The value as a string on the scratch stack: a number through NumberToText with
// _PRECIS decimals. An error descriptor when evaluation ended with 122 or above.
[[nodiscard]] StrDesc ExprString(StrDesc text);
// Evaluates for the side effects and drops the value. Returns 0 or a code of 128 and
// above.
[[nodiscard]] RuntimeError ExprRun(StrDesc text);
// Runs a file of expressions: the path is expanded (%NAME%), joined with the default
// folder (register 0 slot 5), read whole, its final line ends dropped, its blank lines
// skipped, its other lines joined with ';', and the text run with ExprRun. A missing or empty file gives 164 with the
// path as the detail when `must_exist`, else 0. 146 when the joined text is longer
// than 65,535 bytes.
[[nodiscard]] RuntimeError ExprFile(StrDesc path, bool must_exist);

// RoundDiv(a * b, d) into *out with the product taken in 128 bits, so that a product
// beyond 64 bits still gives the right result when the quotient fits. Returns 0, or
// kErrCalc (155) when the quotient does not fit in 64 bits (*out is then left as it
// was). 0 when d is 0.
[[nodiscard]] RuntimeError RoundDivProduct(int64_t a, int64_t b, int64_t d, int64_t* out);

// The kind of an operand text that is not followed by '(' (kinds 0, 1, 2, 3, 6 or 8),
// before the name-classification hook.
uint16_t ExprOperandKind(StrDesc operand);
// Reads an operand of the form NAME(index; ...) as the evaluator does: an array
// element, or for a name beginning with '_' the application's call hook (148 when
// there is none). Returns its kind (0 or 1) with the value pushed, or an error.
[[nodiscard]] RuntimeError ExprReadElement(StrDesc operand);
// Reads a field reference through the field hook (148 when there is none); returns its
// kind with the value pushed, or a code of 122 and above.
[[nodiscard]] RuntimeError ExprReadField(StrDesc reference, uint16_t occurrence);

// --- Operands ------------------------------------------------------------------

// One operand of a prepared text (ExprPrepare) as the evaluator cuts it, with the
// code of the operator after it (its place in "*,/,!,%,÷,+,-,=,>,<,==,>=,<=,<>,&,|,@,
// &&,||,@@"; 0 after the last operand of a part). `inner` is the text inside the
// parentheses of a group (kind kOperandGroup).
struct ExprToken {
  StrDesc text;
  StrDesc inner;
  uint16_t kind = kOperandNumber;
  uint8_t op = 0;
};
// The text with blanks outside quotes removed and the _ACCEPT macros expanded, as a
// new scratch entry; an error descriptor (129) for unbalanced parentheses.
StrDesc ExprPrepare(StrDesc text);
// Cuts the operand at *pos of a prepared text and moves *pos past its operator.
// Returns 0, or kErrSyntax / kErrLoop for a text that cannot be cut there.
[[nodiscard]] RuntimeError ExprNextToken(StrDesc prepared, uint32_t* pos, ExprToken* out);

// --- Hooks of the layers above ----------------------------------------------
// Registration points filled at start-up (by the data layer for fields, slots 28 to
// 30, by the application for '_' calls, slot 2). Their signatures are those of the
// runtime's hook table (runtime/hooks.h), so closing the session empties them.

void ExprSetFieldHooks(FieldReadHook* read, FieldAssignHook* assign, NameClassHook* classify);
void ExprSetUnderscoreHook(UnderscoreCallHook* hook);

// --- Bracket substitution ------------------------------------------------------

enum BracketFlags : uint16_t {
  kBracketRaw = 0x1,        // find '[' and ']' without regard to quotes
  kBracketKeepBlanks = 0x2, // do not trim the values
  kBracketParams = 0x4,     // names are looked up in `parameters`, the command line and the environment first
  kBracketQuote = 0x20,     // quote the values (StrQuote)
  kBracketDoubleQuote = 0x40,  // ... preferring the double quote
  kBracketRescan = 0x80,    // rescan from the same place, so enclosing brackets see the value
  kBracketEscapes = 0x100,  // at the end "\{" becomes '[' and "\}" becomes ']'
  kBracketNotifyEmpty = 0x200,  // an empty value is notice 121 (the name as detail)
};

// Replaces every "[name]" of `text` by the name's value. `*out` receives the result
// (a scratch copy) or the error descriptor. Returns 0, 121 (flag 0x200 and an empty
// value met; the result is complete) or the status that ended an evaluation.
[[nodiscard]] RuntimeError BracketSubst(StrDesc text, uint16_t flags, StrDesc parameters, StrDesc* out);

}  // namespace velora

#endif  // VELORA_LANG_EXPR_H_
