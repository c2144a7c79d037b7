// The pieces around the record loop: preparation, external records in and out, the
// temporary import file and the record-by-record apply.
#include "transfer/engine_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/field_values.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// Register slot that holds each external field's text while it is stored, so an expression target
// in the layout can read the value being imported.
constexpr uint16_t kRegFieldText = 30;  // the external field being imported
// In stream mode a line longer than this, after its CR is dropped, stops the read with
// kErrTooLong.
constexpr uint32_t kStreamLineMax = 1024;
// FillInput keeps at least this much free room past the unread bytes before each read.
constexpr size_t kInputChunk = 1 << 16;
// A record whose first byte is this character is skipped by EngineParseRecord as carrying no data.
constexpr char kEsc = 0x1B;

// A std::string as a scratch entry; 146 past a runtime string.
StrDesc ScratchOf(const std::string& text) {
  // Checked first because the scratch stack only holds runtime strings; the caller gets an error
  // descriptor instead of a cut string.
  if (text.size() > kMaxStrLen) return StrError(kErrTooLong);
  if (RuntimeError rc = ScratchPush(StrMake(text.data(), text.size()))) return StrError(rc);
  return ScratchTop();
}

// FLDELIM$ read as a value: a number is a character code; "," when empty or 255.
std::string Delimiter() {
  ScratchScope scope;
  // Returns "," for an empty option, and for any code at or below 0 or at or above 255. For
  // example FLDELIM$ = "9" gives a tab, "59" gives ";", and "255" gives ",".
  const StrDesc option = StrTrim(TransferSlot(kOptFlDelim), 3);
  if (option.len == 0) return ",";
  StrDesc value = ExprString(option);
  // When the option does not evaluate as an expression, its raw text is used as the delimiter.
  if (!value.ok()) value = option;
  if (value.len > 0 && StrOnlyOf(value, StrLit("0123456789"))) {
    const int code = StrToInt(value);
    if (code <= 0 || code >= 255) return ",";
    return std::string(1, static_cast<char>(code));
  }
  if (value.len == 0) return ",";
  return std::string(value.view());
}

// Splits a delimited record. A field that begins with '"' runs to its partner
// followed by the delimiter or the record's end, and a doubled quote inside it stands
// for one; a quote anywhere else is an ordinary character. A delimiter of two
// characters ending in '*' splits at every occurrence of its first one, quotes or not.
struct Item {
  std::string text;
  bool quoted = false;  // read from a quoted field: its quotes are gone already
};

// The starred form splits on the first character only. For example "a;b;;c" with ";*" gives a, b,
// empty and c, and every item stays unquoted.
std::vector<Item> SplitDelimited(StrDesc record, const std::string& delim) {
  std::vector<Item> items;
  const std::string_view text = record.view();
  if (delim.size() == 2 && delim[1] == '*') {
    size_t start = 0;
    for (;;) {
      const size_t at = text.find(delim[0], start);
      items.push_back({std::string(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start))});
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
    return items;
  }
  // i always points at the start of the current field.
  size_t i = 0;
  for (;;) {
    std::string field;
    // Blanks before a quote still let it open a quoted field.
    size_t j = i;
    while (j < text.size() && text[j] == ' ') ++j;
    // closed is set only when the opening quote finds a partner followed by optional blanks, then
    // the delimiter or the end of the record.
    bool closed = false;
    if (j < text.size() && text[j] == '"') {
      size_t k = j + 1;
      for (; k < text.size(); ++k) {
        if (text[k] != '"') {
          field += text[k];
          continue;
        }
        // A doubled quote adds one quote and skips its second character. For example "x""y" reads
        // as x"y.
        if (k + 1 < text.size() && text[k + 1] == '"') {
          field += '"';
          ++k;
          continue;
        }
        size_t after = k + 1;
        while (after < text.size() && text[after] == ' ') ++after;
        // Blanks between a closing quote and the delimiter are allowed. A quote followed by
        // anything else is kept as text, and the scan goes on for a later partner.
        if (after == text.size() || text.compare(after, delim.size(), delim) == 0) {
          closed = true;
          // i is left on the delimiter, or on the end of the record, so the step after the push
          // moves past it.
          i = after;
          break;
        }
        field += '"';
      }
      // The partial text is thrown away, and the plain branch below rereads the field from i with
      // its blanks and quote included.
      if (!closed) {
        // No partner: the field is read as plain text.
        field.clear();
      }
    }
    if (closed) {
      items.push_back({field, true});
    } else {
      // An unquoted field runs to the next full delimiter. When there is none it is the last item,
      // so an empty record still gives one empty item.
      const size_t at = text.find(delim, i);
      items.push_back({std::string(text.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i))});
      if (at == std::string_view::npos) break;
      i = at + delim.size();
      continue;
    }
    // A closing quote at the very end of the record finishes the split, with no trailing empty
    // item.
    if (i >= text.size()) break;
    i += delim.size();
  }
  return items;
}

bool Numeric(const FieldEntry& field) { return FieldIsNumeric(static_cast<char>(field.type)); }

// A numeric text that reads as zero (or holds no digit at all).
bool ZeroText(std::string_view text) {
  // Only the digits 1 to 9 count, so "0.00", "-0" and "" all read as zero.
  for (char c : text) {
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

RuntimeError FillInput(TransferState& s) {
  TransferInput& in = s.input;
  if (in.at_end) return kOk;
  // Unread bytes are moved to the front first, so the buffer grows only by what is still pending
  // and not by all the input seen so far.
  if (in.begin > 0) {
    std::memmove(in.buffer.data(), in.buffer.data() + in.begin, in.end - in.begin);
    in.end -= in.begin;
    in.begin = 0;
  }
  if (in.buffer.size() < in.end + kInputChunk) in.buffer.resize(in.end + kInputChunk);
  for (;;) {
    // One read per call, retried only on EINTR. Callers loop until they have enough bytes or
    // at_end is set.
    const ssize_t n = ::read(s.external, in.buffer.data() + in.end, in.buffer.size() - in.end);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ErrorRaise(kErrDiskIo, kSubNone);
      return kErrDiskIo;
    }
    // A read of zero marks the end. Later calls then return at once, and the readers hand out
    // whatever is left.
    if (n == 0) in.at_end = true;
    in.end += static_cast<size_t>(n);
    return kOk;
  }
}

}  // namespace

StrDesc EngineOption(uint16_t slot) { return TransferSlot(slot); }

RuntimeError EngineRecordWidth(TransferState& s, uint32_t* width) {
  // Stream input reads lines rather than fixed records, so the width is only an upper bound there.
  if (s.flags & kTransferStream) {
    *width = 0xFFFF;
    return kOk;
  }
  ScratchScope scope;
  const StrDesc buffsize = StrTrim(TransferSlot(kOptBuffSize), 3);
  // The width comes from BUFFSIZE, else the sum of the layout widths (a field with no width uses
  // its field length), else the file's record length. If all three give 0 the read fails.
  uint32_t w = buffsize.len > 0 ? static_cast<uint32_t>(StrToInt(buffsize)) : 0;
  if (w == 0) {
    for (const LayoutField& field : s.layout.fields) {
      w += field.width != 0 ? field.width : field.kind == LayoutTarget::kField ? field.field.length : 0;
    }
  }
  if (w == 0) {
    FileEntry e;
    if (FileEntryOf(s.file, &e)) w = e.record_length;
  }
  if (w == 0) {
    ErrorRaise(kErrData, kSubNone);
    return ErrorDetail(kErrData, StrLit("No Target width defined for non secuencial read"));
  }
  *width = w;
  return kOk;
}

RuntimeError EngineReadRecord(TransferState& s, uint32_t width, StrDesc* record) {
  TransferInput& in = s.input;
  if (s.flags & kTransferStream) {
    for (;;) {
      const char* from = in.buffer.data() + in.begin;
      const void* lf = in.end > in.begin ? std::memchr(from, '\n', in.end - in.begin) : nullptr;
      if (lf != nullptr || in.at_end) {
        // A line ends at the LF. At the end of input the rest of the buffer is the last line, even
        // without an LF, and when nothing is left the read reports end of file.
        size_t len = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) : in.end - in.begin;
        if (lf == nullptr && len == 0) return kNoticeEndOfFile;
        // begin moves past the LF before the CR is trimmed, so "ab\r\ncd" first gives "ab" and
        // then, at the end of input, "cd".
        in.begin += len + (lf != nullptr ? 1 : 0);
        if (len > 0 && from[len - 1] == '\r') --len;
        if (len > kStreamLineMax) {
          ErrorRaise(kErrTooLong, kSubNone);
          return ErrorDetail(kErrTooLong, StrLit("line " + std::to_string(s.read + 1) + " is longer than 1024 bytes"));
        }
        if (RuntimeError rc = ScratchPush(StrMake(from, len))) return rc;
        *record = ScratchTop();
        return kOk;
      }
      if (RuntimeError rc = FillInput(s)) return rc;
    }
  }
  // Reads until a whole record is buffered or the input ends. A short last record is returned as
  // it is, and an empty one means end of file.
  while (in.end - in.begin < width && !in.at_end) {
    if (RuntimeError rc = FillInput(s)) return rc;
  }
  const size_t len = std::min<size_t>(width, in.end - in.begin);
  if (len == 0) return kNoticeEndOfFile;
  if (RuntimeError rc = ScratchPush(StrMake(in.buffer.data() + in.begin, len))) return rc;
  in.begin += len;
  *record = ScratchTop();
  return kOk;
}

RuntimeError EngineParseRecord(TransferState& s, StrDesc record) {
  if (record.len == 0 || record[0] == kEsc) return kNoticeNoData;
  // The record area is cleared before parsing, so any field the layout does not fill stays blank.
  if (RuntimeError rc = RecordClear(s.file)) return rc;
  const bool delimited = (s.flags & kTransferDelimited) != 0;
  std::vector<Item> items;
  if (delimited) items = SplitDelimited(record, Delimiter());
  const size_t count = s.layout.fields.size();
  // _FLDS gets the number of items actually found in a delimited record, which can differ from the
  // layout's field count. In fixed mode it gets the layout count.
  if (RuntimeError rc = VarIntWrite(kSysFlds, static_cast<int16_t>(delimited ? items.size() : count))) return rc;
  uint32_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    ScratchScope scope;
    const LayoutField& spec = s.layout.fields[i];
    const uint16_t width = spec.width != 0 ? spec.width : spec.kind == LayoutTarget::kField ? spec.field.length : 0;
    StrDesc text;
    if (delimited) {
      // A quoted item is used exactly as read, with its blanks and doubled quotes already
      // resolved. Other items are trimmed, and a leading quote is removed with StrUnquote.
      if (i < items.size() && items[i].quoted) {
        text = StrLit(items[i].text);
      } else {
        // Layout entries past the last item read as empty.
        text = i < items.size() ? StrTrim(StrLit(items[i].text), 3) : StrLit("");
        if (text.len > 0 && text[0] == '"') text = StrUnquote(text);
      }
    } else {
      // Fixed records are cut in layout order, each entry taking its width from the running offset
      // at.
      text = StrSub(record, static_cast<int32_t>(at), static_cast<uint16_t>(width));
      at += width;
    }
    // The text is pushed before it is stored and dropped after each field, so register 30 never
    // carries a value into the next field.
    if (RuntimeError rc = RegPush(kRegFieldText, text)) return rc;
    RuntimeError rc = kOk;
    if (spec.kind == LayoutTarget::kField && StrTrim(text, 3).len == 0) {
      // An empty field stays blank (NULL in a table); a number that cannot be NULL
      // is 0, which is how a delimited export writes it.
      if (Numeric(spec.field) && (spec.field.flags & kFieldNotNull) != 0) {
        const StrDesc zero = FieldStore(static_cast<char>(spec.field.type), StrLit("0"), spec.field.length);
        rc = zero.ok() ? FieldPut(s.file, spec.field.number, zero) : StrErrorOf(zero);
      }
    } else if (spec.kind == LayoutTarget::kField) {
      const StrDesc stored = FieldStore(static_cast<char>(spec.field.type), StrCopy(RegPeek(kRegFieldText)),
                                        spec.field.length);
      rc = stored.ok() ? FieldPut(s.file, spec.field.number, stored) : StrErrorOf(stored);
    } else {
      // A non-field target is an expression run for its effect. Results below kFirstError are
      // notices and count as success.
      rc = ExprEval(StrLit(spec.target));
      if (rc < kFirstError) rc = kOk;
    }
    RegDrop(kRegFieldText);
    if (rc != kOk) return rc;
  }
  return kOk;
}

StrDesc EngineExportRecord(TransferState& s) {
  const bool is_sql = (s.flags & kTransferIsSql) != 0;
  const bool human = (s.flags & kTransferHumanRead) != 0;
  // An SQL stream export is always delimited, even without the DELIMITED flag.
  const bool delimited = (s.flags & kTransferDelimited) || ((s.flags & kTransferStream) && is_sql);
  const std::string delim = delimited ? Delimiter() : std::string();
  // SQL exports quote with an apostrophe and everything else with a double quote. In both, a quote
  // inside the value is doubled.
  const char quote = is_sql ? '\'' : '"';
  std::string out;
  for (size_t i = 0; i < s.layout.fields.size(); ++i) {
    ScratchScope scope;
    const LayoutField& spec = s.layout.fields[i];
    const bool field = spec.kind == LayoutTarget::kField;
    const uint16_t width = spec.width != 0 ? spec.width : field ? spec.field.length : 0;
    StrDesc value = field ? FieldGet(s.file, spec.field.number, 1) : ExprString(StrLit(spec.target));
    if (!value.ok()) return value;
    const bool numeric = field && Numeric(spec.field);
    // With HUMANREAD a numeric field is formatted for display before it is aligned or delimited.
    if (human && numeric) {
      value = FieldShow(static_cast<char>(spec.field.type), StrTrim(value, 3), spec.field.length);
      if (!value.ok()) return value;
    }
    if (i > 0) {
      if (delimited) {
        out += delim;
      } else if (human) {
        out += ' ';
      }
    }
    if (delimited) {
      const std::string_view text = StrTrim(value, 3).view();
      // In a non-SQL delimited export a numeric zero is left out, so only the delimiter appears.
      // On import, an empty NOT NULL number is read back as 0.
      if (numeric && !is_sql && ZeroText(text)) continue;
      // Text values are always quoted, and in SQL numbers are too. For example He said "hi"
      // becomes "He said ""hi""".
      if (!numeric || is_sql) {
        out += quote;
        for (char c : text) {
          if (c == quote) out += quote;
          out += c;
        }
        out += quote;
      } else {
        out += text;
      }
    } else if (width != 0) {
      // A fixed column is cut to its width and padded with blanks on the right. A human-readable
      // number is padded on the left instead, so it is right-aligned.
      std::string text(value.view().substr(0, width));
      if (numeric && human) text.insert(0, width - text.size(), ' ');
      text.resize(width, ' ');
      out += text;
    } else {
      out += value.view();
    }
  }
  return ScratchOf(out);
}

StrDesc EngineExportHeader(TransferState& s) {
  const StrDesc header = TransferSlot(kOptHeader);
  if (!header.ok()) return header;
  // An explicit HEADER is used as given, with CRLF added only in stream mode.
  if (header.len > 0) return (s.flags & kTransferStream) ? StrConcat(header, StrLit("\r\n")) : header;
  // Without HEADER, only a human-readable export gets a header. It is made of two lines, padded
  // names and '=' rules of the same widths. For example widths 5 and 3 give "NAME  AGE" and "=====
  // ===".
  if (!(s.flags & kTransferHumanRead)) return StrLit("");
  std::string names, rules;
  for (size_t i = 0; i < s.layout.fields.size(); ++i) {
    const LayoutField& spec = s.layout.fields[i];
    const bool field = spec.kind == LayoutTarget::kField;
    const uint16_t width = spec.width != 0 ? spec.width : field ? spec.field.length : 0;
    std::string name = field ? std::string(FieldNameOf(s.file, spec.field.number).view()) : spec.target;
    name.resize(width, ' ');
    if (i > 0) {
      names += ' ';
      rules += ' ';
    }
    names += name;
    rules += std::string(width, '=');
  }
  return ScratchOf(names + "\r\n" + rules + "\r\n");
}

RuntimeError EngineTempOpen(TransferState& s) {
  ScratchScope scope;
  const StrDesc path = FileName(s.file, 5);
  if (!path.ok()) return StrErrorOf(path);
  // The name is unlinked and then created with O_EXCL and mode 0600. A file of that name left by
  // an earlier run is removed first, and a race that recreates it makes the open fail.
  s.temp_path = NativePath(path);
  ::unlink(s.temp_path.c_str());
  // Private and made here: an existing file of that name (a link) is refused.
  s.temp = ::open(s.temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (s.temp < 0) {
    // The path is cleared on failure so EngineTempClose does not unlink a file this call never
    // made.
    s.temp_path.clear();
    ErrorRaise(kErrOpen, kSubNone);
    return ErrorDetail(kErrOpen, path);
  }
  return kOk;
}

void EngineTempClose(TransferState& s) {
  // This can be called more than once, and after a failed open. A second call finds temp at -1 and
  // the path empty, and does nothing.
  if (s.temp >= 0) ::close(s.temp);
  s.temp = -1;
  if (!s.temp_path.empty()) ::unlink(s.temp_path.c_str());
  s.temp_path.clear();
}

RuntimeError EngineTempAppend(TransferState& s) {
  // Appends the current record area of the file as raw fixed-length bytes. EngineApply later reads
  // them back in chunks of the file's record length.
  const StrDesc record = RecordView(s.file, 1);
  if (!record.ok()) return StrErrorOf(record);
  size_t done = 0;
  while (done < record.len) {
    const ssize_t n = ::write(s.temp, record.ptr + done, record.len - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as a failure, so the loop cannot spin forever.
    if (n <= 0) {
      ErrorRaise(kErrWrite, kSubNone);
      return kErrWrite;
    }
    done += static_cast<size_t>(n);
  }
  return kOk;
}

RuntimeError EngineApply(TransferState& s) {
  FileEntry e;
  if (!FileEntryOf(s.file, &e)) return kErrFileNumber;
  // The temporary file has just been written, so it is rewound before replay.
  if (::lseek(s.temp, 0, SEEK_SET) != 0) return kErrFileIo;
  const bool overwrite = (s.flags & kTransferOverwrite) != 0;
  const bool batch = (s.flags & kTransferBatchMode) != 0;
  uint16_t unique = 1;
  {
    ScratchScope scope;
    // UNICCRI chooses the key used to find the records to replace. A missing, zero or negative
    // value means key 1.
    const int16_t k = StrToInt(StrTrim(TransferSlot(kOptUnicCri), 3));
    if (k > 0) unique = static_cast<uint16_t>(k);
  }
  RuntimeError rc = kOk;
  if (s.flags & kTransferDeleting) {
    rc = DataFileEmpty(s.file);
    // A notice from emptying the file, such as an already empty file, does not stop the apply.
    if (!IsError(rc)) rc = kOk;
  }
  std::vector<char> record(e.record_length);
  std::string failed_key;
  // The loop runs while rc stays below kErrCancelled. A rejection that leaves rc at or above it
  // ends the replay.
  while (rc < kErrCancelled) {
    ScratchScope scope;
    size_t got = 0;
    while (got < record.size()) {
      const ssize_t n = ::read(s.temp, record.data() + got, record.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0) break;
    // A trailing partial record means the temporary file does not hold whole records, and the
    // replay stops with kErrFileIo.
    if (got < record.size()) {
      rc = kErrFileIo;
      break;
    }
    const StrDesc bytes = StrMake(record.data(), record.size());
    // Register areas are indexed from 0 while file numbers start at 1. The area receives the
    // record bytes twice.
    rc = RegWrite(kRegRecordAreas, s.file - 1, StrConcat(bytes, bytes));
    if (rc != kOk) break;
    if (!overwrite) {
      rc = DataFileInsert(s.file);
      if (rc < kErrCancelled) ++s.inserted;
    } else {
      // Overwrite looks up the existing record by the chosen key. Not finding it is turned into an
      // error, and a found record has the first copy in its area replaced by the new bytes.
      const StrDesc key = KeyValue(s.file, unique, bytes);
      rc = DataFileFind(s.file, unique, key, kNavFound);
      if (rc != kOk) {
        rc = IsError(rc) ? rc : kErrInternal;
      } else {
        const StrDesc changed = StrOverlay(RegRead(kRegRecordAreas, s.file - 1), 0, bytes);
        rc = changed.ok() ? RegWrite(kRegRecordAreas, s.file - 1, changed) : StrErrorOf(changed);
        const StrDesc merge = TransferSlot(kOptMerge);
        // MERGE holds comma-separated expressions run on each replaced record before the rewrite.
        // The first one that fails stops the rest and skips the rewrite.
        for (uint16_t i = 1; rc == kOk && i <= ItemCount(merge); ++i) {
          ScratchScope item;
          const StrDesc expression = ItemGet(merge, ',', i);
          rc = ExprRun(expression);
          if (rc != kOk) ErrorDetail(rc, expression, true);
        }
        if (rc == kOk) rc = DataFileRewrite(s.file);
        if (rc < kErrCancelled) ++s.replaced;
      }
    }
    if (rc >= kFirstError) {
      // Every failure is logged with its error text and the record's key 1, whatever key was used
      // for the lookup.
      const StrDesc key = StrCopy(KeyValue(s.file, 1, bytes));
      LogEvent(ErrorText(rc));
      LogEvent(key);
      // A duplicate record, or an SQL error in batch mode, is counted as passed over and cleared.
      // Any other error counts as rejected, and its key is kept for the final detail.
      if (rc == kErrExists || (batch && rc == kErrSql)) {
        ++s.passed_over;
        ErrorClear();
        rc = kOk;
      } else {
        ++s.rejected;
        failed_key.assign(key.view());
      }
    }
    if (rc < kErrCancelled && s.progress != nullptr) {
      const StrDesc key = StrTrim(KeyValue(s.file, 1, bytes), 2);
      // A progress callback that returns anything but kOk cancels the rest of the apply.
      if (s.progress(s, e.record_length, key) != kOk) rc = kErrCancelled;
    }
  }
  if (rc >= kFirstError) {
    ErrorDetail(rc, StrLit(failed_key), true);
    return rc;
  }
  // Notices up to kNoticeUndefined, including the end of the records, become kOk. Any other
  // non-error code is passed back to the caller.
  return rc <= kNoticeUndefined ? kOk : rc;
}

}  // namespace velora
