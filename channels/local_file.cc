/*
 * Wraps POSIX descriptors as 16-bit handles for local files: Open resolves the internal path to a
 * native one, retries on EINTR and refuses folders opened for reading. Read and write loop over
 * partial transfers; reads land in scratch space, reserved for the count actually read.
 * LocalFileReadAll combines open, size, read and close. kNoLocalFile marks a missing file
 * throughout.
 */
#include "channels/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/native_path.h"
#include "runtime/scratch.h"

namespace velora {
namespace {

// A descriptor becomes a handle only when it fits 16 bits (and is not kNoLocalFile).
uint16_t HandleOf(int fd) {
  if (fd < 0) return kNoLocalFile;
  // A descriptor that does not fit is closed, so that it does not leak and no handle equals the
  // marker.
  if (fd >= kNoLocalFile) {
    ::close(fd);
    return kNoLocalFile;
  }
  return static_cast<uint16_t>(fd);
}

uint16_t Open(StrDesc name, int flags) {
  if (!name.ok() || name.len == 0) return kNoLocalFile;
  const std::string path = NativePathExisting(name);
  int fd;
  // Opening is retried while a signal interrupts it.
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
    // A folder opens for reading but is no file to move.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kNoLocalFile;
    }
  }
  return HandleOf(fd);
}

}  // namespace

uint16_t LocalFileOpenRead(StrDesc name) { return Open(name, O_RDONLY); }

// An existing file is truncated; new files get 0666 less the umask.
uint16_t LocalFileCreate(StrDesc name) { return Open(name, O_RDWR | O_CREAT | O_TRUNC); }

void LocalFileClose(uint16_t handle) {
  if (handle != kNoLocalFile) ::close(handle);
}

StrDesc LocalFileRead(uint16_t handle, uint16_t size) {
  const ScratchSpace free = ScratchFree();
  // The whole requested size must be free up front, even when the file holds fewer bytes.
  if (free.len < size) return StrError(kErrOutOfMemory);
  uint32_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(handle, free.ptr + got, size - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StrError(kErrRead);
    break;  // the end of the file
  }
  // Nothing read for a non-empty request means end of file or no data, reported as kErrDiskIo.
  if (got == 0 && size > 0) return StrError(kErrDiskIo);
  RuntimeError err = 0;
  char* p = ScratchReserve(got, &err);
  if (p == nullptr) return StrError(err);
  return StrDesc{p, static_cast<uint16_t>(got)};
}

RuntimeError LocalFileWrite(uint16_t handle, StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return e;
  uint32_t done = 0;
  while (done < bytes.len) {
    const ssize_t n = ::write(handle, bytes.ptr + done, bytes.len - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    // A write that returns 0 counts as failure, so the loop cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    return kErrWrite;
  }
  return 0;
}

uint64_t LocalFileSize(uint16_t handle) {
  struct stat st{};
  // A failed fstat reads as size 0.
  if (::fstat(handle, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

int LocalFileDescriptor(uint16_t handle) { return handle == kNoLocalFile ? -1 : handle; }

StrDesc LocalFileReadAll(StrDesc name) {
  if (RuntimeError e = StrErrorOf(name)) return StrError(e);
  const uint16_t handle = LocalFileOpenRead(name);
  if (handle == kNoLocalFile) return StrError(kErrFileNotFound);
  const uint64_t size = LocalFileSize(handle);
  StrDesc all = StrError(kErrTooLong);
  if (size <= kMaxStrLen) {
    all = size == 0 ? StrLit("") : LocalFileRead(handle, static_cast<uint16_t>(size));
    // A file that yields no bytes when read counts as empty rather than failing.
    if (!all.ok() && StrErrorOf(all) == kErrDiskIo) all = StrLit("");
  }
  // The handle is closed on every path once opened.
  LocalFileClose(handle);
  return all;
}

}  // namespace velora
