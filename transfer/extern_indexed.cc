/*
 * Builds the indexed copy of a data file for an export. Begin resets the object, derives both
 * local paths and deletes leftovers. Append opens the record file on first use, writes the current
 * record as is and keeps each key's value in memory. Finish closes the record file, writes the
 * index from the kept values and copies it to the target. Remove, also run by the destructor,
 * closes and deletes both files. Append and Finish return kErrFileNotInit until Begin has set
 * file_.
 */
#include "transfer/extern_indexed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "channels/net_copy.h"
#include "data/structure.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"

namespace velora {
namespace {

// Writes the value little-endian, so 0x01020304 becomes the bytes 04 03 02 01.
void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Loops over partial writes and retries on EINTR; any other failure, or a write of zero bytes,
// gives kErrWrite.
RuntimeError WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrWrite;
    done += static_cast<size_t>(n);
  }
  return kOk;
}

RuntimeError WriteFailed(const std::string& internal) {
  ErrorRaise(kErrWrite, kSubDataFile);
  return ErrorDetail(kErrWrite, StrLit(internal));
}

}  // namespace

ExternIndexedCopy::~ExternIndexedCopy() { Remove(); }

RuntimeError ExternIndexedCopy::Begin(uint8_t f) {
  // Drops files, keys and the file number of any earlier copy, so one object can be reused.
  Remove();
  FileEntry e;
  if (!FileEntryOf(f, &e) || e.record_length == 0) return kErrFileNumber;
  ScratchScope scope;
  const StrDesc records = FileName(f, 2);
  const StrDesc index = FileName(f, 3);
  if (!records.ok()) return StrErrorOf(records);
  if (!index.ok()) return StrErrorOf(index);
  file_ = f;
  records_path_ = NativePath(records);
  index_internal_.assign(index.view());
  index_path_ = NativePath(index);
  ::unlink(records_path_.c_str());
  ::unlink(index_path_.c_str());
  // A file without keys still gets one key slot, so Finish writes one ordering.
  keys_.assign(e.key_count > 0 ? e.key_count : 1, {});
  count_ = 0;
  return kOk;
}

RuntimeError ExternIndexedCopy::Append() {
  if (file_ == 0) return kErrFileNotInit;
  if (fd_ < 0) {
    fd_ = ::open(records_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      ErrorRaise(kErrOpen, kSubDataFile);
      return ErrorDetail(kErrOpen, StrLit(InternalPath(records_path_)));
    }
  }
  ScratchScope scope;
  const StrDesc record = RecordView(file_, 1);
  if (!record.ok()) return StrErrorOf(record);
  if (WriteAll(fd_, record.ptr, record.len) != kOk) return WriteFailed(InternalPath(records_path_));
  for (size_t k = 0; k < keys_.size(); ++k) {
    const StrDesc key = KeyValue(file_, static_cast<uint16_t>(k + 1), record);
    if (!key.ok()) return StrErrorOf(key);
    keys_[k].emplace_back(key.view());
  }
  ++count_;
  return kOk;
}

RuntimeError ExternIndexedCopy::Finish(StrDesc target) {
  if (file_ == 0) return kErrFileNotInit;
  if (fd_ >= 0) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return WriteFailed(InternalPath(records_path_));
  }
  std::string index;
  PutLe32(&index, 0);  // no free entries
  PutLe32(&index, count_);
  std::vector<uint32_t> order(count_);
  // For each key, order restarts at 0..count-1 and is sorted by value; values "b","a","b" write 1,
  // 0, 2.
  for (const std::vector<std::string>& values : keys_) {
    std::iota(order.begin(), order.end(), 0u);
    // Equal key values keep the order they were written in.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return values[a] < values[b]; });
    for (uint32_t r : order) PutLe32(&index, r);
  }
  const int fd = ::open(index_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return WriteFailed(index_internal_);
  const RuntimeError written = WriteAll(fd, index.data(), index.size());
  // The file is closed even when the write failed.
  if (::close(fd) != 0 || written != kOk) return WriteFailed(index_internal_);
  return NetCopy(StrLit(index_internal_), target);
}

void ExternIndexedCopy::Remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // After the first call the paths are empty and fd_ is -1, so later calls do nothing.
  if (!records_path_.empty()) ::unlink(records_path_.c_str());
  if (!index_path_.empty()) ::unlink(index_path_.c_str());
  records_path_.clear();
  index_path_.clear();
  keys_.clear();
  file_ = 0;
}

}  // namespace velora
