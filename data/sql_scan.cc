#include "data/sql_scan.h"

#include <cstdlib>
#include <string>

#include "data/sql_cond.h"
#include "data/sql_nav.h"
#include "data/sql_session.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Range modes of KeyRange: from and to inclusive, from exclusive.
constexpr int kRangeInclusive = 3;
constexpr int kRangeAfter = 2;

std::string View(StrDesc s) { return s.ok() ? std::string(s.view()) : std::string(); }

std::string TableIdent(uint8_t f) {
  ScratchScope scope;
  return View(SqlIdentifier(RegRead(kRegFileNames, f - 1)));
}

RuntimeError Push(uint8_t f, int slot) {
  FileControlBlock& b = FileControl(f);
  for (int i = kScanDepth - 1; i > 0; --i) b.scan_slots[i] = b.scan_slots[i - 1];
  b.scan_slots[0] = static_cast<int16_t>(slot);
  return kOk;
}

// A scan without rows keeps its place on the stack as kEmptyScan (its slot holds no
// result, so it is free for others).
constexpr int16_t kEmptyScan = -1;

bool StackFull(uint8_t f) { return FileControl(f).scan_slots[kScanDepth - 1] != 0; }

int Newest(uint8_t f) { return FileControl(f).scan_slots[0]; }

// Executes a SELECT into a new slot pushed on the file's scan stack; `run` sends it
// into the slot it is given (SqlExec's codes).
template <class Send>
RuntimeError RunScanWith(uint8_t f, Send run) {
  if (StackFull(f)) return ErrorRaise(kErrDataBounds, kSubLocalLists);
  const int keep = SqlCurrentSlot();
  const int slot = SlotAcquire();
  if (slot < 0) return ErrorRaise(kErrDataBounds, kSubSqlExec);
  int64_t rows = 0;
  RuntimeError rc = run(slot, &rows);
  if (rc == kNoticeNotFound) {
    Push(f, kEmptyScan);
    rc = kOk;
  } else if (rc == kOk) {
    Push(f, slot);
  }
  if (rc == kOk) FileControl(f).status = 0;
  SqlSelectSlot(keep);
  return rc;
}

RuntimeError RunScan(uint8_t f, const std::string& statement) {
  if (!StackFull(f) && statement.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
  return RunScanWith(f, [&statement](int slot, int64_t* rows) {
    return SqlExec(StrMake(statement.data(), statement.size()), slot, rows);
  });
}

// The rows of one key value after the row at `after` (empty: from the first), by ctid.
std::string ApartStatement(uint8_t f, const ScanCursor& c, const std::string& after, RuntimeError* rc) {
  ScratchScope scope;
  const StrDesc sql = CondToSql(f, StrMake(c.cond.data(), c.cond.size()));
  const StrDesc equal = KeyCond(StrMake(c.apart_value.data(), c.apart_value.size()), f, c.key, kCmpEqual);
  StrDesc where = CondJoin(equal, StrLit("AND"), sql);
  if (!after.empty() && where.ok()) {
    const StrDesc lit = SqlLiteral(StrMake(after.data(), after.size()));
    if (!lit.ok()) where = lit;
    else where = CondJoin(where, StrLit("AND"), StrConcat(StrLit("ctid > "), lit));
  }
  if (!where.ok()) {
    *rc = StrErrorOf(where);
    return {};
  }
  std::string st = "SELECT *, ctid FROM " + TableIdent(f);
  if (where.len > 0) st += " WHERE " + View(where);
  return st + " ORDER BY ctid LIMIT " + std::to_string(kScanPageRows) + ";";
}

// Closes the open page and opens the next through `run` (as RunScanWith takes it).
template <class Send>
RuntimeError OpenPage(uint8_t f, ScanCursor* c, Send run) {
  if (c->open) {
    ScanClose(f);
    c->open = false;
  }
  RuntimeError rc = RunScanWith(f, run);
  if (rc != kOk) return rc;
  c->open = true;
  c->row = -1;
  c->rows = ScanRows(f);
  c->last_usable = c->rows - 1;
  return RowLayoutOf(f, &c->layout);
}

RuntimeError OpenApart(uint8_t f, ScanCursor* c, const std::string& after) {
  RuntimeError rc = kOk;
  const std::string st = ApartStatement(f, *c, after, &rc);
  if (rc != kOk) return rc;
  if (st.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
  c->apart = true;
  return OpenPage(f, c, [&st](int slot, int64_t* rows) { return SqlExec(StrMake(st.data(), st.size()), slot, rows); });
}

// A page of the key order from `from` (mode kRangeInclusive or kRangeAfter); a page
// whose rows all share one key value turns to reading that value apart. The page
// statement goes prepared when the condition adds nothing to the range: its shape is
// then the same from page to page.
RuntimeError OpenKeyPage(uint8_t f, ScanCursor* c, const std::string& from, int mode) {
  std::string sql, order;
  {
    ScratchScope scope;
    const StrDesc cond = CondToSql(f, StrMake(c->cond.data(), c->cond.size()));
    const StrDesc by = KeyOrder(f, c->key, false);
    for (StrDesc s : {cond, by}) {
      if (!s.ok()) return StrErrorOf(s);
    }
    sql = View(cond);
    order = View(by);
  }
  c->apart = false;
  // A page sent ahead that another statement dropped would be dropped again: the
  // iteration then reads each page when it needs it.
  if (c->sent_ahead && SqlPrefetchDropped() != c->dropped) c->ahead = false;
  c->sent_ahead = false;
  auto select = [&](const std::string& start, int start_mode, int slot, int64_t* rows, bool ahead) {
    return RangeSelect(f, c->key, StrMake(start.data(), start.size()), StrMake(c->to.data(), c->to.size()),
                       StrMake(sql.data(), sql.size()), start_mode, StrMake(order.data(), order.size()),
                       kScanPageRows, slot, rows, ahead);
  };
  RuntimeError rc =
      OpenPage(f, c, [&](int slot, int64_t* rows) { return select(from, mode, slot, rows, false); });
  if (rc != kOk) return rc;
  const int rows = c->rows;
  if (rows < kScanPageRows) return kOk;
  auto key_of = [f, c](int row) {
    ScratchScope scope;
    return View(ScanKey(f, c->key, row));
  };
  const std::string last = key_of(rows - 1);
  int usable = rows - 2;
  while (usable >= 0 && key_of(usable) == last) --usable;
  if (usable >= 0) {
    c->last_usable = usable;
    if (c->ahead) {
      // The next page starts at the last key value of this one. Sent now, it is read
      // by the server while this page is delivered; the page exchange takes it when
      // nothing else was sent on the connection meanwhile.
      if (select(last, kRangeInclusive, -1, nullptr, true) == kOk) {
        c->sent_ahead = true;
        c->dropped = SqlPrefetchDropped();
      }
    }
    return kOk;
  }
  c->apart_value = last;
  return OpenApart(f, c, std::string());
}

// Moves to the next row, through the next page when this one is used up; status
// kNoticeEndOfFile past the last row.
RuntimeError Advance(uint8_t f, ScanCursor* c) {
  const int rows = c->rows;
  if (c->row + 1 < rows && c->row < c->last_usable) {
    ++c->row;
    return kOk;
  }
  RuntimeError rc = kOk;
  if (c->apart) {
    if (rows < kScanPageRows) {
      rc = OpenKeyPage(f, c, c->apart_value, kRangeAfter);
    } else {
      ScratchScope scope;
      FileEntry e;
      FileEntryOf(f, &e);
      const std::string after = View(SqlValue(rows - 1, e.field_count, Newest(f)));
      rc = OpenApart(f, c, after);
    }
  } else if (rows == kScanPageRows) {
    ScratchScope scope;
    const std::string next = View(ScanKey(f, c->key, c->last_usable + 1));
    rc = OpenKeyPage(f, c, next, kRangeInclusive);
  } else {
    return kNoticeEndOfFile;
  }
  if (rc != kOk) return rc;
  if (c->rows == 0) return kNoticeEndOfFile;
  c->row = 0;
  return kOk;
}

// Whether the record meets the condition; a record the evaluation changed (an '='
// of the condition assigns) is loaded again.
RuntimeError Meets(uint8_t f, ScanCursor* c) {
  if (!c->evaluate) return 1;
  ScratchScope scope;
  const std::string before = View(RecordView(f, 1));
  const RuntimeError holds = ExprCondition(StrMake(c->cond.data(), c->cond.size()));
  if (View(RecordView(f, 1)) != before) {
    if (RuntimeError rc = ScanRow(f, 3, c->row)) return rc;
  }
  return holds;
}

// Loads the current row and settles the status: 0 when the record is delivered,
// kNoticeNotFound (internal: go on) when the condition does not hold.
RuntimeError Deliver(uint8_t f, ScanCursor* c, ScanRecordCall call, void* context) {
  const int slot = Newest(f);
  c->load = slot > 0 ? RowLoad(&c->layout, 3, c->row, slot) : ErrorRaise(kErrData, kSubDataFile);
  if (c->load != kOk) return c->load;
  if (call != nullptr) {
    ScratchScope scope;
    uint16_t count = 0;
    uint16_t fields[kMaxKeySegments];
    StrDesc first = StrLit("");
    if (KeyFields(f, c->key, &count, fields) == kOk && count > 0) first = FieldGet(f, fields[0], 1);
    if (RuntimeError rc = call(context, first)) return rc;
  }
  const RuntimeError holds = Meets(f, c);
  if (holds == 1) return kOk;
  if (holds == 0) return kNoticeKeyNotFound;
  return holds;
}

RuntimeError Finish(uint8_t f, ScanCursor* c, RuntimeError status) {
  c->status = status;
  if (status != kOk) ScanStop(f, c);
  return status;
}

// Moves on until a record is delivered, the end or an error.
RuntimeError Run(uint8_t f, ScanCursor* c, ScanRecordCall call, void* context, bool advance_first) {
  for (bool advance = advance_first;; advance = true) {
    if (advance) {
      if (RuntimeError rc = Advance(f, c)) return Finish(f, c, rc);
    } else if (c->rows == 0) {
      return Finish(f, c, kNoticeEndOfFile);
    } else {
      c->row = 0;
    }
    const RuntimeError rc = Deliver(f, c, advance ? call : nullptr, context);
    if (rc == kOk) return Finish(f, c, kOk);
    if (rc != kNoticeKeyNotFound) return Finish(f, c, rc);
  }
}

}  // namespace

RuntimeError ScanOpen(uint8_t f, uint16_t k, StrDesc from, StrDesc to, int64_t limit, int mode, StrDesc cond,
                      int64_t offset) {
  for (StrDesc s : {from, to, cond}) {
    if (!s.ok()) return StrErrorOf(s);
  }
  CurrentKey(f, k);
  if (KeyLength(f, k, -1) == 0) return ErrorRaise(kErrData, kSubDataFile);
  if (StackFull(f)) return ErrorRaise(kErrDataBounds, kSubLocalLists);
  std::string st;
  {
    ScratchScope scope;
    const StrDesc sql = CondToSql(f, cond);
    const StrDesc range = KeyRange(f, k, from, to, sql, mode & 7);
    const bool descending = ((mode & 0x8) != 0) != ((mode & 7) == kCmpLess);
    const StrDesc order = KeyOrder(f, k, descending);
    for (StrDesc s : {sql, range, order}) {
      if (!s.ok()) return StrErrorOf(s);
    }
    st = "SELECT * FROM " + TableIdent(f);
    if (range.len > 0) st += " WHERE " + View(range);
    st += " ORDER BY " + View(order);
    if (limit != 0 && limit != -1) st += " LIMIT " + std::to_string(limit);
    if (offset != 0) st += " OFFSET " + std::to_string(offset);
    st += ";";
  }
  return RunScan(f, st);
}

int32_t ScanRows(uint8_t f) {
  const int slot = Newest(f);
  return slot > 0 ? SqlRows(slot) : 0;
}

RuntimeError ScanRow(uint8_t f, int halves, int row) {
  const int slot = Newest(f);
  if (slot <= 0) return ErrorRaise(kErrData, kSubDataFile);
  return RowLoad(f, halves, row, slot);
}

StrDesc ScanKey(uint8_t f, uint16_t k, int row) {
  if (ScanRow(f, 1, row) != kOk) return StrCopy(StrLit(""));
  const StrDesc record = RecordView(f, 1);
  if (!record.ok()) return StrCopy(StrLit(""));
  return KeyValue(f, k, record);
}

void ScanClose(uint8_t f) {
  FileControlBlock& b = FileControl(f);
  if (b.scan_slots[0] > 0 && b.scan_slots[0] < kSqlSlots) SqlClearResult(b.scan_slots[0]);
  for (int i = 0; i + 1 < kScanDepth; ++i) b.scan_slots[i] = b.scan_slots[i + 1];
  b.scan_slots[kScanDepth - 1] = 0;
}

RuntimeError ScanFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, ScanRecordCall call,
                       void* context, ScanCursor* cursor) {
  ScanStop(f, cursor);
  *cursor = ScanCursor{};
  for (StrDesc s : {from, to, cond}) {
    if (!s.ok()) return Finish(f, cursor, StrErrorOf(s));
  }
  CurrentKey(f, k);
  if (KeyLength(f, k, -1) == 0) return Finish(f, cursor, ErrorRaise(kErrData, kSubDataFile));
  cursor->key = k;
  cursor->to = View(to);
  cursor->cond = View(cond);
  bool complete = false;
  {
    ScratchScope scope;
    const StrDesc sql = CondToSql(f, cond, &complete);
    if (!sql.ok()) return Finish(f, cursor, StrErrorOf(sql));
  }
  cursor->evaluate = !complete;
  if (RuntimeError rc = OpenKeyPage(f, cursor, View(from), kRangeInclusive)) return Finish(f, cursor, rc);
  return Run(f, cursor, call, context, false);
}

RuntimeError ScanNext(uint8_t f, ScanCursor* cursor, ScanRecordCall call, void* context) {
  if (cursor->status != kOk || !cursor->open) return cursor->status == kOk ? kNoticeEndOfFile : cursor->status;
  return Run(f, cursor, call, context, true);
}

void ScanStop(uint8_t f, ScanCursor* cursor) {
  if (cursor->open) ScanClose(f);
  cursor->open = false;
  if (cursor->sent_ahead) SqlPrefetchDrop();
  cursor->sent_ahead = false;
}

RuntimeError RangeCount(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n) {
  *n = 0;
  for (StrDesc s : {from, to, cond}) {
    if (!s.ok()) return StrErrorOf(s);
  }
  bool complete = false;
  std::string statement;
  {
    ScratchScope scope;
    const StrDesc sql = CondToSql(f, cond, &complete);
    if (!sql.ok()) return StrErrorOf(sql);
    if (complete) {
      const StrDesc range = k == 0 ? sql : KeyRangePrefix(f, k, from, to, sql, kRangeInclusive);
      if (!range.ok()) return StrErrorOf(range);
      statement = "SELECT COUNT (*) FROM " + TableIdent(f);
      const std::string where = View(StrTrim(range, 2));
      if (!where.empty()) statement += " WHERE " + where;
      statement += ";";
    }
  }
  if (complete) {
    // Run here rather than through SqlCount, so that a statement the server refuses
    // is an error and not a count of 0.
    if (statement.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
    const int keep = SqlCurrentSlot();
    const int slot = SlotAcquire();
    if (slot < 0) return ErrorRaise(kErrDataBounds, kSubSqlExec);
    RuntimeError rc = SqlExec(StrMake(statement.data(), statement.size()), slot, nullptr);
    if (rc == kOk) {
      ScratchScope scope;
      const StrDesc v = SqlValue(0, 0, slot);
      if (v.ok()) *n = std::strtoll(StrToC(v), nullptr, 10);
      else rc = StrErrorOf(v);
    }
    SqlClearResult(slot);
    SqlSelectSlot(keep);
    return rc;
  }
  // Part of the condition is the language's: the rows the server admits are read and
  // the whole condition decides each one.
  ScratchScope scope;
  const std::string area = View(RegRead(kRegRecordAreas, f - 1));
  const int16_t saved_key = FileControl(f).key;
  const int16_t saved_status = FileControl(f).status;
  ScanCursor c;
  RuntimeError rc = ScanFirst(f, k == 0 ? 1 : k, k == 0 ? StrLit("") : from, k == 0 ? StrLit("\xFF") : to, cond,
                              nullptr, nullptr, &c);
  int64_t count = 0;
  while (rc == kOk) {
    ++count;
    rc = ScanNext(f, &c, nullptr, nullptr);
  }
  ScanStop(f, &c);
  if (!area.empty()) (void)RegWrite(kRegRecordAreas, f - 1, StrMake(area.data(), area.size()));
  FileControl(f).key = saved_key;
  FileControl(f).status = saved_status;
  if (rc != kNoticeEndOfFile) return rc;
  *n = count;
  return kOk;
}

}  // namespace velora
