// The AAC metadata carriage fuzz target's entry in the normal suite: every committed fuzz input,
// the seeds its generator makes, and a fixed set of their mutations must run clean.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz/aacmeta_fuzz_entry.h"
#include "support/seed_files.h"

namespace {

TEST(AacMetaFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_AACMETA_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    aacmetafuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  EXPECT_GE(seeds.size(), 10u);
}

TEST(AacMetaFuzzReplay, MutatedSeedsRunClean) {
  const auto seeds = aacmetafuzz::seedInputs();
  ASSERT_GE(seeds.size(), 10u);
  std::mt19937 rng(2024);
  for (int i = 0; i < 1500; ++i) {
    std::vector<uint8_t> input = seeds[static_cast<size_t>(i) % seeds.size()].second;
    if (i >= static_cast<int>(seeds.size())) {
      const int flips = 1 + static_cast<int>(rng() % 6);
      for (int f = 0; f < flips; ++f) input[1 + rng() % (input.size() - 1)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (rng() % 4 == 0) input.resize(1 + rng() % input.size());
    }
    aacmetafuzz::runOne(input.data(), input.size());
  }
}

}  // namespace
