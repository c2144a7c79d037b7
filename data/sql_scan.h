// Range scans on tables of the connected database.
//
// A scan runs one range SELECT into a result slot of its own (data/sql_session.h) and
// the caller moves through its rows. Each file has a stack of three scans, newest
// first; the row operations address the newest. The iteration (ScanFirst/ScanNext)
// reads a range in pages of 512 rows in key order: a page ends before the rows of its
// last key value, and the next page starts at that value, so no record is lost or
// delivered twice at a page boundary. A key value that fills a whole page is read
// apart, in pages ordered by the row's physical address (ctid) — unique within a table
// and stable while the iteration reads, as long as nobody updates those rows at that
// moment — and the iteration then goes on after that value. While a page is
// delivered the server already reads the next one (SqlPrefetch); a statement sent on
// the connection meanwhile drops it, and the page is then read when it is reached, so
// a page always holds what the table held at that point.
//
// Conditions are translated by CondToSql (data/sql_cond.h); what the translation
// leaves out is evaluated by the language on each record read. A condition translated
// whole is not evaluated again: the server applied it.
#ifndef VELORA_DATA_SQL_SCAN_H_
#define VELORA_DATA_SQL_SCAN_H_

#include <cstdint>
#include <string>

#include "data/sql_nav.h"
#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr int kScanPageRows = 512;
inline constexpr int kScanDepth = 3;

// Runs «SELECT * FROM "t" WHERE range ORDER BY key [LIMIT n] [OFFSET m];» for key k
// from `from` to `to` (KeyRange with mode & 7 and the translated condition), ordered
// descending when exactly one of: mode has 0x8, mode & 7 is 4. `limit` 0 or -1: no
// limit. Makes k the current key. kErrData for a key without fields, kErrDataBounds
// (subsystem LocalLists) when three scans are open, else SqlExec's result; on success
// the file's status becomes 0 and the scan is the newest.
RuntimeError ScanOpen(uint8_t f, uint16_t k, StrDesc from, StrDesc to, int64_t limit, int mode, StrDesc cond,
                      int64_t offset);
// Rows of the newest scan (0 without one).
int32_t ScanRows(uint8_t f);
// RowLoad of a row of the newest scan (halves 1 current, 2 saved, 3 both).
RuntimeError ScanRow(uint8_t f, int halves, int row);
// Loads the row into the current half and returns its value of key k (a scratch copy;
// empty on failure).
StrDesc ScanKey(uint8_t f, uint16_t k, int row);
// Releases the newest scan.
void ScanClose(uint8_t f);

// Called for each record ScanNext delivers with the first field of the current key
// as the record holds it; a result other than 0 ends the iteration with that status.
using ScanRecordCall = RuntimeError (*)(void* context, StrDesc first_key_field);

// The state of one iteration, kept by the caller.
struct ScanCursor {
  RuntimeError status = kNoticeEndOfFile;  // 0 going on, kNoticeEndOfFile at the end, or an error
  RuntimeError load = 0;                   // the last row load
  int row = -1;                            // the current row of the page
  int last_usable = -1;                    // the last row used before the next page
  // What the next page needs.
  uint16_t key = 1;
  std::string to;
  std::string cond;
  bool evaluate = false;  // the language applies the condition to each record
  bool apart = false;     // reading the rows of one key value by ctid
  std::string apart_value;
  bool open = false;      // a page is on the scan stack
  int rows = 0;           // rows of the open page
  RowLayout layout;       // the file's fields, read when the page opens
  // The next page is sent ahead (SqlPrefetch) while this one is delivered.
  bool ahead = true;
  bool sent_ahead = false;
  uint32_t dropped = 0;   // SqlPrefetchDropped when it was sent
};

// The first record of key k from `from` to `to` (both inclusive; `to` a prefix, the
// single byte 0xFF no upper end) that meets `cond`, loaded into both halves.
// cursor->status: 0 when a record is there, kNoticeEndOfFile when none.
RuntimeError ScanFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, ScanRecordCall call,
                       void* context, ScanCursor* cursor);
// The next record that meets the condition. The page is closed at the end and on an
// error.
RuntimeError ScanNext(uint8_t f, ScanCursor* cursor, ScanRecordCall call, void* context);
// Ends an iteration early (closes its page).
void ScanStop(uint8_t f, ScanCursor* cursor);

// The records of key k from `from` to `to` that meet `cond` (key 0: the whole table).
// A condition translated whole is counted by the server; one translated in part is
// counted by reading the rows the translated part admits and evaluating the condition
// on each; the record, the key and the status are as they were afterwards.
RuntimeError RangeCount(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n);

}  // namespace velora

#endif  // VELORA_DATA_SQL_SCAN_H_
