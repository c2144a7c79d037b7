// ImportFile: the temporary import file of one import, where the records collected
// from the external side wait until they are applied to the data file.
//
// It is the data file's companion file of kind 5 (FileName(f, 5) of data/structure.h).
// An old copy is deleted first; the file is then created exclusively (never opened
// through a link or over a file someone else made meanwhile), readable and writable by
// its owner only, and it holds the records one after another, each exactly the data
// file's record length. The object owns the file: it is closed and deleted when the
// object ends, whatever path the import takes (cancel, error, success), or earlier by
// Remove.
//
// Reads and writes go through a buffer of their own; the records are never all in
// memory. Reading loads a record into the data file's current half (the record
// buffer), the saved half left as it was.
#ifndef VELORA_TRANSFER_IMPORT_FILE_H_
#define VELORA_TRANSFER_IMPORT_FILE_H_

#include <cstdint>
#include <string>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

class ImportFile {
 public:
  ImportFile() = default;
  ~ImportFile();
  ImportFile(const ImportFile&) = delete;
  ImportFile& operator=(const ImportFile&) = delete;

  // Makes the (empty) temporary file of data file f. kErrFileIo (131) with the path as
  // the detail when it cannot be made; kErrFileNumber for a bad f, kErrFileNotInit for
  // a file without a record length. A file made before by this object is removed first.
  RuntimeError Create(uint8_t f);
  // Appends the current half of the data file's record area. kErrFileIo when the
  // write fails (the detail names the file).
  RuntimeError Append();
  // Appends `record`, which must be exactly one record long (kErrData otherwise).
  RuntimeError Append(StrDesc record);
  // Goes back before the first record (written records are flushed first).
  RuntimeError Rewind();
  // Loads the next record into the current half: kOk, kNoticeEndOfFile after the last
  // record, kErrFileIo for a short record or a failed read.
  RuntimeError Next();
  // Loads record `ordinal` (1 = the first) into the current half without moving the
  // position of Next. kErrFileIo when it is not there whole.
  RuntimeError ReadAt(int64_t ordinal);
  // Closes and deletes the file; nothing when there is none.
  void Remove();

  // The ordinal of the record Next loaded last (0 after Create and Rewind).
  int64_t position() const { return position_; }
  // Records appended.
  int64_t count() const { return count_; }
  uint16_t record_length() const { return length_; }
  uint8_t file() const { return file_; }
  // The file's native path (empty before Create).
  const std::string& path() const { return native_; }

 private:
  RuntimeError Flush();
  RuntimeError Failed(int error_number);
  RuntimeError Load(const char* bytes);

  int fd_ = -1;
  uint8_t file_ = 0;
  uint16_t length_ = 0;
  std::string native_;
  int64_t count_ = 0;
  int64_t position_ = 0;
  std::string out_;   // appended, not yet written
  std::string in_;    // read ahead
  size_t in_at_ = 0;  // next byte of in_
};

}  // namespace velora

#endif  // VELORA_TRANSFER_IMPORT_FILE_H_
