// velora browse: the records of one file in key order, read by navigation steps
// through the data-file seam (data/data_file.h), as a script's TOP and NXT would read
// them; with a condition, by a range walk (a table reads it in pages of 512 rows), and
// with --count only counted. It only reads: the file is opened for reading and
// nothing is ever written.
//
// Without --json a line is the record as the runtime holds it, each field at its
// offset and padded to its length; with --json it is one JSON object whose members
// are the fields by name, in field order, as text (numbers without their blanks, texts
// without their trailing blanks).
#include <string>

#include "data/data_file.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"

namespace velora::cli {

uint8_t FileNamed(StrDesc name) {
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    if (StrCompare(RegRead(kRegFileNames, f - 1), name) == 0) return f;
  }
  ScratchScope scope;
  const StrDesc upper = StrCase(name, 1);
  uint8_t found = 0;
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    if (StrCompare(StrCase(RegRead(kRegFileNames, f - 1), 1), upper) != 0) continue;
    if (found != 0) return 0;  // two files differ only in case: the exact name is needed
    found = f;
  }
  return found;
}

namespace {

// The global index of field 1 of file f in the field-name register.
uint16_t FirstFieldIndex(uint8_t f) {
  uint16_t global = 0;
  for (uint8_t i = 1; i < f; ++i) {
    FileEntry before;
    FileEntryOf(i, &before);
    global += before.field_count;
  }
  return global;
}

// The current record of file f as one line of output.
RuntimeError PrintRecord(uint8_t f, bool json, Output& out) {
  ScratchScope scope;
  if (!json) {
    const StrDesc record = RecordView(f, 1);
    if (!record.ok()) return StrErrorOf(record);
    out.Line(record);
    return kOk;
  }
  FileEntry file;
  FileEntryOf(f, &file);
  const uint16_t first = FirstFieldIndex(f);
  std::string line = "{";
  for (uint16_t j = 1; j <= file.field_count; ++j) {
    FieldEntry field;
    FieldEntryOf(f, j, &field);
    const StrDesc value = FieldGet(f, j, 1);
    if (!value.ok()) return StrErrorOf(value);
    const StrDesc shown = StrTrim(value, FieldIsNumeric(static_cast<char>(field.type)) ? 3 : 2);
    if (j > 1) line += ',';
    line += JsonText(RegRead(kRegFieldNames, static_cast<uint16_t>(first + j - 1))) + ":" + JsonText(shown);
  }
  line += "}\n";
  // A line of many wide fields may pass a runtime string: written in pieces.
  for (size_t at = 0; at < line.size(); at += 60000) out.Text(StrLit(std::string_view(line).substr(at, 60000)));
  return kOk;
}

// The records of key k from `from` (none: the first) that meet `cond`, walked as a
// range, or only their number with `count`.
RuntimeError Walk(uint8_t f, uint16_t k, const std::string* from, StrDesc cond, bool count, bool json,
                  unsigned long limit, Output& out) {
  const StrDesc start = from != nullptr ? StrLit(*from) : StrLit("");
  RuntimeError rc = DataFileOpen(f, kOpenRead);
  if (rc == kOk) CurrentKey(f, k);
  // The condition's fields without a file name ("QTY{}") are those of this file.
  if (rc == kOk) rc = DataFileSelect(f);
  if (rc == kOk && count) {
    int64_t n = 0;
    rc = DataFileCount(f, k, start, StrLit(""), cond, &n);
    if (rc == kOk) out.Line(StrLit(std::to_string(n)));
  } else if (rc == kOk) {
    rc = DataFileRangeFirst(f, k, start, StrLit(""), cond);
    for (unsigned long shown = 0; rc == kOk && (limit == 0 || shown < limit); ++shown) {
      if ((rc = PrintRecord(f, json, out)) != kOk) break;
      rc = DataFileRangeNext(f);
    }
    DataFileRangeRelease(f);
  }
  const RuntimeError closed = DataFileClose(f);
  if (IsError(rc)) return rc;
  return closed;
}

RuntimeError RunBrowse(const Args& args, Output& out) {
  bool opened = false;
  if (RuntimeError rc = DataSourceOpen(args, &opened)) return rc;
  if (!opened) return UsageError("browse needs --sql DESCRIPTION or --dict PREFIX");
  const StrDesc name = ArgText(args.positional[0]);
  if (!name.ok()) return StrErrorOf(name);
  const uint8_t f = FileNamed(name);
  if (f == 0) {
    ErrorRaise(kErrFileNumber, kSubNone);
    return ErrorDetail(kErrFileNumber, StrConcat(StrLit("no file or table named "), name));
  }
  FileEntry file;
  FileEntryOf(f, &file);
  unsigned long key = 1;
  if (const std::string* k = args.Option("key")) {
    if (!ParseNumber(*k, file.key_count, &key) || key == 0) {
      return UsageError("--key takes 1 to " + std::to_string(file.key_count) + " for this file");
    }
  }
  unsigned long limit = 0;  // none
  if (const std::string* l = args.Option("limit")) {
    if (!ParseNumber(*l, 0xFFFFFFFFul, &limit) || limit == 0) return UsageError("--limit takes a number from 1");
  }
  const bool reverse = args.Option("reverse") != nullptr;
  const bool json = args.Option("json") != nullptr;
  const std::string* from = args.Option("from");
  if (from != nullptr && from->size() > kMaxStrLen) return UsageError("--from is longer than a key");
  const std::string* where = args.Option("where");
  const bool count = args.Option("count") != nullptr;
  if (where != nullptr && reverse) return UsageError("--where reads forwards only; leave out --reverse");
  if (count && (reverse || json || limit != 0)) {
    return UsageError("--count prints a number; leave out --reverse, --json and --limit");
  }
  const StrDesc cond = where != nullptr ? ArgText(*where) : StrLit("");
  if (!cond.ok()) return StrErrorOf(cond);
  if (where != nullptr && cond.len == 0) return UsageError("--where needs a condition");
  if (where != nullptr || count) return Walk(f, static_cast<uint16_t>(key), from, cond, count, json, limit, out);

  RuntimeError rc = DataFileOpen(f, kOpenRead);
  if (rc == kOk) CurrentKey(f, static_cast<int>(key));
  // The first record: 0 (and, for a find, 1: the next greater key) is a record.
  bool have = false;
  if (rc == kOk && from != nullptr) {
    rc = DataFileFind(f, static_cast<uint16_t>(key), StrLit(*from), kNavFound | kNavGreaterEqual);
    have = rc == kOk || rc == kNoticeKeyNotFound;
    // Nothing at or above the value: going backwards starts at the last record.
    if (rc == kNoticeEndOfFile && reverse) rc = DataFileRead(f, kCmdBot);
  }
  if (rc == kOk && !have && from == nullptr) rc = DataFileRead(f, reverse ? kCmdBot : kCmdTop);
  if (rc == kOk) have = true;
  for (unsigned long shown = 0; have && (limit == 0 || shown < limit); ++shown) {
    if ((rc = PrintRecord(f, json, out)) != kOk) break;
    rc = DataFileRead(f, reverse ? kCmdPrv : kCmdNxt);
    // A step reports its end as 2, a step backwards past the first record as 1.
    have = rc == kOk;
  }
  const RuntimeError closed = DataFileClose(f);
  if (IsError(rc)) return rc;
  return closed;
}

}  // namespace

const Subcommand kBrowseCommand = {
    "browse",
    "(--sql DESCRIPTION | --dict PREFIX) FILE",
    "print the records of a table (or local file) in key order, one per line, reading only",
    {kSqlSourceOption,
     kDictSourceOption,
     {"key", "N", "the key to read in (default 1)"},
     {"from", "VALUE", "start at the first record whose key is greater than or equal to VALUE"},
     {"limit", "N", "print at most N records"},
     {"reverse", nullptr, "read backwards, from the last record (or from VALUE) down"},
     {"json", nullptr, "one JSON object per record: the fields by name, as text"},
     {"where", "CONDITION", "only the records for which the language CONDITION holds, read as a range"},
     {"count", nullptr, "print only the number of records (from VALUE, meeting CONDITION)"}},
    1,
    1,
    RunBrowse,
};

}  // namespace velora::cli
