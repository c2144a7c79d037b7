// The operating-system calls under the file queries and folder operations
// (runtime/files.h). Everything that touches the file system goes through here, so
// that another system needs only these few functions.
//
// Paths come in as internal paths and are turned into native ones with
// NativePathExisting (case-insensitive lookup); names come back as cp1252.
#ifndef VELORA_RUNTIME_OS_FILES_H_
#define VELORA_RUNTIME_OS_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/str_desc.h"

namespace velora {

struct OsEntry {
  std::string name;  // cp1252, without folder
  FileInfo info;
};

// The entries that an internal name or pattern matches, in name order without
// regard to case (byte order between names that differ only in case). A name without
// wildcards gives at most the one entry it names. "." and ".." are never listed.
std::vector<OsEntry> OsFindEntries(StrDesc pattern);
// Whether anything (file or folder) exists at the name, taken literally.
bool OsExists(StrDesc name);

// 0 on success, -1 on failure, as the C library reports them.
int OsMakeFolder(StrDesc folder);
int OsRemoveFolder(StrDesc folder);
int OsRemoveFile(StrDesc name);
// Removes the name only when it is a plain file (not a link) of the effective user:
// 0 removed, 1 left alone, -1 on failure.
int OsRemoveOwnFile(StrDesc name);
// Opens an existing file for writing and sets its size.
int OsResizeFile(StrDesc name, uint32_t size);
// Creates the file empty, readable and writable by its owner only: 0, 1 when
// something of that name already exists (it is left alone), -1 on failure.
int OsCreateFile(StrDesc name);
int OsChangeFolder(StrDesc path);
// The current folder as an internal path; empty when it cannot be had.
std::string OsCurrentFolder();

// A number for the calling thread, stable while it lives.
uint32_t OsThreadNumber();

// Seconds since 1970 as a local date yyyymmdd and the milliseconds since midnight.
void OsLocalDateTime(int64_t seconds, uint32_t* date, uint32_t* millis);

}  // namespace velora

#endif  // VELORA_RUNTIME_OS_FILES_H_
