// The binaural capture chains end to end: microphones to binaural through the binaural synthesis
// (type 15: the camera at 512, the phone at 960 and 1024) and the camera's eight microphones
// through the camera-microphone binaural synthesis (type 16). Besides the shared checks: a source
// at +90 degrees is at least 3 dB louder left, one at -90 right, and a listener who turned 90
// degrees left hears the +90 source with both ears alike (within 2 dB). On type 15, whose
// renderer has no source orientation, the source yaw and flip (and at 512 the focus, which has no
// beam to drive) leave the output bit for bit as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "chain_checks.h"

using namespace chaintest;

namespace {

class BinauralChains : public ::testing::Test {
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

Scene SceneOf(Row const& r, double azimuth, int frames) {
  Scene s;
  s.type = r.type;
  s.device = r.device;
  s.frame = r.frame;
  s.inputs = r.inputs;
  s.outputs = 2;
  s.capture = r.capture;
  s.azimuthDeg = azimuth;
  s.frames = frames;
  return s;
}

std::string Name(Row const& r) {
  return "type " + std::to_string(r.type) + " " + r.device + " at " + std::to_string(r.frame);
}

// Source yaw and flip (and at 512 the focus) act on nothing in type 15: the output of `left`
// stays bit for bit `o`.
void ExpectControlsActOnNothing(Row const& r, Scene const& left, Outcome const& o) {
  Scene controlled = left;
  int const frame = r.frame;
  controlled.beforeFrame = MuteLate([frame](vrprocessor::IProcessor& p, int f) {
    if (f != 0) return;
    ControlOf<vrprocessor::ISourceOrientationControl>(&p)->SetYaw(90.0);
    ControlOf<vrprocessor::ISourceFlipControl>(&p)->SetFlip(vrprocessor::Flip::On);
    if (frame == 512) {
      vrprocessor::IBeamControl* beam = ControlOf<vrprocessor::IFocusControl>(&p)->GetBeam(0);
      ASSERT_NE(beam, nullptr);
      beam->SetFocusAzi(90.0f);
      beam->SetFocusGain(5.0f);
      beam->SetFocusEnable(vrprocessor::FocusEnable::On);
    }
  });
  Outcome const c = RunScene(controlled);
  ASSERT_EQ(c.initStatus, 0u);
  EXPECT_TRUE(c.out == o.out);
}

// The source on the left: level difference, mute, and on type 15 the controls that act on nothing.
void LeftSourceRow(Row const& r) {
  Scene left = SceneOf(r, 90.0, 120);
  left.beforeFrame = MuteLate();
  Outcome const o = RunScene(left);
  ExpectSound(o, r.latency);
  if (o.initStatus != 0) return;
  double const ild = LeftOverRight_dB(o, r.frame, true);
  EXPECT_GE(ild, 3.0);
  Figure(Name(r) + " source +90: left - right (dB)", ild);
  Figure(Name(r) + " last sound after the mute (samples)",
         static_cast<double>(LastSound(o)) - static_cast<double>(kMuteFrame) * r.frame);
  // The camera-microphone renderer mutes its input; its 4096-sample decorrelation filters ring on.
  ExpectMutedTail(o, r.frame, r.type == 16 ? 4096 : 0);
  if (r.type == 15) ExpectControlsActOnNothing(r, left, o);
}

// The source on the right, and the listener turned towards the source on the left.
void RightAndTurnedRow(Row const& r) {
  Outcome const right = RunScene(SceneOf(r, -90.0, 40));
  ASSERT_EQ(right.initStatus, 0u);
  double const ildRight = LeftOverRight_dB(right, r.frame, false);
  EXPECT_LE(ildRight, -3.0);
  Figure(Name(r) + " source -90: left - right (dB)", ildRight);

  Scene turned = SceneOf(r, 90.0, 40);
  turned.beforeFrame = [](vrprocessor::IProcessor& p, int frame) {
    if (frame == 0) ControlOf<vrprocessor::IListenerControl>(&p)->SetYaw(90.0);
  };
  Outcome const t = RunScene(turned);
  ASSERT_EQ(t.initStatus, 0u);
  double const ildTurned = LeftOverRight_dB(t, r.frame, false);
  EXPECT_LE(std::fabs(ildTurned), 2.0);
  Figure(Name(r) + " source +90, listener yaw +90: left - right (dB)", ildTurned);
}

Row const kCamera{15, "yr1", Capture::Yr1, 512, 8, 1024};
Row const kPhone960{15, "phone4mic", Capture::Phone4, 960, 4, 1984};
Row const kPhone1024{15, "phone4mic", Capture::Phone4, 1024, 4, 1024};
Row const kCameraMics{16, "yr1", Capture::Yr1, 512, 8, 1061};

}  // namespace

TEST_F(BinauralChains, CameraMicrophonesToBinaural) { LeftSourceRow(kCamera); }
TEST_F(BinauralChains, CameraMicrophonesToBinauralMirroredAndTurned) { RightAndTurnedRow(kCamera); }
TEST_F(BinauralChains, PhoneMicrophonesToBinauralAt960) { LeftSourceRow(kPhone960); }
TEST_F(BinauralChains, PhoneMicrophonesToBinauralAt960MirroredAndTurned) { RightAndTurnedRow(kPhone960); }
TEST_F(BinauralChains, PhoneMicrophonesToBinauralAt1024) { LeftSourceRow(kPhone1024); }
TEST_F(BinauralChains, PhoneMicrophonesToBinauralAt1024MirroredAndTurned) { RightAndTurnedRow(kPhone1024); }
TEST_F(BinauralChains, CameraMicrophonesToBinauralFromEveryMicrophone) { LeftSourceRow(kCameraMics); }
TEST_F(BinauralChains, CameraMicrophonesToBinauralFromEveryMicrophoneMirroredAndTurned) {
  RightAndTurnedRow(kCameraMics);
}
