// LateralProcessor (type 2) and its lateralisation record: the tangent-law gains, the one-frame
// cross-fade of positions, gains and mutes, the positions a configured layout gives, refused host
// values, and frames that cannot be rendered.
#include "lateralprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "lsinput_test_util.h"
#include "support/alloc_count.h"
#include "support/noise.h"

using vrprocessor::ChannelMetadata;
using vrprocessor::ProcessorConfig;

namespace {

// The bare-record helpers and the processor tests share this length, so index kFrame - 1 is the
// sample at which a one-frame fade has fully reached its target.
constexpr int kFrame = 512;
// The bare record takes azimuths in radians, while the processor's position calls take degrees;
// only direct calls of lateralize need this factor.
constexpr float kDeg = 3.1415927f / 180.0f;
// Differs from the 0.0 of a silent frame, so a buffer that was never written can be told from one
// rendered silent.
constexpr float kSentinel = 77.5f;

using lsinputtest::Config;

// A processor with its host buffers: inputs are set per test, outputs start at a sentinel.
struct Host : lsinputtest::Host<LateralProcessor> {
  explicit Host(ProcessorConfig const& c) : lsinputtest::Host<LateralProcessor>(c, kSentinel) {}
};

// Left and right gains of one input at azimuth (degrees), from the first frame of a bare record.
void GainsAt(float azimuth_deg, float* gL, float* gR) {
  LateralData* d = nullptr;
  initLateralData(&d, 1, 4);
  ASSERT_NE(d, nullptr);
  // With a constant input of 1 each output sample equals the gain applied to it, so the gains can
  // be read straight from the outputs.
  float const ones[4] = {1, 1, 1, 1};
  d->inputs[0] = ones;
  float const az = azimuth_deg * kDeg;
  lateralize(d, &az);
  *gL = d->outputs[0][3];
  *gR = d->outputs[1][3];
  // No fade on the first frame: every sample carries the gains.
  EXPECT_EQ(d->outputs[0][0], *gL);
  EXPECT_EQ(d->outputs[1][0], *gR);
  // The outputs are read through the record, so it may be freed only after the last check.
  freeLateralData(d);
}

// Within 30 degrees of the front, (L - R) / (L + R) = tan(azimuth) / tan(30), scaled to unit
// power. At 10 degrees the ratio is 0.1763 / 0.5774 = 0.3054, so L : R = 1.3054 : 0.6946, and
// dividing by the root of the summed squares, 1.4787, gives 0.8828 and 0.4697. Further out a
// single side carries everything. Angles past 180 wrap: 200 is -160, hence right only, and 180
// itself counts as left.
TEST(Lateralize, TangentLawTable) {
  struct Row {
    float azimuth_deg, left, right;
  };
  Row const rows[] = {{0, 0.7071f, 0.7071f},  {10, 0.8828f, 0.4697f}, {15, 0.9391f, 0.3437f},
                      {20, 0.9753f, 0.2211f}, {29, 0.9998f, 0.0204f}, {35, 1, 0},
                      {-15, 0.3437f, 0.9391f}, {90, 1, 0},            {-90, 0, 1},
                      {200, 0, 1},             {-200, 1, 0},           {180, 1, 0}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.azimuth_deg);
    // A failed assertion inside GainsAt returns only from that helper; the impossible gain -1 then
    // makes the checks below fail too.
    float gL = -1, gR = -1;
    GainsAt(r.azimuth_deg, &gL, &gR);
    EXPECT_NEAR(gL, r.left, 1e-4f);
    EXPECT_NEAR(gR, r.right, 1e-4f);
  }
  // Steps of 0.5 are exact in float, so the sweep hits 0 exactly; there the left gain must not
  // exceed the right one.
  for (float a = -29.0f; a <= 29.0f; a += 0.5f) {
    SCOPED_TRACE(a);
    float gL = 0, gR = 0;
    GainsAt(a, &gL, &gR);
    EXPECT_NEAR(gL * gL + gR * gR, 1.0f, 1e-5f);
    EXPECT_EQ(gL > gR, a > 0.0f);
  }
}

TEST(Lateralize, RecordSizesAndRamps) {
  // Starts non-null so that the null checks below prove that a refused size stores a null pointer
  // instead of leaving the argument alone.
  LateralData* d = reinterpret_cast<LateralData*>(&d);  // must be overwritten
  initLateralData(&d, 0, kFrame);
  EXPECT_EQ(d, nullptr);
  initLateralData(&d, 3, 0);
  EXPECT_EQ(d, nullptr);
  // More inputs than samples per frame.
  initLateralData(&d, 40, 8);
  ASSERT_NE(d, nullptr);
  // Stays 2 although the record has 40 inputs: it does not follow the input count.
  EXPECT_EQ(d->channelCount, 2);
  EXPECT_EQ(d->firstFrame, 1);
  // The ramp is (k + 1) / n, not k / n: with 8 samples it runs from 0.125 to exactly 1, so the
  // last sample of a fade carries the new value alone and the next frame continues without a step.
  EXPECT_EQ(d->fadeIn[0], 1.0f / 8);
  EXPECT_EQ(d->fadeIn[7], 1.0f);
  EXPECT_EQ(d->fadeOut[7], 0.0f);
  // Returning null lets a caller clear its pointer in the same statement; freeing null is allowed.
  EXPECT_EQ(freeLateralData(d), nullptr);
  EXPECT_EQ(freeLateralData(nullptr), nullptr);
}

// Each refused configuration departs from an accepted one in a single respect, so its status code
// identifies that one check.
TEST(LateralProcessor, ConfigurationsAndLatency) {
  struct Case {
    ProcessorConfig config;
    unsigned int status;
  };
  ProcessorConfig device = Config(5);
  device.device = "phone";
  ProcessorConfig mono = Config(5);
  mono.outputChannels = 1;
  ProcessorConfig layoutOfFour = Config(5);
  // Four positions for five inputs: a non-empty layout has to match the input count.
  layoutOfFour.lsConfig = vrprocessor::LoudspeakerConfig(4);
  Case const cases[] = {{Config(5), 0},   {Config(1, 1024), 0}, {Config(5, 960), 12}, {Config(0), 13},
                        {device, 10},     {mono, 14},           {layoutOfFour, 17}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.status);
    Host h(c.config);
    EXPECT_EQ(h.Init(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(h.processor->GetLatency(), 0);
    }
  }
}

// One input at a time carries 1, so the outputs show its gains times the processor's inner gain of
// 0.5. The centre gives 0.5 * 0.7071 = 0.35355 on both sides, while 30 and 110 degrees both give
// 0.5 on the left alone.
TEST(LateralProcessor, DefaultFiveChannelLayout) {
  Host h(Config(5));
  ASSERT_EQ(h.Init(), 0u);
  // Inputs at 30, -30, 0, 110, -110 degrees.
  float const expectLeft[5] = {0.5f, 0.0f, 0.35355f, 0.5f, 0.0f};
  float const expectRight[5] = {0.0f, 0.5f, 0.35355f, 0.0f, 0.5f};
  for (int ch = 0; ch < 5; ++ch) {
    SCOPED_TRACE(ch);
    for (int i = 0; i < 5; ++i) h.Constant(i, i == ch ? 1.0f : 0.0f);
    ASSERT_EQ(h.Process(), 0u);
    EXPECT_NEAR(h.out[0][kFrame - 1], expectLeft[ch], 1e-4f);
    EXPECT_NEAR(h.out[1][kFrame - 1], expectRight[ch], 1e-4f);
  }
}

TEST(LateralProcessor, FirstFrameTakesGainsAndAPositionChangeFadesOverOneFrame) {
  Host h(Config(2));
  ASSERT_EQ(h.Init(), 0u);
  std::vector<float> const noise = testsupport::UniformNoise(kFrame, 5);
  std::copy(noise.begin(), noise.end(), h.in[0].begin());
  // Set before the first frame, so there is no earlier position to fade from and the gains hold
  // from sample 0.
  ASSERT_EQ(h.spatial()->SetChannelPosition(0, 15.0, 0.0, 0.0), 0);
  ASSERT_EQ(h.Process(), 0u);
  float oldL = 0, oldR = 0, newL = 0, newR = 0;
  GainsAt(15.0f, &oldL, &oldR);
  GainsAt(-20.0f, &newL, &newR);
  for (int k = 0; k < kFrame; ++k) {
    ASSERT_NEAR(h.out[0][k], 0.5f * oldL * noise[k], 1e-6f) << k;
    ASSERT_NEAR(h.out[1][k], 0.5f * oldR * noise[k], 1e-6f) << k;
  }
  ASSERT_EQ(h.spatial()->SetChannelPosition(0, -20.0, 0.0, 0.0), 0);
  ASSERT_EQ(h.Process(), 0u);
  for (int k = 0; k < kFrame; ++k) {
    // The fade is linear in the gains, not in the angle. At k = 255, a is 0.5 and the left gain is
    // 0.5 * (0.9391 + 0.2211) / 2 = 0.2901; rendering the middle angle, -2.5 degrees, would give
    // about 0.326.
    float const a = static_cast<float>(k + 1) / kFrame;
    ASSERT_NEAR(h.out[0][k], 0.5f * (oldL + a * (newL - oldL)) * noise[k], 1e-5f) << k;
    ASSERT_NEAR(h.out[1][k], 0.5f * (oldR + a * (newR - oldR)) * noise[k], 1e-5f) << k;
  }
  double az = 0, el = 0, dist = -1;
  ASSERT_EQ(h.spatial()->GetChannelPosition(0, az, el, dist), 0);
  EXPECT_NEAR(az, -20.0, 1e-5);
}

TEST(LateralProcessor, ElevationAndDistanceLeaveTheOutputUnchanged) {
  std::vector<float> const noise = testsupport::UniformNoise(kFrame, 9);
  std::vector<std::vector<float>> runs[2];
  for (int run = 0; run < 2; ++run) {
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    std::copy(noise.begin(), noise.end(), h.in[0].begin());
    ASSERT_EQ(h.spatial()->SetChannelMetadata(0, ChannelMetadata::Object), 0);
    for (int f = 0; f < 3; ++f) {
      // The second run moves through elevations 0, 40, 80 and distances 1, 31, 61, while the first
      // stays at 0 and 1.
      double const el = run == 0 ? 0.0 : 40.0 * f;
      double const d = run == 0 ? 1.0 : 1.0 + 30.0 * f;
      ASSERT_EQ(h.spatial()->SetChannelPosition(0, 12.0, el, d), 0);
      ASSERT_EQ(h.Process(), 0u);
      runs[run].push_back(h.out[0]);
      runs[run].push_back(h.out[1]);
    }
  }
  // Compared bit for bit: elevation and distance may not enter the arithmetic even as a rounding
  // difference.
  EXPECT_EQ(runs[0], runs[1]);
}

// A layout of 5.1 with its LFE channel; the LFE input is rendered at its own position.
vrprocessor::LoudspeakerConfig FivePointOne() {
  vrprocessor::LoudspeakerConfig l(6);
  double const az[6] = {30, -30, 0, 0, 110, -110};
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(l.SetLoudspeakerPosition(i, az[i], 0.0), 0);
  EXPECT_EQ(l.SetChannelMetadata(3, ChannelMetadata::Lfe), 0);
  return l;
}

TEST(LateralProcessor, ConfiguredLayoutGivesThePositions) {
  for (bool withLayout : {true, false}) {
    SCOPED_TRACE(withLayout);
    ProcessorConfig c = Config(6);
    if (withLayout) c.lsConfig = FivePointOne();
    Host h(c);
    ASSERT_EQ(h.Init(), 0u);
    // With the LFE at index 3 the surrounds move up to 4 and 5. In the five-channel default, index
    // 4 is the right surround, so this input also shows that the layout's own order is used.
    h.Constant(4, 1.0f);  // left surround
    ASSERT_EQ(h.Process(), 0u);
    // Without a layout six inputs have no default positions: every input sits in front.
    EXPECT_NEAR(h.out[0][kFrame - 1], withLayout ? 0.5f : 0.35355f, 1e-4f);
    EXPECT_NEAR(h.out[1][kFrame - 1], withLayout ? 0.0f : 0.35355f, 1e-4f);
    double az = -1, el = -1, d = -1;
    h.processor->GetChannelPosition(4, az, el, d);
    EXPECT_NEAR(az, withLayout ? 110.0 : 0.0, 1e-4);
  }
}

// The two inputs sit on separate sides, so the left output shows the mute fade alone and the right
// output the gain fade alone.
TEST(LateralProcessor, InputGainsAndMutesFadeOverOneFrame) {
  Host h(Config(2));
  ASSERT_EQ(h.Init(), 0u);
  h.Constant(0, 1.0f);  // 30 degrees: left only
  h.Constant(1, 1.0f);  // -30 degrees: right only
  ASSERT_EQ(h.Process(), 0u);
  h.inputs()->SetChannelMute(0, true);
  h.inputs()->SetChannelGain(1, 0.5f);
  // The getters report the new targets at once, before a frame has applied them.
  EXPECT_TRUE(h.inputs()->GetChannelMute(0));
  EXPECT_FLOAT_EQ(h.inputs()->GetChannelGain(1), 0.5f);
  ASSERT_EQ(h.Process(), 0u);
  for (int k : {0, kFrame / 2, kFrame - 1}) {
    // At k = 256, a is 257 / 512 = 0.502: the muted side is at 0.249 and the halved side at
    // 0.3745.
    float const a = static_cast<float>(k + 1) / kFrame;
    EXPECT_NEAR(h.out[0][k], 0.5f * (1.0f - a), 1e-6f) << k;
    EXPECT_NEAR(h.out[1][k], 0.5f * (1.0f - 0.5f * a), 1e-6f) << k;
  }
  // The fade ended with the previous frame, so the new values must now hold from the first sample.
  ASSERT_EQ(h.Process(), 0u);
  EXPECT_EQ(h.out[0][0], 0.0f);
  EXPECT_FLOAT_EQ(h.out[1][0], 0.25f);
  // A non-finite gain is ignored.
  h.inputs()->SetChannelGain(1, std::numeric_limits<float>::quiet_NaN());
  double g = 0;
  h.processor->GetChannelGain(1, g);
  EXPECT_EQ(g, 0.5);
  ASSERT_EQ(h.Process(), 0u);
  EXPECT_FLOAT_EQ(h.out[1][kFrame - 1], 0.25f);
}

TEST(LateralProcessor, ManyInputsEqualTheSumOfSingleRenders) {
  // More inputs than samples per frame, so storage sized by the wrong one of the two counts would
  // show up here.
  constexpr int kInputs = 600;
  Host all(Config(kInputs));
  ASSERT_EQ(all.Init(), 0u);
  std::vector<float> const noise = testsupport::UniformNoise(static_cast<size_t>(kInputs) * kFrame, 3);
  for (int i = 0; i < kInputs; ++i) {
    std::copy_n(noise.begin() + static_cast<long>(i) * kFrame, kFrame, all.in[i].begin());
    // Azimuths run from -180 to 179.4 degrees, covering both single-sided regions and the panned
    // region in front.
    ASSERT_EQ(all.spatial()->SetChannelPosition(i, -180.0 + 0.6 * i, 0.0, 0.0), 0);
  }
  ASSERT_EQ(all.Process(), 0u);
  // Singles through the bare record, with the processor's inner gain 0.5.
  std::vector<double> sum[2] = {std::vector<double>(kFrame), std::vector<double>(kFrame)};
  LateralData* one = nullptr;
  initLateralData(&one, 1, kFrame);
  ASSERT_NE(one, nullptr);
  for (int i = 0; i < kInputs; ++i) {
    // Makes every input a first frame again; without this the record would fade from the gains of
    // the previous input.
    one->firstFrame = 1;
    one->inputs[0] = all.in[i].data();
    float const az = (-180.0f + 0.6f * static_cast<float>(i)) * kDeg;
    lateralize(one, &az);
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < kFrame; ++k) sum[c][k] += 0.5 * one->outputs[c][k];
    }
  }
  freeLateralData(one);
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < kFrame; ++k) {
      // The tolerance grows with the magnitude of the sum, since float rounding over 600 added
      // inputs does too.
      ASSERT_NEAR(all.out[c][k], sum[c][k], 1e-5 * std::max(1.0, std::fabs(sum[c][k]))) << c << " " << k;
    }
  }
}

TEST(LateralProcessor, HostValuesItRefuses) {
  Host h(Config(2));
  ASSERT_EQ(h.Init(), 0u);
  ASSERT_EQ(h.spatial()->SetChannelMetadata(0, ChannelMetadata::Object), 0);
  ASSERT_EQ(h.spatial()->SetChannelPosition(0, 20.0, 5.0, 2.0), 0);
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  // 1e39 and -1e300 are finite as double but beyond the float range of about 3.4e38, so a
  // finiteness test on the double alone would let them through.
  double const bad[] = {nan, inf, -inf, 1e39, -1e300};
  for (double v : bad) {
    SCOPED_TRACE(v);
    EXPECT_EQ(h.spatial()->SetChannelPosition(0, v, 0.0, 1.0), 1);
    EXPECT_EQ(h.spatial()->SetChannelPosition(0, 0.0, v, 1.0), 1);
    EXPECT_EQ(h.spatial()->SetChannelPosition(0, 0.0, 0.0, v), 1);
  }
  // Each refused call also carried valid values for the other two coordinates; the old position
  // must survive whole, with none of them taken over.
  double az = 0, el = 0, d = 0;
  ASSERT_EQ(h.spatial()->GetChannelPosition(0, az, el, d), 0);
  EXPECT_NEAR(az, 20.0, 1e-5);
  EXPECT_NEAR(el, 5.0, 1e-5);
  EXPECT_EQ(d, 2.0);
  // Direct calls with an index the controls would refuse.
  EXPECT_EQ(h.processor->SetChannelPosition(2, 0.0, 0.0, 1.0), 1);
  EXPECT_EQ(h.processor->SetChannelPosition(-1, 0.0, 0.0, 1.0), 1);
  h.processor->SetChannelGain(5, 2.0);
  h.processor->SetChannelMute(-3, true);

  // A non-finite output gain renders the frame silent; the next finite gain renders again.
  h.Constant(0, 1.0f);
  h.output()->SetGain(std::numeric_limits<float>::infinity());
  // The frame still succeeds: a bad output gain gives zeros, not an error or an unwritten buffer.
  ASSERT_EQ(h.Process(), 0u);
  for (int c = 0; c < 2; ++c) {
    for (float v : h.out[c]) ASSERT_EQ(v, 0.0f);
  }
  h.output()->SetGain(2.0f);
  ASSERT_EQ(h.Process(), 0u);
  float gL = 0, gR = 0;
  GainsAt(20.0f, &gL, &gR);
  // Expects 2 * 0.5 * 0.9753 = 0.9753, so the refused positions and the out-of-range calls above
  // left input 0 at 20 degrees with gain 1.
  EXPECT_NEAR(h.out[0][kFrame - 1], 2.0f * 0.5f * gL, 1e-5f);
  h.output()->SetMute(true);
  ASSERT_EQ(h.Process(), 0u);
  EXPECT_EQ(h.out[0][kFrame - 1], 0.0f);
}

TEST(LateralProcessor, FramesItCannotRenderWriteNothing) {
  Host h(Config(2));
  // Before Init: refused, nothing written, observers read 0 / false / leave outputs.
  h.processor->SetInputBuffer(h.inPtr.data());
  h.processor->SetOutputBuffer(h.outPtr.data());
  EXPECT_EQ(h.Process(), 1u);
  // Values no observer would return by default, so a written 0 or false differs from an output
  // left untouched.
  double g = 3, az = 7, el = 7, d = 7;
  bool m = true;
  h.processor->SetChannelGain(0, 2.0);
  h.processor->GetChannelGain(0, g);
  h.processor->GetChannelMute(0, m);
  h.processor->GetChannelPosition(0, az, el, d);
  EXPECT_EQ(g, 0.0);
  EXPECT_FALSE(m);
  EXPECT_EQ(az, 7.0);
  EXPECT_EQ(h.processor->SetChannelPosition(0, 1.0, 1.0, 1.0), 1);

  ASSERT_EQ(h.Init(), 0u);
  h.processor->SetInputBuffer(nullptr);
  EXPECT_EQ(h.Process(), 1u);
  // One missing channel refuses the whole frame; it is not rendered as silence.
  std::vector<float const*> oneMissing = {h.inPtr[0], nullptr};
  h.processor->SetInputBuffer(oneMissing.data());
  EXPECT_EQ(h.Process(), 1u);
  // The input table is valid again, so the next refusal can come only from the missing output
  // table.
  h.processor->SetInputBuffer(h.inPtr.data());
  h.processor->SetOutputBuffer(static_cast<float* const*>(nullptr));
  EXPECT_EQ(h.Process(), 1u);
  // Checked once after all the refusals: none of them may have cleared or partly filled the
  // outputs.
  for (int c = 0; c < 2; ++c) {
    for (float v : h.out[c]) ASSERT_EQ(v, kSentinel);
  }
  h.processor->Uninit();
  h.processor->SetOutputBuffer(h.outPtr.data());
  EXPECT_EQ(h.Process(), 1u);
  EXPECT_EQ(h.out[0][0], kSentinel);
}

TEST(LateralProcessor, FramesAllocateNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  Host h(Config(4));
  ASSERT_EQ(h.Init(), 0u);
  // Counting starts after Init, so memory obtained during setup does not count against the frames.
  testsupport::AllocationCounter counter;
  for (int f = 0; f < 3; ++f) {
    // Position and gain change between frames, so the fading path is covered as well as the steady
    // one.
    h.spatial()->SetChannelPosition(1, 10.0 * f, 0.0, 0.0);
    h.inputs()->SetChannelGain(2, 0.5f * f);
    h.Process();
  }
  EXPECT_EQ(counter.Stop(), 0);
#endif
}

}  // namespace
