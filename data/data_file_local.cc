// Data-file operations for local indexed files: navigation in key order over the key
// lists the index holds in memory, writing through the data file and index of
// data/local_index.h, and counts and bulk updates that evaluate language conditions on
// each record.
//
// A local index keeps records with equal key values in the order they were written,
// so stepping through them needs no group: the place of the record read last in the
// current key's list is kept, and a step moves from there as long as the record area
// still shows that record's key value. When the key value was changed (a key typed
// in, a record cleared), the step starts from the key value instead, as for a table.
#include <cstring>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/local_index.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {

namespace {

// Where a file stands in its key lists. After a removal `gap` is set and `position`
// is the place the removed record left in list `key`, so that the next step reaches
// its neighbours.
struct Place {
  uint32_t record = kLocalNoRecord;  // read or written last
  bool gap = false;
  uint16_t key = 0;        // the list `position` belongs to (0: not known)
  uint32_t position = 0;
  bool range = false;
  uint16_t range_key = 1;
  std::string range_to;    // empty: no upper limit
  std::string range_cond;  // empty: every record of the range
};

Place g_place[kMaxFiles];

Place& PlaceOf(uint8_t f) { return g_place[f - 1]; }

void Forget(uint8_t f) {
  Place& p = PlaceOf(f);
  p.record = kLocalNoRecord;
  p.gap = false;
  p.key = 0;
}

bool Keyless(uint8_t f) {
  FileEntry e;
  return FileEntryOf(f, &e) && e.key_count == 0;
}

uint16_t KeyOrCurrent(uint8_t f, uint16_t k) {
  return k != 0 ? static_cast<uint16_t>(CurrentKey(f, k)) : static_cast<uint16_t>(CurrentKey(f, -1));
}

// The key value of one half of the record area (scratch copy; empty without keys).
StrDesc HalfKey(uint8_t f, uint16_t k, int half) {
  if (Keyless(f)) return StrLit("");
  return KeyValue(f, k, RecordView(f, half));
}

// The key value of a stored record (scratch copy; empty without keys).
StrDesc StoredKey(uint8_t f, uint16_t k, uint32_t record) {
  if (Keyless(f)) return StrLit("");
  return LocalKeyOf(f, k, record);
}

// A limit of no bytes, or the single byte 0xFF, sets no bound.
bool Unlimited(StrDesc limit) {
  return !limit.ok() || limit.len == 0 || (limit.len == 1 && static_cast<unsigned char>(limit.ptr[0]) == 0xFF);
}

// Compares the beginning of `key` with `limit` over the limit's length (cut to the
// key's): -1, 0 or 1.
int ComparePrefix(StrDesc key, StrDesc limit) {
  const uint16_t n = limit.len < key.len ? limit.len : key.len;
  return StrCompare(StrMake(key.ptr, n), StrMake(limit.ptr, n));
}

// Reads stored record `record` into both halves of the record area.
RuntimeError ReadInto(uint8_t f, uint32_t record) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) return kErrFileNumber;
  std::string area(size_t{e.record_length} * 2, ' ');
  if (RuntimeError rc = LocalRead(f, record, area.data())) return rc;
  std::memcpy(area.data() + e.record_length, area.data(), e.record_length);
  return RegWrite(kRegRecordAreas, f - 1, StrMake(area.data(), area.size()));
}

// Loads the record at `position` of key list k and keeps its place.
RuntimeError Load(uint8_t f, uint16_t k, int64_t position) {
  const uint32_t record = LocalRecordAt(f, k, static_cast<uint32_t>(position));
  if (record == kLocalNoRecord) return kNoticeEndOfFile;
  if (RuntimeError rc = ReadInto(f, record)) return rc;
  Place& p = PlaceOf(f);
  p.record = record;
  p.gap = false;
  p.key = k;
  p.position = static_cast<uint32_t>(position);
  return kOk;
}

// Nothing read: the record is cleared and no place is kept. Gives `status`.
RuntimeError Missing(uint8_t f, RuntimeError status) {
  (void)RecordClear(f);  // a file without an area has nothing to clear
  Forget(f);
  return status;
}

// Loads the record at `position` of list k with `status`, or clears the record when
// the load fails.
RuntimeError Take(uint8_t f, uint16_t k, int64_t position, RuntimeError status) {
  if (RuntimeError rc = Load(f, k, position)) return Missing(f, rc);
  return status;
}

// The place of the record read last in key list k, when the record area still shows
// its key value (the current half's key value is the saved half's). 1 with *position
// and *gap set, 0 when there is none, or an error.
RuntimeError Positioned(uint8_t f, uint16_t k, int64_t* position, bool* gap) {
  Place& p = PlaceOf(f);
  if (p.record == kLocalNoRecord && !p.gap) return 0;
  ScratchScope scope;
  const StrDesc now = HalfKey(f, k, 1);
  const StrDesc saved = HalfKey(f, k, 2);
  if (!now.ok() || !saved.ok() || StrCompare(now, saved) != 0) return 0;
  if (p.gap) {
    if (p.key != k || p.position > LocalCount(f)) return 0;
    *position = p.position;
    *gap = true;
    return 1;
  }
  *gap = false;
  if (p.key == k && LocalRecordAt(f, k, p.position) == p.record) {
    *position = p.position;
    return 1;
  }
  const LocalFound found = LocalLocate(f, k, p.record);
  if (found.status >= kErrTypes) return found.status;
  if (found.status != 0) return 0;
  p.key = k;
  p.position = static_cast<uint32_t>(found.position);
  *position = found.position;
  return 1;
}

// One step forward or backward in key list k from the record read last, or from the
// current key value when the record area no longer shows it; `limit` bounds the key
// values reached (forward: at most, backward: at least, over the limit's length).
RuntimeError Step(uint8_t f, uint16_t k, bool backward, StrDesc limit) {
  int64_t at = 0;
  bool gap = false;
  const RuntimeError placed = Positioned(f, k, &at, &gap);
  if (placed >= kErrTypes) return Missing(f, placed);
  if (placed == 1) {
    if (backward) {
      at -= 1;
    } else if (!gap) {
      at += 1;
    }
  } else {
    ScratchScope scope;
    const StrDesc value = HalfKey(f, k, 1);
    // Forward: behind the last equal key value; backward: before the first.
    const LocalFound found = LocalSearch(f, k, value, backward ? kLocalSearchFirst : kLocalSearchLast);
    if (found.status >= kErrTypes) return Missing(f, found.status);
    at = found.position;
    if (backward) {
      at -= 1;
    } else if (found.status == 0) {
      at += 1;
    }
  }
  // A backward step that finds nothing is positioned before the first record.
  const RuntimeError none = backward ? kNoticeKeyNotFound : kNoticeEndOfFile;
  if (at < 0 || at >= int64_t{LocalCount(f)}) return Missing(f, none);
  if (!Unlimited(limit)) {
    ScratchScope scope;
    const StrDesc key = StoredKey(f, k, LocalRecordAt(f, k, static_cast<uint32_t>(at)));
    if (!key.ok()) return Missing(f, StrErrorOf(key));
    const int c = ComparePrefix(key, limit);
    if (backward ? c < 0 : c > 0) return Missing(f, none);
  }
  return Take(f, k, at, kOk);
}

// A key value of blanks and NULs only, as a cleared record has: it selects no key
// value, so reads by it take an end of the file, as they do for tables.
bool BlankKey(StrDesc value) {
  for (uint16_t i = 0; i < value.len; ++i) {
    if (value.ptr[i] != ' ' && value.ptr[i] != '\0') return false;
  }
  return true;
}

// 0 when the key of the record at `position` of list k begins with `value`, else 1.
RuntimeError Begins(uint8_t f, uint16_t k, int64_t position, StrDesc value) {
  ScratchScope scope;
  const StrDesc key = StoredKey(f, k, LocalRecordAt(f, k, static_cast<uint32_t>(position)));
  if (!key.ok()) return StrErrorOf(key);
  return value.len <= key.len && ComparePrefix(key, value) == 0 ? kOk : kNoticeKeyNotFound;
}

// A read by the current key value: equal (the first record of a group of equal key
// values, or the record read last when the area still shows it), greater or equal
// (`greater`), or less or equal (`less`: the last of a group, status 1 on a lesser key).
RuntimeError ByValue(uint8_t f, uint16_t k, bool greater, bool less) {
  if (!greater && !less) {
    int64_t at = 0;
    bool gap = false;
    const RuntimeError placed = Positioned(f, k, &at, &gap);
    if (placed >= kErrTypes) return Missing(f, placed);
    if (placed == 1 && !gap) return Take(f, k, at, kOk);
  }
  ScratchScope scope;
  const StrDesc value = HalfKey(f, k, 1);
  if (!value.ok()) return Missing(f, StrErrorOf(value));
  const uint32_t n = LocalCount(f);
  if (BlankKey(value)) {
    if (n == 0) return Missing(f, kNoticeEndOfFile);
    if (!less) return Take(f, k, 0, kOk);
    const RuntimeError begins = Begins(f, k, n - 1, value);
    if (begins >= kErrTypes) return Missing(f, begins);
    return Take(f, k, n - 1, begins);
  }
  const LocalFound found = LocalSearch(f, k, value, less ? kLocalSearchLast : kLocalSearchFirst);
  if (found.status >= kErrTypes) return Missing(f, found.status);
  if (found.status == 0) return Take(f, k, found.position, kOk);
  // LST reports a record found, as a table's greater-or-equal step does.
  if (greater && !less && found.status == 1) return Take(f, k, found.position, kOk);
  // Less or equal: the record before the next greater one.
  if (less && found.position > 0) return Take(f, k, found.position - 1, kNoticeKeyNotFound);
  return Missing(f, kNoticeEndOfFile);
}

RuntimeError Read(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit) {
  // The records of a local file meet no SQL condition.
  if (cond.ok() && cond.len > 0) return kErrRemoved;
  uint16_t low = flags & 0xFF;
  if (low & kNavNew) return Missing(f, kNoticeCleared);
  const uint16_t k = KeyOrCurrent(f, 0);
  // A previous step after running past the end reads the last record.
  if ((low & (kNavStep | kNavBackward)) == (kNavStep | kNavBackward) && FileControl(f).status == kNoticeEndOfFile) {
    low = kNavEnd;
  }
  const uint32_t n = LocalCount(f);
  if (low & kNavEnd) {
    if (n == 0) return Missing(f, kNoticeEndOfFile);
    return Take(f, k, (low & kNavBackward) ? 0 : n - 1, kOk);
  }
  if (low & kNavStep) return Step(f, k, (low & kNavBackward) != 0, limit);
  return ByValue(f, k, (low & kNavGreaterEqual) != 0, (low & kNavBackward) != 0);
}

RuntimeError Find(uint8_t f, uint16_t k, StrDesc value, uint16_t flags) {
  if (!value.ok()) return StrErrorOf(value);
  k = KeyOrCurrent(f, k);
  const bool greater = (flags & kNavGreaterEqual) != 0;
  if (BlankKey(value)) {
    // A blank value selects no key: the first record for a find command or by greater
    // or equal, nothing by equality.
    if ((greater || (flags & kNavFound) != 0) && LocalCount(f) > 0) {
      const RuntimeError begins = Begins(f, k, 0, value);
      if (begins >= kErrTypes) return Missing(f, begins);
      return Take(f, k, 0, begins);
    }
  } else {
    const LocalFound found = LocalSearch(f, k, value, kLocalSearchFirst);
    if (found.status >= kErrTypes) return Missing(f, found.status);
    // A value longer than the key is cut to it: what it found begins otherwise.
    const bool cut = !Keyless(f) && value.len > KeyLength(f, k, 0);
    if (found.status == 0) return Take(f, k, found.position, cut ? kNoticeKeyNotFound : kOk);
    if (found.status == 1 && greater) return Take(f, k, found.position, kNoticeKeyNotFound);
  }
  Missing(f, kNoticeEndOfFile);
  if (flags & kNavNew) {
    if (RuntimeError rc = KeyPut(f, k, value)) return rc;
  }
  return kNoticeEndOfFile;
}

// `rc` for a record of the range that meets its condition; a record that does not is
// passed over, step by step, evaluated with f as the current file.
RuntimeError RangeSettle(uint8_t f, RuntimeError rc) {
  while (rc == kOk && !PlaceOf(f).range_cond.empty()) {
    const std::string cond = PlaceOf(f).range_cond;
    const int16_t file = VarIntRead(kSysCurFil);
    CurrentFile(f, true);
    const RuntimeError holds = ExprCondition(StrLit(cond));
    (void)VarIntWrite(kSysCurFil, file);  // a system integer always takes a value
    if (holds >= kErrCancelled) return Missing(f, holds);
    if (holds == 1) return kOk;
    const Place& p = PlaceOf(f);
    const std::string to = p.range_to;
    rc = Step(f, p.range_key, false, StrLit(to));
  }
  return rc;
}

RuntimeError RangeFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond) {
  if (!from.ok()) return StrErrorOf(from);
  PlaceOf(f).range_cond.assign(cond.ok() ? cond.view() : std::string_view());
  k = KeyOrCurrent(f, k);
  Place& p = PlaceOf(f);
  p.range = true;
  p.range_key = k;
  p.range_to = Unlimited(to) ? std::string() : std::string(to.ptr, to.len);
  const LocalFound found = LocalSearch(f, k, from, kLocalSearchFirst);
  if (found.status >= kErrTypes) return Missing(f, found.status);
  if (found.status == kNoticeEndOfFile) return Missing(f, kNoticeEndOfFile);
  if (!p.range_to.empty()) {
    ScratchScope scope;
    const StrDesc key = StoredKey(f, k, found.record);
    if (!key.ok()) return Missing(f, StrErrorOf(key));
    if (ComparePrefix(key, StrLit(p.range_to)) > 0) return Missing(f, kNoticeEndOfFile);
  }
  return RangeSettle(f, Take(f, k, found.position, kOk));
}

RuntimeError RangeNext(uint8_t f) {
  const Place& p = PlaceOf(f);
  if (!p.range) return Missing(f, kNoticeEndOfFile);
  const std::string to = p.range_to;
  return RangeSettle(f, Step(f, p.range_key, false, StrLit(to)));
}

void RangeRelease(uint8_t f) {
  Place& p = PlaceOf(f);
  p.range = false;
  p.range_to.clear();
  p.range_cond.clear();
}

RuntimeError Insert(uint8_t f) {
  uint32_t record = kLocalNoRecord;
  const RuntimeError rc = LocalAppend(f, &record);
  if (rc >= kErrTypes) return rc;
  // The record written is the one read last from now on (a rewrite goes over it).
  if (RuntimeError copied = RecordCopy(f, 1)) return copied;
  Place& p = PlaceOf(f);
  p.record = record;
  p.gap = false;
  p.key = 0;
  return rc;
}

RuntimeError Rewrite(uint8_t f) {
  Place& p = PlaceOf(f);
  if (p.record == kLocalNoRecord) return kNoticeEndOfFile;
  if (RuntimeError rc = LocalRewrite(f, p.record)) return rc;
  p.key = 0;  // its places in the key lists may have moved
  return RecordCopy(f, 1);
}

RuntimeError Remove(uint8_t f) {
  Place& p = PlaceOf(f);
  if (p.record == kLocalNoRecord) return kNoticeEndOfFile;
  const uint16_t k = KeyOrCurrent(f, 0);
  const LocalFound found = LocalLocate(f, k, p.record);
  if (found.status != 0) return found.status;
  if (RuntimeError rc = LocalRemove(f, p.record)) return rc;
  // The record area keeps the removed record's values; a step goes on from its place.
  p.record = kLocalNoRecord;
  p.gap = true;
  p.key = k;
  p.position = static_cast<uint32_t>(found.position);
  return kOk;
}

RuntimeError Empty(uint8_t f) {
  if (RuntimeError rc = LocalTruncate(f)) return rc;
  RangeRelease(f);
  return Missing(f, kOk);
}

// While it lives, file f is the current file and its record area may be overwritten
// record by record: both are put back as they were when it ends.
class Walk {
 public:
  explicit Walk(uint8_t f) : f_(f), file_(VarIntRead(kSysCurFil)) {
    const StrDesc area = RecordView(f, 3);
    if (area.ok()) area_.assign(area.ptr, area.len);
    CurrentFile(f, true);
  }
  ~Walk() {
    if (!area_.empty()) (void)RegWrite(kRegRecordAreas, f_ - 1, StrLit(area_));  // the same size as before
    (void)VarIntWrite(kSysCurFil, file_);  // a system integer always takes a value
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  uint8_t f_;
  int16_t file_;
  std::string area_;
};

// 1 when `cond` (empty: always) holds for stored record `record`, loaded into the
// record area; 0 when not; or the evaluation's error.
RuntimeError Holds(uint8_t f, uint32_t record, StrDesc cond) {
  if (RuntimeError rc = ReadInto(f, record)) return rc;
  if (!cond.ok() || cond.len == 0) return 1;
  return ExprCondition(cond);
}

RuntimeError Count(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n) {
  if (n != nullptr) *n = 0;
  if (!from.ok()) return StrErrorOf(from);
  k = KeyOrCurrent(f, k);
  const LocalFound found = LocalSearch(f, k, from, kLocalSearchFirst);
  if (found.status >= kErrTypes) return found.status;
  const bool bounded = !Unlimited(to);
  const bool conditional = cond.ok() && cond.len > 0;
  Walk walk(f);
  int64_t count = 0;
  for (uint32_t at = static_cast<uint32_t>(found.position); at < LocalCount(f); ++at) {
    ScratchScope scope;
    const uint32_t record = LocalRecordAt(f, k, at);
    if (bounded) {
      const StrDesc key = StoredKey(f, k, record);
      if (!key.ok()) return StrErrorOf(key);
      if (ComparePrefix(key, to) > 0) break;
    }
    if (conditional) {
      const RuntimeError holds = Holds(f, record, cond);
      if (holds >= kErrCancelled) return holds;
      if (holds != 1) continue;
    }
    ++count;
  }
  if (n != nullptr) *n = count;
  return kOk;
}

RuntimeError UpdateWhere(uint8_t f, StrDesc cond, StrDesc assign, int64_t* n) {
  if (n != nullptr) *n = 0;
  // The records are taken in key order as they stand before the first change: a
  // record whose key value changes moves in its list and must not be met twice.
  std::vector<uint32_t> records(LocalCount(f));
  for (uint32_t at = 0; at < records.size(); ++at) records[at] = LocalRecordAt(f, 1, at);
  Walk walk(f);
  int64_t count = 0;
  RuntimeError rc = kOk;
  for (const uint32_t record : records) {
    ScratchScope scope;
    const RuntimeError holds = Holds(f, record, cond);
    if (holds >= kErrCancelled) {
      rc = holds;
      break;
    }
    if (holds != 1) continue;
    if ((rc = ExprRun(assign)) != kOk) break;
    if (RecordChanged(f) && (rc = LocalRewrite(f, record)) != kOk) break;
    ++count;
  }
  if (n != nullptr) *n = count;
  return rc;
}

RuntimeError Close(uint8_t f) {
  const RuntimeError rc = LocalClose(f);
  LocalDataClose(f);
  FileControlReset(f);
  g_place[f - 1] = Place{};
  return rc;
}

RuntimeError Open(uint8_t f, int mode) {
  FileControlReset(f);
  g_place[f - 1] = Place{};
  if (RuntimeError rc = RecordAreaCreate(f)) return rc;
  if (RuntimeError rc = LocalOpen(f)) return rc;
  const int access = mode & (kOpenRead | kOpenWrite);
  FileControl(f).open_mode = static_cast<uint8_t>(access != 0 ? access : kOpenRead);
  if ((mode & kOpenReadFirst) == 0) return kOk;
  CurrentFile(f, true);
  const RuntimeError rc = Read(f, kCmdTop, {}, {});
  FileControl(f).status = static_cast<int16_t>(rc);
  if (rc >= kErrTypes) (void)Close(f);  // the read's error is the one reported
  return rc;
}

}  // namespace

const DataFileOps kLocalFileOps = {
    "local", Open, Close, Read, Find, RangeFirst, RangeNext, RangeRelease, Insert, Rewrite, Remove, Empty, Count,
    UpdateWhere,
    // No units of work: a local file's writes are on the disk as they are made.
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace velora
