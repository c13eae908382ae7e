// Loudspeaker layouts: default layouts, the position and kind accessors, the layout check and its
// codes, equality and the moved-from rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "loudspeaker_layout.h"
#include "vrprocessor/loudspeaker_config.h"

using vrprocessor::ChannelMetadata;
using vrprocessor::LoudspeakerConfig;

namespace {

// Builds a configuration from positions in degrees, one channel per azimuth; el must be at least
// as long as az. Empty lists give a configuration without channels. A refused position is reported
// as a failure of the calling test, which then carries on.
LoudspeakerConfig layout(std::vector<double> const& az, std::vector<double> const& el) {
  LoudspeakerConfig c(static_cast<int>(az.size()));
  for (std::size_t i = 0; i < az.size(); ++i) {
    EXPECT_EQ(c.SetLoudspeakerPosition(static_cast<int>(i), az[i], el[i]), 0);
  }
  return c;
}

TEST(LoudspeakerConfig, DefaultLayouts) {
  struct Case {
    int count;
    int index;
    double azimuth, elevation;
  };
  // Each case gives the channel count, the index looked at and the expected direction in degrees.
  for (Case c : {Case{5, 1, -30, 0}, Case{5, 4, -110, 0}, Case{2, 0, 30, 0}, Case{8, 4, 180, 0},
                 Case{10, 9, -135, 30}, Case{13, 12, 0, 90}, Case{14, 13, -135, -25},
                 Case{7, 6, -150, 0}, Case{4, 2, 135, 0}, Case{3, 2, 0, 0}, Case{1, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.index);
    LoudspeakerConfig cfg(c.count);
    EXPECT_EQ(cfg.ChannelCount(), c.count);
    EXPECT_EQ(cfg.LFEChannelCount(), 0);
    double az = 0, el = 0;
    ASSERT_EQ(cfg.GetLoudspeakerPosition(c.index, az, el), 0);
    EXPECT_NEAR(az, c.azimuth, 1e-5);
    EXPECT_NEAR(el, c.elevation, 1e-5);
    // Starts as the opposite kind, so the check passes only if the accessor really writes its
    // result.
    ChannelMetadata kind = ChannelMetadata::Lfe;
    ASSERT_EQ(cfg.GetChannelMetadata(c.index, kind), 0);
    EXPECT_EQ(kind, ChannelMetadata::Loudspeaker);
  }
  float az[5], el[5];
  computeDefaultLoudspeakerPositions(az, el, 5);
  // This function works in radians, unlike the class, and the comparison is exact: 110 degrees
  // must come out as this very float expression.
  EXPECT_EQ(az[3], 110.0f * 3.1415927f / 180.0f);
  float untouched = 7.0f;
  // A count of 0 must write nothing, not even the first element.
  computeDefaultLoudspeakerPositions(&untouched, &untouched, 0);
  EXPECT_EQ(untouched, 7.0f);
}

TEST(LoudspeakerConfig, AccessorsRefuseOutOfRange) {
  LoudspeakerConfig cfg(6);
  double az = 0, el = 0;
  // The limits themselves are allowed. The second call also leaves the position that the check
  // after the refusals expects to find.
  EXPECT_EQ(cfg.SetLoudspeakerPosition(0, 180.0, 90.0), 0);
  EXPECT_EQ(cfg.SetLoudspeakerPosition(0, -180.0, -90.0), 0);
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    int index;
    double azimuth, elevation;
  };
  // NaN is listed for both angles because a test such as azimuth > 180 is false for it and would
  // let it through.
  for (Bad b : {Bad{0, 180.5, 0}, Bad{0, -180.5, 0}, Bad{0, 0, 90.5}, Bad{0, 0, -91}, Bad{6, 0, 0},
                Bad{-1, 0, 0}, Bad{0, nan, 0}, Bad{0, 0, nan}}) {
    EXPECT_EQ(cfg.SetLoudspeakerPosition(b.index, b.azimuth, b.elevation), 1);
  }
  ASSERT_EQ(cfg.GetLoudspeakerPosition(0, az, el), 0);
  // Shows that the refused calls changed nothing, and that -180 is kept as given instead of
  // becoming 180.
  EXPECT_NEAR(az, -180.0, 1e-9);
  EXPECT_NEAR(el, -90.0, 1e-9);
  EXPECT_EQ(cfg.GetLoudspeakerPosition(6, az, el), 1);
  EXPECT_EQ(cfg.GetLoudspeakerPosition(-1, az, el), 1);
  ChannelMetadata kind = ChannelMetadata::Loudspeaker;
  EXPECT_EQ(cfg.GetChannelMetadata(6, kind), 1);
  EXPECT_EQ(cfg.SetChannelMetadata(-1, ChannelMetadata::Lfe), 1);
  EXPECT_EQ(cfg.LFEChannelCount(), 0);
}

TEST(LoudspeakerConfig, LfeChannelsAndSetChannelCount) {
  LoudspeakerConfig cfg = layout({30, -30, 0, 0, 110, -110}, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(cfg.ValidatePositions(), 8);  // channels 2 and 3 coincide
  // An LFE channel takes no part in the position check, so marking channel 3 removes the clash.
  EXPECT_EQ(cfg.SetChannelMetadata(3, ChannelMetadata::Lfe), 0);
  EXPECT_EQ(cfg.LFEChannelCount(), 1);
  EXPECT_EQ(cfg.ValidatePositions(), 0);
  EXPECT_EQ(cfg.ValidateLFECount(1), 0);
  // The argument is the expected number of LFE channels; a mismatch gives 9.
  EXPECT_EQ(cfg.ValidateLFECount(0), 9);
  EXPECT_EQ(cfg.SetChannelCount(4), 0);
  EXPECT_EQ(cfg.ChannelCount(), 4);
  // Channel 3 still exists among the four, yet it is an ordinary loudspeaker again: setting the
  // count resets the kinds.
  EXPECT_EQ(cfg.LFEChannelCount(), 0);
  ChannelMetadata kind = ChannelMetadata::Lfe;
  cfg.GetChannelMetadata(3, kind);
  EXPECT_EQ(kind, ChannelMetadata::Loudspeaker);
}

TEST(LoudspeakerConfig, ValidatePositionsCodes) {
  std::vector<double> ring38az, ring38el;
  // 39 distinct directions 9 degrees apart, from -180 to 162, leave no wide gap, so the number of
  // channels is what gets refused.
  for (int i = 0; i < 39; ++i) {
    ring38az.push_back(-180.0 + 9.0 * i);
    ring38el.push_back(0.0);
  }
  struct Case {
    std::vector<double> az, el;
    int expected;
  };
  // The codes as these cases show them: 2 for no channels, 3 for too many, 4 for too wide a gap, 5
  // and 6 for a lone loudspeaker above or below the ring, 7 for a pair in the wrong order or at
  // unequal heights, and 8 for two that are too close.
  std::vector<Case> const cases = {
      {{30, -30}, {0, 0}, 0},
      {{30, -30, 0, 110, -110}, {0, 0, 0, 0, 0}, 0},
      {{}, {}, 2},
      {ring38az, ring38el, 3},
      {{30, -85}, {0, 0}, 4},
      {{0, 90, 180}, {0, 0, 0}, 4},  // the gap from 180 back to 0 is exactly 180
      {{0, 120, -120, 45}, {0, 0, 0, 10}, 5},
      {{0, 120, -120, 45}, {0, 0, 0, -10}, 6},
      {{-30, 30}, {0, 0}, 7},
      {{30, -30}, {0, 10}, 7},
      {{0, 5, 120, -120}, {0, 0, 0, 0}, 8},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layout(cases[i].az, cases[i].el).ValidatePositions(), cases[i].expected);
  }
  // Every channel an LFE channel: nothing left to pan.
  LoudspeakerConfig allLfe(2);
  allLfe.SetChannelMetadata(0, ChannelMetadata::Lfe);
  allLfe.SetChannelMetadata(1, ChannelMetadata::Lfe);
  EXPECT_EQ(allLfe.ValidatePositions(), 2);
  // A default layout need not pass the check: the one for three channels gives 8.
  EXPECT_EQ(LoudspeakerConfig(3).ValidatePositions(), 8);

  float const az39[39] = {};
  // The codes here differ from those of ValidatePositions, where 39 channels gave 3.
  EXPECT_EQ(VBAPcheckSetup(az39, az39, 39), 2);
  EXPECT_EQ(VBAPcheckSetup(az39, az39, 1), 0);
}

TEST(LoudspeakerConfig, EqualityCopiesAndMovedFrom) {
  LoudspeakerConfig a(5), b(5);
  EXPECT_TRUE(a == b);
  b.SetChannelMetadata(2, ChannelMetadata::Lfe);
  EXPECT_TRUE(a != b);
  b.SetChannelMetadata(2, ChannelMetadata::Loudspeaker);
  EXPECT_TRUE(a == b);
  // A shift of 0.0001 degrees already makes the two unequal.
  b.SetLoudspeakerPosition(4, -110.0001, 0.0);
  EXPECT_FALSE(a == b);

  LoudspeakerConfig copy = b;
  EXPECT_TRUE(copy == b);
  // Shrinking the copy must not reach b, so the two share no state.
  copy.SetChannelCount(2);
  EXPECT_EQ(b.ChannelCount(), 5);

  LoudspeakerConfig moved(std::move(b));
  EXPECT_EQ(moved.ChannelCount(), 5);
  // The moved-from object reads as the empty configuration everywhere.
  LoudspeakerConfig const& gone = b;  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(gone.ChannelCount(), 0);
  EXPECT_EQ(gone.LFEChannelCount(), 0);
  EXPECT_TRUE(gone == LoudspeakerConfig(0));
  EXPECT_FALSE(gone == moved);
  EXPECT_EQ(gone.ValidatePositions(), 2);
  EXPECT_EQ(gone.ValidateLFECount(0), 0);
  double az = 0, el = 0;
  EXPECT_EQ(gone.GetLoudspeakerPosition(0, az, el), 1);
  // Index 0 is out of range once the object is empty, so the setters refuse it as they do any bad
  // index.
  EXPECT_EQ(b.SetLoudspeakerPosition(0, 0, 0), 1);
  EXPECT_EQ(b.SetChannelMetadata(0, ChannelMetadata::Lfe), 1);
  LoudspeakerConfig fromGone(gone);
  EXPECT_EQ(fromGone.ChannelCount(), 0);
  LoudspeakerConfig assigned(4);
  assigned = gone;
  EXPECT_EQ(assigned.ChannelCount(), 0);
  // A moved-from object can be used again after SetChannelCount, which also fills in the default
  // positions: channel 1 of two is at -30.
  EXPECT_EQ(b.SetChannelCount(2), 0);
  EXPECT_EQ(b.ChannelCount(), 2);
  ASSERT_EQ(b.GetLoudspeakerPosition(1, az, el), 0);
  EXPECT_NEAR(az, -30.0, 1e-5);
}

}  // namespace
