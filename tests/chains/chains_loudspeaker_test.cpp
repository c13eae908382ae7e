// The loudspeaker capture chains end to end: camera-type microphones through the loudspeaker
// synthesis (type 20: yr1 and wexol360p1) and phone microphones through it (type 19), to the
// default 5-channel layout. Besides the shared checks: the loudspeaker nearest the source is the
// loudest, for a source at 30 degrees and one at -110.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chain_checks.h"

using namespace chaintest;

namespace {

class LoudspeakerChains : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadDevices()); }
  void SetUp() override { ASSERT_TRUE(vrprocessor::VRProcessorInit()); }
};

struct Row {
  int type;
  const char* device;
  Capture capture;
  int frame, inputs;
  int latency;
};

void LoudspeakerRow(Row const& r) {
  std::vector<double> const layout = DefaultLayoutAzimuths(5);
  for (double source : {30.0, -110.0}) {
    SCOPED_TRACE(std::string(r.device) + " source " + std::to_string(source));
    Scene s;
    s.type = r.type;
    s.device = r.device;
    s.frame = r.frame;
    s.inputs = r.inputs;
    s.outputs = 5;
    s.capture = r.capture;
    s.azimuthDeg = source;
    bool const first = source == 30.0;
    s.frames = first ? 120 : 40;
    if (first) s.beforeFrame = MuteLate();
    Outcome const o = RunScene(s);
    ExpectSound(o, r.latency);
    if (o.initStatus != 0) continue;
    size_t const from = SettledFrom(o, r.frame), to = MeasureEnd(o, r.frame, first);
    std::vector<double> e;
    for (auto const& ch : o.out) e.push_back(Energy(ch, from, to));
    int const loudest = static_cast<int>(std::max_element(e.begin(), e.end()) - e.begin());
    int nearest = 0;
    for (int i = 1; i < 5; ++i) {
      if (AngleBetween(layout[i], 0, source, 0) < AngleBetween(layout[nearest], 0, source, 0)) nearest = i;
    }
    EXPECT_EQ(loudest, nearest);
    std::vector<double> sorted = e;
    std::sort(sorted.rbegin(), sorted.rend());
    Figure("type " + std::to_string(r.type) + " " + r.device + " source " + std::to_string(static_cast<int>(source)) +
               ": loudest loudspeaker azimuth",
           layout[loudest]);
    Figure("type " + std::to_string(r.type) + " " + r.device + " source " + std::to_string(static_cast<int>(source)) +
               ": loudest over the next (dB)",
           Db(sorted[0] / sorted[1]));
    if (first) {
      Figure("type " + std::to_string(r.type) + " " + r.device + " last sound after the mute (samples)",
             static_cast<double>(LastSound(o)) - static_cast<double>(kMuteFrame) * r.frame);
      // The loudspeaker synthesis mutes its input; its 4096-sample decorrelation filters ring on.
      ExpectMutedTail(o, r.frame, 4096);
    }
  }
}

}  // namespace

TEST_F(LoudspeakerChains, CameraToLoudspeakers) { LoudspeakerRow({20, "yr1", Capture::Yr1, 512, 8, 1024}); }

TEST_F(LoudspeakerChains, FourMicrophoneCameraToLoudspeakers) {
  LoudspeakerRow({20, "wexol360p1", Capture::Wexol, 512, 4, 1024});
}

TEST_F(LoudspeakerChains, PhoneToLoudspeakers) {
  LoudspeakerRow({19, "phone4mic", Capture::Phone4, 1024, 4, 1536});
}
