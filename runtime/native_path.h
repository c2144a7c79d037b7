// The one place where an internal path (backslashes, optional drive, cp1252) becomes
// a path the operating system understands, and back.
//
// Configurations written on a system whose file names ignore case keep working: a
// name that does not exist as written is matched without regard to case, folder by
// folder, against what the folder holds.
#ifndef VELORA_RUNTIME_NATIVE_PATH_H_
#define VELORA_RUNTIME_NATIVE_PATH_H_

#include <string>
#include <string_view>

#include "runtime/str_desc.h"

namespace velora {

// '\' becomes '/', cp1252 becomes UTF-8, and a drive "X:" is replaced by the folder
// in VELORA_DRIVE_X (dropped when unset, so "C:\data" is "/data").
std::string NativePath(StrDesc internal);
// The reverse: '/' becomes '\', UTF-8 becomes cp1252.
std::string InternalPath(const std::string& native);
// The native path of an existing file or folder: as written when it exists;
// otherwise each folder and the last name are taken from a case-insensitive match in
// their folder, as far as one exists (the rest stays as written, so the result also
// serves for creating a new file inside an existing folder).
std::string NativePathExisting(StrDesc internal);
// The entry of the open folder `dir` whose name (read as cp1252) equals `wanted`
// (cp1252) regardless of case; the lowest such name when several do, empty when none.
// `dir` stays open and its position untouched.
std::string NativeMatchNoCase(int dir, std::string_view wanted);

}  // namespace velora

#endif  // VELORA_RUNTIME_NATIVE_PATH_H_
