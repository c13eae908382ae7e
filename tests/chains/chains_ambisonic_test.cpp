// The ambisonic capture chains end to end: microphones to ambisonics (type 21) on the camera and
// the phone, and through fourth-order ambisonics to loudspeakers (type 18). A simulated white
// plane wave goes in; besides the shared checks, the source's direction must survive: as the
// active-intensity direction of the ambisonic output, which the source yaw turns by -90 degrees,
// or as the loudest loudspeaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "chain_checks.h"

using namespace chaintest;

namespace {

class AmbisonicChains : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadDevices()); }
  void SetUp() override { ASSERT_TRUE(vrprocessor::VRProcessorInit()); }
};

struct Row {
  const char* device;
  Capture capture;
  int frame, inputs;
  int latency;
  double tolerance;  // degrees
};

}  // namespace

TEST_F(AmbisonicChains, MicrophonesToAmbisonicsKeepTheDirection) {
  Row const rows[] = {
      {"yr1", Capture::Yr1, 512, 8, 2048, 10.0},
      {"phone4mic", Capture::Phone4, 1024, 4, 2560, 15.0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.device);
    Scene s;
    s.type = 21;
    s.device = r.device;
    s.frame = r.frame;
    s.inputs = r.inputs;
    s.outputs = 4;
    s.capture = r.capture;
    s.azimuthDeg = 60.0;
    s.beforeFrame = MuteLate();
    Outcome const o = RunScene(s);
    ExpectSound(o, r.latency);
    if (o.initStatus != 0) continue;
    double az = 0, el = 0;
    IntensityDirection(o.out, 500.0, 8000.0, SettledFrom(o, r.frame), MeasureEnd(o, r.frame, true), az, el);
    double const error = AngleBetween(az, el, 60.0, 0.0);
    EXPECT_LT(error, r.tolerance) << "az " << az << " el " << el;
    Figure(std::string("type 21 ") + r.device + " direction error (deg)", error);
    ExpectMutedTail(o, r.frame);

    // The source yaw rotates the field: 60 degrees becomes 60 - 90.
    Scene turned = s;
    turned.frames = 60;
    turned.beforeFrame = [](vrprocessor::IProcessor& p, int frame) {
      if (frame == 0) ControlOf<vrprocessor::ISourceOrientationControl>(&p)->SetYaw(90.0);
    };
    Outcome const t = RunScene(turned);
    ASSERT_EQ(t.initStatus, 0u);
    IntensityDirection(t.out, 500.0, 8000.0, SettledFrom(t, r.frame), MeasureEnd(t, r.frame, false), az, el);
    double const turnedError = AngleBetween(az, el, -30.0, 0.0);
    EXPECT_LT(turnedError, r.tolerance) << "turned: az " << az << " el " << el;
    Figure(std::string("type 21 ") + r.device + " turned direction error (deg)", turnedError);
  }
}

// Fourth-order ambisonics decoded to the default 5-channel layout: the loudspeaker nearest the
// source is the loudest, for a source at 30 degrees and one at -110.
static void LoudspeakersThroughAmbisonics(Row const& r, double source) {
  std::vector<double> const layout = DefaultLayoutAzimuths(5);
  {
    SCOPED_TRACE(std::string(r.device) + " source " + std::to_string(source));
    Scene s;
    s.type = 18;
    s.device = r.device;
    s.frame = r.frame;
    s.inputs = r.inputs;
    s.outputs = 5;
    s.capture = r.capture;
    s.azimuthDeg = source;
    bool const first = source == 30.0;
    s.frames = first ? 120 : 60;
    if (first) s.beforeFrame = MuteLate();
    Outcome const o = RunScene(s);
    ExpectSound(o, r.latency);
    if (o.initStatus != 0) return;
    size_t const from = SettledFrom(o, r.frame), to = MeasureEnd(o, r.frame, first);
    std::vector<double> e;
    for (auto const& ch : o.out) e.push_back(Energy(ch, from, to));
    int const loudest = static_cast<int>(std::max_element(e.begin(), e.end()) - e.begin());
    int nearest = 0;
    for (int i = 1; i < 5; ++i) {
      if (AngleBetween(layout[i], 0, source, 0) < AngleBetween(layout[nearest], 0, source, 0)) nearest = i;
    }
    EXPECT_EQ(loudest, nearest);
    Figure("type 18 " + std::string(r.device) + " source " + std::to_string(static_cast<int>(source)) +
               " loudest loudspeaker azimuth",
           layout[loudest]);
    if (first) ExpectMutedTail(o, r.frame);
  }
}

TEST_F(AmbisonicChains, CameraToLoudspeakersThroughAmbisonics) {
  LoudspeakersThroughAmbisonics({"yr1", Capture::Yr1, 512, 8, 2048, 0.0}, 30.0);
}

TEST_F(AmbisonicChains, CameraToLoudspeakersThroughAmbisonicsFromBehind) {
  LoudspeakersThroughAmbisonics({"yr1", Capture::Yr1, 512, 8, 2048, 0.0}, -110.0);
}

TEST_F(AmbisonicChains, PhoneToLoudspeakersThroughAmbisonics) {
  LoudspeakersThroughAmbisonics({"phone4mic", Capture::Phone4, 1024, 4, 2560, 0.0}, 30.0);
}

TEST_F(AmbisonicChains, PhoneToLoudspeakersThroughAmbisonicsFromBehind) {
  LoudspeakersThroughAmbisonics({"phone4mic", Capture::Phone4, 1024, 4, 2560, 0.0}, -110.0);
}
