// Local indexed files: a data file of fixed-length records addressed by record number
// and an index file that holds, for every key of the file, the record numbers sorted
// by key value.
//
// The data file ("FD" beside the file's name) is a plain sequence of records, record n
// at byte n x record length. The index file ("DIR", or "NDX" with bit 0x2 of _COMPAT;
// a fresh temporary name with bit 0x2 of _UPSTAT) holds, as 32-bit little-endian
// numbers: F (free-list entries), N (records), the F free record numbers, then for
// each key 1 to K (at least 1) the N record numbers sorted by that key's value.
// Records with equal key values follow each other in the order they were written. A
// removed record's number goes on the free list, and the next append writes there.
//
// While a file is open its whole index lives in memory, in memory blocks of owner tag
// kTagLocalIndex kept in a per-thread table of one entry per file number: the K key
// lists share one block (list k at entry (k-1) x capacity), the free list has another.
// Capacities are whole multiples of 64 entries, (n div 64 + 1) x 64 for n entries, so
// a loaded index always has a spare entry. The index reaches the disk only when it is
// saved: written to a new file beside it and renamed into place, so a failed save
// leaves the previous index whole. The table is released at session close (open
// descriptors closed, arrays freed, nothing saved); LocalReset does the same for
// tests.
//
// The data file's descriptor is also kept in the file's FileControlBlock (`handle`),
// where the record layers look to see whether the local file is open.
#ifndef VELORA_DATA_LOCAL_INDEX_H_
#define VELORA_DATA_LOCAL_INDEX_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kTagLocalIndex = 15;
// Entries of the key lists and of the free list are allocated in blocks of this many.
inline constexpr uint32_t kLocalCapacityStep = 64;
// Index reads and writes go in pieces of at most this many numbers.
inline constexpr uint32_t kLocalIndexPiece = 8192;
// LocalSearch modes: the first or the last of the records with an equal key value.
inline constexpr int kLocalSearchLast = 0;
inline constexpr int kLocalSearchFirst = 4;
// No record at a position (past the end of a key list).
inline constexpr uint32_t kLocalNoRecord = 0xFFFFFFFF;

// Entries to allocate for n entries.
inline constexpr uint64_t LocalCapacity(uint64_t n) {
  return (n / kLocalCapacityStep + 1) * kLocalCapacityStep;
}

// Opens (creating it when missing) the data file of file f, then loads its index and
// keeps the index file open; the file's open mode becomes 2. A missing or empty index
// file is an empty index. A file that was open is saved and closed first.
// Returns 0, 131 when the data file cannot be opened or is no regular file, 169 for a file without a record
// length, or the load's error (the data file is closed again then).
RuntimeError LocalOpen(uint8_t f);

// Reads the index file of file f into memory, replacing (unsaved) what was loaded;
// with `keep_handle` the index file stays open until LocalClose. The changed flag is
// cleared. Returns 0; 0xFFFF (kErrAnonymous) when the index file exists but cannot be
// opened or is no regular file; 130 for a short read or an index that does not fit its file (F or N larger
// than the file holds, the file longer than they say, a record number not below
// N + F), checked before anything of that size is allocated; 145 when the arrays
// cannot be had. REQUIRES: LocalOpen named the index (it is a no-op otherwise: 169).
RuntimeError LocalIndexLoad(uint8_t f, bool keep_handle);

// Writes the index when it changed (to a new file beside it, renamed into place),
// then frees the arrays in any case. 0, or 130 recorded with subsystem "DataFile" when
// the new file cannot be made or written in full; the previous index file is then left
// as it was.
RuntimeError LocalIndexSave(uint8_t f);

// Saves the index and closes the index file; returns the save's result. The data file
// stays open (LocalDataClose).
RuntimeError LocalClose(uint8_t f);
// Closes the data file; the file's handle becomes -1 and its open mode 0.
void LocalDataClose(uint8_t f);

// Reads record `record` of file f into `buffer` (one record length). 0, 136 for a short
// read, 169 when the data file is not open.
RuntimeError LocalRead(uint8_t f, uint32_t record, char* buffer);
// Writes the current half of the file's record area as record `record`. 0, 137 for a
// short write (recorded with subsystem "DataFile"), 169 when the data file is not open,
// or the record area's error.
RuntimeError LocalWrite(uint8_t f, uint32_t record);
// The value of key k cut from stored record `record`; scratch copy, empty when the
// record cannot be read.
StrDesc LocalKeyOf(uint8_t f, uint16_t k, uint32_t record);

struct LocalFound {
  // 0 found, 1 positioned on the next greater key, 2 past the end, or an error code
  // (136 when a stored record cannot be read, 168 for a bad key, 169 with no index).
  RuntimeError status = 2;
  int64_t position = 0;                // in the key list (-1 before the first entry)
  uint32_t record = kLocalNoRecord;    // the record number at the position
};

// Binary search of `value` (cut to the key's length) in key list k of file f. Equal
// values are compared over the value's length, so a shorter value finds the first
// (kLocalSearchFirst) or last (any other mode) record whose key begins with it.
LocalFound LocalSearch(uint8_t f, uint16_t k, StrDesc value, int mode);

// Moves the position kept by the last search or step by `delta` entries in key list k
// and returns what lies there: status 0 with the record, or status 2 (position at N,
// or before the first entry) with no record.
LocalFound LocalStep(uint8_t f, uint16_t k, int delta);

// N, the number of records in the loaded index of file f (0 when none is loaded).
uint32_t LocalCount(uint8_t f);
// The free list's length (F) of the loaded index.
uint32_t LocalFreeCount(uint8_t f);
// The record number at `position` of key list k; kLocalNoRecord when out of range.
uint32_t LocalRecordAt(uint8_t f, uint16_t k, uint32_t position);
// Entries of each key list the loaded index has room for (0 when none is loaded).
uint32_t LocalListCapacity(uint8_t f);

// Writes the current record as a new record of file f (opening the file when it is not
// open) and enters it into every key list: the record number is the last free entry,
// or N. Returns 0; 6 (kNoticeDuplicateKey) when the file has no field "N_LINE" and an
// earlier record has the same value of the current key (the record is written and
// indexed all the same); or an error, in which case the record is not indexed.
// `written`, when given, receives the record number the record was written at.
RuntimeError LocalAppend(uint8_t f, uint32_t* written = nullptr);

// The position of stored record `record` in key list k: status 0 with the position, 2
// when the list does not hold it, or an error (136 when a record cannot be read). The
// position is searched among the entries equal to the record's stored key value, and
// over the whole list only when it is not there.
LocalFound LocalLocate(uint8_t f, uint16_t k, uint32_t record);

// Writes the current record over stored record `record` and moves it, in every key
// list whose key value it changes, behind the records that now have its value (where
// a new record would go). Every move is found before anything is written, so a failed
// read or write leaves the file and the index as they were. Opens the file and loads
// its index when needed.
RuntimeError LocalRewrite(uint8_t f, uint32_t record);

// Takes stored record `record` out of every key list and puts its number on the free
// list, so that the next append writes there. 2 when the index does not hold the
// record; the index is unchanged then.
RuntimeError LocalRemove(uint8_t f, uint32_t record);

// Empties file f: an empty index is saved (replacing the old one as every save does),
// then the data file is cut to nothing.
RuntimeError LocalTruncate(uint8_t f);

// Closes every open descriptor and frees every array without saving.
void LocalReset();

// Test seam: the call that writes the index's pieces (null restores write(2)), so a
// disk that fills up mid-save can be simulated. LocalReset restores it.
using LocalIndexWriteFn = ssize_t (*)(int fd, const void* data, size_t size);
void LocalSetIndexWriter(LocalIndexWriteFn fn);

}  // namespace velora

#endif  // VELORA_DATA_LOCAL_INDEX_H_
