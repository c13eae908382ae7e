// Decorrelators rendered straight to the ears by partitioned convolution, against the two-step
// rendering of the binaural modules (long-transform decorrelators into their target loudspeakers,
// then the HRIR conversion), on the built-in 12-channel filters and HRTFs.
#include "partitionedconvolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "binauralmodules.h"
#include "processortables.h"
#include "support/noise.h"

namespace {

constexpr int kHop = 512;
constexpr int kChannels = 12;
constexpr int kSpeakers = 36;

TEST(DecorrBinaural, EqualsDecorrelationThenBinauralConversion) {
  DecorrData* d = nullptr;
  initDecorrData(&d, kHop, 4096, kChannels, 1);
  ASSERT_TRUE(ReadDecorrFilters(d->filters, 2049, kChannels));
  ConvToBinData* conv = nullptr;
  initConvToBinData(&conv, kSpeakers, 1024, kHop);
  std::vector<float> az(kSpeakers), el(kSpeakers);
  ASSERT_TRUE(ReadHrtfFilters(conv->hrtfLeft, conv->hrtfRight, 513, kSpeakers, az.data(), el.data()));
  DecorrBinauralData* p = nullptr;
  initDecorrBinaural(&p, d, conv);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->partitions, 8);

  std::vector<std::vector<float>> in(kChannels, std::vector<float>(kHop));
  std::vector<float const*> inPtr;
  for (auto& ch : in) inPtr.push_back(ch.data());
  std::vector<std::vector<float>> speakers(kSpeakers, std::vector<float>(kHop));
  std::vector<float*> spPtr;
  for (auto& ch : speakers) spPtr.push_back(ch.data());
  std::vector<float> refL(kHop), refR(kHop), left(kHop), right(kHop);
  // Noise, then silence on some channels (the skipped path) while the tails ring out.
  for (int hop = 0; hop < 22; ++hop) {
    SCOPED_TRACE(hop);
    for (int c = 0; c < kChannels; ++c) {
      bool const silent = hop >= 6 && (c % 3 == 0 || hop >= 10);
      std::vector<float> const x =
          silent ? std::vector<float>(kHop, 0.0f) : testsupport::UniformNoise(kHop, 100u * hop + c);
      std::copy(x.begin(), x.end(), in[c].begin());
    }
    for (auto& ch : speakers) std::fill(ch.begin(), ch.end(), 0.0f);
    decorrelateAndAdd(d, spPtr.data(), inPtr.data());
    convertToBinaural(conv, spPtr.data(), refL.data(), refR.data());
    std::fill(left.begin(), left.end(), 0.25f);
    std::fill(right.begin(), right.end(), 0.25f);
    decorrBinauralAdd(p, inPtr.data(), left.data(), right.data());
    for (int j = 0; j < kHop; ++j) {
      ASSERT_NEAR(left[j] - 0.25f, refL[j], 1e-5f) << j;
      ASSERT_NEAR(right[j] - 0.25f, refR[j], 1e-5f) << j;
    }
    // The tails end on the same hop: 7 decorrelator hops and one HRIR hop after the last input.
    if (hop >= 18) {
      for (int j = 0; j < kHop; ++j) {
        ASSERT_EQ(refL[j], 0.0f);
        ASSERT_EQ(left[j], 0.25f);
        ASSERT_EQ(right[j], 0.25f);
      }
    }
  }
  EXPECT_EQ(freeDecorrBinaural(p), nullptr);
  EXPECT_EQ(freeDecorrBinaural(nullptr), nullptr);
  freeConvToBinData(conv);
  freeDecorrData(d);
}

}  // namespace
