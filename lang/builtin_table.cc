// The implementations of the thirty built-in functions, by number. SORT$ and SQLCHILD
// check their arguments here and reach the data layer through its hooks; without them
// they give 148.
#include "lang/builtin_impls.h"
#include "lang/functions.h"

namespace velora {

const FnImpl kBuiltinImpls[kBuiltinFunctions + 1] = {
    nullptr,           // numbers start at 1
    FnAccumArray,      // 1 _#
    FnFileLen,         // 2 FN#FLEN
    FnStrLen,          // 3 FN#SLEN
    FnParmNum,         // 4 FN#PARM
    FnValN,            // 5 FN#VALN
    FnAcum,            // 6 FN#ACUM
    FnChkNum,          // 7 CHK#
    FnChng,            // 8 FN$CHNG
    FnChrs,            // 9 FN$CHRS
    FnDate,            // 10 FN$DATE
    FnFlds,            // 11 FN$FLDS
    FnMask,            // 12 FN$MASK
    FnMids,            // 13 FN$MIDS
    FnParmStr,         // 14 FN$PARM
    FnTrim,            // 15 FN$TRIM
    FnEnvelop,         // 16 ENVELOP$
    FnChkStr,          // 17 CHK$
    FnSort,            // 18 SORT$
    FnExec,            // 19 EXEC$
    FnRead,            // 20 READ$
    FnWrite,           // 21 WRITE
    FnMacro,           // 22 MACRO$
    FnEnviron,         // 23 ENVRON$
    FnRegisterAccess,  // 24 _$
    FnTime,            // 25 TIME$
    FnExp,             // 26 EXP$
    FnSqlChild,        // 27 SQLCHILD
    FnErr,             // 28 ERR
    FnEscapes,         // 29 $$
    FnIndexOf,         // 30 INDEXOF
};

}  // namespace velora
