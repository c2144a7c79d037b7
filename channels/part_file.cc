#include "channels/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "channels/local_file.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"

namespace velora {
namespace {

// The partial file's name in its folder: hidden, short (a target's name may already be
// as long as a name can be), and unpredictable (mkostemps fills the X's).
constexpr char kPartTemplate[] = ".velora-XXXXXX.part";
constexpr int kPartSuffix = 5;  // ".part"
// How many bytes Write lets come before it starts their writing to the disk.
constexpr uint64_t kWritebackStep = 8u << 20;

// The mode a new file gets: 0666 less the process's umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void FsyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string FolderOf(const std::string& native) {
  const size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native.substr(0, slash);
}

}  // namespace

RuntimeError PartFile::Create(StrDesc target) {
  Discard();
  if (!target.ok() || target.len == 0) return kErrFileIo;
  target_ = NativePathExisting(target);
  const size_t slash = target_.find_last_of('/');
  const size_t name = slash == std::string::npos ? target_.size() : target_.size() - slash - 1;
  part_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + kPartTemplate;
  int fd = -1;
  if (name > NAME_MAX || target_.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;  // the partial file would fit, the rename would not
  } else {
    do {
      fd = ::mkostemps(part_.data(), kPartSuffix, O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd >= 0 && fd >= kNoLocalFile) {  // no local file handle holds it
    ::close(fd);
    ::unlink(part_.c_str());
    fd = -1;
    errno = EMFILE;
  }
  if (fd < 0) {
    const bool too_long = errno == ENAMETOOLONG;
    ErrorDetail(kErrFileIo, StrLit((too_long ? "name too long: " : "") + target_));
    part_.clear();
    return kErrFileIo;
  }
  fd_ = fd;
  written_ = 0;
  started_ = 0;
  return 0;
}

RuntimeError PartFile::Write(const char* data, size_t size) {
  if (fd_ < 0) return kErrWrite;
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return kErrWrite;
    }
  }
  written_ += size;
  if (written_ - started_ >= kWritebackStep) {
    // Only a hint: where it fails, Commit's flush does all the work.
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  return 0;
}

RuntimeError PartFile::Commit() {
  if (fd_ < 0) return kErrFileIo;
  struct stat old{};
  const mode_t mode =
      ::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : NewFileMode();
  RuntimeError rc = 0;
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) rc = kErrWrite;
  if (::close(fd_) != 0 && rc == 0) rc = kErrWrite;
  fd_ = -1;
  if (rc == 0 && ::rename(part_.c_str(), target_.c_str()) != 0) {
    rc = kErrFileIo;
    ErrorDetail(kErrFileIo, StrLit(target_));
  }
  if (rc != 0) {
    ::unlink(part_.c_str());
  } else {
    FsyncFolder(FolderOf(target_));
  }
  part_.clear();
  return rc;
}

void PartFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!part_.empty()) ::unlink(part_.c_str());
  part_.clear();
}

}  // namespace velora
