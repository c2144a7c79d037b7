// Data-file operations for tables of the connected database: reading on the navigation
// of data/sql_nav.h, writing on data/sql_write.h.
#include <string>

#include "data/data_file.h"
#include "data/sql_bulk.h"
#include "data/sql_nav.h"
#include "data/sql_scan.h"
#include "data/sql_write.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"

namespace velora {

namespace {

// The range walked last on each file: an iteration of data/sql_scan.h, which reads
// the range in pages of 512 rows rather than one statement per record.
struct Range {
  bool set = false;
  ScanCursor cursor;
};
Range g_ranges[kMaxFiles];

Range& RangeOf(uint8_t f) { return g_ranges[f - 1]; }

void RangeReset(uint8_t f) {
  ScanStop(f, &RangeOf(f).cursor);
  RangeOf(f) = Range{};
}

RuntimeError Open(uint8_t f, int mode) {
  RangeReset(f);
  return FileOpen(f, mode);
}

RuntimeError Close(uint8_t f) {
  RangeReset(f);
  return FileClose(f);
}

RuntimeError Read(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit) { return RecordRead(f, flags, cond, limit); }

RuntimeError Find(uint8_t f, uint16_t k, StrDesc value, uint16_t flags) { return RecordFind(f, k, value, flags); }

// A record not found leaves the record blank, as a step past the end does.
RuntimeError Settle(uint8_t f, RuntimeError rc) {
  if (rc == kNoticeEndOfFile) (void)RecordClear(f);
  FileControl(f).status = static_cast<int16_t>(rc);
  return rc;
}

// As much of the condition as the server takes narrows the pages; the language decides
// the rest on each row (data/sql_scan.h).
RuntimeError RangeFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond) {
  RangeReset(f);
  GroupRelease(f);
  Range& r = RangeOf(f);
  r.set = true;
  return Settle(f, ScanFirst(f, k, from, to, cond, nullptr, nullptr, &r.cursor));
}

RuntimeError RangeNext(uint8_t f) {
  Range& r = RangeOf(f);
  if (!r.set) return kNoticeEndOfFile;
  CurrentKey(f, r.cursor.key);
  return Settle(f, ScanNext(f, &r.cursor, nullptr, nullptr));
}

void RangeRelease(uint8_t f) { RangeReset(f); }

// The server counts a condition it can take whole; one it takes in part is decided
// record by record by the language (data/sql_scan.h).
RuntimeError Count(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n) {
  return RangeCount(f, k, from, to, cond, n);
}

// The record written is the one read last from now on: a rewrite finds its row.
RuntimeError Insert(uint8_t f) {
  if (RuntimeError rc = RecordInsert(f)) return rc;
  return RecordCopy(f, 1);
}

RuntimeError Rewrite(uint8_t f) { return RecordUpdate(f, true); }

// The record area keeps the deleted record's values: a step goes on from its key value.
RuntimeError Remove(uint8_t f) { return RecordDelete(f, false); }

RuntimeError Empty(uint8_t f) {
  if (RuntimeError rc = TableClear(f)) return rc;
  GroupRelease(f);
  RangeReset(f);
  FileControl(f).status = kNoticeEndOfFile;
  return RecordClear(f);
}

RuntimeError UpdateWhere(uint8_t f, StrDesc cond, StrDesc assign, int64_t* n) {
  return TableUpdateWhere(f, cond, assign, n);
}

}  // namespace

const DataFileOps kTableFileOps = {
    "table",      Open,   Close,   Read,   Find,  RangeFirst, RangeNext,
    RangeRelease, Insert, Rewrite, Remove, Empty, Count,      UpdateWhere,
    TableWorkBegin, TableWorkEnd, TableWorkMark, TableBulkInsert,
};

}  // namespace velora
