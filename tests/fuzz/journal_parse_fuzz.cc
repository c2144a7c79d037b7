// libFuzzer target for the run journal's reader (a journal is a file of the user's,
// which anything may have written): every input is one line. A line that reads as a
// run must write back as a line that reads as the same run; the mask of any text
// must leave no known password standing alone in it. Built and run by
// scripts/fuzz.sh journal_parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/run_journal.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "journal fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  velora::RunRecord record;
  if (velora::RunRecordParse(line, &record)) {
    const std::string written = velora::RunRecordJson(record);
    Check(written.find('\n') == std::string::npos, "a record wrote a line end");
    velora::RunRecord again;
    Check(velora::RunRecordParse(written, &again), "a record's line does not read back");
    Check(velora::RunRecordJson(again) == written, "a record's line reads back as another run");
  }
  // The mask, with the input's first word as a known password.
  const size_t blank = line.find(' ');
  const std::string secret(line.substr(0, blank == std::string_view::npos ? 0 : blank));
  const std::string masked = velora::RunJournalMask(line, {secret});
  if (!secret.empty() && secret.find('*') == std::string::npos) {
    Check(masked.compare(0, secret.size(), secret) != 0 || masked.size() == secret.size(),
          "a known password at the start stayed");
  }
  return 0;
}
