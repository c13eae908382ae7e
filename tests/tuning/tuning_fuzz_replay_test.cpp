// The tuning fuzz target's entry in the normal suite: every committed fuzz input (seeds made from
// the bundled document and inputs that once failed) and a fixed set of mutated documents must run
// clean under the sanitizers; a knee point of 0 in a phone's AGC set costs exactly that phone's two
// processors.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "fuzz/tuning_fuzz_entry.h"
#include "support/seed_files.h"

namespace {

std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

tuningfuzz::Outcome run(std::string const& text) {
  return tuningfuzz::runOne(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(TuningFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_FUZZ_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    run(std::string(seed.bytes.begin(), seed.bytes.end()));
  }
  EXPECT_GT(seeds.size(), 10u);
}

TEST(TuningFuzzReplay, KneePointZeroRefusesThePhoneProcessors) {
  tuningfuzz::Outcome const phone = run(readFile(std::string(VEK_FUZZ_SEEDS_DIR) + "/alone_phone4mic"));
  tuningfuzz::Outcome const knee = run(readFile(std::string(VEK_FUZZ_SEEDS_DIR) + "/phone4_slow_knee_0"));
  ASSERT_TRUE(phone.loaded);
  ASSERT_TRUE(knee.loaded);
  EXPECT_EQ(phone.devices, 1);
  EXPECT_EQ(knee.devices, 1);
  // Phone analysis and enhancement take the phone's AGC sets (the camera analysis refuses a phone
  // either way): each of them that initialises with the committed sets refuses the knee point.
  ASSERT_GE(phone.initialised, 1);
  EXPECT_EQ(knee.initialised, 0);
  EXPECT_EQ(knee.refused, phone.refused + phone.initialised);
}

TEST(TuningFuzzReplay, MutatedDocumentsRunClean) {
  std::string const whole = readFile(std::string(VEK_FUZZ_SEEDS_DIR) + "/document");
  ASSERT_GT(whole.size(), 1000u);
  std::mt19937 rng(4321);
  char const digits[] = "0123456789-.e";
  for (int i = 0; i < 24; ++i) {
    std::string text = whole;
    // Digits, signs and exponents changed in place keep the document parseable most of the time.
    int const edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t const at = rng() % text.size();
      if (std::isdigit(static_cast<unsigned char>(text[at]))) text[at] = digits[rng() % (sizeof digits - 1)];
    }
    if (rng() % 5 == 0) text.resize(rng() % text.size());
    SCOPED_TRACE(i);
    run(text);
  }
}

}  // namespace
