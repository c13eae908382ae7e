// algorithmUtils::BandLimits: conversions and derived limits.
#include "bandlimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using algorithmUtils::BandLimits;

namespace {

TEST(BandLimits, FromBins) {
  // The 1025 bins span 0 Hz to half the rate, so a bin is 48000 / 2048 Hz wide and a high limit in
  // Hz is the upper edge of its bin, half a bin above the centre.
  BandLimits b(48000, 1025, std::vector<int>{1, 3, 1024});
  EXPECT_EQ(b.SamplingRate(), 48000);
  EXPECT_EQ(b.BinCount(), 1025ul);
  EXPECT_EQ(b.HighLimitCount(), 3ul);
  EXPECT_EQ(b.HighLimitsBins(), (std::vector<int>{1, 3, 1024}));
  std::vector<float> hz = b.HighLimitsHz();
  ASSERT_EQ(hz.size(), 3u);
  EXPECT_EQ(hz[0], 35.15625f);  // (1 + 0.5) 48000 / 2048
  EXPECT_EQ(hz[1], 3.5f * 48000.0f / 2048.0f);
  EXPECT_EQ(hz[2], 1024.5f * 48000.0f / 2048.0f);
  // A low limit is the previous high limit plus one, starting at 0, so three high limits give four
  // entries; the last, 1025, is one past the final bin.
  EXPECT_EQ(b.LowLimitsBins(), (std::vector<int>{0, 2, 4, 1025}));
}

TEST(BandLimits, FromHz) {
  BandLimits b(48000, 1025, std::vector<float>{1000.0f, 35.15625f, 24000.0f});
  EXPECT_EQ(b.HighLimitsBins(), (std::vector<int>{42, 1, 1024}));  // trunc(1000 * 1024 * 2 / 48000)
  // Limits given in Hz come back as given. Recomputing them from the truncated bins would turn
  // 1000 into 42.5 x 48000 / 2048, about 996.
  EXPECT_EQ(b.HighLimitsHz(), (std::vector<float>{1000.0f, 35.15625f, 24000.0f}));
  BandLimits small(16000, 257, std::vector<float>{4000.0f});
  EXPECT_EQ(small.HighLimitsBins(), (std::vector<int>{128}));
}

TEST(BandLimits, Centers) {
  BandLimits b(48000, 1025, std::vector<float>{100.0f, 400.0f, 1600.0f});
  std::vector<float> g = b.GeometricCenterHz();
  std::vector<float> a = b.ArithmeticCenterHz();
  ASSERT_EQ(g.size(), 3u);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(g[0], 0.0f);
  // The lower edge is the previous high limit, 0 for the first band: sqrt(100 x 400) = 200, while
  // the arithmetic centre is (100 + 400) / 2 = 250.
  EXPECT_EQ(g[1], 200.0f);
  EXPECT_EQ(g[2], 800.0f);
  EXPECT_EQ(a[0], 50.0f);
  EXPECT_EQ(a[1], 250.0f);
  EXPECT_EQ(a[2], 1000.0f);
}

TEST(BandLimits, Empty) {
  BandLimits fromBins(48000, 1025, std::vector<int>{});
  BandLimits fromHz(48000, 1025, std::vector<float>{});
  for (const BandLimits* b : {&fromBins, &fromHz}) {
    EXPECT_EQ(b->HighLimitCount(), 0ul);
    EXPECT_TRUE(b->HighLimitsBins().empty());
    EXPECT_TRUE(b->HighLimitsHz().empty());
    // With no limits even the leading 0 is absent.
    EXPECT_TRUE(b->LowLimitsBins().empty());
    EXPECT_TRUE(b->GeometricCenterHz().empty());
    EXPECT_TRUE(b->ArithmeticCenterHz().empty());
  }
}

TEST(BandLimits, OutOfRangeHzIsClamped) {
  BandLimits b(48000, 1025, std::vector<float>{1e30f, -1e30f, NAN});
  EXPECT_EQ(b.HighLimitsBins(), (std::vector<int>{2147483647, -2147483647 - 1, 0}));
  // A rate of 0 makes the quotient infinite, which ends at the largest int.
  BandLimits zeroRate(0, 1025, std::vector<float>{100.0f});
  EXPECT_EQ(zeroRate.HighLimitsBins(), (std::vector<int>{2147483647}));
}

}  // namespace
