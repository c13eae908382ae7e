// The action fuzz target's entry over the committed fuzz inputs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/actions_fuzz_entry.h"
#include "support/seed_files.h"

namespace {

TEST(ActionsFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_FUZZ_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    actionsfuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  EXPECT_GE(seeds.size(), 5u);
}

}  // namespace
