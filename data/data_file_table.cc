// Data-file operations for tables of the connected database: reading on the navigation
// of data/sql_nav.h, writing on data/sql_write.h.
#include <string>

#include "data/data_file.h"
#include "data/sql_nav.h"
#include "data/sql_write.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"

namespace velora {

namespace {

// The range set last on each file: its key and its highest key value (a prefix). The
// steps through it are NXT steps bounded by that value.
struct Range {
  bool set = false;
  uint16_t key = 1;
  std::string to;
};
Range g_ranges[kMaxFiles];

Range& RangeOf(uint8_t f) { return g_ranges[f - 1]; }

RuntimeError Open(uint8_t f, int mode) {
  RangeOf(f) = Range{};
  return FileOpen(f, mode);
}

RuntimeError Close(uint8_t f) {
  RangeOf(f) = Range{};
  return FileClose(f);
}

RuntimeError Read(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit) { return RecordRead(f, flags, cond, limit); }

RuntimeError Find(uint8_t f, uint16_t k, StrDesc value, uint16_t flags) { return RecordFind(f, k, value, flags); }

RuntimeError RangeFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to) {
  if (!to.ok()) return StrErrorOf(to);
  Range& r = RangeOf(f);
  r.set = true;
  r.key = k;
  r.to.assign(to.ptr, to.len);
  return RecordRangeFirst(f, k, from, to);
}

RuntimeError RangeNext(uint8_t f) {
  const Range& r = RangeOf(f);
  if (!r.set) return kNoticeEndOfFile;
  CurrentKey(f, r.key);
  return RecordRangeNext(f, StrMake(r.to.data(), r.to.size()));
}

void RangeRelease(uint8_t f) { RangeOf(f) = Range{}; }

// Walks the range and counts the records the language condition holds for; the file's
// record, key and range are as they were afterwards (its group is released).
RuntimeError Count(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n) {
  *n = 0;
  if (!cond.ok()) return StrErrorOf(cond);
  const std::string condition(cond.view());
  const StrDesc area = RegRead(kRegRecordAreas, f - 1);
  const std::string saved_area(area.ok() ? area.view() : std::string_view());
  const Range saved_range = RangeOf(f);
  const int16_t saved_key = FileControl(f).key;
  const int16_t saved_status = FileControl(f).status;
  RuntimeError rc = RangeFirst(f, k, from, to);
  int64_t count = 0;
  while (rc == kOk || rc == kNoticeKeyNotFound) {
    RuntimeError holds = 1;
    if (!condition.empty()) holds = ExprCondition(StrMake(condition.data(), condition.size()));
    if (IsError(holds) || holds == kErrCancelled) {
      rc = holds;
      break;
    }
    if (holds == 1) ++count;
    rc = RangeNext(f);
  }
  if (rc == kNoticeEndOfFile) rc = kOk;
  GroupRelease(f);
  RangeOf(f) = saved_range;
  FileControl(f).key = saved_key;
  FileControl(f).status = saved_status;
  if (!saved_area.empty()) (void)RegWrite(kRegRecordAreas, f - 1, StrMake(saved_area.data(), saved_area.size()));
  if (rc == kOk) *n = count;
  return rc;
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
  RangeOf(f) = Range{};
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
};

}  // namespace velora
