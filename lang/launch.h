// Starting programs and opening documents with a viewer: the help commands and the
// window commands of the application.
//
// A command line is split into words at blanks outside double quotes; the words go to
// the program as its argument vector (posix_spawnp), never through a shell, so no
// character of a document name is special.
#ifndef VELORA_LANG_LAUNCH_H_
#define VELORA_LANG_LAUNCH_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Viewers, by number.
inline constexpr uint16_t kViewerNotepad = 1;
inline constexpr uint16_t kViewerBrowser = 2;
inline constexpr uint16_t kViewerPdf = 3;
inline constexpr uint16_t kViewerWordPad = 4;
inline constexpr uint16_t kViewerOffice = 5;

// ProgramStart flags.
inline constexpr uint16_t kLaunchNoWait = 0x2;  // with kLaunchSpawn: do not wait for the end
inline constexpr uint16_t kLaunchSpawn = 0x4;   // at most eight words, errors as system codes

// Words of a spawned command line.
inline constexpr uint16_t kLaunchMaxWords = 8;

// The program of viewer n as a scratch copy: for Notepad the user's editor ($VISUAL,
// else $EDITOR), else "xdg-open"; "xdg-open" for the others. Empty for another n.
StrDesc ViewerProgram(uint16_t n);

// Opens `document` with viewer n: the program, a blank and the document (quoted when
// it holds a blank). Returns ProgramStart's result, or 147 for an unknown viewer.
RuntimeError ViewerOpen(uint16_t n, StrDesc document, uint16_t flags);

// Starts `command_line`. Without kLaunchSpawn the program runs on by itself and a
// failure to start it is 167. With kLaunchSpawn double blanks are cleared, the line
// split into at most eight words (the eighth takes the rest of the line), and the
// caller waits for the program's end unless kLaunchNoWait is set; a failure to start
// is 0xFFFF, recorded with the system code 2100 (argument list too long), 2101
// (invalid argument), 2102 (file not found), 2103 (bad executable format) or 2104
// (not enough memory), or with the C library's error number and the detail
// "SysError #n". `*exit_status` (when given) receives the program's exit status
// after a wait, else 0.
RuntimeError ProgramStart(StrDesc command_line, uint16_t flags, int* exit_status = nullptr);

// The system code of a C-library error number; 0 for a number without one.
uint16_t LaunchSystemCode(int error_number);

}  // namespace velora

#endif  // VELORA_LANG_LAUNCH_H_
