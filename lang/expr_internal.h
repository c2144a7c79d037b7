// Pieces of the evaluator shared by its own sources (expr.cc, functions.cc,
// bracket_subst.cc); not for use outside lang/.
#ifndef VELORA_LANG_EXPR_INTERNAL_H_
#define VELORA_LANG_EXPR_INTERNAL_H_

#include "runtime/str_desc.h"

namespace velora::expr_internal {

// The text with blanks outside quotes removed and the _ACCEPT macros expanded, as a
// new scratch entry; the error descriptor 129 (the text as the detail) when its
// parentheses do not balance.
StrDesc Prepare(StrDesc text);

// ExprEval of a text that was already prepared (blanks removed, macros expanded,
// parentheses balanced), as the argument texts of a call are.
RuntimeError EvalPrepared(StrDesc text);

// The path of a file of expressions: %NAME% references expanded, joined with the
// default folder (register 0 slot 5). A scratch copy.
StrDesc ExprFilePath(StrDesc path);
// The whole file `resolved` as a scratch entry, its final line ends dropped. Returns
// 0, kErrFileNotFound when it does not exist, kErrFileIo when it cannot be read,
// kErrTooLong when it is longer than 65,535 bytes.
[[nodiscard]] RuntimeError ExprFileBytes(StrDesc resolved, StrDesc* bytes);
// The whole file `resolved` as a scratch entry, its final line ends dropped, its blank
// lines (nothing but blanks and tabs) left out and the other lines joined with ';'.
// Returns 0, kErrFileNotFound when it does not exist, kErrFileIo when it cannot be
// read, kErrTooLong when it is longer than 65,535 bytes.
[[nodiscard]] RuntimeError ExprFileText(StrDesc resolved, StrDesc* text);

}  // namespace velora::expr_internal

#endif  // VELORA_LANG_EXPR_INTERNAL_H_
