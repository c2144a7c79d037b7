// Replays the dictionary loader's fuzz seeds (tests/fixtures/dictionary_fuzz_seeds,
// with the inputs that fuzz runs found worth keeping) through the fuzz target's own
// check, so that every input it ever stopped on stays fixed.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velora::fuzz {
const char* DictionaryLoadCheck(const uint8_t* data, size_t size);
}  // namespace velora::fuzz

namespace velora {
namespace {

TEST(DictionaryFuzzSeeds, EveryInputLoadsCleanly) {
  const std::filesystem::path folder = std::filesystem::path(VELORA_FIXTURES) / "dictionary_fuzz_seeds";
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* fault = fuzz::DictionaryLoadCheck(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(fault, nullptr) << seed.filename() << ": " << fault;
  }
}

}  // namespace
}  // namespace velora
