// The one place where an internal path (backslashes, optional drive, cp1252) becomes
// a path the operating system understands.
#ifndef VELORA_RUNTIME_NATIVE_PATH_H_
#define VELORA_RUNTIME_NATIVE_PATH_H_

#include <string>

#include "runtime/str_desc.h"

namespace velora {

// '\' becomes '/', cp1252 becomes UTF-8, and a drive "X:" is replaced by the folder
// in VELORA_DRIVE_X (dropped when unset, so "C:\data" is "/data").
std::string NativePath(StrDesc internal);
// The reverse: '/' becomes '\', UTF-8 becomes cp1252.
std::string InternalPath(const std::string& native);
// For reading an existing file: the native path, or, when it does not exist, a
// case-insensitive match of its last component in the same folder.
std::string NativePathExisting(StrDesc internal);

}  // namespace velora

#endif  // VELORA_RUNTIME_NATIVE_PATH_H_
