// The built-in functions' implementations and the helpers they share; only
// lang/builtin_*.cc include this. What each function does is said where it is
// defined; the table that numbers them is lang/builtin_table.cc.
//
// Every function checks its argument count first (147), reads its arguments through
// lang/functions.h and leaves exactly one value on the scratch stack.
#ifndef VELORA_LANG_BUILTIN_IMPLS_H_
#define VELORA_LANG_BUILTIN_IMPLS_H_

#include <cstdint>

#include "lang/functions.h"
#include "runtime/scratch.h"
#include "runtime/str_desc.h"

namespace velora {

// builtin_strings.cc
RuntimeError FnStrLen(FnCall& call);      // FN#SLEN
RuntimeError FnParmNum(FnCall& call);     // FN#PARM
RuntimeError FnChng(FnCall& call);        // FN$CHNG
RuntimeError FnChrs(FnCall& call);        // FN$CHRS
RuntimeError FnMids(FnCall& call);        // FN$MIDS
RuntimeError FnParmStr(FnCall& call);     // FN$PARM
RuntimeError FnTrim(FnCall& call);        // FN$TRIM
RuntimeError FnEnvelop(FnCall& call);     // ENVELOP$
RuntimeError FnEscapes(FnCall& call);     // $$
RuntimeError FnIndexOf(FnCall& call);     // INDEXOF

// builtin_numbers.cc
RuntimeError FnValN(FnCall& call);        // FN#VALN
RuntimeError FnDate(FnCall& call);        // FN$DATE
RuntimeError FnMask(FnCall& call);        // FN$MASK
RuntimeError FnTime(FnCall& call);        // TIME$

// builtin_control.cc
RuntimeError FnAccumArray(FnCall& call);  // _#
RuntimeError FnAcum(FnCall& call);        // FN#ACUM
RuntimeError FnChkNum(FnCall& call);      // CHK#
RuntimeError FnChkStr(FnCall& call);      // CHK$
RuntimeError FnFlds(FnCall& call);        // FN$FLDS

// builtin_files.cc
RuntimeError FnFileLen(FnCall& call);     // FN#FLEN
RuntimeError FnRead(FnCall& call);        // READ$
RuntimeError FnWrite(FnCall& call);       // WRITE

// builtin_system.cc
RuntimeError FnExec(FnCall& call);        // EXEC$
RuntimeError FnMacro(FnCall& call);       // MACRO$
RuntimeError FnEnviron(FnCall& call);     // ENVRON$
RuntimeError FnRegisterAccess(FnCall& call);  // _$
RuntimeError FnExp(FnCall& call);         // EXP$

// builtin_data.cc
RuntimeError FnSort(FnCall& call);        // SORT$
RuntimeError FnSqlChild(FnCall& call);    // SQLCHILD

namespace builtin_internal {

// Numeric argument n as a whole number: RoundDiv by 10^_PRECIS without the 16-bit
// cut, for counts, offsets and packed dates. `dflt` when not written or omitted; 128
// when it is a string.
RuntimeError ArgWhole(const FnCall& call, uint16_t n, int64_t dflt, int64_t* out);

// Argument n as text: a string as it is, a number through NumberToText with _PRECIS
// decimals (pushed on the scratch stack); `dflt` when not written, empty when omitted.
RuntimeError ArgAsText(const FnCall& call, uint16_t n, StrDesc dflt, StrDesc* out);

// Hands the scratch string `s` back as the call's string result, just above the
// scope's mark. Returns 0 or s's error.
RuntimeError ReturnString(FnCall& call, ScratchScope& scope, StrDesc s);
// Hands `value` back as the call's numeric result, just above the scope's mark.
RuntimeError ReturnNumber(FnCall& call, ScratchScope& scope, FixedNumber value);

// `s` upper-cased equals the upper-case keyword `word`.
bool KeywordIs(StrDesc s, const char* word);
// 1-based number of `s`, upper-cased, in the comma list of upper-case words; 0 when
// absent.
uint16_t KeywordIndex(StrDesc s, const char* words);

// Rounds of one FN#ACUM after which it gives 129 (a loop that never ends: its
// conditions depend on side effects). 0 sets the default back; for tests.
inline constexpr uint32_t kAcumMaxRounds = 1000000;
void SetAcumMaxRounds(uint32_t rounds);

}  // namespace builtin_internal
}  // namespace velora

#endif  // VELORA_LANG_BUILTIN_IMPLS_H_
