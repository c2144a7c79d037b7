/*
 * Copies one file onto a destination with std::filesystem, replacing what is there, and maps the
 * library's failure onto the runtime's three results. NetCopy rejects error descriptors first,
 * then runs CopyOnce up to twice. Between the two attempts it makes the destination's
 * drive-and-folder part when that is not a folder yet. NetCopyError turns the errno of a system
 * failure into not-found, denied or anonymous.
 */
#include "channels/net_copy.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"

namespace velora {
namespace {

constexpr int kCopyAttempts = 2;

RuntimeError CopyOnce(StrDesc source, StrDesc destination) {
  std::error_code ec;
  std::filesystem::copy_file(NativePathExisting(source), NativePathExisting(destination),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) return 0;
  // The library reports system failures in the generic or system category, both
  // carrying the errno value; anything else has no system error to map.
  const bool system = ec.category() == std::generic_category() || ec.category() == std::system_category();
  return system ? NetCopyError(ec.value()) : kErrAnonymous;
}

}  // namespace

RuntimeError NetCopyError(int system_error) {
  switch (system_error) {
    case ENOENT:
    case ENOTDIR:
      return kErrFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrDenied;
    default:
      return kErrAnonymous;
  }
}

RuntimeError NetCopy(StrDesc source, StrDesc destination) {
  if (RuntimeError e = StrErrorOf(source)) return e;
  if (RuntimeError e = StrErrorOf(destination)) return e;
  RuntimeError result = 0;
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    result = CopyOnce(source, destination);
    if (result == 0) return 0;
    if (result == kErrDenied) break;  // retrying cannot grant a permission
    // Only after a first failure other than denied. MakeFolderPath's result is not checked; the
    // second CopyOnce shows whether making the folder helped.
    if (attempt == 1) {
      ScratchScope scope;
      const StrDesc folder = PathPart(destination, kPartDrive | kPartFolder);
      if (folder.ok() && folder.len > 0 && !IsFolder(folder)) MakeFolderPath(folder);
    }
  }
  // Reached after both attempts fail or after the denied break; the last attempt's result is
  // returned. For example, ENOENT twice gives kErrFileNotFound with the source path as detail.
  return ErrorDetail(result, source);
}

}  // namespace velora
