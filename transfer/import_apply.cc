#include "transfer/import_apply.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_file.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

std::string Copied(StrDesc d) { return d.ok() ? std::string(d.view()) : std::string(); }

// The reject file, made on the first refused record.
class Rejects {
 public:
  Rejects(const std::string& internal, bool dry_run) : dry_run_(dry_run) {
    if (!internal.empty()) target_ = NativePath(StrMake(internal.data(), internal.size()));
  }
  ~Rejects() { Discard(); }
  Rejects(const Rejects&) = delete;
  Rejects& operator=(const Rejects&) = delete;

  void Add(const std::string& key, const std::string& text, std::string_view record) {
    if (target_.empty() || dry_run_ || failed_) return;
    if (fd_ < 0) {
      temp_ = target_ + ".XXXXXX";
      fd_ = ::mkstemp(temp_.data());
      if (fd_ < 0) {
        temp_.clear();
        Fail();
        return;
      }
    }
    std::string line;
    Escaped(&line, key);
    line += '\t';
    Escaped(&line, text);
    line += '\t';
    Escaped(&line, record);
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail();
        return;
      }
      done += static_cast<size_t>(n);
    }
    ++lines_;
  }

  // Puts the file in place (or deletes a stale one when nothing was refused).
  void Finish() {
    if (target_.empty() || dry_run_) return;
    if (fd_ >= 0) {
      const bool written = ::fsync(fd_) == 0 && ::close(fd_) == 0;
      fd_ = -1;
      if (!written || ::rename(temp_.c_str(), target_.c_str()) != 0) Fail();
      temp_.clear();
      return;
    }
    if (lines_ == 0 && !failed_) ::unlink(target_.c_str());
  }

  // Forgets what was written (the records are applied again another way).
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    fd_ = -1;
    temp_.clear();
    lines_ = 0;
  }

 private:
  static void Escaped(std::string* out, std::string_view text) {
    for (char c : text) {
      switch (c) {
        case '\\': *out += "\\\\"; break;
        case '\t': *out += "\\t"; break;
        case '\r': *out += "\\r"; break;
        case '\n': *out += "\\n"; break;
        default: *out += c;
      }
    }
  }
  // A reject file that cannot be written does not undo the import: the session log
  // says so, and holds the refused records' keys anyway.
  void Fail() {
    if (!failed_) {
      ScratchScope scope;
      LogEvent(StrLit("reject file not written: " + target_ + ": " + std::strerror(errno)));
    }
    failed_ = true;
    Discard();
  }

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool dry_run_ = false;
  bool failed_ = false;
  int64_t lines_ = 0;
};

struct Apply {
  const ApplyRequest& req;
  uint8_t f;
  uint16_t unique;
  ApplyCounts counts;
  std::vector<std::string> merge;
  bool units = false;   // the file has units of work: the apply is one
  bool broken = false;  // a record's mark could not be undone: nothing more is written
  int64_t reported = 0; // records the progress callback was told of
  std::string last_key; // the key of the record refused last
  bool stopped = false; // a refused record stopped the apply
  Rejects rejects;
};

// The current record's key by index 1, without its trailing blanks.
std::string KeyOf(uint8_t f) {
  ScratchScope scope;
  FileEntry e;
  if (!FileEntryOf(f, &e) || e.key_count == 0) return {};
  std::string key = Copied(KeyValue(f, 1, RecordView(f, 1)));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// The first log line of a refused record. A taken key is said without the server's
// message, so that the bulk insert, which has none, says the same.
std::string FailureText(RuntimeError code) {
  ScratchScope scope;
  if (code == kErrExists) {
    ErrorClear();
    ErrorRaise(kErrExists, kSubSqlExec);
  } else {
    const std::string detail = Copied(ErrorDetailText());
    const size_t end = detail.find_first_of("\r\n");
    if (end != std::string::npos) ErrorDetail(code, StrLit(detail.substr(0, end)));
  }
  return Copied(ErrorText(code));
}

// Logs a record the apply refused with `code` (its text and its key) and writes its
// reject line.
void Refuse(Apply& a, RuntimeError code) {
  const std::string text = FailureText(code);
  a.last_key = KeyOf(a.f);
  LogEvent(StrLit(text));
  LogEvent(StrLit(a.last_key));
  ScratchScope scope;
  const StrDesc record = RecordView(a.f, 1);
  a.rejects.Add(a.last_key, text, record.ok() ? record.view() : std::string_view());
}

RuntimeError Progress(Apply& a, int64_t ordinal) {
  if (!a.req.progress || ordinal <= a.reported) return kOk;
  a.reported = ordinal;
  const std::string key = KeyOf(a.f);
  return a.req.progress(a.req.records->record_length(), StrMake(key.data(), key.size()));
}

// Puts `record` over the current half.
RuntimeError PutCurrent(uint8_t f, const std::string& record) {
  ScratchScope scope;
  const StrDesc area = StrOverlay(RegRead(kRegRecordAreas, f - 1), 0, StrMake(record.data(), record.size()));
  if (!area.ok()) return StrErrorOf(area);
  return RegWrite(kRegRecordAreas, f - 1, area);
}

// Replaces the existing record of the stored record's unique key.
RuntimeError Replace(Apply& a) {
  const uint8_t f = a.f;
  const std::string record = Copied(RecordView(f, 1));
  std::string key;
  {
    ScratchScope scope;
    key = Copied(KeyValue(f, a.unique, StrMake(record.data(), record.size())));
  }
  RuntimeError rc = DataFileFind(f, a.unique, StrMake(key.data(), key.size()), 0);
  // The stored record is the one logged and rejected, whatever the find left.
  const RuntimeError put = PutCurrent(f, record);
  if (IsError(rc)) return rc;
  if (rc != kOk) return ErrorRaise(kErrInternal, kSubDataFile);
  if (put != kOk) return put;
  for (const std::string& item : a.merge) {
    rc = ExprRun(StrMake(item.data(), item.size()));
    if (rc >= kErrCancelled) {
      // The item first: the log keeps the first line of a detail.
      const std::string detail = Copied(ErrorDetailText());
      return ErrorDetail(rc, StrLit("MERGE$ item " + item + ": " + detail));
    }
  }
  if (a.req.dry_run && !a.units) {
    ++a.counts.replaced;
    return kOk;
  }
  rc = DataFileRewrite(f);
  if (!IsError(rc)) ++a.counts.replaced;
  return rc;
}

RuntimeError Write(Apply& a) {
  if (a.req.overwrite) return Replace(a);
  if (a.req.dry_run && !a.units) {
    ++a.counts.inserted;
    return kOk;
  }
  const RuntimeError rc = DataFileInsert(a.f);
  if (!IsError(rc)) ++a.counts.inserted;
  return rc;
}

// One record inside a mark of the unit, so that a refusal undoes only it.
RuntimeError Marked(Apply& a) {
  if (!a.units) return Write(a);
  if (RuntimeError rc = DataFileWorkMark(a.f, kWorkMarkSet)) {
    a.broken = true;
    return rc;
  }
  const int64_t inserted = a.counts.inserted;
  const int64_t replaced = a.counts.replaced;
  RuntimeError rc = Write(a);
  const bool failed = IsError(rc);
  const RuntimeError mark = DataFileWorkMark(a.f, failed ? kWorkMarkUndo : kWorkMarkForget);
  if (failed) {
    a.counts.inserted = inserted;
    a.counts.replaced = replaced;
  }
  if (mark != kOk) {
    a.broken = true;
    return failed ? rc : mark;
  }
  return rc;
}

// The apply record by record.
RuntimeError RecordByRecord(Apply& a) {
  ImportFile& records = *a.req.records;
  RuntimeError rc = records.Rewind();
  while (rc < kErrCancelled) {
    RuntimeError r = records.Next();
    if (r == kNoticeEndOfFile) break;
    if (r == kOk) {
      ++a.counts.read;
      r = Marked(a);
    }
    if (IsError(r)) {
      Refuse(a, r);
      const bool passed = r == kErrExists || (a.req.batch && r == kErrSql);
      if (r == kErrExists && !a.broken) {
        ++a.counts.passed_over;
      } else {
        ++a.counts.rejected;
      }
      if (passed && !a.broken) {
        ErrorClear();
        r = kOk;
      } else {
        a.stopped = true;
      }
    }
    rc = r;
    if (rc < kErrCancelled) rc = Progress(a, records.position());
  }
  return rc;
}

// --- The bulk insert's feed --------------------------------------------------------

RuntimeError FeedRewind(void* context) { return static_cast<Apply*>(context)->req.records->Rewind(); }

RuntimeError FeedNext(void* context) {
  Apply& a = *static_cast<Apply*>(context);
  const RuntimeError rc = a.req.records->Next();
  if (rc != kOk) return rc;
  a.counts.read = a.req.records->position();
  return Progress(a, a.req.records->position());
}

RuntimeError FeedPassedOver(void* context, int64_t ordinal) {
  Apply& a = *static_cast<Apply*>(context);
  if (RuntimeError rc = a.req.records->ReadAt(ordinal)) return rc;
  Refuse(a, kErrExists);
  ErrorClear();
  ++a.counts.passed_over;
  return kOk;
}

// The records in one bulk insert: kOk when done (counted), kErrRemoved when they must
// go one by one, or the feed's own stop (kErrCancelled).
RuntimeError Bulk(Apply& a) {
  DataFileFeed feed;
  feed.context = &a;
  feed.next = &FeedNext;
  feed.rewind = &FeedRewind;
  feed.passed_over = &FeedPassedOver;
  int64_t inserted = 0;
  const RuntimeError rc = DataFileBulkInsert(a.f, feed, &inserted);
  if (rc == kOk) {
    a.counts.inserted = inserted;
    a.counts.read = a.req.records->count();
    a.counts.bulk = true;
    return kOk;
  }
  if (rc == kErrCancelled) return rc;
  // Nothing of it stayed; record by record tells the outcome (and the errors) anew.
  ErrorClear();
  a.counts.read = 0;
  a.counts.passed_over = 0;
  a.rejects.Discard();
  return kErrRemoved;
}

std::vector<std::string> MergeItems(const std::string& merge) {
  std::vector<std::string> out;
  ScratchScope scope;
  const StrDesc list = StrMake(merge.data(), merge.size());
  const uint16_t n = ItemCount(list, ',');
  for (uint16_t i = 1; i <= n; ++i) {
    const std::string item = Copied(StrTrim(ItemGet(list, ',', i), 3));
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

RuntimeError ApplyImport(const ApplyRequest& req, ApplyCounts* counts) {
  if (counts != nullptr) *counts = ApplyCounts{};
  if (req.records == nullptr || req.records->file() != req.file) return ErrorRaise(kErrData, kSubDataFile);
  const uint8_t f = req.file;
  Apply a{req, f, static_cast<uint16_t>(req.unique_index == 0 ? 1 : req.unique_index), {}, MergeItems(req.merge),
          false, false, 0, {}, false, Rejects(req.reject_path, req.dry_run)};
  // The errors of the apply are its own: each refused record is logged with its code.
  ErrorClear();
  // MERGE$ items name the data file's fields as those of the current file.
  RuntimeError rc = DataFileSelect(f);
  if (rc != kOk) return rc;
  rc = DataFileWorkBegin(f);
  a.units = rc == kOk;
  if (rc == kErrRemoved) {
    ErrorClear();
    rc = kOk;
  }
  if (rc == kOk && req.empty_first && !(req.dry_run && !a.units)) {
    rc = DataFileEmpty(f);
    if (!IsError(rc)) rc = kOk;
  }
  bool done = false;
  if (rc == kOk && a.units && !req.overwrite && !req.one_by_one) {
    const RuntimeError bulk = Bulk(a);
    done = bulk != kErrRemoved;
    if (bulk != kOk && done) rc = bulk;
  }
  if (rc == kOk && !done) rc = RecordByRecord(a);
  if (IsError(rc)) {
    if (a.stopped) ErrorDetail(rc, StrLit(a.last_key));
  } else if (rc <= kNoticeUndefined) {
    rc = kOk;
  }
  bool keep = rc == kOk && !req.dry_run;
  if (a.units) {
    const RuntimeError ended = DataFileWorkEnd(f, keep);
    if (keep && ended != kOk) {
      rc = ended;
      keep = false;
    }
  }
  a.counts.kept = a.units ? keep : !req.dry_run;
  a.rejects.Finish();
  if (counts != nullptr) *counts = a.counts;
  return rc;
}

}  // namespace velora
