// The shared body of the external record fuzz targets (fixed_record, stream_record,
// delimited_record): every input is an external file read and parsed record by record
// in a fresh runtime session, into a file T of fields CODE A6, NAME A20, QTY N5,
// PRICE 2/9, NOTE A12.
//
// The first byte chooses the options: bit 0 a UTF-8 file, bit 1 the DOS table, bits 2-3
// the STRUCT$ (the data file's fields; widths; an expression target reading register 30;
// text fields only), bits 4-5 the delimiter of delimited records (",", ";", tab, ";*").
// The rest is the file. Every record must end in a code (0, 127, the end, or an error of
// 128 and above) with register 30 as it was, the record buffer whole and _FLDS the
// parser's count; the records' lengths must add up to no more than the file. With text
// fields only and a plain delimiter, a parsed record exported and parsed again must give
// the same record bytes. Closing the session must leave no live memory block.
#ifndef VELORA_TESTS_FUZZ_RECORD_FUZZ_H_
#define VELORA_TESTS_FUZZ_RECORD_FUZZ_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/field_hooks.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/memory.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/variables.h"
#include "transfer/record_format.h"
#include "transfer/record_layout.h"

namespace record_fuzz {

using namespace velora;

inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "record fuzz: %s\n", what);
    std::abort();
  }
}

inline std::string InputPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/velora-record-fuzz-XXXXXX";
    Check(::mkdtemp(pattern) != nullptr, "no folder");
    return std::string(pattern) + "/input";
  }();
  return path;
}

inline int Run(const uint8_t* data, size_t size, uint16_t flags) {
  if (size < 1 || size > 1u << 16) return 0;
  const uint8_t options = data[0];
  {
    const int fd = ::open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "cannot write the input");
    Check(::write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1), "short write of the input");
    ::close(fd);
  }
  const RecordCharset charset = (options & 1) != 0 ? RecordCharset::kUtf8 : RecordCharset::kCp1252;
  if ((options & 2) != 0) flags |= kFormatDosTable;
  static const char* const kSpecs[] = {"", "3;CODE,25;NAME,4;QTY,PRICE,2;NOTE", "CODE,4;NOTE{}=_$(),QTY",
                                       "NAME,NOTE,CODE"};
  const int spec = (options >> 2) & 3;
  static const char* const kDelimiters[] = {"", "';'", "9", "';*'"};
  const int delimiter = (options >> 4) & 3;

  Check(RuntimeOpen() == 0, "session did not open");
  Check(FileDefine(1, StrLit("T"), StrLit("")) == 0, "file");
  Check(FieldDefine(StrLit("CODE"), 6, 'A') == 0 && FieldDefine(StrLit("NAME"), 20, 'A') == 0 &&
            FieldDefine(StrLit("QTY"), 5, 'N') == 0 && FieldDefine(StrLit("PRICE"), 9, '2') == 0 &&
            FieldDefine(StrLit("NOTE"), 12, 'A') == 0,
        "fields");
  Check(DefaultKeys(1) == 0 && RecordAreaCreate(1) == 0, "record area");
  Check(VarIntWrite(kSysCurFil, 1) == 0, "current file");
  FieldHooksInstall();
  {
    RecordLayout layout;
    Check(LayoutParse(StrLit(kSpecs[spec]), 1, &layout) == kOk, "layout");
    RecordFormat format;
    Check(RecordFormatInit(1, &layout, flags, StrLit(kDelimiters[delimiter]), 0, &format) == kOk, "format");
    const int fd = ::open(InputPath().c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "cannot read the input");
    RecordReader reader(fd, charset);
    RecordParser parser(format);
    RecordParser again(format);
    const uint16_t depth = RegCount(kRegExternalField);
    const bool round_trip = spec == 3 && delimiter != 3 && (flags & kFormatDelimited) != 0 &&
                            (flags & kFormatDosTable) == 0;
    uint64_t taken = 0;
    std::string built;
    for (int n = 0; n < 100000 && !reader.AtEnd(); ++n) {
      const RuntimeError rc = RecordImportNext(&reader, &parser);
      Check(RegCount(kRegExternalField) == depth, "register 30 changed");
      Check(RecordView(1, 3).len == 104, "record area broken");
      if (rc == kErrAnonymous) break;
      Check(rc == kOk || rc == kNoticeNoData || rc >= kFirstError, "unexpected code");
      if (rc >= kFirstError) break;
      taken += reader.last_length();
      if (rc != kOk) continue;
      Check(VarIntRead(kSysFlds) == parser.fields(), "_FLDS differs");
      if (round_trip) {
        ScratchScope scope;
        const std::string first(RecordView(1, 1).view());
        Check(RecordBuild(format, &built) == kOk, "export failed");
        Check(RecordClear(1) == 0, "clear");
        Check(again.Parse(StrMake(built.data(), built.size())) == kOk, "exported record does not parse");
        Check(std::string(RecordView(1, 1).view()) == first, "exported record reads back differently");
      }
    }
    Check(taken <= size - 1, "records longer than the file");
    ::close(fd);
  }
  Check(RuntimeClose() == 0, "memory left at session close");
  return 0;
}

}  // namespace record_fuzz

#endif  // VELORA_TESTS_FUZZ_RECORD_FUZZ_H_
