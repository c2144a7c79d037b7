#include "runtime/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"

namespace velora {
namespace {

constexpr char kTempMark[] = "~vnew";
// Room left for the mark, the process number and the sequence in a temporary name.
constexpr size_t kNameRoom = 200;

const FileReplaceFaults* g_faults = nullptr;
int64_t g_written = 0;  // bytes written under faults
std::atomic<uint32_t> g_sequence{0};

void Step(int* number) {
  ++*number;
  if (g_faults != nullptr && g_faults->step != nullptr) g_faults->step(*number);
}

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // The result of close(2), which may report a write the disk refused late.
  int Close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The folder and the last part of a native path ("." for a bare name).
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// The prefix shared by every temporary name of a target.
std::string TempPrefix(const std::string& name) {
  return "." + name.substr(0, kNameRoom) + kTempMark;
}

// Removes temporary files of this target that a killed process left: plain files of
// this user whose process no longer runs. Anything else of that name stays.
void RemoveStale(int dir, const std::string& prefix) {
  const int scan = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return;
  DIR* d = ::fdopendir(scan);
  if (d == nullptr) {
    ::close(scan);
    return;
  }
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* tail = e->d_name + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(tail, &end, 10);
    if (end == tail || *end != '-' || pid <= 0) continue;
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

// Creates a new temporary file in `dir` for the target `name`: its descriptor and
// *temp its name, or -1 with errno set.
int CreateTemp(int dir, const std::string& name, mode_t mode, std::string* temp) {
  const std::string prefix = TempPrefix(name);
  RemoveStale(dir, prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = prefix + std::to_string(::getpid()) + "-" + std::to_string(g_sequence.fetch_add(1));
    const int fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes, flushes and closes the temporary file. 0 or the errno.
int FillTemp(Fd* fd, std::string_view bytes, int* step) {
  const size_t chunk = g_faults != nullptr && g_faults->chunk > 0 ? g_faults->chunk : bytes.size();
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t n = std::min(chunk, bytes.size() - at);
    if (const int err = FileWriteAll(fd->get(), bytes.substr(at, n), static_cast<off_t>(at))) return err;
    at += n;
    Step(step);
  }
  if (::fsync(fd->get()) != 0) return errno;
  Step(step);
  if (fd->Close() != 0) return errno;
  return 0;
}

// Flushes the folder so that a rename done in it survives a crash. Some file systems
// cannot flush a folder; the rename itself has been done either way.
void SyncFolder(int dir) { (void)::fsync(dir); }

// Opens the folder of `target`; *name gets the target's last part.
int OpenFolder(const std::string& target, std::string* name) {
  std::string folder;
  SplitPath(target, &folder, name);
  if (name->empty()) {
    errno = EISDIR;
    return -1;
  }
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The error of an internal path's operation: 131 with the path as detail (the
// caller records it where its own errors are recorded).
RuntimeError Failed(StrDesc path) { return ErrorDetail(kErrFileIo, path); }

}  // namespace

void FileReplaceSetFaults(const FileReplaceFaults* faults) {
  g_faults = faults;
  g_written = 0;
}

int FileWriteAll(int fd, std::string_view bytes, off_t offset) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    size_t take = n;
    if (g_faults != nullptr && g_faults->fail_after >= 0) {
      const int64_t room = g_faults->fail_after - g_written;
      if (room <= 0) return g_faults->fail_errno;
      if (static_cast<int64_t>(take) > room) take = static_cast<size_t>(room);
    }
    const ssize_t w = ::pwrite(fd, p, take, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return ENOSPC;
    if (g_faults != nullptr) g_written += w;
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return 0;
}

int FileReplaceNative(const std::string& target, std::string_view bytes, uint32_t flags) {
  std::string name;
  Fd dir(OpenFolder(target, &name));
  if (!dir.ok()) return errno;
  struct stat old;
  const bool exists = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISLNK(old.st_mode)) return ELOOP;  // never replace a link nor write through it
  if (exists && S_ISDIR(old.st_mode)) return EISDIR;
  if (exists && !S_ISREG(old.st_mode)) return EINVAL;

  const bool secret = (flags & kReplaceSecret) != 0;
  std::string temp;
  int step = 0;
  Fd fd(CreateTemp(dir.get(), name, secret ? 0600 : 0666, &temp));
  if (!fd.ok()) return errno;
  Step(&step);
  int err = 0;
  if (exists) {
    // The owner first: changing it clears set-id bits that the mode then restores.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    if (!secret && ::fchmod(fd.get(), old.st_mode & 07777) != 0) err = errno;
  }
  if (err == 0 && secret && ::fchmod(fd.get(), 0600) != 0) err = errno;
  if (err == 0) err = FillTemp(&fd, bytes, &step);
  if (err == 0 && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) err = errno;
  if (err != 0) {
    fd.Close();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return err;
  }
  Step(&step);
  SyncFolder(dir.get());
  return 0;
}

int FileCreateNative(const std::string& target, std::string_view bytes, mode_t mode) {
  std::string name;
  Fd dir(OpenFolder(target, &name));
  if (!dir.ok()) return errno;
  std::string temp;
  int step = 0;
  Fd fd(CreateTemp(dir.get(), name, mode, &temp));
  if (!fd.ok()) return errno;
  Step(&step);
  int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (err == 0) err = FillTemp(&fd, bytes, &step);
  // A hard link puts the complete file under its name only when the name is free.
  if (err == 0 && ::linkat(dir.get(), temp.c_str(), dir.get(), name.c_str(), 0) != 0) err = errno;
  fd.Close();
  ::unlinkat(dir.get(), temp.c_str(), 0);
  if (err != 0) return err;
  Step(&step);
  SyncFolder(dir.get());
  return 0;
}

int FileRenameNoReplaceNative(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: link then unlink never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

RuntimeError FileReplace(StrDesc path, std::string_view bytes, uint32_t flags) {
  if (!path.ok()) return StrErrorOf(path);
  if (FileReplaceNative(NativePathExisting(path), bytes, flags) != 0) return Failed(path);
  return kOk;
}

RuntimeError FileRenameNoReplace(StrDesc from, StrDesc to) {
  if (!from.ok()) return StrErrorOf(from);
  if (!to.ok()) return StrErrorOf(to);
  const int err = FileRenameNoReplaceNative(NativePathExisting(from), NativePath(to));
  if (err == 0) return kOk;
  if (err == EEXIST) return kErrFileExists;
  return Failed(from);
}

int FileOpenNoLink(const std::string& native, mode_t mode) {
  return ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
}

int FileReadAllNative(const std::string& native, size_t limit, std::string* out) {
  out->clear();
  Fd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (static_cast<uint64_t>(st.st_size) > limit) return EFBIG;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (out->size() + static_cast<size_t>(n) > limit) return EFBIG;
    out->append(buffer, static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace velora
