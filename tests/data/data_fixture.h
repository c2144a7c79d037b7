// DataTest: a runtime session for the data layer's tests, with helpers that define
// small structures and load the dictionaries of tests/fixtures/dict.
#ifndef VELORA_TESTS_DATA_DATA_FIXTURE_H_
#define VELORA_TESTS_DATA_DATA_FIXTURE_H_

#include <string>

#include "data/dictionary.h"
#include "data/structure.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"

namespace velora::testing {

class DataTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Skipped dictionary lines are logged; keep the log out of the working folder.
    LogSetFile(StrLit(InternalPath(log_dir_.path() + "/test.log")));
  }

  // The fixture folder in the runtime's internal path form.
  static std::string DictFolder() { return InternalPath(std::string(VELORA_FIXTURES) + "/dict"); }
  RuntimeError Load(const char* prefix) {
    folder_ = DictFolder();
    return StructLoad(StrLit(folder_), StrLit(prefix), S("DEF"));
  }
  static std::string Reg(uint16_t r, uint16_t s) { return Str(RegRead(r, s)); }
  static std::string FileNameOf(uint8_t f) { return Reg(kRegFileNames, f - 1); }
  // "start+length" of each segment of key k of file f, blank-separated.
  static std::string Segments(uint8_t f, uint16_t k) {
    uint16_t count = 0;
    KeySegments seg;
    if (!KeyOf(f, k, &count, &seg)) return "<none>";
    std::string out;
    for (uint16_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += std::to_string(seg.pair[i].start) + "+" + std::to_string(seg.pair[i].length);
    }
    return out;
  }
  static uint16_t Keys(uint8_t f) {
    FileEntry e;
    return FileEntryOf(f, &e) ? e.key_count : 0xFFFF;
  }
  std::string LogText() const { return log_dir_.Read("test.log"); }

  TempFolder log_dir_;
  std::string folder_;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_DATA_DATA_FIXTURE_H_
