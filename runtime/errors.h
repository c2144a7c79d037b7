// RuntimeError codes, the per-thread error record and how errors reach the user.
//
// The record keeps the first error of 128 or above raised on the thread, with the
// number of the subsystem in which it arose. The pending detail (register 9 slot 9)
// is free text attached to the error about to be returned; it is shown after the
// error's text and emptied when an error is shown. A detail whose last byte is NUL is
// frozen.
#ifndef VELORA_RUNTIME_ERRORS_H_
#define VELORA_RUNTIME_ERRORS_H_

#include <cstdint>

#include "runtime/context.h"
#include "runtime/str_desc.h"

namespace velora {

// The subsystem numbers recorded with an error.
enum ErrorSubsystem : uint32_t {
  kSubNone = 0,
  kSubStringInit = 1,
  kSubStringAssign = 2,
  kSubStrConcat = 3,
  kSubVarNameAssign = 4,
  kSubDataFileCtrl = 5,
  kSubIndexDelete = 6,
  kSubSqlConnect = 7,
  kSubSqlExec = 8,
  kSubExecCompiler = 9,
  kSubMallocMemAcums = 10,
  kSubExecRunTime = 11,
  kSubVarStruct = 12,
  kSubExpExec = 13,
  kSubSort = 14,
  kSubBufferFld = 15,
  kSubDynStrings = 16,
  kSubStructFuncs = 17,
  kSubFormatStrings = 18,
  kSubStreams = 19,
  kSubDataFile = 20,
  kSubLocalLists = 21,
  kSubScreens = 22,
  kSubDevices = 23,
  kSubAuxParamMantAcceptAux = 24,
  kSubHtmlScan = 25,
  kSubLoadSqlStruct = 26,
  kSubNetSocketSend = 27,
  kSubNetSocketRecv = 28,
  kSubNetSocketStreamRead = 29,
};

// Records code (>= 128, when nothing is recorded yet) and the subsystem (when none is
// recorded yet); returns code.
RuntimeError ErrorRaise(RuntimeError code, uint32_t subsystem);
// Raises only a non-zero code; returns it.
RuntimeError ErrorCheck(RuntimeError code, uint32_t subsystem);
// When flag is set raises code and returns value; returns 0 otherwise.
RuntimeError ErrorRaiseIf(bool flag, RuntimeError code, uint32_t subsystem, RuntimeError value);
// When flag is set raises code and returns its error descriptor; returns s otherwise.
StrDesc ErrorRaiseDesc(bool flag, RuntimeError code, uint32_t subsystem, StrDesc s);
// The recorded code and subsystem.
ErrorRecord ErrorPending();

// Sets (append false) or extends (append true) the pending detail; returns code.
RuntimeError ErrorDetail(RuntimeError code, StrDesc text, bool append = false);
// The pending detail (a view into its register).
StrDesc ErrorDetailText();
void ErrorDetailClear();
// Forgets the recorded code, its subsystem and the pending detail: for a caller that
// handled an error itself, so that the next error is recorded and shown as its own.
void ErrorClear();

// Texts; code 0xFFFF stands for the recorded error.
StrDesc ErrorKindText(RuntimeError code);
StrDesc ErrorText(RuntimeError code);

// Shows the error or notice in a message box (errors also go to the session log),
// empties the pending detail and returns code.
RuntimeError ShowError(RuntimeError code);

// Message box kinds.
inline constexpr int kBoxInfo = 0;
inline constexpr int kBoxWarning = 1;
inline constexpr int kBoxOkCancel = 2;
inline constexpr int kBoxError = 3;
inline constexpr int kBoxRetryCancel = 4;
inline constexpr int kBoxYesNo = 5;
inline constexpr int kBoxYesNoCancel = 6;
inline constexpr int kAnswerCancel = 3;

// Shows text in a box of `kind`; an empty caption takes the kind's default. Returns
// the first letter of item 1 of message "0011" for OK, Retry and Yes ('S'), of item 2
// for No ('N'), 3 for Cancel, Abort and Ignore, 0 otherwise.
int ShowMessage(StrDesc text, StrDesc caption, int kind);
// True when the user answers yes.
bool AskYesNo(StrDesc text);

}  // namespace velora

#endif  // VELORA_RUNTIME_ERRORS_H_
