// String operations over StrDesc.
//
// Positions are 0-based and 16-bit; kNotFound (0xFFFF) means nothing was found. The
// `raw` flag switches quote-awareness off: by default a search skips text between a
// single or double quote and its closing partner, and an unclosed quote hides the
// rest of the string.
//
// Views (StrSub, StrTrim, StrTrimEol, StrUnquote, StrBracketed, StrFromC) point into
// their source. Every other result is a copy on the calling thread's ScratchStack.
// An error operand is returned unchanged and nothing else is done. No operation
// allocates from the heap, and none produces a string longer than 65,535 bytes: such
// a result is the error descriptor 146.
#ifndef VELORA_RUNTIME_STRINGS_H_
#define VELORA_RUNTIME_STRINGS_H_

#include <cstdint>
#include <initializer_list>

#include "runtime/str_desc.h"

namespace velora {

// View over strlen(s) bytes cut to 16 bits; 163 for a null pointer.
[[nodiscard]] StrDesc StrFromC(const char* s);
[[nodiscard]] StrDesc StrCopy(StrDesc s);
[[nodiscard]] StrDesc StrConcat(StrDesc a, StrDesc b);
// The parts one after another as one copy; the first error operand, or 146.
[[nodiscard]] StrDesc StrConcatList(std::initializer_list<StrDesc> parts);
// a + sep + b when both a and b are non-empty, otherwise a + b.
[[nodiscard]] StrDesc StrJoin(StrDesc a, StrDesc sep, StrDesc b);
// a + "=" + b; 163 unless both are non-empty.
[[nodiscard]] StrDesc StrJoinEq(StrDesc a, StrDesc b);
// NUL-terminated copy on the scratch stack; a static empty string for an error.
const char* StrToC(StrDesc s);

// View. A negative start takes the last -start bytes (count ignored); otherwise count
// is clamped to the end (0xFFFF: the rest) and a start past the end gives length 0.
[[nodiscard]] StrDesc StrSub(StrDesc s, int32_t start, uint16_t count = 0xFFFF);
// Copy of s with t written over it from pos; never longer than s.
[[nodiscard]] StrDesc StrOverlay(StrDesc s, uint16_t pos, StrDesc t);
// Writes t into the writable bytes of `buffer` from pos (negative: from the end,
// clamped at 0), at most buffer.len - pos bytes. REQUIRES: buffer's bytes are writable.
[[nodiscard]] RuntimeError StrWriteAt(StrDesc buffer, int32_t pos, StrDesc t);
[[nodiscard]] StrDesc StrRepeat(StrDesc s, uint16_t n);
[[nodiscard]] StrDesc StrChar(char c);

uint16_t StrFind(StrDesc s, char c, uint16_t start = 0, bool raw = false);
uint16_t StrFindAny(StrDesc s, StrDesc set, uint16_t start = 0, bool raw = false);
// An empty pattern or one longer than s is never found.
uint16_t StrFindSub(StrDesc s, StrDesc pattern, bool raw = false);
uint16_t StrFindSubFrom(StrDesc s, StrDesc pattern, uint16_t start, bool raw = false);
uint16_t StrFindLast(StrDesc s, char c, bool raw = false);
uint16_t StrFindLastAny(StrDesc s, StrDesc set, bool raw = false);
// Matches may overlap.
uint16_t StrFindLastSub(StrDesc s, StrDesc pattern, bool raw = false);
// Non-overlapping occurrences, scanning left to right.
uint16_t StrCount(StrDesc s, StrDesc pattern, bool raw = false);
// Every non-overlapping occurrence of from replaced by to. A one-byte quote pattern is
// always searched raw. Errors are recorded with subsystem STRCONCAT.
[[nodiscard]] StrDesc StrReplace(StrDesc s, StrDesc from, StrDesc to, bool raw = false);
[[nodiscard]] StrDesc StrTranslate(StrDesc s, StrDesc from_set, StrDesc to_set);
[[nodiscard]] StrDesc StrTranslateGroups(StrDesc s, StrDesc from_list, StrDesc to_list);
[[nodiscard]] StrDesc StrFilter(StrDesc s, StrDesc set, bool exclude);
// sides: 1 left, 2 right, 3 both.
[[nodiscard]] StrDesc StrTrim(StrDesc s, int sides = 3);
[[nodiscard]] StrDesc StrTrimEol(StrDesc s);
// mode 1 upper; 3 lower with the first byte from 65 to 127 upper-cased; else lower.
[[nodiscard]] StrDesc StrCase(StrDesc s, int mode);
[[nodiscard]] StrDesc StrUnquote(StrDesc s);
// Enclosed in `preferred` when s lacks it, else in the other quote; 163 with both.
[[nodiscard]] StrDesc StrQuote(StrDesc s, char preferred);
[[nodiscard]] StrDesc StrWrap(StrDesc s, char open);
[[nodiscard]] StrDesc StrBracketed(StrDesc s, char open, bool raw = false);
// The partner of an opening character: "[](){}<>" pairs, anything else itself.
char StrPartner(char open);
// -1, 0 or 1; 159 when an operand is an error descriptor.
int StrCompare(StrDesc a, StrDesc b);
bool StrEqual(StrDesc a, StrDesc b);
bool StrOnlyOf(StrDesc s, StrDesc set);
int16_t StrToInt(StrDesc s);
bool StrToBool(StrDesc s);
[[nodiscard]] StrDesc StrNormWord(StrDesc s);
[[nodiscard]] StrDesc StrFromUtf8(StrDesc s);

// Parameter flags: bits 1 and 2 together pass the value through StrNormWord, bit 1
// alone through StrUnquote; bit 4 searches raw (NUL-separated blocks).
inline constexpr int kParamUnquote = 1;
inline constexpr int kParamNorm = 3;
inline constexpr int kParamRaw = 4;
// Value of the named parameter ("name:value" or "name=value"); empty when absent.
[[nodiscard]] StrDesc StrParam(StrDesc s, StrDesc name, int flags = 0);
// Numeric variant: 0xFFFF when absent, otherwise pushes the value (unquoted unless the
// name holds '%') for the caller to take with ScratchTop, and returns 0 or an error.
uint16_t StrParamPush(StrDesc s, StrDesc name, int flags = 0);

// A string read as an array of fixed-size elements; an invalid read yields 0.
uint16_t StrWordAt(StrDesc s, uint16_t index);
[[nodiscard]] StrDesc StrDescAt(StrDesc s, uint16_t index);
// Appends t at buf[*len] without a capacity check and advances *len.
// REQUIRES: the caller sized buf for it.
void StrAppendRaw(char* buf, uint16_t* len, StrDesc t);

}  // namespace velora

#endif  // VELORA_RUNTIME_STRINGS_H_
