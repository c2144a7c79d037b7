// The data file: one set of record operations whatever holds the records.
//
// A file of the structure store keeps its records either in a table of the connected
// database (files the schema loader defined) or in a local indexed file (the data
// file and index of data/local_index.h). Everything above data/ — the language's
// data-access functions, the transfer engine, the command line — reaches records
// through the functions below, which dispatch on the table of operations the file was
// opened with (kept in its FileControlBlock). The record itself is always the file's
// RecordArea (data/structure.h): fields are read with FieldGet and stored with FieldPut
// (a typed-in text converted first with FieldStore of lang/field_values.h), and the key
// of the current record is KeyValue of its current half.
//
// Statuses of the reading operations: 0 found with the exact key value, 1 positioned
// on a record whose key begins otherwise (kNoticeKeyNotFound), 2 not found
// (kNoticeEndOfFile), 3 new empty record (kNoticeCleared), or an error of 128 and
// above; the status is also stored in the file's block (`status`, read by IER).
// Operations an implementation does not have give kErrRemoved (148).
#ifndef VELORA_DATA_DATA_FILE_H_
#define VELORA_DATA_DATA_FILE_H_

#include <cstdint>

#include "data/structure.h"
#include "runtime/str_desc.h"

namespace velora {

// Navigation flags (the low byte of a flag word acts).
inline constexpr uint16_t kNavNew = 0x01;           // clear the record, read nothing
inline constexpr uint16_t kNavGreaterEqual = 0x02;  // by key value: >= instead of =
inline constexpr uint16_t kNavBackward = 0x04;      // previous / first / backward in a group
inline constexpr uint16_t kNavStep = 0x10;          // step from the current key value
inline constexpr uint16_t kNavEnd = 0x20;           // go to an end of the file
inline constexpr uint16_t kNavFound = 0x40;         // set by the find commands

// Flag words of the navigation commands.
inline constexpr uint16_t kCmdNew = 0xF01;
inline constexpr uint16_t kCmdTop = 0xF24;
inline constexpr uint16_t kCmdPrv = 0xF16;
inline constexpr uint16_t kCmdRld = 0x000;
inline constexpr uint16_t kCmdNxt = 0xF12;
inline constexpr uint16_t kCmdBot = 0xF20;
inline constexpr uint16_t kCmdFnd = 0x040;
inline constexpr uint16_t kCmdSve = 0xF00;
inline constexpr uint16_t kCmdIns = 0xD00;
inline constexpr uint16_t kCmdDel = 0x642;
inline constexpr uint16_t kCmdLst = 0x042;
inline constexpr uint16_t kCmdBls = 0x046;
inline constexpr uint16_t kCmdOther = 0x0FF;

// Open modes.
inline constexpr int kOpenRead = 1;
inline constexpr int kOpenWrite = 2;
inline constexpr int kOpenReadFirst = 0x8;  // with a mode: read the first record on opening

// The flag word of a command word ("NXT", "next", "BOTTOM"...): upper-cased, the
// aliases NEXT, PREVIOUS and BOTTOM applied, then looked up in the command list;
// kCmdOther for any other word.
uint16_t NavCommandFlags(StrDesc word);

struct DataFileFeed;

// One kind of data file. Every member up to update_where is set (an implementation
// without an operation points it at a function that gives kErrRemoved); the optional
// members after it may be null.
struct DataFileOps {
  const char* name;  // "table" or "local", for logs and the command line
  // Prepares the file for access in `mode` (kOpenRead, kOpenWrite, | kOpenReadFirst).
  RuntimeError (*open)(uint8_t f, int mode);
  // Releases what the file holds (group, scans, descriptors) and resets its block.
  RuntimeError (*close)(uint8_t f);
  // One navigation step by flag word from the current record's key value (current
  // key); `cond` an extra SQL condition (empty: none), `limit` the highest key value
  // a forward step may reach (empty: none). Gives the read status.
  RuntimeError (*read)(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit);
  // Reads the record whose key k equals `value` (>= with kNavGreaterEqual); with
  // kNavNew a record not found is cleared and the value written into the key's
  // fields. Makes k the current key.
  RuntimeError (*find)(uint8_t f, uint16_t k, StrDesc value, uint16_t flags);
  // Sets a range of key k from `from` to `to` (inclusive prefixes; `to` of the single
  // byte 0xFF or empty: no upper limit) and reads its first record for which the
  // language condition `cond` (empty: every record) holds.
  RuntimeError (*range_first)(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond);
  // The next record of the range set last that meets its condition (2 past its end).
  RuntimeError (*range_next)(uint8_t f);
  // Forgets the range.
  void (*range_release)(uint8_t f);
  // Writes the current record as a new record.
  RuntimeError (*insert)(uint8_t f);
  // Writes the current record over the record read last (the saved half).
  RuntimeError (*rewrite)(uint8_t f);
  // Deletes the record read last.
  RuntimeError (*remove)(uint8_t f);
  // Deletes every record (the data file and its index).
  RuntimeError (*empty)(uint8_t f);
  // Counts the records of key k between `from` and `to` for which the language
  // condition `cond` (empty: every record) holds.
  RuntimeError (*count)(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n);
  // Evaluates the language expression `assign` (assignments to the file's fields) on
  // every record for which `cond` holds and rewrites it; `n` receives the number of
  // records written.
  RuntimeError (*update_where)(uint8_t f, StrDesc cond, StrDesc assign, int64_t* n);

  // --- Optional members: null when the kind of file has no such thing ---------------
  // A unit of work: what is written between work_begin and work_end is seen by no one
  // else until work_end(f, true) keeps it, and work_end(f, false) undoes all of it. One
  // unit at a time; inside a transaction someone else opened, the unit is a part of it.
  RuntimeError (*work_begin)(uint8_t f);
  RuntimeError (*work_end)(uint8_t f, bool keep);
  // A mark inside the unit (kWorkMark*): set one, undo what was written since it, or
  // forget it. Marks do not nest.
  RuntimeError (*work_mark)(uint8_t f, int action);
  // Inserts the records of `feed` as insert would, one after another in feed order,
  // inside the unit of work. See DataFileBulkInsert.
  RuntimeError (*bulk_insert)(uint8_t f, const DataFileFeed& feed, int64_t* inserted);
};

inline constexpr int kWorkMarkSet = 1;
inline constexpr int kWorkMarkUndo = 2;
inline constexpr int kWorkMarkForget = 3;

// The records a bulk insert writes, handed over one at a time.
struct DataFileFeed {
  void* context = nullptr;
  // Puts the next record into the file's current half: kOk, kNoticeEndOfFile after
  // the last; any other code ends the bulk insert with that code.
  RuntimeError (*next)(void* context) = nullptr;
  // Starts again before the first record (a bulk insert may pass over them twice).
  RuntimeError (*rewind)(void* context) = nullptr;
  // Told, in feed order, the ordinal (1 for the first record) of each record that was
  // passed over because insert would have refused it with kErrExists: its unique key
  // was taken by a row already there or by an earlier record of the feed. Called
  // only once the insert has been made; an error code undoes the whole bulk insert.
  RuntimeError (*passed_over)(void* context, int64_t ordinal) = nullptr;
};

extern const DataFileOps kTableFileOps;  // data/data_file_table.cc
extern const DataFileOps kLocalFileOps;  // data/data_file_local.cc

// The operations for file f: those it was opened with, else those of its origin.
// Null for a file number that names no file.
const DataFileOps* DataFileOpsOf(uint8_t f);

// Makes f the current file (_CURFIL). 151 when f names no file.
RuntimeError DataFileSelect(uint8_t f);
// Opens f with the operations of its origin (a table of the database or a local
// indexed file); DataFileOpenLocal always as a local indexed file (the external
// indexed copy of a table). A file that is open is closed first.
RuntimeError DataFileOpen(uint8_t f, int mode);
RuntimeError DataFileOpenLocal(uint8_t f, int mode);
RuntimeError DataFileClose(uint8_t f);
bool DataFileIsOpen(uint8_t f);

// The operations of the table above, for file f (opened or not: a closed file is
// opened for reading first). Each stores the read status in the file's block.
RuntimeError DataFileRead(uint8_t f, uint16_t flags, StrDesc cond = {}, StrDesc limit = {});
RuntimeError DataFileFind(uint8_t f, uint16_t k, StrDesc value, uint16_t flags);
RuntimeError DataFileRangeFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond = {});
RuntimeError DataFileRangeNext(uint8_t f);
void DataFileRangeRelease(uint8_t f);
RuntimeError DataFileInsert(uint8_t f);
RuntimeError DataFileRewrite(uint8_t f);
RuntimeError DataFileDelete(uint8_t f);
RuntimeError DataFileEmpty(uint8_t f);
RuntimeError DataFileCount(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n);
RuntimeError DataFileUpdateWhere(uint8_t f, StrDesc cond, StrDesc assign, int64_t* n);

// Units of work and bulk inserts (the optional members above). For a file whose kind
// has none: kErrRemoved, and nothing is done.
RuntimeError DataFileWorkBegin(uint8_t f);
RuntimeError DataFileWorkEnd(uint8_t f, bool keep);
RuntimeError DataFileWorkMark(uint8_t f, int action);
// The records of `feed`, inserted with the outcome of inserting them one by one
// where every insert refused with kErrExists is passed over (and told to
// feed.passed_over) and any other refusal stops. All or nothing: kOk when every
// record was inserted or passed over (*inserted receives the number inserted);
// otherwise nothing of it remains and the code says why: the feed's own code
// (kErrCancelled), kErrRemoved when the file cannot take records this way (the
// caller inserts them one by one), or the first refusal that was no kErrExists.
// REQUIRES: inside a unit of work (DataFileWorkBegin).
RuntimeError DataFileBulkInsert(uint8_t f, const DataFileFeed& feed, int64_t* inserted);

// Closes every open file (session close and tests).
void DataFileCloseAll();

}  // namespace velora

#endif  // VELORA_DATA_DATA_FILE_H_
