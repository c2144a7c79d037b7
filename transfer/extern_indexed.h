// ExternIndexedCopy: the indexed copy of a data file that an EXTERN_INDEXED export
// leaves beside its external file.
//
// While the transfer walks the data file (a table, as a rule), each exported record is
// appended to the data file's local record file (kind 2) and its key values are kept
// in memory; at the end the index of those records is written as the data file's
// index file (kind 3) in the layout of local indexed files (data/local_index.h: no free
// entries, N, then for each key the record numbers sorted by that key's value, equal
// values in the order written) and copied with NetCopy next to the external file, with
// the index file's extension. Both local files are removed at the end, whatever the
// outcome. The data file's own control block is never touched, so the table can be
// walked while its copy is written.
#ifndef VELORA_TRANSFER_EXTERN_INDEXED_H_
#define VELORA_TRANSFER_EXTERN_INDEXED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

class ExternIndexedCopy {
 public:
  ExternIndexedCopy() = default;
  ~ExternIndexedCopy();
  ExternIndexedCopy(const ExternIndexedCopy&) = delete;
  ExternIndexedCopy& operator=(const ExternIndexedCopy&) = delete;

  // Removes the local record and index files of data file f (REQUIRES: a file with a
  // record length and keys).
  RuntimeError Begin(uint8_t f);
  // Appends the current record of the data file (the record file is made on the first
  // call). kErrWrite naming the file for a short write.
  RuntimeError Append();
  // Writes the index, closes the record file and copies the index to `target`
  // (internal path). 0, NetCopy's error, or kErrWrite naming the index file.
  RuntimeError Finish(StrDesc target);
  // Closes and removes both local files.
  void Remove();

  uint32_t count() const { return count_; }
  // The data file of the copy (0 before Begin).
  uint8_t file() const { return file_; }

 private:
  uint8_t file_ = 0;
  int fd_ = -1;
  uint32_t count_ = 0;
  std::string records_path_;  // native
  std::string index_path_;    // native
  std::string index_internal_;
  // Per key: the key value of each record, in record order.
  std::vector<std::vector<std::string>> keys_;
};

}  // namespace velora

#endif  // VELORA_TRANSFER_EXTERN_INDEXED_H_
