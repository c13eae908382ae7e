// The analysis chains end to end, which publish two transport channels plus spatial metadata:
// binaural camera analysis (type 12, the camera and the camera with external stereo
// microphones), camera to first-order ambisonics and ambisonic analysis (type 13, and type 14
// with a binaural transport), binaural phone analysis (type 10 at 960 and 1024) and binaural
// ambisonic analysis (type 24, exact first-order input). Besides the shared checks: the static
// metadata says binaural exactly for 10, 12, 14 and 24; the ratio-weighted mean direction over
// bands 5-25 is the source's; the binaural transport is louder on the source's side; the
// synchronised types (12, 10, 24) publish in frame k exactly what their first stage, run alone,
// published in frame k - 1; and on type 12 the source yaw and flip change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_checks.h"

using namespace chaintest;
using vrprocessor::DataType;
namespace mc = vrprocessor::metadatacontrol;

namespace {

class AnalysisChains : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadDevices()); }
  void SetUp() override { ASSERT_TRUE(vrprocessor::VRProcessorInit()); }
};

constexpr double kSourceAzimuth = 60.0;

struct Row {
  int type;
  const char* device;
  Capture capture;
  int frame, inputs;
  int latency;
  bool binaural;
  double tolerance;  // degrees
  int stageType;     // the synchronised types' first stage; 0 for the others
};

std::string Name(Row const& r) {
  return "type " + std::to_string(r.type) + " " + (r.device[0] ? r.device : "ambisonics") + " at " +
         std::to_string(r.frame);
}

bool SameDirections(mc::DynamicMetadata const& a, mc::DynamicMetadata const& b) {
  if (a.Directions() != b.Directions() || a.Bands() != b.Bands()) return false;
  for (int d = 0; d < a.Directions(); ++d) {
    mc::DirectionMetadata const* x = a.GetDirectionMetadata(d);
    mc::DirectionMetadata const* y = b.GetDirectionMetadata(d);
    if (x->azimuth != y->azimuth || x->elevation != y->elevation || x->ratio != y->ratio) return false;
  }
  return true;
}

void AnalysisRow(Row const& r) {
  Scene s;
  s.type = r.type;
  s.device = r.device;
  s.frame = r.frame;
  s.inputs = r.inputs;
  s.outputs = 2;
  s.capture = r.capture;
  s.azimuthDeg = kSourceAzimuth;
  s.beforeFrame = MuteLate();
  Outcome const o = RunScene(s);
  ExpectSound(o, r.latency);
  if (o.initStatus != 0) return;
  ASSERT_TRUE(o.hasStatic);
  EXPECT_EQ(o.binaural, r.binaural);
  ASSERT_EQ(o.published.size(), static_cast<size_t>(s.frames));

  double az = 0, el = 0;
  ASSERT_TRUE(MeanDirection(o.published, 10, kMuteFrame, 5, 25, az, el));
  double const error = AngleBetween(az, el, kSourceAzimuth, 0.0);
  EXPECT_LT(error, r.tolerance) << "az " << az << " el " << el;
  Figure(Name(r) + " mean direction error, bands 5-25 (deg)", error);
  if (r.binaural) {
    double const ild = LeftOverRight_dB(o, r.frame, true);
    EXPECT_GT(ild, 1.0);
    Figure(Name(r) + " transport left - right (dB)", ild);
  }
  ExpectMutedTail(o, r.frame);

  if (r.stageType != 0) {
    EXPECT_EQ(o.syncFrames, 1);
    vrprocessor::ProcessorConfig stage = Config(r.frame, r.inputs, 2, r.device);
    stage.outputType = r.frame == 1024 ? DataType::SplitComplex : DataType::Planar;
    std::vector<mc::DynamicMetadata> const alone = RunStageAlone(r.stageType, stage, o.input);
    ASSERT_EQ(alone.size(), o.published.size());
    int mismatches = 0;
    // Up to the mute, which the stage run alone does not get.
    for (size_t k = 1; k <= static_cast<size_t>(kMuteFrame); ++k) mismatches += SameDirections(o.published[k], alone[k - 1]) ? 0 : 1;
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace

TEST_F(AnalysisChains, BinauralCameraAnalysis) {
  AnalysisRow({12, "yr1", Capture::Yr1, 512, 8, 1024, true, 15.0, 11});
}

TEST_F(AnalysisChains, BinauralCameraAnalysisWithExternalStereoMicrophones) {
  AnalysisRow({12, "yr1ExtStereoMics", Capture::Yr1ExtStereo, 512, 10, 512, true, 15.0, 11});
}

// The binaural camera analysis has no source orientation: yaw and flip leave it as it was.
TEST_F(AnalysisChains, BinauralCameraAnalysisIgnoresSourceYawAndFlip) {
  Scene s;
  s.type = 12;
  s.device = "yr1";
  s.capture = Capture::Yr1;
  s.azimuthDeg = kSourceAzimuth;
  s.frames = 40;
  Outcome const plain = RunScene(s);
  s.beforeFrame = [](vrprocessor::IProcessor& p, int frame) {
    if (frame != 0) return;
    ControlOf<vrprocessor::ISourceOrientationControl>(&p)->SetYaw(90.0);
    ControlOf<vrprocessor::ISourceFlipControl>(&p)->SetFlip(vrprocessor::Flip::On);
  };
  Outcome const turned = RunScene(s);
  ASSERT_EQ(plain.initStatus, 0u);
  ASSERT_EQ(turned.initStatus, 0u);
  EXPECT_TRUE(plain.out == turned.out);
  ASSERT_EQ(plain.published.size(), turned.published.size());
  for (size_t k = 0; k < plain.published.size(); ++k) EXPECT_TRUE(SameDirections(plain.published[k], turned.published[k]));
}

TEST_F(AnalysisChains, CameraThroughAmbisonicAnalysis) {
  AnalysisRow({13, "yr1", Capture::Yr1, 512, 8, 4096, false, 15.0, 0});
}

TEST_F(AnalysisChains, CameraThroughBinauralAmbisonicAnalysis) {
  AnalysisRow({14, "yr1", Capture::Yr1, 512, 8, 4608, true, 15.0, 0});
}

TEST_F(AnalysisChains, BinauralPhoneAnalysisAt960) {
  AnalysisRow({10, "phone4mic", Capture::Phone4, 960, 4, 1984, true, 15.0, 9});
}

TEST_F(AnalysisChains, BinauralPhoneAnalysisAt1024) {
  AnalysisRow({10, "phone4mic", Capture::Phone4, 1024, 4, 1024, true, 15.0, 9});
}

TEST_F(AnalysisChains, BinauralAmbisonicAnalysis) {
  AnalysisRow({24, "", Capture::FirstOrder, 512, 4, 2560, true, 5.0, 23});
}

// The ambisonic chain's AGC modes are off and limiter only; the others are refused even though
// its analysis stage would take them.
TEST_F(AnalysisChains, BinauralAmbisonicAnalysisRefusesUserAndAutoAgc) {
  auto p = Make(24);
  ASSERT_EQ(p->Init(Config(512, 4, 2, "")), 0u);
  auto* c = dynamic_cast<CompositeProcessor*>(p.get());
  EXPECT_EQ(c->SetAgcMode(vrprocessor::AGC_MODE::User), 1);
  EXPECT_EQ(c->SetAgcMode(vrprocessor::AGC_MODE::Auto), 1);
  EXPECT_EQ(c->SetAgcMode(static_cast<vrprocessor::AGC_MODE>(4)), 1);
  EXPECT_EQ(c->SetAgcMode(vrprocessor::AGC_MODE::Off), 0);
  EXPECT_EQ(c->SetAgcMode(vrprocessor::AGC_MODE::Limiter), 0);
}
