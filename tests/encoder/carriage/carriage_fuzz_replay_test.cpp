// The carriage fuzz entry over mutated real frames and configurations: every call ends in one of
// its documented codes and never touches memory outside its input (ASan).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "carriage_fuzz_entry.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"

TEST(CarriageFuzzReplay, MutatedInputsGiveOnlyDocumentedCodes) {
  const aactest::CorpusStream* s = aactest::findCorpusStream("stereo_48k");
  ASSERT_NE(s, nullptr);
  std::vector<aactest::Bytes> seeds;
  for (const aactest::Bytes& adts : aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*s)))) {
    if (seeds.size() == 8) break;
    seeds.push_back(aactest::Bytes(adts.begin() + 7, adts.end()));  // raw block behind the header
  }
  ASSERT_EQ(seeds.size(), 8u);
  seeds.push_back({0x11, 0x90});
  seeds.push_back({0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00});
  seeds.push_back({0x2B, 0x11, 0x88, 0x00});
  seeds.push_back({0x17, 0x80, 0x61, 0xA8, 0x10});

  const std::set<int> allowed[carriagefuzz::kOpCount] = {
      {0, -22}, {0, -24}, {0, -24}, {0, -10, -22, -24, -21}};
  std::mt19937 rng(77);
  int successes[carriagefuzz::kOpCount] = {};
  for (int i = 0; i < 4000; ++i) {
    aactest::Bytes input = seeds[static_cast<size_t>(i) % seeds.size()];
    const int flips = static_cast<int>(rng() % 4);
    for (int f = 0; f < flips && !input.empty(); ++f)
      input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (rng() % 4 == 0 && !input.empty()) input.resize(rng() % input.size());
    const int op = static_cast<int>(rng() % carriagefuzz::kOpCount);
    input.insert(input.begin(), static_cast<uint8_t>(op));
    const int rc = carriagefuzz::runOne(input.data(), input.size());
    ASSERT_TRUE(allowed[op].count(rc)) << "op " << op << " code " << rc << " input " << i;
    if (rc == 0) ++successes[op];
  }
  // The seeds are valid, so the injection and both rewrites succeed on some unmutated inputs (the
  // wrapper's input is configuration and frame at once, so it is only checked for its codes).
  for (int op = 0; op < 3; ++op) EXPECT_GT(successes[op], 0) << op;
}
