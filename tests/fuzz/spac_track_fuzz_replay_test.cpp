// The spatial engine track's fuzz entry in the normal suite: the maker's tracks decode with the
// outcome each is built for, and every committed input and a fixed set of mutations run clean.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "spac_track_fuzz_entry.h"
#include "support/seed_files.h"

namespace {

TEST(SpacTrackFuzzReplay, MadeTracksGiveTheirOutcome) {
  const auto seeds = spactrackfuzz::trackSeeds();
  ASSERT_EQ(seeds.size(), 16u);
  for (const auto& s : seeds) {
    SCOPED_TRACE(s.name);
    const spactrackfuzz::Outcome o = spactrackfuzz::runOne(s.input.data(), s.input.size());
    EXPECT_EQ(o.status, s.expected.status);
    EXPECT_EQ(o.framesDecoded, s.expected.framesDecoded);
    if (s.expected.status != 0) continue;
    EXPECT_GT(o.energy[0] + o.energy[1], 1e-3);
    if (s.name.find("_ambisonics") != std::string::npos) continue;
    // Sources on the left (right) are louder in the left (right) ear.
    const double ild = 10.0 * std::log10(o.energy[0] / o.energy[1]);
    if (s.name.find("left") != std::string::npos) {
      EXPECT_GT(ild, 3.0);
    }
    if (s.name.find("right") != std::string::npos) {
      EXPECT_LT(ild, -3.0);
    }
  }
}

TEST(SpacTrackFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_SPAC_TRACK_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    spactrackfuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  EXPECT_GE(seeds.size(), 8u);
}

// Bit flips and truncations of the made tracks; the first byte (the version) flips too.
TEST(SpacTrackFuzzReplay, MutatedTracksRunClean) {
  const auto seeds = spactrackfuzz::trackSeeds();
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(2024);
  for (int i = 0; i < 120; ++i) {
    std::vector<uint8_t> input = seeds[static_cast<size_t>(i) % seeds.size()].input;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (rng() % 4 == 0) input.resize(1 + rng() % input.size());
    spactrackfuzz::runOne(input.data(), input.size());
  }
}

}  // namespace
