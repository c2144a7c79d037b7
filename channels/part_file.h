// PartFile: a file written beside its target under a private name and put in place
// only when it is complete, so that a transfer that fails leaves the old file whole.
//
// The partial file is made exclusively (a name that exists, or a link planted under it,
// is never opened) with mode 0600, in the target's own folder so that the final
// rename stays on one file system. The target is not touched before Commit. Whatever
// does not reach a successful Commit (a failed step, an early return, the object
// going out of scope) removes the partial file again. The descriptor made at Create is
// the only way to the partial file; it is never opened again by name.
#ifndef VELORA_CHANNELS_PART_FILE_H_
#define VELORA_CHANNELS_PART_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/str_desc.h"

namespace velora {

class PartFile {
 public:
  PartFile() = default;
  ~PartFile() { Discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Makes the partial file beside `target` (an internal path). 0; kErrFileIo when it
  // cannot be made, with the native target as the pending detail ("name too long:
  // ..." when a name is longer than the file system takes).
  RuntimeError Create(StrDesc target);
  // The open part file as a local file handle (channels/local_file.h).
  uint16_t handle() const { return static_cast<uint16_t>(fd_); }
  bool open() const { return fd_ >= 0; }
  // The target as the system names it.
  const std::string& target() const { return target_; }

  // Appends `bytes` to the partial file: 0 or kErrWrite. Every few MiB the disk is
  // asked to start writing what has come so far, so that it works while the rest
  // arrives and the flush at Commit finds little left to do.
  RuntimeError Write(const char* data, size_t size);

  // Flushes the bytes to the disk, gives the file the old target's mode (0666 less
  // the umask when there was none) and renames it over the target. 0; kErrWrite when
  // the bytes cannot be flushed, kErrFileIo when the target cannot be replaced (a
  // folder stands there, for one); the partial file is then removed.
  RuntimeError Commit();
  // Removes the partial file; the target stays as it was.
  void Discard();

 private:
  int fd_ = -1;
  uint64_t written_ = 0;  // bytes appended
  uint64_t started_ = 0;  // bytes whose writing to the disk has been started
  std::string part_;
  std::string target_;
};

}  // namespace velora

#endif  // VELORA_CHANNELS_PART_FILE_H_
