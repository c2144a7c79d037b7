/*
 * Reads a configuration-store file onto the scratch stack and writes bytes in place, with Fd
 * closing each descriptor on every return path. A read either leaves one new entry on the stack or
 * none.
 */
#include "app/config_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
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

}  // namespace

RuntimeError ConfigFileRead(StrDesc path, bool whole, StrDesc* out) {
  if (!path.ok()) return StrErrorOf(path);
  Fd fd(::open(NativePathExisting(path).c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file or a path through a non-folder maps to 164; every other open failure maps to
  // 131.
  if (!fd.ok()) return errno == ENOENT || errno == ENOTDIR ? kErrFileNotFound : kErrFileIo;
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return kErrFileIo;
  uint32_t size = static_cast<uint32_t>(st.st_size);
  // Without whole, a file longer than the longest string is cut to its first kMaxStrLen bytes.
  if (st.st_size > static_cast<off_t>(kMaxStrLen)) {
    if (whole) return kErrTooLong;
    size = kMaxStrLen;
  }
  // The mark lets a read failure release the reserved space, so nothing stays on the stack.
  const ScratchMark mark = ScratchGetMark();
  RuntimeError rc = kOk;
  char* at = ScratchReserve(size, &rc);
  if (at == nullptr) return rc;
  uint32_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd.get(), at + got, size - got);
    if (n < 0) {
      ScratchRestore(mark);
      return kErrFileIo;
    }
    // The file may have shrunk since fstat; the descriptor then covers only the bytes read.
    if (n == 0) break;  // shorter than it was a moment ago
    got += static_cast<uint32_t>(n);
  }
  *out = StrDesc{at, static_cast<uint16_t>(got)};
  return kOk;
}

bool ConfigFileWriteAt(StrDesc path, uint32_t offset, StrDesc bytes) {
  if (!path.ok() || !bytes.ok()) return false;
  // Rewritten in place on purpose, so a link planted under the name is refused rather
  // than written through.
  Fd fd(FileOpenNoLink(NativePathExisting(path), 0644));
  if (!fd.ok()) return false;
  // Only true when the whole buffer was written at the offset; bytes beyond it are left untouched.
  return FileWriteAll(fd.get(), bytes.view(), static_cast<off_t>(offset)) == 0;
}

}  // namespace velora::config_internal
