// The loudspeaker-to-ambisonics encoder (type 8): encoding against the closed-form SN3D harmonics,
// the one-frame cross-fade after a change, the configured layout as the starting positions, the
// inner gain and the AGC modes, any frame size, refused host values and calls on a processor that
// cannot process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "buffers.h"
#include "lsshprocessor.h"
#include "micarray.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::LoudspeakerConfig;
using micarray::Sn3dCoefficients;

namespace {

// The inner gain falls with the root of the input count: 1 / (1.41421 x 1.41421) = 0.5 for 2
// inputs, 0.25 for 8. Nearly every expected level below is this gain times a harmonic times the
// input sum.
float CountGain(int inputs) { return static_cast<float>(1.0 / (std::sqrt(double(inputs)) * 1.4142135f)); }

// A processor with host buffers; every input holds `value` unless a test writes other samples.
struct Rig {
  std::unique_ptr<LsShProcessor> p{new LsShProcessor()};
  vrprocessor::ProcessorConfig cfg;
  BufferArray<float> in, out;
  unsigned status = 1;

  // Init's result is kept in status because gtest's ASSERT macros cannot be used in a constructor.
  // Each test has to check status itself before it trusts the output.
  Rig(int inputs, int outputs, int frame, LoudspeakerConfig layout = LoudspeakerConfig(0), float value = 1.0f) {
    cfg.inputChannels = inputs;
    cfg.outputChannels = outputs;
    cfg.frameSize = frame;
    cfg.sampleRate = 48000;
    cfg.lsConfig = std::move(layout);
    status = p->Init(cfg);
    in = BufferArray<float>(inputs, frame);
    out = BufferArray<float>(outputs, frame);
    for (auto& ch : in.data) std::fill(ch.begin(), ch.end(), value);
    // The processor gets pointers into the rig's own arrays, so a test can write samples to
    // in.data between frames and read out.data after them.
    p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
    p->SetOutputBuffer(out.pointers.data());
  }
  // Renders the same input again for each frame, so out holds the last frame only. The codes are
  // OR-ed together, which keeps a failure in an earlier frame visible after later frames succeed.
  unsigned Run(int frames = 1) {
    unsigned r = 0;
    for (int f = 0; f < frames; ++f) r |= p->Process();
    return r;
  }
  vrprocessor::IInputSpatialControl* spatial() { return p->GetInputSpatialControl(); }
  vrprocessor::IInputChannelControl* input() { return p->GetInputChannelControl(); }
};

}  // namespace

TEST(LsShProcessor, EncodesOneInputWithTheSn3dHarmonicsOfItsDirection) {
  struct Dir {
    double az, el;
  };
  // The last two directions are the poles, where the azimuth must have no influence; -135 and 170
  // lie behind the listener.
  Dir const dirs[] = {{0, 0}, {90, 0}, {-135, 0}, {45, 35}, {170, -60}, {-20, 89}, {0, 90}, {60, -90}};
  float const value = 0.5f;
  for (int order = 1; order <= 4; ++order) {
    // Orders 1 to 4 give 4, 9, 16 and 25 output channels.
    int const numSh = (order + 1) * (order + 1);
    for (Dir const& d : dirs) {
      SCOPED_TRACE(testing::Message() << "order " << order << " at " << d.az << ", " << d.el);
      Rig r(1, numSh, 64, LoudspeakerConfig(0), value);
      ASSERT_EQ(r.status, 0u);
      ASSERT_EQ(r.spatial()->SetChannelPosition(0, d.az, d.el, 1.0), 0);
      ASSERT_EQ(r.Run(2), 0u);  // the cross-fade frame, then a steady one
      std::vector<double> const y = Sn3dCoefficients(order, d.az, d.el);
      ASSERT_EQ(static_cast<int>(y.size()), numSh);
      for (int i = 0; i < numSh; ++i) {
        for (int n : {0, 31, 63}) {
          // The input is the constant 0.5, so dividing by it leaves the pure encoding gain. First,
          // middle and last sample must agree because the second frame is no longer fading.
          ASSERT_NEAR(r.out.data[i][n] / value, y[i] * CountGain(1), 1e-4) << "channel " << i;
        }
      }
    }
  }
}

// With one output only W is left, and its harmonic is 1 in every direction. Moving input 1 must
// therefore not change the sum.
TEST(LsShProcessor, OrderZeroSumsAllInputs) {
  Rig r(3, 1, 100);
  ASSERT_EQ(r.status, 0u);
  for (int n = 0; n < 100; ++n) {
    r.in.data[0][n] = 0.1f;
    // The three inputs are a constant, a sawtooth with a period of 7 samples and a ramp, so a
    // dropped input or a shifted sample would show in the sum.
    r.in.data[1][n] = -0.03f * static_cast<float>(n % 7);
    r.in.data[2][n] = 0.005f * static_cast<float>(n);
  }
  ASSERT_EQ(r.spatial()->SetChannelPosition(1, 120.0, -40.0, 1.0), 0);
  ASSERT_EQ(r.Run(2), 0u);
  for (int n = 0; n < 100; ++n) {
    float const sum = r.in.data[0][n] + r.in.data[1][n] + r.in.data[2][n];
    ASSERT_NEAR(r.out.data[0][n], CountGain(3) * sum, 1e-5f) << n;
  }
}

TEST(LsShProcessor, ChangesCrossFadeOverOneFrame) {
  constexpr int L = 200;
  Rig r(2, 4, L);  // default two-channel layout: +-30 degrees
  ASSERT_EQ(r.status, 0u);
  for (float& x : r.in.data[1]) x = 0.0f;  // only input 0 sounds
  ASSERT_EQ(r.Run(1), 0u);
  std::vector<float> oldGains(4), newGains(4);
  std::vector<double> const y30 = Sn3dCoefficients(1, 30.0, 0.0), y90 = Sn3dCoefficients(1, -90.0, 20.0);
  for (int i = 0; i < 4; ++i) {
    // Input 0 is the constant 1 and input 1 is silent, so an output sample is itself the gain of
    // that channel.
    oldGains[i] = r.out.data[i][L - 1];
    ASSERT_NEAR(oldGains[i], CountGain(2) * y30[i], 1e-4);
  }
  ASSERT_EQ(r.spatial()->SetChannelPosition(0, -90.0, 20.0, 1.0), 0);
  ASSERT_EQ(r.Run(1), 0u);
  for (int i = 0; i < 4; ++i) {
    newGains[i] = static_cast<float>(CountGain(2) * y90[i]);
    // Sample n carries the new gain with weight (n + 1) / L and the old one with the rest: 1/200
    // at sample 0, exactly one half at sample 99, and 1 at sample 199.
    EXPECT_NEAR(r.out.data[i][0], (L - 1.0f) / L * oldGains[i] + 1.0f / L * newGains[i], 1e-5f) << i;
    EXPECT_NEAR(r.out.data[i][L / 2 - 1], 0.5f * oldGains[i] + 0.5f * newGains[i], 1e-4f) << i;
    EXPECT_NEAR(r.out.data[i][L - 1], newGains[i], 1e-4f) << i;
  }
  // A mute fades to 0 over one frame; unmuting comes back the same way.
  r.input()->SetChannelMute(0, true);
  ASSERT_EQ(r.Run(1), 0u);
  // W is 0.5 here, so the fade starts at 199/200 x 0.5 = 0.4975 and not at the full gain.
  EXPECT_NEAR(r.out.data[0][0], (L - 1.0f) / L * newGains[0], 1e-5f);
  // The end of the fade may leave a rounding residue, but the next muted frame has to be exactly
  // 0.
  EXPECT_NEAR(r.out.data[0][L - 1], 0.0f, 1e-7f);
  ASSERT_EQ(r.Run(1), 0u);
  for (auto const& ch : r.out.data)
    for (float v : ch) ASSERT_EQ(v, 0.0f);
  r.input()->SetChannelMute(0, false);
  ASSERT_EQ(r.Run(1), 0u);
  // The fade back starts at 1/200 x 0.5 = 0.0025.
  EXPECT_NEAR(r.out.data[0][0], 1.0f / L * newGains[0], 1e-5f);
  EXPECT_NEAR(r.out.data[0][L - 1], newGains[0], 1e-4f);
}

TEST(LsShProcessor, AConfiguredLayoutIsWhereEveryInputStaysOnLaterChanges) {
  double const az[5] = {25.0, -25.0, 10.0, 120.0, -120.0};
  double const el[5] = {0.0, 0.0, 15.0, 0.0, 0.0};
  LoudspeakerConfig layout(5);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(layout.SetLoudspeakerPosition(i, az[i], el[i]), 0);
  Rig r(5, 9, 128, layout, 0.0f);
  ASSERT_EQ(r.status, 0u);
  // The rig starts with silent inputs, so the output shows the direction of input 2 alone.
  std::fill(r.in.data[2].begin(), r.in.data[2].end(), 1.0f);  // only input 2 sounds
  std::vector<double> const y = Sn3dCoefficients(2, az[2], el[2]);
  ASSERT_EQ(r.Run(1), 0u);
  // Sample 5 of the very first frame already has the full gain of the layout's direction: the
  // start must not fade in from another position.
  for (int i = 0; i < 9; ++i) ASSERT_NEAR(r.out.data[i][5], CountGain(5) * y[i], 1e-4) << i;
  double a = 0, e = 0, d = 0;
  ASSERT_EQ(r.spatial()->GetChannelPosition(2, a, e, d), 0);
  EXPECT_NEAR(a, az[2], 1e-4);
  EXPECT_NEAR(e, el[2], 1e-4);
  // A gain change makes the processor update its encoding. Only the factor 0.5 may appear; a
  // direction that fell back to some default would change the ratios between the nine channels.
  r.input()->SetChannelGain(2, 0.5f);
  ASSERT_EQ(r.Run(2), 0u);
  for (int i = 0; i < 9; ++i) ASSERT_NEAR(r.out.data[i][5], 0.5f * CountGain(5) * y[i], 1e-4) << i;
}

TEST(LsShProcessor, CountsWithoutADefaultLayoutStartStraightAhead) {
  Rig r(6, 4, 64, LoudspeakerConfig(0), 0.1f);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.Run(1), 0u);
  // Six inputs of 0.1 sum to 0.6, and times the inner gain of 0.2887 this is about 0.173. Straight
  // ahead, W and X have harmonic 1 while Y and Z, channels 1 and 2, have 0.
  float const w = CountGain(6) * 6 * 0.1f;
  for (int n = 0; n < 64; ++n) {
    ASSERT_NEAR(r.out.data[0][n], w, 1e-6f);
    ASSERT_NEAR(r.out.data[1][n], 0.0f, 1e-6f);
    ASSERT_NEAR(r.out.data[2][n], 0.0f, 1e-6f);
    ASSERT_NEAR(r.out.data[3][n], w, 1e-5f);
  }
}

TEST(LsShProcessor, InnerGainAndAgcModes) {
  for (int inputs : {1, 2, 5, 16}) {
    Rig r(inputs, 4, 64);
    ASSERT_EQ(r.status, 0u);
    EXPECT_FLOAT_EQ(r.p->GetInnerGain(), CountGain(inputs)) << inputs;
  }
  // Loud at full scale (the input stage clamps beyond it): the W sum is 8 x the inner gain.
  Rig r(8, 1, 512);
  ASSERT_EQ(r.status, 0u);
  auto* agc = r.p->GetAgcControl();
  ASSERT_EQ(agc->SetMode(AGC_MODE::ProcessorSpecific), 0);
  // ProcessorSpecific uses a fixed 0.5 in place of the 0.25 that 8 inputs would give. The sum
  // would then reach 8 x 0.5 = 4, so the limiter has real work to do.
  EXPECT_EQ(r.p->GetInnerGain(), 0.5f);
  ASSERT_EQ(r.Run(2), 0u);
  for (float v : r.out.data[0]) ASSERT_LE(std::fabs(v), 1.0f);  // the limiter runs in mode 4
  ASSERT_EQ(agc->SetMode(AGC_MODE::Off), 0);
  ASSERT_EQ(r.Run(1), 0u);
  // The new inner gain has to be in full effect by sample 300 of the first frame after the switch.
  // A fade over all 512 samples would still be near 2.8 there.
  EXPECT_FLOAT_EQ(r.out.data[0][300], CountGain(8) * 8.0f);  // 2.0: no limiter in mode 0
  for (AGC_MODE refused : {AGC_MODE::User, AGC_MODE::Auto}) {
    // A refused mode returns 1 and leaves the gain of the mode set before, here Off.
    EXPECT_EQ(agc->SetMode(refused), 1);
    EXPECT_FLOAT_EQ(r.p->GetInnerGain(), CountGain(8));
  }
  Rig five(5, 4, 64);
  ASSERT_EQ(five.p->GetAgcControl()->SetMode(AGC_MODE::ProcessorSpecific), 0);
  EXPECT_EQ(five.p->GetInnerGain(), 0.5f);
  for (AGC_MODE back : {AGC_MODE::Limiter, AGC_MODE::Off}) {
    // Going back to ProcessorSpecific first makes each pass start from 0.5. Without it the second
    // pass would start from the count gain and prove nothing.
    ASSERT_EQ(five.p->GetAgcControl()->SetMode(AGC_MODE::ProcessorSpecific), 0);
    ASSERT_EQ(five.p->GetAgcControl()->SetMode(back), 0);
    EXPECT_FLOAT_EQ(five.p->GetInnerGain(), CountGain(5));
  }
}

TEST(LsShProcessor, AnyFrameSizeCarriesTheGainOnEverySample) {
  for (int frame : {480, 300, 1}) {
    SCOPED_TRACE(frame);
    Rig r(2, 1, frame, LoudspeakerConfig(0), 0.5f);
    ASSERT_EQ(r.status, 0u);
    r.p->GetOutputChannelControl()->SetGain(0.5f);
    ASSERT_EQ(r.Run(3), 0u);
    // Output gain 0.5 x inner gain 0.5 x input sum 1.0 = 0.25. At frame size 1 only three samples
    // have been rendered by now, so the gain change must have settled by the third.
    for (int n = 0; n < frame; ++n) ASSERT_NEAR(r.out.data[0][n], 0.5f * 0.5f * 1.0f, 1e-6f) << n;
  }
}

TEST(LsShProcessor, RefusesNonFiniteHostValues) {
  double const inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  Rig r(1, 4, 64);
  ASSERT_EQ(r.status, 0u);
  // As an Object at distance 2 the input is expected at half level, so a bad distance that got
  // through would show in the output as well as a bad angle.
  ASSERT_EQ(r.spatial()->SetChannelMetadata(0, ChannelMetadata::Object), 0);
  ASSERT_EQ(r.spatial()->SetChannelPosition(0, 90.0, 0.0, 2.0), 0);
  // 1e300 is finite as a double but beyond the range of float, and it is refused like infinity.
  for (double b : {nan, inf, -inf, 1e300}) {
    // The other arguments are valid and mostly differ from the stored position, so a call that was
    // refused but still stored part of its values would move the source away from 90 degrees.
    EXPECT_EQ(r.spatial()->SetChannelPosition(0, b, 0.0, 1.0), 1);
    EXPECT_EQ(r.spatial()->SetChannelPosition(0, 0.0, b, 1.0), 1);
    EXPECT_EQ(r.spatial()->SetChannelPosition(0, 0.0, 0.0, b), 1);
  }
  // No result is checked for these gain calls; that they were refused shows only in the unchanged
  // level below.
  r.input()->SetChannelGain(0, std::numeric_limits<float>::infinity());
  r.input()->SetChannelGain(0, std::numeric_limits<float>::quiet_NaN());
  ASSERT_EQ(r.Run(2), 0u);
  // Still at 90 degrees, distance 2 (x 0.5), gain 1: W = Y = 0.5 x inner gain, Z = X = 0.
  float const expected[4] = {0.5f * CountGain(1), 0.5f * CountGain(1), 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.out.data[i][10], expected[i], 1e-4f) << i;
  auto* output = r.p->GetOutputChannelControl();
  output->SetGain(std::numeric_limits<float>::quiet_NaN());
  // A NaN output gain is not ignored like a bad input gain: it renders a frame of exact zeros, and
  // the next finite gain brings the signal back.
  ASSERT_EQ(r.Run(1), 0u);
  for (auto const& ch : r.out.data)
    for (float v : ch) ASSERT_EQ(v, 0.0f);
  output->SetGain(1.0f);
  ASSERT_EQ(r.Run(1), 0u);
  EXPECT_NEAR(r.out.data[0][63], expected[0], 1e-4f);  // the end of the limiter's ramp up
}

TEST(LsShProcessor, CannotProcessBeforeInitOrWithoutBuffers) {
  std::unique_ptr<LsShProcessor> fresh(new LsShProcessor());
  std::vector<float> sentinel(64, 7.0f);
  float* outs[1] = {sentinel.data()};
  // Only an output buffer is set, so a Process that wrote anything before Init would overwrite the
  // 7.0 samples.
  fresh->SetOutputBuffer(outs);
  EXPECT_EQ(fresh->Process(), 1u);
  // The getters have to leave their arguments alone when there is no channel to read, so each
  // variable starts with a recognizable value.
  double g = 5.0, az = 3.0, el = 4.0, d = 6.0;
  bool m = true;
  fresh->GetChannelGain(0, g);
  fresh->GetChannelMute(0, m);
  fresh->GetChannelPosition(0, az, el, d);
  EXPECT_EQ(g, 5.0);
  EXPECT_TRUE(m);
  EXPECT_EQ(az, 3.0);
  EXPECT_EQ(fresh->SetChannelPosition(0, 1.0, 2.0, 3.0), 1);
  fresh->SetChannelGain(0, 2.0);
  fresh->SetChannelMetadata(0, ChannelMetadata::Object);
  for (float v : sentinel) ASSERT_EQ(v, 7.0f);

  Rig r(2, 4, 64);
  ASSERT_EQ(r.status, 0u);
  for (auto& ch : r.out.data) std::fill(ch.begin(), ch.end(), 7.0f);
  // One null channel pointer is enough to refuse the whole frame, although the other channel is
  // valid.
  float const* partial[2] = {nullptr, r.in.pointers[1]};
  r.p->SetInputBuffer(partial);
  EXPECT_EQ(r.p->Process(), 1u);
  // The full input is restored first, so that the missing output buffer is the only reason left
  // for the next refusal.
  r.p->SetInputBuffer(const_cast<float const* const*>(r.in.pointers.data()));
  r.p->SetOutputBuffer(static_cast<float* const*>(nullptr));
  EXPECT_EQ(r.p->Process(), 1u);
  for (auto const& ch : r.out.data)
    for (float v : ch) ASSERT_EQ(v, 7.0f);

  struct Case {
    int inputs, outputs, rate;
    unsigned expected;
  };
  // Each case breaks one field. The output count must be a square, which 3 is not; 36 is one but
  // means order 5, and it gets the same code 14.
  Case const cases[] = {{2, 3, 48000, 14}, {2, 4, 44100, 11}, {0, 4, 48000, 13}, {2, 36, 48000, 14}};
  for (Case const& c : cases) {
    // A new processor per case keeps one failed Init from influencing the next.
    std::unique_ptr<LsShProcessor> p(new LsShProcessor());
    vrprocessor::ProcessorConfig cfg;
    cfg.inputChannels = c.inputs;
    cfg.outputChannels = c.outputs;
    cfg.frameSize = 64;
    cfg.sampleRate = c.rate;
    EXPECT_EQ(p->Init(cfg), c.expected) << c.inputs << " " << c.outputs << " " << c.rate;
  }
  std::unique_ptr<LsShProcessor> p(new LsShProcessor());
  // This configuration was accepted above with an empty layout, so the five positions for two
  // inputs are the only cause of code 17.
  vrprocessor::ProcessorConfig cfg = r.cfg;
  cfg.lsConfig = LoudspeakerConfig(5);  // not one channel per input
  EXPECT_EQ(p->Init(cfg), 17u);
}
