// libFuzzer target for the external record reader and parser on stream lines; the
// checks are those of tests/fuzz/record_fuzz.h.
//
// Built and run by scripts/fuzz.sh stream_record.
#include "tests/fuzz/record_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return record_fuzz::Run(data, size, velora::kFormatStream);
}
