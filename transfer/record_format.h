// The external record formats of the record transfer engine: reading external records
// from a file descriptor, parsing one into the data file's record buffer, building one
// from it for an export, and the header of an exported file.
//
// Formats, chosen by the transfer's mode flags:
// - fixed width: each record is exactly `width` characters, fields cut one after the
//   other by their STRUCT$ widths;
// - STREAM: each record is a line of at most 1024 bytes, ended by LF with or without a
//   CR before it (CR LF is written);
// - DELIMITED: fields separated by the FLDELIM$ delimiter. A quote character (" or ')
//   counts only where a field begins: such a field ends at its partner followed by the
//   delimiter or the record's end, and a doubled quote inside it stands for one; an
//   apostrophe anywhere else is an ordinary character (O'Brien). A quote with no such
//   partner is an ordinary character too. A delimiter of two characters whose second is
//   '*' (";*") replaces every occurrence of its first character by a NUL byte and splits
//   at the NULs, quotes or not. Exports quote text fields and double the quote inside.
// - HUMAN_READ exports: numbers formatted by their masks, one blank between fields.
//
// Character set: external files are cp1252 (as the runtime) or UTF-8. UTF-8 is
// converted to cp1252 as a record is read, before it is parsed, and from cp1252 as a
// record is written, after it is built; a character cp1252 cannot hold is an error
// naming the line (record), never a replacement character.
//
// Memory: a RecordReader and a RecordWriter own one buffer each, taken once; a
// RecordParser keeps its field list between records. Parsing and building use the
// scratch stack for temporaries and release them per record, so a record costs no heap
// work once the buffers have grown. Views returned by RecordReader::Next are valid until
// the next call on the reader.
//
// The engine's sequence for an import:
//   RecordFormat fmt;  RecordFormatInit(file, &layout, flags, fldelim, buffsize, &fmt);
//   RecordReader reader(fd, charset);  RecordParser parser(fmt);
//   while (!reader.AtEnd()) {
//     rc = RecordImportNext(&reader, &parser);  // 0, 127 (skip), 0xFFFF (end), error
//     ... filter, progress by reader.last_length() ...
//   }
// and for an export:
//   RecordWriter writer(fd, charset);  RecordHeader(fmt, header, &text); writer.Write(text);
//   per record: RecordBuild(fmt, &text); writer.WriteRecord(text, STREAM);  writer.Flush();
#ifndef VELORA_TRANSFER_RECORD_FORMAT_H_
#define VELORA_TRANSFER_RECORD_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"
#include "transfer/record_layout.h"

namespace velora {

// The bits of the transfer's mode flags this module reads.
inline constexpr uint16_t kFormatStream = 0x0010;
inline constexpr uint16_t kFormatDelimited = 0x0020;
inline constexpr uint16_t kFormatIsSql = 0x1000;
inline constexpr uint16_t kFormatHumanRead = 0x4000;
inline constexpr uint16_t kFormatDosTable = 0x8000;

// The record width that stands for variable-length (STREAM) records.
inline constexpr uint32_t kRecordVariable = 0xFFFF;
// The longest STREAM line, without its line end.
inline constexpr uint32_t kStreamLineMax = 1024;
// The register that holds the external field's text while its target is stored or
// evaluated (an expression target reads it as the top of register 30).
inline constexpr uint16_t kRegExternalField = 30;

// --- Character set ---------------------------------------------------------------

enum class RecordCharset : uint8_t { kCp1252, kUtf8 };

// "CP1252" (also empty: the default) or "UTF-8" ("UTF8"), in any case and with blanks
// around. kErrData naming the value for anything else.
RuntimeError RecordCharsetParse(StrDesc name, RecordCharset* out);

// UTF-8 text converted to cp1252 and appended to *out. kErrData with the detail
// "<where>: ..." for bytes that are not UTF-8 and for a character cp1252 lacks (its
// code point is named); *out then holds the bytes before it. `where` names the line or
// record ("line 12").
RuntimeError Utf8ToCp1252Strict(std::string_view text, std::string_view where, std::string* out);
// cp1252 bytes converted to UTF-8 and appended to *out (every byte has a character).
void Cp1252AppendUtf8(std::string_view bytes, std::string* out);

// --- Format ------------------------------------------------------------------------

// What the parser and the builder need of a transfer, settled once per transfer.
struct RecordFormat {
  uint8_t file = 0;                       // the data file
  const RecordLayout* layout = nullptr;   // STRUCT$ (from LayoutParse); must outlive the format
  uint16_t flags = 0;                     // the transfer's mode flags
  char delimiter = ',';                   // first character of the FLDELIM$ value
  bool nul_split = false;                 // FLDELIM$ of two characters, the second '*'
  uint32_t width = 0;                     // external record width: kRecordVariable, or
                                          // 0 when none can be had (reading gives 163)
  // True when STRUCT$ had items (not the data file's fields by default).
  bool HasItems() const { return layout != nullptr && !layout->from_file && !layout->fields.empty(); }
};

// Settles the format of data file `file`:
// - the delimiter: FLDELIM$ evaluated as an expression; a string value is the delimiter,
//   a number n the byte n; an empty value, 255 (number or byte) or a text that does not
//   evaluate (";" alone, a tab) is taken as written, "," when that is empty;
// - the width: kRecordVariable with STREAM; else `buffsize` when not 0; else the sum of
//   the STRUCT$ widths; else the data file's record length.
// kErrFileBounds for a bad file. `layout` may be null (the data file's fields).
RuntimeError RecordFormatInit(uint8_t file, const RecordLayout* layout, uint16_t flags, StrDesc fldelim,
                              uint32_t buffsize, RecordFormat* out);

// --- Reading -----------------------------------------------------------------------

// Reads external records from a file descriptor it does not own (the engine opens and
// closes it; 0 for "stdin" and "pipe"), through one buffer.
class RecordReader {
 public:
  RecordReader(int fd, RecordCharset charset);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record, in cp1252: with width kRecordVariable a line (its line end
  // dropped), else exactly `width` characters. Returns
  // - kOk with *record set;
  // - kNoticeNoData (127) for an empty record or one whose first byte is ESC (*record set);
  // - kErrAnonymous (0xFFFF) at the end of the file (a fixed-width tail of only CR, LF
  //   and Ctrl-Z bytes counts as the end);
  // - kErrData (163) for width 0 ("No Target width defined for non secuencial read"),
  //   for bytes that are not UTF-8 or a character cp1252 lacks (detail "line N: ...");
  // - kErrTooLong for a line over 1024 bytes, kErrFileIo for a fixed-width record cut
  //   short by the end of the file, kErrRead when the descriptor fails (details name
  //   the line or record).
  // *record stays valid until the next call.
  RuntimeError Next(uint32_t width, StrDesc* record);
  // True when no byte is left (reads ahead when the buffer is empty).
  bool AtEnd();
  // Bytes the last record took in the file, its line end included (for the progress).
  uint32_t last_length() const { return last_length_; }
  // 1-based number of the last record read (line number for STREAM).
  uint32_t number() const { return number_; }

 private:
  bool Fill();  // false at the end of the file or on a read error (error_ set)
  uint32_t Available() const { return end_ - begin_; }
  RuntimeError NextLine(StrDesc* record);
  RuntimeError NextFixed(uint32_t width, StrDesc* record);
  void Start();  // drops a UTF-8 byte-order mark
  StrDesc Finish(const char* raw, uint32_t len, const char* unit, RuntimeError* rc);

  int fd_;
  RecordCharset charset_;
  std::vector<char> buffer_;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
  bool eof_ = false;
  int error_ = 0;        // errno of a failed read
  bool started_ = false; // a UTF-8 byte-order mark is dropped from the first bytes
  uint32_t last_length_ = 0;
  uint32_t number_ = 0;
  std::string converted_;  // the record in cp1252 when the file is UTF-8
};

// --- Parsing -----------------------------------------------------------------------

// Parses external records into the data file's record buffer (the current half of its
// record area).
class RecordParser {
 public:
  explicit RecordParser(const RecordFormat& format) : format_(format) {}
  RecordParser(const RecordParser&) = delete;
  RecordParser& operator=(const RecordParser&) = delete;

  // Parses `record` (cp1252) into the data file's record buffer, which the caller has
  // cleared: sets _FLDS; with DELIMITED splits the fields, otherwise cuts them by width;
  // a field target stores the text fitted by the field's type letter and width (as
  // FieldPut); while an expression target is evaluated the text is the top of register
  // 30 (a result below 128 is success); without fields (no STRUCT$ items and
  // not DELIMITED) the record is copied whole and numeric fields holding other than
  // ".-1234567890" between their blanks are rewritten as the number they read as.
  // With the DOS table flag the record buffer is then translated. Returns 0 or the
  // first error (147 from an expression, 168 from a number too long for its field, ...)
  // with the field's target in the detail. Register 30 is as before on every path.
  RuntimeError Parse(StrDesc record);
  // The number of fields of the last record (the value written to _FLDS).
  uint16_t fields() const { return fields_; }
  const RecordFormat& format() const { return format_; }

 private:
  struct Span {
    uint32_t start;
    uint32_t len;
  };
  void SplitDelimited();
  void SplitNul();
  RuntimeError StoreField(const LayoutField* item, uint16_t number, StrDesc text);
  RuntimeError CopyRaw();
  RuntimeError AreaLoad();
  RuntimeError AreaFlush();

  const RecordFormat& format_;
  std::string record_;       // the record being parsed (split in place)
  std::string area_;         // the data file's record area while fields are stored
  bool area_loaded_ = false;
  std::vector<Span> spans_;  // the delimited fields of record_
  uint16_t fields_ = 0;
};

// One import step: clears the data file's record buffer, reads the next record and
// parses it. Returns Next's 127 / 0xFFFF / errors, or Parse's result. Errors from the
// parse get the record's line (record) number added to their detail.
RuntimeError RecordImportNext(RecordReader* reader, RecordParser* parser);

// Translates the current half of file f's record buffer by the DOS character table
// (flag 0x8000): A7->BA, A5->D1, A4->F1, ... Returns 0 or the data layer's error.
RuntimeError RecordDosTranslate(uint8_t f);

// --- Building ------------------------------------------------------------------------

// The external record of the data file's current record, replacing *out:
// - delimited output with DELIMITED, or with STREAM and IS_SQL: fields joined by the
//   delimiter; text fields (any field with IS_SQL) in quotes (' with IS_SQL, else ")
//   with a quote inside doubled and its trailing spaces dropped (leading blanks are kept
//   inside the quotes so the record reads back the same); numbers trimmed; a numeric
//   field whose value is 0 an empty field; an expression's string result as a text
//   field, a number as a number;
// - otherwise each field fitted to its item width (numbers right-aligned); with
//   HUMAN_READ numbers formatted by their field masks and one blank between fields.
// Returns 0, kErrTooLong past 65,535 bytes, 168 for a number wider than its item, or an
// expression's error (128 and above) with the target as detail. STREAM's CR LF is not
// added (RecordWriter::WriteRecord adds it).
RuntimeError RecordBuild(const RecordFormat& format, std::string* out);

// The header of an exported file, replacing *out: `header` (HEADER$) followed by CR LF
// with STREAM; when `header` is empty and HUMAN_READ is set, a line of the field names
// each padded (or cut) to its item width and a line of '=' of the same widths, one
// blank between fields, each line ended by CR LF; otherwise empty.
RuntimeError RecordHeader(const RecordFormat& format, StrDesc header, std::string* out);

// --- Writing -------------------------------------------------------------------------

// Writes external records to a file descriptor it does not own (1 and 2 for "stdout"
// and "stderr"), through one buffer, converting to UTF-8 when asked.
class RecordWriter {
 public:
  RecordWriter(int fd, RecordCharset charset);
  ~RecordWriter();  // flushes what is left; call Flush to see its result
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Appends cp1252 text. kErrAnonymous (0xFFFF) once a write came short.
  RuntimeError Write(std::string_view text);
  // Appends a record, with CR LF when `line_end` (STREAM).
  RuntimeError WriteRecord(std::string_view record, bool line_end);
  // Writes out the buffer. kErrAnonymous when the descriptor took fewer bytes.
  RuntimeError Flush();

 private:
  int fd_;
  RecordCharset charset_;
  std::string buffer_;
  RuntimeError error_ = kOk;
};

}  // namespace velora

#endif  // VELORA_TRANSFER_RECORD_FORMAT_H_
