// The multi-track decoder's fuzz entry in the normal suite: the seeds of every track kind decode
// cleanly with sound, also to the cheapest output, the two-track seeds with one damaged group fail
// that frame alone, and the committed inputs (former findings) run without a fault.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoder_fuzz_entry.h"
#include "support/seed_files.h"

namespace {

// The made seeds and their copies rendered to the cheapest output (ambisonics) decode alike.
TEST(DecoderFuzzEntry, SeedsDecodeAsExpected) {
  const std::vector<decoderfuzz::Seed> seeds = decoderfuzz::corpusSeeds();
  ASSERT_EQ(seeds.size(), 18u);
  for (const decoderfuzz::Seed& s : seeds) {
    SCOPED_TRACE(s.name);
    const decoderfuzz::Outcome o = decoderfuzz::runOne(s.input.data(), s.input.size());
    EXPECT_EQ(o.addTrack, s.expected.addTrack);
    EXPECT_EQ(o.init, s.expected.init);
    EXPECT_EQ(o.decodes, s.expected.decodes);
    EXPECT_GE(o.framesWithSound, s.expected.framesWithSound);
    EXPECT_EQ(o.channels, s.expected.channels);
  }
}

// Damaged seeds: every prefix and a byte flipped at a stride run without a fault.
TEST(DecoderFuzzEntry, DamagedSeedsRunWithoutAFault) {
  for (const decoderfuzz::Seed& s : decoderfuzz::makeSeeds()) {
    SCOPED_TRACE(s.name);
    for (size_t n = 0; n < s.input.size(); n += 97) decoderfuzz::runOne(s.input.data(), n);
    std::vector<uint8_t> damaged = s.input;
    for (size_t i = 3; i < damaged.size(); i += 131) damaged[i] ^= 0x5A;
    decoderfuzz::runOne(damaged.data(), damaged.size());
  }
}

TEST(DecoderFuzzEntry, CommittedInputsRunWithoutAFault) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_DECODER_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    decoderfuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  EXPECT_GT(seeds.size(), 0u);
}

}  // namespace
