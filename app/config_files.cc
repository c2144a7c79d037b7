#include "app/config_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"

namespace velora::config_internal {
namespace {

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

RuntimeError ConfigFileRead(StrDesc path, bool whole, StrDesc* out) {
  if (!path.ok()) return StrErrorOf(path);
  Fd fd(::open(NativePathExisting(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return errno == ENOENT || errno == ENOTDIR ? 164 : 131;
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return 131;
  uint32_t size = static_cast<uint32_t>(st.st_size);
  if (st.st_size > static_cast<off_t>(kMaxStrLen)) {
    if (whole) return 146;
    size = kMaxStrLen;
  }
  const ScratchMark mark = ScratchGetMark();
  RuntimeError rc = 0;
  char* at = ScratchReserve(size, &rc);
  if (at == nullptr) return rc;
  uint32_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd.get(), at + got, size - got);
    if (n < 0) {
      ScratchRestore(mark);
      return 131;
    }
    if (n == 0) break;  // shorter than it was a moment ago
    got += static_cast<uint32_t>(n);
  }
  *out = StrDesc{at, static_cast<uint16_t>(got)};
  return 0;
}

bool ConfigFileWriteAt(StrDesc path, uint32_t offset, StrDesc bytes) {
  if (!path.ok() || !bytes.ok()) return false;
  Fd fd(::open(NativePathExisting(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return false;
  return WriteAll(fd.get(), bytes.ptr, bytes.len, static_cast<off_t>(offset));
}

RuntimeError ConfigFileCopyAt(StrDesc from, StrDesc to, uint32_t offset, uint32_t* copied) {
  *copied = 0;
  if (!from.ok()) return StrErrorOf(from);
  if (!to.ok()) return StrErrorOf(to);
  Fd in(::open(NativePathExisting(from).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return ErrorDetail(errno == ENOENT ? 164 : 131, from);
  Fd out(::open(NativePathExisting(to).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!out.ok()) return ErrorDetail(131, to);
  char buffer[8192];
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) return ErrorDetail(131, from);
    if (n == 0) break;
    if (!WriteAll(out.get(), buffer, static_cast<size_t>(n), at)) return ErrorDetail(131, to);
    at += n;
    *copied += static_cast<uint32_t>(n);
  }
  if (::ftruncate(out.get(), at) != 0) return ErrorDetail(131, to);
  return 0;
}

RuntimeError ConfigFileCreate(StrDesc path) {
  if (!path.ok()) return StrErrorOf(path);
  Fd fd(::open(NativePathExisting(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return fd.ok() ? 0 : ErrorDetail(131, path);
}

RuntimeError ConfigFileRename(StrDesc from, StrDesc to) {
  if (!from.ok()) return StrErrorOf(from);
  if (!to.ok()) return StrErrorOf(to);
  if (std::rename(NativePathExisting(from).c_str(), NativePathExisting(to).c_str()) != 0) {
    return ErrorDetail(kErrAnonymous, from);
  }
  return 0;
}

}  // namespace velora::config_internal
