// File handles of the expression language (READ$, WRITE, and the data layer's
// FILESEL), and the registration point through which the data layer answers FN#FLEN
// for its own files.
//
// The handles are one process-wide table of 40 stream slots. Slots 0, 1 and 2 are the
// standard input, output and error streams: always there, never closed. Every other
// slot holds a stream opened by FileHandleOpen until FileHandleClose or
// BuiltinFilesReset. The table belongs to the interactive thread; nothing is locked.
#ifndef VELORA_LANG_BUILTIN_FILES_H_
#define VELORA_LANG_BUILTIN_FILES_H_

#include <cstdint>
#include <cstdio>

#include "runtime/hooks.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kFileHandles = 40;
// The first handle that FileHandleOpen gives out.
inline constexpr uint16_t kFirstOpenHandle = 3;
// Names this long or longer are refused (163).
inline constexpr uint16_t kFileNameMax = 384;

// Open flags. Without kHandleWrite and kHandleAppend the file is opened for reading; the
// stream is always binary, and also open for update unless kHandleNoUpdate is set.
enum FileOpenFlags : uint16_t {
  kHandleWrite = 0x02,     // "w": the file is made empty
  kHandleAppend = 0x04,    // "a": writes go to the end
  kHandleNoUpdate = 0x08,  // no update mode, and a file that cannot be opened is not created
  kHandleQuiet = 0x80,     // failures come back as their code, with nothing in the detail
};

// Opens the internal path `name` (taken as it is: expand references first) and gives
// its handle. The name "CON" gives the standard output (1) when the low five flag bits
// are 2, else the standard input (0). A file that cannot be opened is created empty
// and opened again unless kHandleNoUpdate is set. Failures: 163 for an empty name or one
// of 384 bytes or more, 164 when the file still cannot be opened, 168 when all 40
// slots are taken; each is given as 0xFFFF with the name appended to the pending
// detail, unless kHandleQuiet is set.
uint16_t FileHandleOpen(StrDesc name, uint16_t flags);
// Closes the stream of `handle` and frees its slot; handles below 3, free slots and
// numbers out of range are left alone.
void FileHandleClose(uint16_t handle);
// The stream of `handle`; null when the slot is free or the number out of range.
std::FILE* FileHandleStream(uint16_t handle);
// Closes every stream FileHandleOpen gave out. The session's end and test fixtures
// call it.
void BuiltinFilesReset();

// The data layer's answer to FN#FLEN: 0 with the size in *size for one of its own
// files, 163 for a name it does not know (the file system is asked then), or an
// error, which is FN#FLEN's. It lives in hook slot 31, so closing the session
// removes it.
void BuiltinSetFileLengthHook(FileLengthHook* hook);

}  // namespace velora

#endif  // VELORA_LANG_BUILTIN_FILES_H_
