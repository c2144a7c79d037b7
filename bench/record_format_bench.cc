// Parsing 100,000 delimited external records of five fields (text, text, whole number,
// number with decimals, date) into a data file's record buffer: the transfer's reader
// and parser (RecordImportNext) against two anchors in the same run over the same
// file:
// - the list rules of the runtime (ItemGet per field, FieldPut), the split the
//   delimited parser replaced, on the same reader;
// - a plain split: read(2), memchr for lines and delimiters, memcpy into a record.
// Run through bench/record_format_bench.sh (pinned and unpinned); report the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/structure.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "transfer/record_format.h"
#include "transfer/record_layout.h"

namespace velora {
namespace {

// Each benchmark counts the records it read per pass and marks the run with an error unless the
// count equals this.
constexpr int kRecords = 100000;

// Built once; its destructor removes the temporary file and closes the runtime at program exit.
struct Fixture {
  Fixture() {
    if (RuntimeOpen() != 0) std::abort();
    FileDefine(1, StrLit("T"), StrLit(""));
    FieldDefine(StrLit("CODE"), 10, 'A');
    FieldDefine(StrLit("NAME"), 30, 'A');
    FieldDefine(StrLit("QTY"), 8, 'N');
    FieldDefine(StrLit("PRICE"), 12, '2');
    FieldDefine(StrLit("DAY"), 8, 'D');
    DefaultKeys(1);
    RecordAreaCreate(1);
    // mkstemp creates the file and writes its unique name back into pattern, which is why the name
    // is copied only after the call; the file is then reopened for writing.
    char pattern[] = "/tmp/velora-record-bench-XXXXXX";
    if (::mkstemp(pattern) < 0) std::abort();
    path = pattern;
    std::string text;
    for (int i = 0; i < kRecords; ++i) {
      char line[128];
      // Every name is quoted and holds a comma, so a split on each comma would break it. For
      // example, i = 5 gives C0000005,"Customer 5, O'Brien",5,5.05,20260606 ended by a carriage
      // return and line feed.
      std::snprintf(line, sizeof line, "C%07d,\"Customer %d, O'Brien\",%d,%d.%02d,2026%02d%02d\r\n", i, i, i % 997,
                    i % 10000, i % 100, 1 + i % 12, 1 + i % 28);
      text += line;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // The whole text goes out in one write, and a short write aborts, so every pass reads exactly
    // kRecords lines.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    ::close(fd);
    // Kept for SetBytesProcessed, so throughput is reported against the file's real size.
    bytes = text.size();
  }
  ~Fixture() {
    ::unlink(path.c_str());
    RuntimeClose();
  }
  std::string path;
  size_t bytes = 0;
};
Fixture& Fix() {
  static Fixture fixture;
  return fixture;
}

void BM_RecordImportNext(benchmark::State& state) {
  Fixture& fix = Fix();
  RecordLayout layout;
  LayoutParse(StrLit(""), 1, &layout);
  RecordFormat format;
  // Layout and format are built once outside the timed loop, so each pass times only reading and
  // parsing.
  RecordFormatInit(1, &layout, kFormatStream | kFormatDelimited, StrLit(""), 0, &format);
  for (auto _ : state) {
    // Each pass reopens the file so the reader starts again at offset zero.
    const int fd = ::open(fix.path.c_str(), O_RDONLY | O_CLOEXEC);
    RecordReader reader(fd, RecordCharset::kCp1252);
    RecordParser parser(format);
    int n = 0;
    while (RecordImportNext(&reader, &parser) == kOk) ++n;
    ::close(fd);
    if (n != kRecords) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fix.bytes));
}
BENCHMARK(BM_RecordImportNext)->Unit(benchmark::kMillisecond);

void BM_ListRulesAnchor(benchmark::State& state) {
  Fixture& fix = Fix();
  for (auto _ : state) {
    const int fd = ::open(fix.path.c_str(), O_RDONLY | O_CLOEXEC);
    RecordReader reader(fd, RecordCharset::kCp1252);
    int n = 0;
    StrDesc record;
    for (;;) {
      RecordClear(1);
      if (reader.Next(kRecordVariable, &record) != kOk) break;
      // Releases the scratch strings taken for this record when the iteration ends. The inner
      // scope does the same for each field, so scratch use does not grow with the number of
      // records.
      ScratchScope scope;
      const StrDesc copy = StrCopy(record);
      for (uint16_t i = 1; i <= 5; ++i) {
        ScratchScope field;
        StrDesc item = StrTrim(ItemGet(copy, ',', i));
        // Only a field that begins with a double quote is unquoted, after trimming.
        if (item.len > 0 && item.ptr[0] == '"') item = StrUnquote(item);
        FieldPut(1, i, item);
      }
      ++n;
    }
    ::close(fd);
    if (n != kRecords) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ListRulesAnchor)->Unit(benchmark::kMillisecond);

// Splits on every comma without regard to quotes, so the quoted name becomes two pieces and only
// the first five pieces are copied.
void BM_PlainSplitAnchor(benchmark::State& state) {
  Fixture& fix = Fix();
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = ::open(fix.path.c_str(), O_RDONLY | O_CLOEXEC);
    char record[68];
    size_t have = 0;
    int n = 0;
    for (;;) {
      // New bytes are appended after the partial line carried over from the last read.
      const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
      const char* p = buffer.data();
      const char* end = p + have;
      while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
        // Blanking first leaves the unused part of each field slot as spaces.
        std::memset(record, ' ', sizeof record);
        size_t at = 0;
        const char* f = p;
        for (int i = 0; i < 5 && f < lf; ++i) {
          const char* d = static_cast<const char*>(std::memchr(f, ',', lf - f));
          if (d == nullptr) d = lf;
          // Each field takes a fixed 14-byte slot, truncated to fit: slots start at 0, 14, 28, 42
          // and 56.
          const size_t len = std::min<size_t>(d - f, 14);
          std::memcpy(record + at, f, len);
          at += 14;
          f = d + 1;
        }
        // Keeps the copies into record from being optimized away.
        benchmark::DoNotOptimize(record);
        ++n;
        p = lf + 1;
      }
      // The unfinished line moves to the buffer's start so the next read completes it.
      have = end - p;
      std::memmove(buffer.data(), p, have);
    }
    ::close(fd);
    if (n != kRecords) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PlainSplitAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velora

BENCHMARK_MAIN();
