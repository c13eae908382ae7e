// The metadata fuzz target's entry in the normal suite: every committed fuzz input, the writer
// streams its seed generator makes, and a fixed set of their mutations must run clean.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz/spacmeta_fuzz_entry.h"
#include "fuzz/spacmeta_streams.h"
#include "support/seed_files.h"

namespace {

TEST(SpacMetaFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_FUZZ_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    spacmetafuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  EXPECT_GE(seeds.size(), 5u);
}

TEST(SpacMetaFuzzReplay, MutatedWriterStreamsRunClean) {
  const auto inputs = spacmetafuzz::writerInputs();
  ASSERT_GE(inputs.size(), 10u);
  std::mt19937 rng(4321);
  for (int i = 0; i < 1500; ++i) {
    std::vector<uint8_t> input = inputs[static_cast<size_t>(i) % inputs.size()].second;
    if (i >= static_cast<int>(inputs.size())) {
      const int flips = 1 + static_cast<int>(rng() % 6);
      for (int f = 0; f < flips; ++f) input[1 + rng() % (input.size() - 1)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (rng() % 4 == 0) input.resize(1 + rng() % (input.size() - 1));
    }
    spacmetafuzz::runOne(input.data(), input.size());
  }
}

}  // namespace
