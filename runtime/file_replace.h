// Replacing a file whole, so that a file the system writes is never lost.
//
// FileReplace writes the new contents into a temporary file beside the target
// (created exclusively, never through a link), flushes it to the disk, renames it over
// the target and flushes the folder. Until the rename the target is untouched; after
// it the target is the new file. A failure at any step removes the temporary file and
// leaves the target as it was, byte for byte; a process killed on the way leaves the
// old file or the new one, never a mix.
//
// Temporary files are named ".<target name>~vnew<pid>-<n>" (hidden, beside the
// target). One left behind by a process that was killed is removed by the next
// replacement of the same target, when it is a plain file of ours whose process is
// gone.
//
// Files that are rewritten in place on purpose (the counters) use FileOpenNoLink,
// which refuses a name that is a symbolic link.
#ifndef VELORA_RUNTIME_FILE_REPLACE_H_
#define VELORA_RUNTIME_FILE_REPLACE_H_

#include <sys/types.h>

#include <cerrno>

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/str_desc.h"

namespace velora {

// Flags of a replacement.
// The file holds a secret: it is made readable and writable by its owner only
// (0600), whatever mode it had.
inline constexpr uint32_t kReplaceSecret = 0x1;

// Replaces the file at the native path `target` with `bytes`. An existing target
// keeps its mode (and, where the system allows, its owner); a new one is created with
// 0666 less the umask, or 0600 with kReplaceSecret. Returns 0 or the errno of the
// step that failed (ELOOP when the target is a symbolic link, EISDIR when it is a
// folder); on failure the target is untouched and no temporary file remains.
int FileReplaceNative(const std::string& target, std::string_view bytes, uint32_t flags);

// Creates the file at the native path `target` with `bytes` and mode `mode`, only when
// nothing of that name exists: the contents are complete and on the disk before the
// name appears, so a reader never sees a short file. 0, EEXIST when the name is taken
// (left alone), or the errno of the step that failed; no temporary file remains.
int FileCreateNative(const std::string& target, std::string_view bytes, mode_t mode);

// Renames the native path `from` to `to` only when `to` does not exist: 0, EEXIST when
// it does (both left alone), or the errno of the failure.
int FileRenameNoReplaceNative(const std::string& from, const std::string& to);

// FileReplaceNative on an internal path (an existing file is found as the runtime
// finds files to read). 0, or 131 with the path as the pending detail.
RuntimeError FileReplace(StrDesc path, std::string_view bytes, uint32_t flags = 0);

// Renames an internal path to another without replacing anything: 0, 165 when `to`
// exists (nothing recorded: the caller may try another name), or 131 with `from` as
// the pending detail.
RuntimeError FileRenameNoReplace(StrDesc from, StrDesc to);

// Opens the native path for reading and writing, creating it with `mode` (less the
// umask) when missing, without following a symbolic link in its last part. The
// descriptor, or -1 with errno set (ELOOP for a link).
int FileOpenNoLink(const std::string& native, mode_t mode);

// Writes all of `bytes` at `offset` of the descriptor: 0 or the errno of the failure
// (ENOSPC for a short write on a full disk). Goes through the test faults below.
int FileWriteAll(int fd, std::string_view bytes, off_t offset);

// Reads the whole file at the native path into *out: 0, or the errno (ENOENT when
// missing, EISDIR for a folder, EFBIG when it is larger than `limit` bytes).
int FileReadAllNative(const std::string& native, size_t limit, std::string* out);

// Test faults. With faults set, the writes of this module fail with `fail_errno` once
// `fail_after` bytes have been written in the process (a full disk), the contents go
// out `chunk` bytes at a time, and `step` is called after every step of a replacement
// (creating, each chunk, flushing, renaming) with the step's number from 1. Null
// removes them. Tests only; not thread-safe.
struct FileReplaceFaults {
  int64_t fail_after = -1;  // -1: writes do not fail
  int fail_errno = ENOSPC;
  size_t chunk = 0;         // 0: all at once
  void (*step)(int number) = nullptr;
};
void FileReplaceSetFaults(const FileReplaceFaults* faults);

}  // namespace velora

#endif  // VELORA_RUNTIME_FILE_REPLACE_H_
