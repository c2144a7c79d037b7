// File queries, file lists and folder operations on internal paths.
//
// Names are internal paths (cp1252, '\' separators, optional drive; see
// runtime/native_path.h for how they reach the operating system). A name may be a
// wildcard pattern wherever "first match" is said: its last part may hold '*' and
// '?' (runtime/wildcard.h), and matches are taken in name order without regard to
// case. "." and ".." are never listed. A name that is an error descriptor gives its
// error back.
#ifndef VELORA_RUNTIME_FILES_H_
#define VELORA_RUNTIME_FILES_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Attribute bits, the low byte of the file attributes of the system the runtime's
// files come from.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;    // names that begin with '.'
inline constexpr uint32_t kAttrFolder = 0x10;
inline constexpr uint32_t kAttrFile = 0x20;      // every entry that is not a folder
inline constexpr uint16_t kAttrAny = 0xFFFF;     // FileList mask: every entry, no records

// What a file query tells of one entry: nine 32-bit fields. Dates are yyyymmdd and
// times milliseconds since midnight, both in local time.
struct FileInfo {
  uint32_t error = 0;  // RuntimeError; 0 when the entry was found
  uint32_t size = 0;   // bytes (the low 32 bits)
  uint32_t attributes = 0;
  uint32_t created_date = 0;
  uint32_t created_time = 0;
  uint32_t accessed_date = 0;
  uint32_t accessed_time = 0;
  uint32_t written_date = 0;
  uint32_t written_time = 0;
};
static_assert(sizeof(FileInfo) == 36, "FileInfo is nine 32-bit fields");

// The result of FileList. `names` and `infos` are pushed onto the calling thread's
// scratch stack; they live until the caller restores a mark below them.
struct FileListing {
  RuntimeError error = 0;
  uint16_t count = 0;
  StrDesc names;  // the entries' names joined by NUL bytes (an ItemList with separator NUL)
  StrDesc infos;  // their FileInfo records back to back; empty for the mask kAttrAny
};

// The entries matching `pattern` whose attributes share a bit with `mask` (an
// attribute byte of 0 counts as kAttrFile). 164 when nothing matches; 146 when the
// names or records would pass 65,535 bytes.
FileListing FileList(StrDesc pattern, uint16_t mask);
// Record `index` (0-based) of a listing; one with error 164 when out of range.
FileInfo FileListInfo(const FileListing& list, uint16_t index);
// 0 when something matches the name or pattern, 164 otherwise.
RuntimeError FileExists(StrDesc pattern);
// The first candidate that exists: the name as given, then each folder of the comma
// list joined with the name's name-and-extension part; empty when none exists.
StrDesc FindInFolders(StrDesc folders, StrDesc name);

// The FileInfo of the first match; error 164 when there is none.
FileInfo FileInfoOf(StrDesc name);
// Size in bytes of the first match; 0 when not found.
uint32_t FileSize(StrDesc name);
inline constexpr int kTimeCreated = 0;
inline constexpr int kTimeAccessed = 1;
inline constexpr int kTimeWritten = 2;
// One of the first match's times (form 0: ms since midnight) or dates (form 1:
// yyyymmdd); 0 when not found.
uint32_t FileTime(StrDesc name, int which, int form);
// The attribute byte of the first match, or 164.
uint16_t FileAttributes(StrDesc name);
// Whether the first match is a folder.
bool IsFolder(StrDesc name);

// Makes the folder and every missing folder above it. 0, 0xFFFF when it cannot be
// made, or 163 (the folder as the pending detail) for a path without a folder or name.
RuntimeError MakeFolderPath(StrDesc folder);
// One folder, whose parent must exist: 0 or 0xFFFF.
RuntimeError MakeFolder(StrDesc folder);
// An empty folder: 0 or 0xFFFF.
RuntimeError RemoveFolder(StrDesc folder);
// The C library's result: 0, or -1 when the file could not be deleted.
int RemoveFile(StrDesc name);
// Deletes the file, or every ordinary file matching a wildcard pattern (with
// `need_extension`, only those whose name has an extension). Goes on after a
// failure and returns the first: 0xFFFF for a file that could not be deleted, 164
// when a pattern matches nothing.
RuntimeError RemoveMatching(StrDesc pattern, bool need_extension);
// Sets an existing file's size: 0, or 131 when it cannot be opened or sized.
RuntimeError ResizeFile(StrDesc name, uint32_t size);

}  // namespace velora

#endif  // VELORA_RUNTIME_FILES_H_
