// The fuzz entry of the decoder front end on corpus frames and seeded random mutations of them,
// in every form; earlier fuzz findings join the table as regression inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fuzz/aacdec_fuzz_entry.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"

namespace {

TEST(AacdecFuzzEntry, CorpusAndMutations) {
  const aactest::CorpusStream* s = aactest::findCorpusStream("stereo_48k");
  ASSERT_NE(s, nullptr);
  const aactest::Bytes stream = aactest::readFile(aactest::corpusStreamPath(*s));
  ASSERT_GT(stream.size(), 2000u);
  const aactest::Bytes head(stream.begin(), stream.begin() + 2000);
  std::mt19937 rng(20261215);
  for (uint8_t control = 0; control < 32; ++control) {
    SCOPED_TRACE(static_cast<int>(control));
    aactest::Bytes input = {control};
    if ((control & 3) == aacdecfuzz::kFormRaw) input.insert(input.end(), {2, 0x11, 0x90});
    input.insert(input.end(), head.begin(), head.end());
    aacdecfuzz::runOne(input.data(), input.size());
    for (int m = 0; m < 8; ++m) {
      aactest::Bytes mutated = input;
      for (int k = 0; k < 20; ++k) {
        mutated[1 + rng() % (mutated.size() - 1)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      aacdecfuzz::runOne(mutated.data(), mutated.size());
    }
  }
}

// Inputs kept from fuzz runs (tests/fuzz/seeds/aacdec): each is replayed.
TEST(AacdecFuzzEntry, CommittedInputsReplay) {
  const std::filesystem::path dir = VEK_AACDEC_FUZZ_SEEDS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const aactest::Bytes input = aactest::readFile(entry.path().string());
    aacdecfuzz::runOne(input.data(), input.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
