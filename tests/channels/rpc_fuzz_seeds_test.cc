// The seeds of the file protocol's fuzz target, replayed through the target itself:
// each must run to its end (the target aborts on a broken promise), under the
// sanitizers of the test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/rpc_parse_fuzz.cc"

namespace velora {
namespace {

TEST(RpcFuzzSeedsTest, EverySeedRunsClean) {
  const std::filesystem::path folder = std::filesystem::path(VELORA_FIXTURES) / "rpc_fuzz_seeds";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no seeds in " << folder;
}

}  // namespace
}  // namespace velora
