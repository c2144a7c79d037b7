// The folder a terminal server serves, and how a client's path is taken inside it.
//
// Clients name files in the console's internal form (backslashes, maybe a drive,
// cp1252). Every such path is taken relative to the root: the drive is dropped, a
// leading separator stands for the root, and nothing may lead out of it, neither by
// ".." items nor through a symbolic link. Existing names are matched without regard
// to case, as the console's own files are.
#ifndef VELORA_TOOLS_TERMD_TERMD_ROOT_H_
#define VELORA_TOOLS_TERMD_TERMD_ROOT_H_

#include <string>
#include <string_view>

#include "runtime/str_desc.h"

namespace velora::termd {

// What a path that would leave the root (or is no name at all) is refused with.
inline constexpr RuntimeError kErrRefused = 175;

struct TermdRoot {
  std::string native;    // the root's real path, symbolic links resolved
  std::string internal;  // the same as an internal path
};

// Takes `folder` (native) as the root: 0; 164 when it is not an existing folder; 163
// when its name cannot be written as an internal path (outside cp1252).
RuntimeError TermdRootOpen(const std::string& folder, TermdRoot* root);

struct TermdPath {
  RuntimeError error = 0;  // 0, or kErrRefused
  std::string relative;    // internal, relative to the root: "TERM\a.txt"; "" is the root
  std::string internal;    // the root's internal path joined with `relative`
  std::string native;      // what the operating system is given
};

// The client's `path` inside `root`. Refused (kErrRefused) when a ".." item would
// climb above the root, when an item holds a control character, or when the nearest
// existing part of the path lies outside the root once symbolic links are followed.
TermdPath TermdResolve(const TermdRoot& root, std::string_view path);

// Whether the nearest existing part of `native` (itself, else its closest existing
// folder) lies inside the root after symbolic links are followed.
bool TermdInsideRoot(const TermdRoot& root, const std::string& native);

}  // namespace velora::termd

#endif  // VELORA_TOOLS_TERMD_TERMD_ROOT_H_
