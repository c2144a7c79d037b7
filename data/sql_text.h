// SQL text: the one place where names and values become pieces of statement text.
//
// Every identifier goes into a statement through SqlIdentifier and every value through
// SqlLiteral, so that nothing a table, a column or a record holds can end the piece
// it is written into. The results are scratch copies (released with the caller's
// scratch mark); an error descriptor given as input comes back as it is.
#ifndef VELORA_DATA_SQL_TEXT_H_
#define VELORA_DATA_SQL_TEXT_H_

#include "runtime/str_desc.h"

namespace velora {

// A double-quoted SQL identifier with each embedded double quote doubled. 146 when
// the result would pass 65,535 bytes.
StrDesc SqlIdentifier(StrDesc name);

// A string constant holding `text` up to its first NUL byte (a NUL ends a value: the
// statement text cannot carry one). A text without single quote, double quote or
// backslash is written between single quotes as it is; any other is an escape string
// constant E'...' in which each backslash is doubled, each single quote is \x27 and
// each double quote \x22. Either form reads the same whatever the server's
// standard_conforming_strings; bytes from 0x80 up pass as they are (what they mean
// is the connection's client encoding). 146, recorded, when the constant would pass
// 65,535 bytes: a value is never cut to fit.
StrDesc SqlLiteral(StrDesc text);

// A libpq connection-string value: single quotes around it, a backslash before each
// backslash and single quote, so that no value can add keywords of its own.
StrDesc SqlConnValue(StrDesc text);

}  // namespace velora

#endif  // VELORA_DATA_SQL_TEXT_H_
