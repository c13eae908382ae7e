// The fuzz target's entry in the normal suite: every committed fuzz input (seeds and inputs that
// once failed) and a fixed set of mutated corpus frames must run clean under the sanitizers.
#include <dirent.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fuzz/kubc_fuzz_entry.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"
#include "support/seed_files.h"

namespace {

TEST(KubcFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_FUZZ_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    kubcfuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  EXPECT_GT(seeds.size(), 10u);
}

TEST(KubcFuzzReplay, MutatedFramesRunCleanForEveryOperation) {
  const std::vector<aactest::Bytes> frames =
      aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*aactest::findCorpusStream("clicks_44k"))));
  ASSERT_GT(frames.size(), 12u);
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    const aactest::Bytes& frame = frames[static_cast<size_t>(i) % 12];
    aactest::Bytes input(1, static_cast<uint8_t>(i % kubcfuzz::kOpCount));
    const bool raw = input[0] < kubcfuzz::kOpParseAdts || (input[0] >= kubcfuzz::kOpEditRaw && input[0] < kubcfuzz::kOpAudioConfig);
    input.insert(input.end(), frame.begin() + (raw ? 7 : 0), frame.end());
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) input[1 + rng() % (input.size() - 1)] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (rng() % 4 == 0) input.resize(1 + rng() % (input.size() - 1));
    kubcfuzz::runOne(input.data(), input.size());
  }
}

}  // namespace
