// The session log, the trace level and the runtime's assertion report.
//
// The trace level is a bit set taken from the TRACE option at start-up: 0x0001 every
// category for callers that ask with `any`, 0x0004 SQL statements, 0x0008 script
// lines ("PrcLog.txt"), 0x0010 transfers, 0x0020 run-driver steps, 0x0100 start-up.
// A log line that cannot be written is dropped; its file name is left as the pending
// error detail and the caller sees no failure.
#ifndef VELORA_RUNTIME_LOG_H_
#define VELORA_RUNTIME_LOG_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kTraceAll = 0x0001;
inline constexpr uint16_t kTraceSql = 0x0004;
inline constexpr uint16_t kTraceScript = 0x0008;
inline constexpr uint16_t kTraceTransfer = 0x0010;
inline constexpr uint16_t kTraceRun = 0x0020;
inline constexpr uint16_t kTraceStartup = 0x0100;

// Exit code of a failed assertion. The runtime's code for it is 256, which reads as
// success once POSIX keeps its low 8 bits, so the process ends with the highest
// failing code instead.
inline constexpr int kAssertExitCode = 255;

// The level is kept as the system integer _TRACE: 0 while no variables exist, and
// setting it then does nothing.
uint16_t TraceLevel();
void TraceLevelSet(uint16_t level);
// False at level 0; true when `any` is asked and 0x0001 is set; otherwise whether the
// level, without 0x0001, shares a bit with `bits`.
bool LogEnabled(bool any, uint16_t bits);

// Names the session log (register 9 slot 10) and deletes the file of that name.
void LogSetFile(StrDesc path);
// The session log's path: the named one, else "<AP>log.txt" from the application code.
StrDesc LogFileName();
// Appends "<time> <user> <app> <station> <text>" to the session log.
void LogEvent(StrDesc text);
// Appends one line (trailing CR/LF removed, "Error #n" for an error descriptor) and
// CR LF to `file`. Returns 1 when a file was named, 0 otherwise.
uint8_t LogWrite(StrDesc file, StrDesc text);
// Start-up variant of LogEvent: the text alone, without the stamp.
void LogStartup(StrDesc text);

// When cond is false: writes name to "assertions.log", shows it in a stop box
// captioned "Assertion Fail:" and ends the process with kAssertExitCode.
void RuntimeAssert(bool cond, const char* name);

}  // namespace velora

#endif  // VELORA_RUNTIME_LOG_H_
