#include "tools/termd/termd_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/cp1252.h"
#include "runtime/native_path.h"
#include "runtime/wildcard.h"

namespace velora::termd {
namespace {

// Folders are opened for reading (their names are searched for a match without
// regard to case), and never through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool g_names_only = false;

// The real path of `native`, or "" when it cannot be had.
std::string RealPath(const std::string& native) {
  char* real = ::realpath(native.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out(real);
  std::free(real);
  return out;
}

// The folder at `relative` (native, '/' between names) beneath `root` in one call,
// where the kernel offers it: nothing outside `root` and no link on the way. -1 when
// it fails for any reason; the name-by-name walk then finds out why.
int OpenBeneath(int root, const std::string& relative) {
#ifdef SYS_openat2
  if (g_names_only) return -1;
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
#else
  (void)root;
  (void)relative;
  return -1;
#endif
}

// Why the folder `name` of `dir` could not be opened: a link (or a folder we may not
// enter) is refused; anything else is no folder there.
RuntimeError FolderError(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return kErrFileNotFound;
  return S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) ? kErrDenied : kErrFileNotFound;
}

}  // namespace

void TermdFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

RuntimeError TermdRootOpen(const std::string& folder, TermdRoot* root) {
  const std::string real = RealPath(folder.empty() ? "." : folder);
  if (real.empty()) return kErrFileNotFound;
  const std::string internal = InternalPath(real);
  // The root is shown and logged in the internal form, so it must lead back here.
  if (NativePath(StrLit(internal)) != real || internal.size() > 0x8000) return kErrData;
  const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return kErrFileNotFound;
  TermdRootClose(root);
  root->native = real;
  root->internal = internal;
  root->fd = fd;
  return kOk;
}

void TermdRootClose(TermdRoot* root) {
  if (root->fd >= 0) ::close(root->fd);
  root->fd = -1;
}

TermdPath TermdParse(const TermdRoot& root, std::string_view path) {
  TermdPath out;
  TermdPath refused;
  refused.error = kErrDenied;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view item = path.substr(at, end - at);
    at = end + 1;
    if (item.empty() || item == ".") continue;
    if (item == "..") {
      if (out.items.empty()) return refused;
      out.items.pop_back();
      continue;
    }
    for (const char c : item) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return refused;
    }
    out.items.emplace_back(item);
  }
  for (const std::string& item : out.items) {
    if (!out.relative.empty()) out.relative += '\\';
    out.relative += item;
  }
  if (root.internal.size() + 1 + out.relative.size() > kMaxStrLen) return refused;
  return out;
}

std::string TermdMatchName(int dir, std::string_view item) { return NativeMatchNoCase(dir, item); }

TermdPlace TermdLocate(const TermdRoot& root, const TermdPath& path, bool allow_missing) {
  TermdPlace out;
  const size_t folders = path.items.empty() ? 0 : path.items.size() - 1;
  if (folders > 0) {
    std::string relative;
    for (size_t i = 0; i < folders; ++i) {
      if (i > 0) relative += '/';
      relative += Cp1252ToUtf8(path.items[i]);
    }
    out.folder.Reset(OpenBeneath(root.fd, relative));
  }
  if (out.folder.get() < 0) {
    out.folder.Reset(::openat(root.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (out.folder.get() < 0) {
      out.error = kErrFileNotFound;
      return out;
    }
    for (size_t i = 0; i < folders; ++i) {
      std::string name = Cp1252ToUtf8(path.items[i]);
      int next = ::openat(out.folder.get(), name.c_str(), kFolderFlags);
      if (next < 0 && errno == ENOENT) {
        const std::string match = TermdMatchName(out.folder.get(), path.items[i]);
        if (!match.empty()) {
          name = match;
          next = ::openat(out.folder.get(), name.c_str(), kFolderFlags);
        }
      }
      if (next >= 0) {
        out.folder.Reset(next);
        continue;
      }
      const int e = errno;
      out.error = FolderError(out.folder.get(), name);
      if (out.error == kErrFileNotFound && e == ENOENT && allow_missing) {
        out.error = kOk;
        for (size_t j = i; j < folders; ++j) out.missing.push_back(Cp1252ToUtf8(path.items[j]));
        break;
      }
      if (out.error != kOk) return out;
    }
  }
  if (path.items.empty()) return out;
  out.name = Cp1252ToUtf8(path.items.back());
  if (!out.missing.empty()) return out;
  struct stat st {};
  if (::fstatat(out.folder.get(), out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    const std::string match = TermdMatchName(out.folder.get(), path.items.back());
    if (!match.empty()) out.name = match;
  }
  return out;
}

RuntimeError TermdNewFolders::Make(TermdPlace* place) {
  for (const std::string& name : place->missing) {
    bool made = ::mkdirat(place->folder.get(), name.c_str(), 0777) == 0;
    // Another client may have made it just now: then it is used as it is.
    if (!made && errno != EEXIST) {
      Undo();
      return kErrFileIo;
    }
    const int next = ::openat(place->folder.get(), name.c_str(), kFolderFlags);
    if (next < 0) {
      const RuntimeError e = made ? kErrFileIo : FolderError(place->folder.get(), name);
      if (made) {
        parents_.push_back(std::move(place->folder));
        names_.push_back(name);
      }
      Undo();
      return e == kErrFileNotFound ? kErrFileIo : e;
    }
    if (made) {
      parents_.push_back(std::move(place->folder));
      names_.push_back(name);
    }
    place->folder = TermdFd(next);
  }
  place->missing.clear();
  return kOk;
}

void TermdNewFolders::Undo() {
  while (!names_.empty()) {
    ::unlinkat(parents_.back().get(), names_.back().c_str(), AT_REMOVEDIR);
    parents_.pop_back();
    names_.pop_back();
  }
}

void TermdResolveByNamesOnly(bool on) { g_names_only = on; }

}  // namespace velora::termd
