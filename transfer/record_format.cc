/*
 * Moves records between external text files and a data file's record area. RecordCharsetParse
 * picks cp1252 or UTF-8; the helpers convert UTF-8 strictly to cp1252 on the way in and expand
 * cp1252 to UTF-8 on the way out. RecordFormatInit fixes the delimiter and the record width,
 * either variable lines or a fixed count. RecordReader returns one line or fixed-width record at a
 * time from a growing buffer, and RecordParser splits it into fields and stores them, mostly
 * through a copy of the record area written back once per record. RecordBuild and RecordHeader
 * produce outgoing text, which RecordWriter converts, buffers and writes.
 */
#include "transfer/record_format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/structure.h"
#include "lang/expr.h"
#include "lang/field_values.h"
#include "lang/numbers.h"
#include "runtime/cp1252.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// Finish classes an empty record, or one whose first byte is this, as kNoticeNoData.
constexpr char kEsc = 0x1B;
// RecordReader's buffer starts at twice this; RecordWriter flushes once its buffer reaches
// kWriteChunk.
constexpr uint32_t kReadChunk = 1u << 16;
constexpr size_t kWriteChunk = 1u << 16;

// SplitDelimited excludes the delimiter from this set, so a tab delimiter is never trimmed away.
bool IsBlankByte(char c) { return c == ' ' || c == '\t'; }

// Raises code, sets text as its detail and returns code for a one-line return.
RuntimeError DataError(RuntimeError code, const std::string& text) {
  ErrorRaise(code, kSubStreams);
  return ErrorDetail(code, StrLit(text));
}

// --- Character set ------------------------------------------------------------------

// The cp1252 byte of code point cp, or -1.
int Cp1252ByteOf(char32_t cp) {
  // Points below 0x80 and from 0xA0 to 0xFF are their own byte, e.g. U+00E9 gives 0xE9; only bytes
  // 0x80 to 0x9F need the table, built once from Cp1252CodePoint and searched linearly.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  static const auto* table = [] {
    static char32_t points[32];
    for (int b = 0; b < 32; ++b) points[b] = Cp1252CodePoint(static_cast<unsigned char>(0x80 + b));
    return points;
  }();
  for (int b = 0; b < 32; ++b) {
    if (table[b] == cp) return 0x80 + b;
  }
  return -1;
}

// At least four hex digits: 0xE9 gives "U+00E9", 0x1F600 gives "U+1F600".
std::string CodePointText(char32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// Decodes one UTF-8 character at s[0..n); its length, or 0 for bytes that are not
// UTF-8 (overlong forms and surrogates included), -1 when n is too short to tell.
int DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp) {
  const unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int len = 0;
  char32_t value = 0;
  // Lead bytes C0 and C1 would only start overlong two-byte forms and F5 and up lie past U+10FFFF;
  // they, and stray continuation bytes 80 to BF, fall to the else and return 0.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    value = b & 0x07;
  } else {
    return 0;
  }
  // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC. A byte cut
  // off by n gives -1, a wrong one 0.
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= n) return -1;
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  // Rejects three-byte forms below U+0800, four-byte forms below U+10000 or past U+10FFFF, and the
  // surrogates U+D800 to U+DFFF.
  if ((len == 3 && value < 0x800) || (len == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *cp = value;
  return len;
}

}  // namespace

// The name is trimmed and passed through StrCase before comparison, so " utf8 " matches; an empty
// name means cp1252. The error quotes the name as given.
RuntimeError RecordCharsetParse(StrDesc name, RecordCharset* out) {
  ScratchScope scope;
  const StrDesc upper = StrCase(StrTrim(name), 1);
  if (!upper.ok()) return StrErrorOf(upper);
  if (upper.len == 0 || StrEqual(upper, StrLit("CP1252"))) {
    *out = RecordCharset::kCp1252;
  } else if (StrEqual(upper, StrLit("UTF-8")) || StrEqual(upper, StrLit("UTF8"))) {
    *out = RecordCharset::kUtf8;
  } else {
    return DataError(kErrData, "CHARSET: " + std::string(name.view()) + " is not CP1252 or UTF-8");
  }
  return kOk;
}

// Appends to out. Columns in messages are out's size plus one, i.e. the character position when
// out starts empty, as Finish ensures: "ab" followed by byte FF reports "byte FF at column 3".
RuntimeError Utf8ToCp1252Strict(std::string_view text, std::string_view where, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    if (s[i] < 0x80) {
      out->push_back(static_cast<char>(s[i++]));
      continue;
    }
    char32_t cp = 0;
    const int len = DecodeUtf8(s + i, text.size() - i, &cp);
    // A sequence cut off at the end of text (-1) is reported like an invalid byte.
    if (len <= 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "%02X", s[i]);
      return DataError(kErrData, std::string(where) + ": byte " + byte + " at column " +
                                     std::to_string(out->size() + 1) + " is not UTF-8");
    }
    const int b = Cp1252ByteOf(cp);
    if (b < 0) {
      return DataError(kErrData, std::string(where) + ": character " + CodePointText(cp) + " at column " +
                                     std::to_string(out->size() + 1) + " has no cp1252 byte");
    }
    out->push_back(static_cast<char>(b));
    i += static_cast<size_t>(len);
  }
  return kOk;
}

// Each byte 0x80 and up becomes the UTF-8 form of its code point, two bytes below U+0800 and three
// otherwise: 0xE9 gives C3 A9. Output never exceeds three bytes per input byte.
void Cp1252AppendUtf8(std::string_view bytes, std::string* out) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out->push_back(c);
      continue;
    }
    const char32_t cp = Cp1252CodePoint(b);
    if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// --- Format -----------------------------------------------------------------------------

RuntimeError RecordFormatInit(uint8_t file, const RecordLayout* layout, uint16_t flags, StrDesc fldelim,
                              uint32_t buffsize, RecordFormat* out) {
  // out is reset only after the file number checks, so an unknown file leaves it untouched.
  FileEntry entry;
  if (!FileEntryOf(file, &entry)) return ErrorRaise(kErrFileBounds, kSubStreams);
  *out = RecordFormat{};
  out->file = file;
  out->layout = layout;
  out->flags = flags;

  ScratchScope scope;
  // The value of FLDELIM$; the text as written when it is no expression.
  StrDesc delimiter = fldelim;
  char byte = 0;
  // FLDELIM$ is evaluated: a string result is used as is, a number is a byte value (1 to 254, else
  // empty, so 9 gives a tab), and text that does not evaluate stands for itself once its error is
  // cleared.
  if (StrTrim(fldelim).len > 0) {
    const RuntimeError kind = ExprEval(StrTrim(fldelim));
    if (kind == kExprString) {
      delimiter = ScratchTop();
    } else if (kind == kExprNumber) {
      const int16_t n = FixedToInt(FixedRead(ScratchTop()));
      byte = static_cast<char>(n);
      delimiter = n > 0 && n < 255 ? StrMake(&byte, 1) : StrLit("");
    } else {
      ErrorClear();  // ";" alone, "|": the text stands for itself
      delimiter = StrTrim(fldelim);
    }
  }
  // Empty, unusable or 255-led delimiters fall back to a comma. Only the first byte is kept; a
  // second byte '*', as in ";*", selects NUL splitting.
  if (!delimiter.ok() || delimiter.len == 0 || static_cast<unsigned char>(delimiter.ptr[0]) == 255) {
    delimiter = StrLit(",");
  }
  out->delimiter = delimiter.ptr[0];
  out->nul_split = delimiter.len == 2 && delimiter.ptr[1] == '*';

  // Width precedence: stream formats read lines, then an explicit buffsize, then the layout's
  // summed widths, then the data file's record length.
  if ((flags & kFormatStream) != 0) {
    out->width = kRecordVariable;
  } else if (buffsize != 0) {
    out->width = buffsize;
  } else if (out->HasItems() && layout->WidthSum() != 0) {
    out->width = layout->WidthSum();
  } else {
    out->width = entry.record_length;
  }
  return kOk;
}

// --- Reading ------------------------------------------------------------------------------

RecordReader::RecordReader(int fd, RecordCharset charset) : fd_(fd), charset_(charset) {
  // 128 KiB to start; Fill doubles it only when unread data fills it completely.
  buffer_.resize(kReadChunk * 2);
}

// Slides unread bytes to the front, grows only if still full, then does one read. A read error
// sets both error_ and eof_, so later calls return false at once and callers tell error from end
// by error_.
bool RecordReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, Available());
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      eof_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<uint32_t>(n);
    break;
  }
  return true;
}

// Runs once; for UTF-8 it reads until three bytes are there or the file ends, then skips a leading
// EF BB BF byte-order mark.
void RecordReader::Start() {
  if (started_) return;
  started_ = true;
  if (charset_ != RecordCharset::kUtf8) return;
  while (Available() < 3 && Fill()) {
  }
  if (Available() >= 3 && std::memcmp(buffer_.data() + begin_, "\xEF\xBB\xBF", 3) == 0) begin_ += 3;
}

// True only at a clean end; after a read error it returns false so the next read reports the
// error.
bool RecordReader::AtEnd() {
  Start();
  while (Available() == 0) {
    if (!Fill()) return error_ == 0;
  }
  return false;
}

// Converts a raw record (UTF-8 files) and classifies it.
StrDesc RecordReader::Finish(const char* raw, uint32_t len, const char* unit, RuntimeError* rc) {
  StrDesc record = StrMake(raw, len);
  if (charset_ == RecordCharset::kUtf8) {
    converted_.clear();
    const std::string where = unit + std::to_string(number_);
    if (RuntimeError e = Utf8ToCp1252Strict(std::string_view(raw, len), where, &converted_)) {
      *rc = e;
      return record;
    }
    if (converted_.size() > kMaxStrLen) {
      *rc = DataError(kErrTooLong, unit + std::to_string(number_) + ": longer than 65,535 bytes");
      return record;
    }
    record = StrMake(converted_.data(), converted_.size());
  }
  *rc = record.len == 0 || record.ptr[0] == kEsc ? kNoticeNoData : kOk;
  return record;
}

RuntimeError RecordReader::NextLine(StrDesc* record) {
  // A UTF-8 character of a cp1252 line takes at most three bytes.
  const uint32_t raw_max = (charset_ == RecordCharset::kUtf8 ? 3 : 1) * kStreamLineMax + 1;
  const char* line = nullptr;
  uint32_t len = 0;
  uint32_t consumed = 0;
  uint32_t searched = 0;
  for (;;) {
    const char* at = buffer_.data() + begin_;
    // searched counts bytes already scanned past begin_, so each pass scans only newly read bytes;
    // Fill keeps offsets from begin_ valid when it moves data.
    const void* lf = Available() > searched ? std::memchr(at + searched, '\n', Available() - searched) : nullptr;
    if (lf != nullptr) {
      len = static_cast<uint32_t>(static_cast<const char*>(lf) - at);
      consumed = len + 1;
      line = at;
      break;
    }
    searched = Available();
    // Stops reading once more than raw_max bytes hold no line feed; line stays null and the
    // too-long error follows.
    if (searched > raw_max) break;
    if (!Fill()) {
      if (error_ != 0) return DataError(kErrRead, "line " + std::to_string(number_ + 1) + ": " + std::strerror(error_));
      // kErrAnonymous marks end of input with nothing left; a last line without a line feed is
      // taken whole.
      if (Available() == 0) return kErrAnonymous;
      line = buffer_.data() + begin_;
      len = consumed = Available();
      break;
    }
  }
  // Counted before the length checks so their messages carry this line's number.
  ++number_;
  if (line == nullptr || len > raw_max) {
    return DataError(kErrTooLong, "line " + std::to_string(number_) + ": longer than " +
                                      std::to_string(kStreamLineMax) + " bytes");
  }
  begin_ += consumed;
  last_length_ = consumed;
  // A CR before the LF is dropped, so CRLF and LF files read alike; consumed still covers both
  // bytes.
  if (len > 0 && line[len - 1] == '\r') --len;
  RuntimeError rc = kOk;
  *record = Finish(line, len, "line ", &rc);
  // A UTF-8 line within raw_max bytes can still convert to more than kStreamLineMax cp1252 bytes,
  // so the converted length is checked again.
  if (rc <= kNoticeNoData && record->len > kStreamLineMax) {
    return DataError(kErrTooLong, "line " + std::to_string(number_) + ": longer than " +
                                      std::to_string(kStreamLineMax) + " bytes");
  }
  return rc;
}

// Gathers bytes for width characters, then counts them: in UTF-8 each sequence or undecodable byte
// is one character, so "ab" C3 A9 "cd" at width 5 takes 6 bytes.
RuntimeError RecordReader::NextFixed(uint32_t width, StrDesc* record) {
  // Bytes enough for `width` characters: one each in cp1252, up to three in UTF-8.
  const uint32_t want = charset_ == RecordCharset::kUtf8 ? 3 * width : width;
  while (Available() < want && Fill()) {
  }
  if (error_ != 0) return DataError(kErrRead, "record " + std::to_string(number_ + 1) + ": " + std::strerror(error_));
  if (Available() == 0) return kErrAnonymous;
  const char* at = buffer_.data() + begin_;
  uint32_t raw = 0;
  uint32_t chars = 0;
  if (charset_ == RecordCharset::kUtf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(at);
    while (chars < width && raw < Available()) {
      char32_t cp = 0;
      const int len = DecodeUtf8(s + raw, Available() - raw, &cp);
      // An undecodable or cut-off byte steps one byte so counting goes on; Finish then rejects the
      // record with the proper message.
      raw += len > 0 ? static_cast<uint32_t>(len) : 1;  // bad bytes are reported by Finish
      ++chars;
    }
    if (raw > Available()) raw = Available();
  } else {
    raw = chars = Available() < width ? Available() : width;
  }
  // With width 10 and only CR LF 1A left, those bytes are consumed and input ends. Any other
  // shortfall consumes the bytes and reports a truncated, numbered record.
  if (chars < width) {
    // The file ends inside a record: a last line end or Ctrl-Z is no record.
    bool only_ends = true;
    for (uint32_t i = 0; i < raw; ++i) only_ends = only_ends && (at[i] == '\r' || at[i] == '\n' || at[i] == 0x1A);
    begin_ += raw;
    if (only_ends) return kErrAnonymous;
    ++number_;
    return DataError(kErrFileIo, "record " + std::to_string(number_) + ": the file ends after " +
                                     std::to_string(chars) + " of " + std::to_string(width) + " characters");
  }
  ++number_;
  begin_ += raw;
  last_length_ = raw;
  RuntimeError rc = kOk;
  *record = Finish(at, raw, "record ", &rc);
  return rc;
}

// record starts empty so callers see an empty descriptor on end or error; width 0 is refused,
// kRecordVariable reads a line, any other width a fixed record.
RuntimeError RecordReader::Next(uint32_t width, StrDesc* record) {
  *record = StrLit("");
  Start();
  if (width == 0) {
    ErrorRaise(kErrData, kSubStreams);
    return ErrorDetail(kErrData, StrLit("No Target width defined for non secuencial read"));
  }
  return width == kRecordVariable ? NextLine(record) : NextFixed(width, record);
}

// --- Parsing ------------------------------------------------------------------------------

namespace {

// The current half of file f's record area replaced by `bytes` (cut or left as it is
// past their end).
RuntimeError WriteCurrent(uint8_t f, StrDesc bytes) {
  // With a 200-byte area, a 60-byte record overwrites bytes 0 to 59 of a scratch copy, which is
  // then written back to register slot f - 1.
  ScratchScope scope;
  const StrDesc area = RecordView(f, 3);
  if (!area.ok()) return StrErrorOf(area);
  const StrDesc copy = StrCopy(area);
  if (!copy.ok()) return StrErrorOf(copy);
  const uint16_t length = area.len / 2;
  std::memcpy(const_cast<char*>(copy.ptr), bytes.ptr, bytes.len < length ? bytes.len : length);
  return RegWrite(kRegRecordAreas, f - 1, copy);
}

// Appends when a detail already exists, so the original message stays in front of the target and
// text.
RuntimeError TargetError(RuntimeError rc, StrDesc target, StrDesc text) {
  ScratchScope scope;
  return ErrorDetail(rc, StrConcatList({StrLit("STRUCT$ "), target, StrLit(" <- \""), text, StrLit("\"")}),
                     /*append=*/ErrorDetailText().len > 0);
}

}  // namespace

// Every delimiter byte becomes NUL first, so NUL bytes already in the record split fields too:
// "a;b", NUL, "c" with ";*" gives three fields. Spans are offsets into record_.
void RecordParser::SplitNul() {
  char* rec = record_.data();
  const size_t n = record_.size();
  for (size_t i = 0; i < n; ++i) {
    if (rec[i] == format_.delimiter) rec[i] = '\0';
  }
  size_t pos = 0;
  for (;;) {
    const void* nul = pos < n ? std::memchr(rec + pos, '\0', n - pos) : nullptr;
    const size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - rec) : n;
    StrDesc item = StrTrim(StrMake(rec + pos, end - pos));
    // Quotes or not, a leading double quote is dropped with its partner.
    if (item.len > 0 && item.ptr[0] == '"') item = StrUnquote(item);
    spans_.push_back(Span{static_cast<uint32_t>(item.ptr - rec), item.len});
    if (end >= n) break;
    pos = end + 1;
  }
}

// A quote counts only as a field's first non-blank byte. An empty record yields one empty field.
void RecordParser::SplitDelimited() {
  char* rec = record_.data();
  const size_t n = record_.size();
  const char d = format_.delimiter;
  auto blank = [d](char c) { return c != d && IsBlankByte(c); };
  size_t pos = 0;
  for (;;) {
    size_t k = pos;
    while (k < n && blank(rec[k])) ++k;
    size_t end = n;  // where the field ends: its delimiter or the record's end
    bool quoted = false;
    if (k < n && (rec[k] == '"' || rec[k] == '\'') && rec[k] != d) {
      const char q = rec[k];
      // Its partner: a quote not doubled, followed by blanks and the delimiter or the end.
      size_t close = n;
      for (size_t j = k + 1; j < n; ++j) {
        if (rec[j] != q) continue;
        if (j + 1 < n && rec[j + 1] == q) {
          ++j;
          continue;
        }
        size_t m = j + 1;
        while (m < n && blank(rec[m])) ++m;
        if (m == n || rec[m] == d) {
          close = j;
          end = m;
          break;
        }
      }
      if (close < n && q == '\'') {
        // An apostrophe-quoted field hides its delimiters, as the list rules always did,
        // but keeps its text as written: only a double quote is taken off.
        quoted = true;
        // The span keeps both apostrophes.
        spans_.push_back(Span{static_cast<uint32_t>(k), static_cast<uint32_t>(close + 1 - k)});
      } else if (close < n) {
        quoted = true;
        // Strips the outer quotes and collapses doubled ones by compacting in place, so `"a""b"`
        // becomes a"b; bytes move only left within the field, leaving later fields intact.
        size_t w = k + 1;
        for (size_t j = k + 1; j < close; ++j) {
          rec[w++] = rec[j];
          if (rec[j] == q && j + 1 < close && rec[j + 1] == q) ++j;  // a doubled quote stands for one
        }
        spans_.push_back(Span{static_cast<uint32_t>(k + 1), static_cast<uint32_t>(w - k - 1)});
      }
    }
    // An unquoted field runs from pos to the next delimiter and is trimmed on both sides.
    if (!quoted) {
      const void* at = pos < n ? std::memchr(rec + pos, d, n - pos) : nullptr;
      end = at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - rec) : n;
      const StrDesc item = StrTrim(StrMake(rec + pos, end - pos));
      spans_.push_back(Span{static_cast<uint32_t>(item.ptr - rec), item.len});
    }
    // A trailing delimiter gives a last empty field: "a," splits into two fields.
    if (end >= n) break;
    pos = end + 1;
  }
}

// Copies both halves once per record; fields are fitted into area_ until AreaFlush writes it back.
RuntimeError RecordParser::AreaLoad() {
  if (area_loaded_) return kOk;
  const StrDesc area = RecordView(format_.file, 3);
  if (!area.ok()) return StrErrorOf(area);
  area_.assign(area.ptr, area.len);
  area_loaded_ = true;
  return kOk;
}

// The flag clears before the write, so the next field reloads the area from the register even if
// this write fails.
RuntimeError RecordParser::AreaFlush() {
  if (!area_loaded_) return kOk;
  area_loaded_ = false;
  return RegWrite(kRegRecordAreas, format_.file - 1, StrMake(area_.data(), area_.size()));
}

// Without an item the field comes by number from the data file. Data-file fields are fitted to
// type and length and copied at their offset into area_, kept within its first half. Expression
// items and other files' fields flush area_ first, so what runs sees fields stored so far, and get
// the text on kRegExternalField while they run.
RuntimeError RecordParser::StoreField(const LayoutField* item, uint16_t number, StrDesc text) {
  ScratchScope scope;
  FieldEntry field;
  if (item != nullptr) {
    field = item->field;
  } else if (!FieldEntryOf(format_.file, number, &field)) {
    return ErrorRaise(kErrFileBounds, kSubStreams);
  }
  const bool expression = item != nullptr && item->kind == LayoutTarget::kExpression;
  RuntimeError rc = kOk;
  if (!expression && field.file == format_.file) {
    // Fields of the data file are fitted into a copy of its record area that goes back
    // in one write: nothing reads the area, or register 30, until an expression runs.
    rc = AreaLoad();
    if (rc == kOk) {
      const StrDesc fitted = FieldFit(static_cast<char>(field.type), text, field.length);
      if (fitted.ok() && field.offset + fitted.len <= area_.size() / 2) {
        std::memcpy(area_.data() + field.offset, fitted.ptr, fitted.len);
      } else {
        ErrorRaise(kErrFileNumber, kSubBufferFld);
        rc = fitted.ok() ? kErrDataBounds : StrErrorOf(fitted);
      }
    }
  } else {
    rc = AreaFlush();
    if (rc == kOk) rc = RegPush(kRegExternalField, text);
    if (rc == kOk) {
      if (expression) {
        rc = ExprEval(StrMake(item->target.data(), item->target.size()));
        // Any non-error result of the expression counts as success; its value is not used.
        if (rc < kFirstError) rc = kOk;
      } else {
        rc = FieldPut(field.file, field.number, text);
      }
      RegDrop(kRegExternalField);
    }
  }
  // The detail names the target, either the item's text or the field's name, and the text offered
  // to it.
  if (rc >= kFirstError) {
    ErrorRaise(rc, kSubStreams);
    const StrDesc target = item != nullptr ? StrMake(item->target.data(), item->target.size())
                                           : StrCopy(FieldNameOf(format_.file, number));
    return TargetError(rc, target, text);
  }
  return rc;
}

// Used when no fields are split: the whole record is laid over the current half, then each numeric
// field is checked. Trimmed text of only digits, '.' and '-' stays; other text, e.g. "1,234", is
// reread with TextToNumber and rewritten at the current precision.
RuntimeError RecordParser::CopyRaw() {
  const uint8_t f = format_.file;
  if (RuntimeError rc = WriteCurrent(f, StrMake(record_.data(), record_.size()))) return rc;
  FileEntry entry;
  if (!FileEntryOf(f, &entry)) return ErrorRaise(kErrFileBounds, kSubStreams);
  for (uint16_t j = 1; j <= entry.field_count; ++j) {
    FieldEntry field;
    if (!FieldEntryOf(f, j, &field) || !FieldIsNumeric(static_cast<char>(field.type))) continue;
    ScratchScope scope;
    const StrDesc text = StrTrim(FieldGet(f, j, 1));
    if (!text.ok()) return StrErrorOf(text);
    bool plain = true;
    for (uint16_t i = 0; i < text.len && plain; ++i) plain = std::strchr(".-1234567890", text.ptr[i]) != nullptr;
    if (plain) continue;
    // Blanks around a number are its padding; anything else is rewritten.
    const StrDesc number = NumberToText(TextToNumber(text), static_cast<uint16_t>(FixedPrecision()));
    if (RuntimeError rc = FieldPut(f, j, number)) {
      ErrorRaise(rc, kSubStreams);
      return TargetError(rc, FieldNameOf(f, j), text);
    }
  }
  return kOk;
}

// area_loaded_ resets so the first stored field reloads the area. kSysFlds receives the split
// count when delimited, else the item count; with neither fields nor items the raw record is
// copied.
RuntimeError RecordParser::Parse(StrDesc record) {
  area_loaded_ = false;
  record_.assign(record.ptr, record.len);
  spans_.clear();
  const bool delimited = (format_.flags & kFormatDelimited) != 0;
  if (delimited) {
    if (format_.nul_split) {
      SplitNul();
    } else {
      SplitDelimited();
    }
  }
  const bool items = format_.HasItems();
  const size_t count = items ? format_.layout->fields.size() : delimited ? spans_.size() : 0;
  fields_ = static_cast<uint16_t>(delimited ? spans_.size() : count);
  if (RuntimeError rc = VarIntWrite(kSysFlds, static_cast<int16_t>(fields_))) return rc;

  RuntimeError rc = kOk;
  if (count == 0) {
    rc = CopyRaw();
  } else if (delimited) {
    // Without a layout, split fields go to the data file's fields by position; surplus empty
    // fields are ignored, so "a,b,c," fills three fields and drops the fourth.
    uint16_t file_fields = 0;
    if (!items) {
      FileEntry entry;
      if (FileEntryOf(format_.file, &entry)) file_fields = entry.field_count;
    }
    for (size_t i = 0; i < count && rc == kOk; ++i) {
      // With a layout, items past the record's last field receive empty text.
      const StrDesc text = i < spans_.size() ? StrMake(record_.data() + spans_[i].start, spans_[i].len) : StrLit("");
      if (items) {
        rc = StoreField(&format_.layout->fields[i], 0, text);
      } else if (i < file_fields) {
        rc = StoreField(nullptr, static_cast<uint16_t>(i + 1), text);
      } else if (text.len > 0) {
        // A field past the data file's last one would be lost.
        rc = DataError(kErrData, "field " + std::to_string(i + 1) + " \"" + std::string(text.view()) +
                                     "\": the data file has " + std::to_string(file_fields) + " fields");
      }
    }
  } else {
    // Fixed layout: items take consecutive slices, so widths 5, 5, 5 on a 12-byte record get 5, 5
    // and 2 bytes.
    size_t offset = 0;
    for (const LayoutField& item : format_.layout->fields) {
      const size_t take = offset >= record_.size() ? 0 : std::min<size_t>(item.width, record_.size() - offset);
      rc = StoreField(&item, 0, StrMake(record_.data() + offset, take));
      if (rc != kOk) break;
      offset += take;
    }
  }
  // The area is flushed even after an error, and its failure counts only when nothing failed
  // before; the DOS translation runs afterwards because it reads the area back from the register.
  const RuntimeError flushed = AreaFlush();
  if (rc == kOk) rc = flushed;
  if (rc == kOk && (format_.flags & kFormatDosTable) != 0) rc = RecordDosTranslate(format_.file);
  return rc;
}

// The record is cleared before reading, so a failed read leaves a cleared area. Reader results
// other than kOk return unparsed; parse errors gain " (line n)" or " (record n)".
RuntimeError RecordImportNext(RecordReader* reader, RecordParser* parser) {
  const uint8_t f = parser->format().file;
  if (RuntimeError rc = RecordClear(f)) return rc;
  StrDesc record;
  RuntimeError rc = reader->Next(parser->format().width, &record);
  if (rc != kOk) return rc;
  rc = parser->Parse(record);
  if (rc >= kFirstError) {
    ScratchScope scope;
    const std::string where = (parser->format().width == kRecordVariable ? " (line " : " (record ") +
                              std::to_string(reader->number()) + ")";
    ErrorDetail(rc, StrLit(where), /*append=*/true);
  }
  return rc;
}

// Bytes of the current half go through a 256-entry table built once, identity except that each
// kFrom byte becomes the kTo byte at the same index; a scratch copy is changed and written back.
RuntimeError RecordDosTranslate(uint8_t f) {
  static const unsigned char kFrom[] = {0xA7, 0xA5, 0xA4, 0xCD, 0xF0, 0xDA, 0xD9, 0xC4, 0xC3, 0xC1, 0xC2,
                                        0xC0, 0xC5, 0xBF, 0xB4, 0xA0, 0x82, 0xA1, 0xA2, 0xA3, 0xB3, 0x80};
  static const unsigned char kTo[] = {0xBA, 0xD1, 0xF1, 0x3D, 0x3D, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                                      0x20, 0x20, 0x20, 0x20, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0x20, 0xC7};
  static const auto* table = [] {
    static unsigned char map[256];
    for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
    for (size_t i = 0; i < sizeof kFrom; ++i) map[kFrom[i]] = kTo[i];
    return map;
  }();
  ScratchScope scope;
  const StrDesc area = RecordView(f, 3);
  if (!area.ok()) return StrErrorOf(area);
  const StrDesc copy = StrCopy(area);
  if (!copy.ok()) return StrErrorOf(copy);
  auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(copy.ptr));
  for (uint16_t i = 0; i < copy.len / 2; ++i) bytes[i] = table[bytes[i]];
  return RegWrite(kRegRecordAreas, f - 1, copy);
}

// --- Building ------------------------------------------------------------------------------

namespace {

// Leaves out unchanged when the text would push it past kMaxStrLen.
bool Append(std::string* out, std::string_view text) {
  if (out->size() + text.size() > kMaxStrLen) return false;
  out->append(text);
  return true;
}

RuntimeError TooLong() {
  ErrorRaise(kErrTooLong, kSubStreams);
  return ErrorDetail(kErrTooLong, StrLit("external record longer than 65,535 bytes"));
}

// `text` in quotes q, with q doubled inside.
bool AppendQuoted(std::string* out, StrDesc text, char q) {
  // Doubled quotes are not in this estimate, so the final check can still fail after out has
  // grown: a'b in apostrophes gives 'a''b'.
  if (out->size() + 2u + text.len > kMaxStrLen) return false;
  out->push_back(q);
  std::string_view rest = text.view();
  for (size_t at; (at = rest.find(q)) != std::string_view::npos; rest.remove_prefix(at + 1)) {
    out->append(rest.substr(0, at + 1));
    out->push_back(q);
  }
  out->append(rest);
  out->push_back(q);
  return out->size() <= kMaxStrLen;
}

// `text` left-aligned (right-aligned with `right`) in `width` bytes; a longer text is
// cut only when it is left-aligned.
bool AppendFitted(std::string* out, StrDesc text, uint16_t width, bool right) {
  // "abc" at width 5 gives "abc  " left-aligned and "  abc" right-aligned; a longer right-aligned
  // text is kept whole, so the record grows.
  if (text.len >= width) return Append(out, right ? text.view() : text.view().substr(0, width));
  if (out->size() + width > kMaxStrLen) return false;
  if (right) out->append(width - text.len, ' ');
  out->append(text.view());
  if (!right) out->append(width - text.len, ' ');
  return true;
}

}  // namespace

// Fields come from the layout's items, or without a layout from every field of the file in order.
// SQL stream output is delimited too and quotes with apostrophes; others quote with double quotes,
// and human-readable fixed output separates fields with one space.
RuntimeError RecordBuild(const RecordFormat& format, std::string* out) {
  out->clear();
  const uint16_t flags = format.flags;
  const bool is_sql = (flags & kFormatIsSql) != 0;
  const bool delimited = (flags & kFormatDelimited) != 0 || ((flags & kFormatStream) != 0 && is_sql);
  const bool human = (flags & kFormatHumanRead) != 0;
  const char quote = is_sql ? '\'' : '"';
  FileEntry entry;
  if (!FileEntryOf(format.file, &entry)) return ErrorRaise(kErrFileBounds, kSubStreams);
  const size_t count = format.layout != nullptr ? format.layout->fields.size() : entry.field_count;
  // The record a field item reads, taken once per record and file rather than per
  // field; again after an expression item, whose evaluation may write registers.
  uint8_t viewed = 0;
  StrDesc record;
  for (size_t i = 0; i < count; ++i) {
    ScratchScope scope;
    LayoutField own;
    const LayoutField* item = format.layout != nullptr ? &format.layout->fields[i] : nullptr;
    if (item == nullptr) {
      if (!FieldEntryOf(format.file, static_cast<uint16_t>(i + 1), &own.field)) {
        return ErrorRaise(kErrFileBounds, kSubStreams);
      }
      own.width = own.field.length;
      item = &own;
    }
    // Separators precede every field after the first, even one skipped as empty: text a, numeric
    // 0, text c give "a",,"c".
    if (i > 0 && (delimited || human)) {
      if (!Append(out, delimited ? std::string_view(&format.delimiter, 1) : std::string_view(" "))) return TooLong();
    }
    StrDesc text;
    bool numeric = false;
    if (item->kind == LayoutTarget::kExpression) {
      const StrDesc target = StrMake(item->target.data(), item->target.size());
      const RuntimeError kind = ExprEval(target);
      // Results from kErrCancelled up are failures; an empty expression is reported as a syntax
      // error.
      if (kind >= kErrCancelled) {
        const RuntimeError rc = kind == kExprEmpty ? kErrSyntax : kind;
        ErrorRaise(rc, kSubStreams);
        return ErrorDetail(rc, StrConcatList({StrLit("STRUCT$ "), target}), ErrorDetailText().len > 0);
      }
      numeric = kind == kExprNumber;
      text = numeric ? NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision())) : ScratchTop();
      viewed = 0;
    } else {
      const char type = static_cast<char>(item->field.type);
      numeric = FieldIsNumeric(type);
      if (viewed != item->field.file) {
        record = RecordView(item->field.file, 1);
        viewed = item->field.file;
      }
      // FieldGet says what is wrong with a record that cannot be read.
      text = record.ok() ? StrSub(record, item->field.offset, item->field.length)
                         : FieldGet(item->field.file, item->field.number, 1);
      if (human && numeric && text.ok()) text = FieldShow(type, text, item->field.length);
    }
    if (!text.ok()) {
      const RuntimeError rc = StrErrorOf(text);
      ErrorRaise(rc, kSubStreams);
      return rc;
    }
    bool fits = true;
    if (delimited) {
      if (numeric) {
        const StrDesc t = StrTrim(text);
        // Numbers are written trimmed, quoted only for SQL; a zero value leaves the field empty.
        if (TextToNumber(t) == 0) continue;  // 0 is an empty field
        fits = is_sql ? AppendQuoted(out, t, quote) : Append(out, t.view());
      } else {
        // Only the field's padding goes: a trailing tab is part of the text.
        uint16_t len = text.len;
        while (len > 0 && text.ptr[len - 1] == ' ') --len;
        fits = AppendQuoted(out, StrMake(text.ptr, len), quote);
      }
    } else {
      // The item's width, or the text's own length when it is 0. A trimmed number wider than that
      // is an error; numbers are right-aligned, text left-aligned and cut.
      const uint16_t width = item->width != 0 ? item->width : text.len;
      if (numeric && StrTrim(text).len > width) {
        ErrorRaise(kErrDataBounds, kSubStreams);
        return ErrorDetail(kErrDataBounds, StrConcatList({StrLit("STRUCT$ "), StrLit(item->target), StrLit(": "),
                                                          StrTrim(text)}));
      }
      fits = AppendFitted(out, numeric ? StrTrim(text) : text, width, numeric);
    }
    if (!fits) return TooLong();
  }
  return kOk;
}

// A given header is used verbatim, with CRLF only for stream formats. Otherwise only
// human-readable formats get one: NAME width 6 and AGE width 3 give "NAME   AGE" and "====== ===",
// each ending CRLF.
RuntimeError RecordHeader(const RecordFormat& format, StrDesc header, std::string* out) {
  out->clear();
  if (header.len > 0) {
    out->assign(header.ptr, header.len);
    if ((format.flags & kFormatStream) != 0) out->append("\r\n");
    return kOk;
  }
  if ((format.flags & kFormatHumanRead) == 0) return kOk;
  FileEntry entry;
  if (!FileEntryOf(format.file, &entry)) return ErrorRaise(kErrFileBounds, kSubStreams);
  std::string names;
  std::string rules;
  const size_t count = format.layout != nullptr ? format.layout->fields.size() : entry.field_count;
  for (size_t i = 0; i < count; ++i) {
    StrDesc name;
    uint16_t width = 0;
    if (format.layout != nullptr) {
      const LayoutField& item = format.layout->fields[i];
      name = item.kind == LayoutTarget::kField ? FieldNameOf(item.field.file, item.field.number)
                                               : StrLit(item.target);
      // A layout item of width 0 takes its name's length; longer names are cut to the width.
      width = item.width != 0 ? item.width : name.len;
    } else {
      FieldEntry field;
      if (!FieldEntryOf(format.file, static_cast<uint16_t>(i + 1), &field)) return ErrorRaise(kErrFileBounds, kSubStreams);
      name = FieldNameOf(format.file, field.number);
      width = field.length;
    }
    if (i > 0) {
      names.push_back(' ');
      rules.push_back(' ');
    }
    if (!AppendFitted(&names, name, width, false)) return TooLong();
    rules.append(width, '=');
  }
  out->append(names).append("\r\n").append(rules).append("\r\n");
  if (out->size() > kMaxStrLen) return TooLong();
  return kOk;
}

// --- Writing -------------------------------------------------------------------------------

RecordWriter::RecordWriter(int fd, RecordCharset charset) : fd_(fd), charset_(charset) {
  // Room for a full chunk plus a kMaxStrLen text expanded at up to three bytes per byte, so such a
  // Write fits without reallocating.
  buffer_.reserve(kWriteChunk + kMaxStrLen * 3);
}

// The flush result is ignored here; a caller that needs the error calls Flush itself.
RecordWriter::~RecordWriter() { (void)Flush(); }

// After a failed flush error_ sticks: every later Write and Flush returns it and writes nothing.
RuntimeError RecordWriter::Write(std::string_view text) {
  if (error_ != kOk) return error_;
  if (charset_ == RecordCharset::kUtf8) {
    Cp1252AppendUtf8(text, &buffer_);
  } else {
    buffer_.append(text);
  }
  return buffer_.size() >= kWriteChunk ? Flush() : kOk;
}

// Records end with CRLF whenever line_end is set.
RuntimeError RecordWriter::WriteRecord(std::string_view record, bool line_end) {
  if (RuntimeError rc = Write(record)) return rc;
  return line_end ? Write("\r\n") : kOk;
}

// Retries on EINTR and continues after partial writes; on failure the buffer is discarded and
// kErrAnonymous is kept in error_.
RuntimeError RecordWriter::Flush() {
  if (error_ != kOk) return error_;
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = kErrAnonymous;
      buffer_.clear();
      return error_;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return kOk;
}

}  // namespace velora
