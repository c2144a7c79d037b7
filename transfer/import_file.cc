/*
 * Keeps one import's records in a temporary companion file of a data file, back to back, each
 * exactly the data file's record length. Create sets the path, the record length and an exclusive
 * descriptor. Append collects records in out_ and Flush writes them in pieces. Rewind flushes and
 * seeks to the start; Next then reads ahead into in_ and hands each record to Load, which writes
 * it into the data file's record area, while ReadAt fetches one record by ordinal. Remove, also
 * run by the destructor, closes and deletes the file and resets the counters and buffers.
 */
#include "transfer/import_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/structure.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Reads and writes go in pieces of about this size.
constexpr size_t kBufferBytes = 64 * 1024;

}  // namespace

ImportFile::~ImportFile() { Remove(); }

// The system message is appended only for a nonzero error_number; Next and ReadAt pass 0 for a
// short record, which has no errno.
RuntimeError ImportFile::Failed(int error_number) {
  ErrorRaise(kErrFileIo, kSubStreams);
  std::string detail = native_;
  if (error_number != 0) detail += std::string(": ") + std::strerror(error_number);
  return ErrorDetail(kErrFileIo, StrLit(detail));
}

RuntimeError ImportFile::Create(uint8_t f) {
  // A file this object made before is closed and deleted before native_ is replaced.
  Remove();
  FileEntry e;
  if (!FileEntryOf(f, &e)) return ErrorRaise(kErrFileNumber, kSubDataFile);
  if (e.record_length == 0) return ErrorRaise(kErrFileNotInit, kSubDataFile);
  {
    // The scratch strings behind name live only inside this scope; native_ holds its own converted
    // copy of the path.
    ScratchScope scope;
    const StrDesc name = FileName(f, 5);
    if (!name.ok()) return StrErrorOf(name);
    native_ = NativePathExisting(name);
  }
  file_ = f;
  length_ = e.record_length;
  // An old copy (a run that was killed) goes first; unlink removes a link itself,
  // never what it points to.
  if (::unlink(native_.c_str()) != 0 && errno != ENOENT) return Failed(errno);
  // O_CREAT with O_EXCL fails if the path has reappeared since the unlink, and O_NOFOLLOW refuses
  // a final symbolic link.
  fd_ = ::open(native_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd_ < 0) {
    // errno is copied before Failed, whose calls may change it.
    const int error_number = errno;
    const RuntimeError rc = Failed(error_number);
    // Cleared so path() reports empty again after a failed create.
    native_.clear();
    return rc;
  }
  return kOk;
}

// Retries on EINTR and keeps writing after partial writes; a zero-byte write is reported as
// ENOSPC. out_ is emptied even on failure, so those records are dropped, not retried.
RuntimeError ImportFile::Flush() {
  size_t done = 0;
  while (done < out_.size()) {
    const ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out_.clear();
      return Failed(n < 0 ? errno : ENOSPC);
    }
    done += static_cast<size_t>(n);
  }
  out_.clear();
  return kOk;
}

// count_ counts records accepted into out_, before they reach disk. With 100-byte records the
// 656th append (65,600 bytes) is the first to flush.
RuntimeError ImportFile::Append(StrDesc record) {
  if (!record.ok()) return StrErrorOf(record);
  if (fd_ < 0) return ErrorRaise(kErrFileNotInit, kSubStreams);
  if (record.len != length_) return ErrorRaise(kErrData, kSubStreams);
  out_.append(record.ptr, record.len);
  ++count_;
  return out_.size() >= kBufferBytes ? Flush() : kOk;
}

RuntimeError ImportFile::Append() {
  if (fd_ < 0) return ErrorRaise(kErrFileNotInit, kSubStreams);
  return Append(RecordView(file_, 1));
}

// The flush puts every appended record on disk before reading starts; stale read-ahead in in_ is
// discarded.
RuntimeError ImportFile::Rewind() {
  if (fd_ < 0) return ErrorRaise(kErrFileNotInit, kSubStreams);
  if (RuntimeError rc = Flush()) return rc;
  if (::lseek(fd_, 0, SEEK_SET) != 0) return Failed(errno);
  in_.clear();
  in_at_ = 0;
  position_ = 0;
  return kOk;
}

// The area is rebuilt whole: the new record as the current half, then the saved half copied from
// RecordView(file_, 2), written to register slot file_ - 1.
RuntimeError ImportFile::Load(const char* bytes) {
  const StrDesc saved = RecordView(file_, 2);
  if (!saved.ok()) return StrErrorOf(saved);
  std::string area(bytes, length_);
  area.append(saved.ptr, saved.len);
  return RegWrite(kRegRecordAreas, file_ - 1, StrMake(area.data(), area.size()));
}

// A refill happens only when fewer than length_ unread bytes remain: the unread tail moves to the
// front and reads go on until a whole record is present or the file ends.
RuntimeError ImportFile::Next() {
  if (fd_ < 0) return ErrorRaise(kErrFileNotInit, kSubStreams);
  if (in_.size() - in_at_ < length_) {
    in_.erase(0, in_at_);
    in_at_ = 0;
    // Rounds up to whole records: with length_ 100, (65536 / 100 + 1) * 100 = 65,600 bytes.
    const size_t want = (kBufferBytes / length_ + 1) * length_;
    while (in_.size() < length_) {
      const size_t had = in_.size();
      // Grown before the read and trimmed after it, so in_.size() always equals the valid bytes.
      in_.resize(want);
      const ssize_t n = ::read(fd_, in_.data() + had, want - had);
      if (n < 0 && errno == EINTR) {
        in_.resize(had);
        continue;
      }
      if (n < 0) {
        in_.resize(had);
        return Failed(errno);
      }
      in_.resize(had + static_cast<size_t>(n));
      if (n == 0) break;
    }
    // No bytes left is the normal end; fewer than one record is an error naming the last whole
    // record's ordinal.
    if (in_.empty()) return kNoticeEndOfFile;
    if (in_.size() < length_) {
      // Something wrote a piece of a record: never taken for one.
      const RuntimeError rc = Failed(0);
      return ErrorDetail(rc, StrLit(" (a short record after record " + std::to_string(position_) + ")"), true);
    }
  }
  // record points into in_; Load copies it before any later refill can move it.
  const char* record = in_.data() + in_at_;
  in_at_ += length_;
  ++position_;
  return Load(record);
}

// Flushes so buffered records can be read. pread leaves the descriptor's offset, used by Next,
// untouched. Record 3 of 100-byte records starts at byte 200; an ordinal below 1 skips the loop
// and fails as missing.
RuntimeError ImportFile::ReadAt(int64_t ordinal) {
  if (fd_ < 0) return ErrorRaise(kErrFileNotInit, kSubStreams);
  if (RuntimeError rc = Flush()) return rc;
  std::string record(length_, '\0');
  const off_t at = static_cast<off_t>(ordinal - 1) * length_;
  size_t done = 0;
  while (ordinal >= 1 && done < length_) {
    const ssize_t n = ::pread(fd_, record.data() + done, length_ - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < length_) return Failed(0);
  return Load(record.data());
}

// The file is unlinked only while a descriptor was open and a path is known; file_ and length_
// keep their values.
void ImportFile::Remove() {
  if (fd_ >= 0) ::close(fd_);
  if (fd_ >= 0 && !native_.empty()) ::unlink(native_.c_str());
  fd_ = -1;
  native_.clear();
  count_ = 0;
  position_ = 0;
  out_.clear();
  in_.clear();
  in_at_ = 0;
}

}  // namespace velora
