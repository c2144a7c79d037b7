// The folder a terminal server serves, and how a client's path is taken inside it.
//
// Clients name files in the console's internal form (backslashes, maybe a drive,
// cp1252). Every such path is taken relative to the root: the drive is dropped, a
// leading separator stands for the root, and ".." items may not climb above it.
// Existing names are matched without regard to case, as the console's own files are.
//
// The path is then found beneath an open descriptor of the root, one name at a time
// relative to the folder found before it, and symbolic links are never followed: a
// path that passes through a link, or names one, is refused. The server acts on what
// was found (the descriptor of the folder and the name in it), never on a path again,
// so a local process that renames things inside the root while a client is served
// cannot lead the client out of it.
#ifndef VELORA_TOOLS_TERMD_TERMD_ROOT_H_
#define VELORA_TOOLS_TERMD_TERMD_ROOT_H_

#include <string>
#include <string_view>
#include <vector>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora::termd {

struct TermdRoot {
  std::string native;    // the root's real path, symbolic links resolved
  std::string internal;  // the same as an internal path
  int fd = -1;           // the root folder, open for the life of the server (close-on-exec)
};

// Takes `folder` (native) as the root and opens it: kOk; kErrFileNotFound when it is
// not an existing folder that can be opened; kErrData when its name cannot be written
// as an internal path (outside cp1252).
RuntimeError TermdRootOpen(const std::string& folder, TermdRoot* root);
void TermdRootClose(TermdRoot* root);

// A client's path taken apart, before anything on disk is looked at.
struct TermdPath {
  RuntimeError error = kOk;        // kOk, or kErrDenied (and nothing else is set)
  std::vector<std::string> items;  // the names from the root down (cp1252); none for the root
  std::string relative;            // internal, relative to the root: "TERM\a.txt"; "" is the root
};

// The client's `path` as items beneath the root. Refused (kErrDenied) when a ".."
// item would climb above the root, when an item holds a control character (below
// 0x20, or 0x7F), or when the root's internal path joined with it would pass 65,535
// bytes.
TermdPath TermdParse(const TermdRoot& root, std::string_view path);

// An open descriptor that closes itself.
class TermdFd {
 public:
  TermdFd() = default;
  explicit TermdFd(int fd) : fd_(fd) {}
  ~TermdFd() { Reset(-1); }
  TermdFd(TermdFd&& other) noexcept : fd_(other.Release()) {}
  TermdFd& operator=(TermdFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  TermdFd(const TermdFd&) = delete;
  TermdFd& operator=(const TermdFd&) = delete;

  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd);

 private:
  int fd_ = -1;
};

// Where a parsed path leads beneath the root.
struct TermdPlace {
  RuntimeError error = kOk;  // kOk; kErrDenied: a symbolic link on the way; kErrFileNotFound:
                             // a folder on the way is missing or no folder
  TermdFd folder;            // the folder that holds the last item (open for reading)
  std::string name;          // the last item's native name in `folder`: the existing entry
                             // that matches it without regard to case, else as given;
                             // "" when the path is the root itself
  // Only with `allow_missing`: the native names of the folders on the way that do not
  // exist yet, from the top down; `folder` is then the nearest one that does.
  std::vector<std::string> missing;
};

// Finds `path` beneath the root. Folders on the way must exist, unless
// `allow_missing`, where the first missing one and all below it are put in `missing`.
// REQUIRES: path.error == kOk.
TermdPlace TermdLocate(const TermdRoot& root, const TermdPath& path, bool allow_missing);

// The native name of the entry of the folder `dir` that equals `item` (cp1252)
// without regard to case; "" when there is none. Of several, the lowest in byte order.
std::string TermdMatchName(int dir, std::string_view item);

// The folders a new file's place lacks (place->missing), made one inside the other.
// Each is made with mkdirat in the folder made before it and opened without following
// links. Destroying the object leaves them; Undo removes them again.
class TermdNewFolders {
 public:
  TermdNewFolders() = default;
  TermdNewFolders(const TermdNewFolders&) = delete;
  TermdNewFolders& operator=(const TermdNewFolders&) = delete;

  // Makes place->missing below place->folder: kOk, and place->folder is the deepest,
  // `missing` empty. On failure (kErrFileIo, or kErrDenied when something not a
  // folder took a name first) the folders made so far are removed again.
  RuntimeError Make(TermdPlace* place);
  // Removes the folders made, deepest first, as far as they are still empty.
  void Undo();

 private:
  std::vector<TermdFd> parents_;  // parents_[i] holds names_[i]
  std::vector<std::string> names_;
};

// Tests: find every path name by name, as where the kernel cannot resolve a path
// beneath a descriptor in one call.
void TermdResolveByNamesOnly(bool on);

}  // namespace velora::termd

#endif  // VELORA_TOOLS_TERMD_TERMD_ROOT_H_
