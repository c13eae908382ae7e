// The input spatial control hands the observer's refusal of a position back to the host and then
// keeps the position it had; a positioned source (kind 0) keeps its distance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controls.h"

using vrprocessor::ChannelMetadata;

namespace {

// Refuses non-finite values with `refusal` and leaves the caller's values untouched on reads, so
// the control's own record shows through GetChannelPosition.
struct PickyObserver : ISpatialControlObserver {
  int refusal = 1;
  int calls = 0;
  int SetChannelPosition(int, double az, double el, double d) override {
    ++calls;
    return std::isfinite(az) && std::isfinite(el) && std::isfinite(d) ? 0 : refusal;
  }
  void GetChannelPosition(int, double&, double&, double&) override {}
  void SetChannelMetadata(int, ChannelMetadata) override {}
};

}  // namespace

TEST(InputSpatialControlAnswer, RefusedPositionIsReportedAndNotStored) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  for (int refusal : {1, 7}) {
    SCOPED_TRACE(refusal);
    InputSpatialControl spatial(2);
    PickyObserver o;
    o.refusal = refusal;
    spatial.Attach(&o);
    ASSERT_EQ(spatial.SetChannelMetadata(1, ChannelMetadata::Object), 0);
    EXPECT_EQ(spatial.SetChannelPosition(1, 10.0, 5.0, 3.0), 0);
    EXPECT_EQ(spatial.SetChannelPosition(1, nan, 6.0, 4.0), refusal);
    EXPECT_EQ(spatial.SetChannelPosition(1, 20.0, 6.0, std::numeric_limits<double>::infinity()), refusal);
    double az = 0, el = 0, d = 0;
    ASSERT_EQ(spatial.GetChannelPosition(1, az, el, d), 0);
    EXPECT_EQ(az, 10.0);
    EXPECT_EQ(el, 5.0);
    EXPECT_EQ(d, 3.0);  // a positioned source keeps its distance
    // A loudspeaker channel: the refusal is reported the same way; its distance reads 0.
    EXPECT_EQ(spatial.SetChannelPosition(0, 30.0, 0.0, 2.0), 0);
    EXPECT_EQ(spatial.SetChannelPosition(0, 40.0, nan, 2.0), refusal);
    ASSERT_EQ(spatial.GetChannelPosition(0, az, el, d), 0);
    EXPECT_EQ(az, 30.0);
    EXPECT_EQ(el, 0.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(o.calls, 5);
  }
}
