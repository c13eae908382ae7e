// The container fuzz entry in the normal suite: the small files of each kind among its seeds (MP4
// with its moov box first and last, in fragments of one frame, Matroska of several clusters, ADTS;
// and the first with frames of one tick each, and at a timescale of 47) read whole, and every committed input
// (the seeds and former findings) and damaged copies of the whole files (their prefixes, bytes flipped at a
// stride) run without a fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_fuzz_entry.h"
#include "support/seed_files.h"

namespace {

std::vector<fuzzseeds::Seed> WholeFiles() {
  std::vector<fuzzseeds::Seed> whole;
  for (fuzzseeds::Seed& seed : fuzzseeds::ReadSeeds(VEK_CONTAINER_SEEDS_DIR))
    if (seed.name.rfind("whole_", 0) == 0) whole.push_back(std::move(seed));
  return whole;
}

// ffmpeg's 0.2 s of a sine, mono: every coded frame, none damaged and no gap, whatever the times.
TEST(ContainerFuzzReplay, WholeFilesReadEveryFrame) {
  const std::vector<fuzzseeds::Seed> whole = WholeFiles();
  ASSERT_EQ(whole.size(), 7u);
  for (const fuzzseeds::Seed& seed : whole) {
    SCOPED_TRACE(seed.name);
    const containerfuzz::Outcome o = containerfuzz::runOne(seed.bytes.data(), seed.bytes.size());
    EXPECT_TRUE(o.opened) << o.error;
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.frames, 11);
    EXPECT_EQ(o.silent, 0);
    EXPECT_EQ(o.gaps, 0);
    EXPECT_EQ(o.lost, 0);
  }
}

// Without a fault, and without taking a damaged count at its word: no file announces more frames
// past where it ends than it has bytes (a trun box's count in a fragment the end of the file cuts
// made libavformat index 33 million frames of a 2.7-kB file, 1.1 GB).
TEST(ContainerFuzzReplay, CommittedInputsRunWithoutAFault) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_CONTAINER_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    const containerfuzz::Outcome o = containerfuzz::runOne(seed.bytes.data(), seed.bytes.size());
    EXPECT_LE(o.unread, long(seed.bytes.size()));
  }
  EXPECT_GT(seeds.size(), 5u);
}

TEST(ContainerFuzzReplay, DamagedFilesRunWithoutAFault) {
  for (const fuzzseeds::Seed& seed : WholeFiles()) {
    SCOPED_TRACE(seed.name);
    for (size_t n = 0; n < seed.bytes.size(); n += 397) containerfuzz::runOne(seed.bytes.data(), n);
    std::vector<uint8_t> damaged = seed.bytes;
    for (size_t i = 5; i < damaged.size(); i += 97) damaged[i] ^= 0xA5;
    containerfuzz::runOne(damaged.data(), damaged.size());
  }
}

}  // namespace
