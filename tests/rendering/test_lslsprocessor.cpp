// The re-panning processor (type 7): panning to loudspeaker directions, the silent LFE channel, the
// linear one-frame gain ramp, distance weighting, VBAP smoothing (and its silent-memory guard),
// output mute and gain, any frame size, energy preservation, refused host values and calls on a
// processor that cannot process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
#include "lslsprocessor.h"
#include "vbap.h"

using vrprocessor::ChannelMetadata;
using vrprocessor::LoudspeakerConfig;

namespace {

// Constant factor between input and output: a source of value 1 at gain 1, placed on a
// loudspeaker, leaves at 0.5. Every expected output level below contains it.
constexpr float kInner = 0.5f;
double const kInf = std::numeric_limits<double>::infinity();
double const kNan = std::numeric_limits<double>::quiet_NaN();

// 5.1: 30, -30, 0, LFE, 110, -110.
LoudspeakerConfig Layout51() {
  // Entry 3 has an azimuth like the others, but its LFE kind takes it out of the panning, so
  // output channels 4 and 5 are the fourth and fifth panned directions.
  LoudspeakerConfig l(6);
  double const az[6] = {30.0, -30.0, 0.0, 0.0, 110.0, -110.0};
  for (int i = 0; i < 6; ++i) l.SetLoudspeakerPosition(i, az[i], 0.0);
  l.SetChannelMetadata(3, ChannelMetadata::Lfe);
  return l;
}
float const kAz51[5] = {30.0f, -30.0f, 0.0f, 110.0f, -110.0f};  // the five panned channels, in order

// A processor with host buffers: every input holds `value` (or what a test writes).
struct Rig {
  std::unique_ptr<LsLsProcessor> p{new LsLsProcessor()};
  vrprocessor::ProcessorConfig cfg;
  BufferArray<float> in, out;
  int frame;

  // An empty layout leaves the choice to the processor's default for the output count. Init's
  // result goes to status and is not asserted here, so tests check it before going on.
  Rig(int inputs, int outputs, int frameSize, LoudspeakerConfig layout = LoudspeakerConfig(0), float value = 1.0f)
      : frame(frameSize) {
    cfg.inputChannels = inputs;
    cfg.outputChannels = outputs;
    cfg.frameSize = frameSize;
    cfg.sampleRate = 48000;
    cfg.lsConfig = std::move(layout);
    status = p->Init(cfg);
    in = BufferArray<float>(inputs, frameSize);
    out = BufferArray<float>(outputs, frameSize);
    for (auto& ch : in.data) std::fill(ch.begin(), ch.end(), value);
    // The pointers are handed over only after in and out have their final storage; tests then
    // change the samples in place.
    p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
    p->SetOutputBuffer(out.pointers.data());
  }
  unsigned status;
  // ORs the results, so a failure in any frame shows in the return value. Every frame reads the
  // same input buffer unless the test rewrites it.
  unsigned Run(int frames = 1) {
    unsigned r = 0;
    for (int f = 0; f < frames; ++f) r |= p->Process();
    return r;
  }
  vrprocessor::IInputSpatialControl* spatial() { return p->GetInputSpatialControl(); }
  vrprocessor::IInputChannelControl* input() { return p->GetInputChannelControl(); }
  vrprocessor::IOutputChannelControl* output() { return p->GetOutputChannelControl(); }
  // Positions an input; a positioned source (kind 0) keeps its distance.
  void Place(int i, double az, double el = 0.0, double distance = 1.0) {
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_EQ(spatial()->SetChannelPosition(i, az, el, distance), 0);
  }
};

// Independent VBAP gains of a direction on a layout (degrees).
std::vector<float> VbapGains(std::vector<float> az, std::vector<float> el, float a, float e) {
  // Computes reference gains without the processor. The vectors must have equal length and list
  // only panned loudspeakers, so the LFE is left out and callers map the five results back to
  // output channels.
  VbapData* v = nullptr;
  VBAPinit(&v, az.data(), el.data(), static_cast<int>(az.size()), 1);
  std::vector<float> g(az.size());
  VBAPgetAll(v, g.data(), a, e);
  VBAPfree(v);
  return g;
}

}  // namespace

// With input 0.4 the target must carry 0.5 * 0.4 = 0.2 once the fade-in is over, and other
// loudspeakers at most 0.00004. The LFE must be exactly zero, even during the fade-in.
TEST(LsLsProcessor, SourceAtALoudspeakerReachesOnlyItAndTheLfeStaysSilent) {
  int const panned[5] = {0, 1, 2, 4, 5};  // output channel of each of kAz51
  for (int s = 0; s < 5; ++s) {
    SCOPED_TRACE(kAz51[s]);
    Rig r(1, 6, 512, Layout51(), 0.4f);
    ASSERT_EQ(r.status, 0u);
    r.Place(0, kAz51[s]);
    ASSERT_EQ(r.Run(1), 0u);  // the fade-in frame
    for (float v : r.out.data[3]) ASSERT_EQ(v, 0.0f);
    ASSERT_EQ(r.Run(1), 0u);
    for (int n = 0; n < 512; ++n) {
      ASSERT_NEAR(r.out.data[panned[s]][n], kInner * 0.4f, 1e-6f);
      for (int ch = 0; ch < 6; ++ch) {
        if (ch == panned[s]) continue;
        ASSERT_LE(std::fabs(r.out.data[ch][n]), 0.0002f * kInner * 0.4f) << ch;
      }
      ASSERT_EQ(r.out.data[3][n], 0.0f);
    }
  }
}

TEST(LsLsProcessor, LayoutEntriesThatAreNoLoudspeakerGetSilence) {
  // A positioned-source entry (kind 0) in the output layout, with and without an LFE: each
  // loudspeaker output carries the source at its own direction, the other entries stay silent.
  struct Case {
    std::vector<double> az;
    std::vector<ChannelMetadata> kinds;
  };
  ChannelMetadata const ls = ChannelMetadata::Loudspeaker;
  // The object entry sits first or in the middle, with or without an LFE. Panned loudspeakers are
  // numbered without such entries, so these cases expose gains written to the wrong output.
  Case const cases[] = {
      {{30.0, -30.0, 0.0, 0.0, 110.0, -120.0}, {ChannelMetadata::Object, ls, ls, ChannelMetadata::Lfe, ls, ls}},
      {{30.0, -30.0, 0.0, 110.0, -120.0}, {ChannelMetadata::Object, ls, ls, ls, ls}},
      {{-30.0, 0.0, 30.0, 110.0, -120.0}, {ls, ls, ChannelMetadata::Object, ls, ls}}};
  for (Case const& c : cases) {
    int const n = static_cast<int>(c.az.size());
    LoudspeakerConfig layout(n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(layout.SetLoudspeakerPosition(i, c.az[i], 0.0), 0);
      ASSERT_EQ(layout.SetChannelMetadata(i, c.kinds[i]), 0);
    }
    for (int target = 0; target < n; ++target) {
      // Only loudspeaker entries can be reached by panning, so only their directions are tried.
      if (c.kinds[target] != ls) continue;
      SCOPED_TRACE(testing::Message() << n << " entries, source at " << c.az[target]);
      Rig r(1, n, 512, layout, 0.4f);
      ASSERT_EQ(r.status, 0u);
      r.Place(0, c.az[target]);
      ASSERT_EQ(r.Run(2), 0u);  // past the fade-in frame
      for (int ch = 0; ch < n; ++ch) {
        for (int k = 0; k < 512; ++k) {
          float const v = r.out.data[ch][k];
          if (ch == target) {
            ASSERT_NEAR(v, kInner * 0.4f, 1e-6f);
          } else if (c.kinds[ch] == ls) {
            // Loudspeakers off the target may carry a rounding residue of the panning, while the
            // entries checked below get no signal at all and must be exactly zero.
            ASSERT_LE(std::fabs(v), 0.0002f * kInner * 0.4f) << "output " << ch;
          } else {
            ASSERT_EQ(v, 0.0f) << "output " << ch;
          }
        }
      }
    }
  }
}

TEST(LsLsProcessor, GainsRampLinearlyOverOneFrame) {
  constexpr int L = 256;
  Rig r(1, 5, L);  // default 5-channel layout
  ASSERT_EQ(r.status, 0u);
  // Fresh: the input fades in from silence at its position straight ahead.
  ASSERT_EQ(r.Run(1), 0u);
  std::vector<float> first(5), front(5);
  // The last sample of the fade-in already has the full gain, so it must equal the next, steady
  // frame exactly.
  for (int k = 0; k < 5; ++k) first[k] = r.out.data[k][L - 1];
  ASSERT_EQ(r.Run(1), 0u);
  for (int k = 0; k < 5; ++k) {
    front[k] = r.out.data[k][L - 1];
    EXPECT_EQ(front[k], first[k]);
  }
  r.Place(0, 80.0, 10.0);
  ASSERT_EQ(r.Run(1), 0u);
  // Copied because the next Run overwrites the output, and the gains the ramp ends on are taken
  // from that settled frame.
  BufferArray<float> ramp = r.out;
  ASSERT_EQ(r.Run(1), 0u);
  for (int k = 0; k < 5; ++k) {
    float const moved = r.out.data[k][0];
    EXPECT_EQ(r.out.data[k][L - 1], moved);  // settled
    for (int n = 0; n < L; ++n) {
      // The ramp takes its first step on sample 0 and arrives on the last one: sample 127 of 256
      // is exactly halfway, sample 255 has the new gain.
      float const expected = front[k] + static_cast<float>(n + 1) / L * (moved - front[k]);
      ASSERT_NEAR(ramp.data[k][n], expected, 1e-5f) << k << " " << n;
    }
  }
  float moved = 0.0f;
  for (int k = 0; k < 5; ++k) moved += std::fabs(r.out.data[k][0] - front[k]);
  EXPECT_GT(moved, 0.1f);  // the move did change the gains
}

TEST(LsLsProcessor, DistanceCountsOnlyForPositionedSources) {
  struct Case {
    ChannelMetadata kind;
    double distance;
    float factor;
  };
  // For an object the factor is 1 / distance, capped at 4: distance 2 gives 0.5, while 0.1 and
  // 0.01 both give 4. The input of 0.1 keeps even the largest result, 0.2, well below full scale.
  Case const cases[] = {{ChannelMetadata::Object, 1.0, 1.0f}, {ChannelMetadata::Object, 0.1, 4.0f},
                        {ChannelMetadata::Object, 0.01, 4.0f}, {ChannelMetadata::Object, 2.0, 0.5f},
                        {ChannelMetadata::Loudspeaker, 2.0, 1.0f}, {ChannelMetadata::Loudspeaker, 0.1, 1.0f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.distance);
    Rig r(1, 1, 128, LoudspeakerConfig(0), 0.1f);
    ASSERT_EQ(r.status, 0u);
    // Set before the position, since a source keeps its distance only as an object.
    ASSERT_EQ(r.spatial()->SetChannelMetadata(0, c.kind), 0);
    r.Place(0, 40.0, 0.0, c.distance);
    ASSERT_EQ(r.Run(2), 0u);
    EXPECT_NEAR(r.out.data[0][5], kInner * 0.1f * c.factor, 1e-6f);
  }
}

// The first two frames settle without smoothing and leave the gains for 10 degrees in the memory.
// The move to 70 degrees then mixes half of that with half of the new gains.
TEST(LsLsProcessor, SmoothingMixesThePreviousGainsAndNormalises) {
  std::vector<float> const az(kAz51, kAz51 + 5), el(5, 0.0f);
  Rig r(1, 6, 128, Layout51());
  ASSERT_EQ(r.status, 0u);
  r.input()->SetChannelGain(0, 0.5f);
  r.Place(0, 10.0);
  ASSERT_EQ(r.Run(2), 0u);
  ASSERT_EQ(r.p->GetVbapControl()->SetSmoothingFactor(0.5), 0);
  r.Place(0, 70.0);
  // Exactly one frame, as a second would mix again. The check reads sample 127, where the ramp has
  // reached the mixed gains.
  ASSERT_EQ(r.Run(1), 0u);
  std::vector<float> const before = VbapGains(az, el, 10.0f, 0.0f), vbap = VbapGains(az, el, 70.0f, 0.0f);
  std::vector<float> mix(5);
  float energy = 0.0f;
  for (int k = 0; k < 5; ++k) {
    mix[k] = 0.5f * (0.5f * before[k]) + 0.5f * vbap[k];  // the memory holds gain-scaled gains
    energy += mix[k] * mix[k];
  }
  int const channel[5] = {0, 1, 2, 4, 5};
  for (int k = 0; k < 5; ++k) {
    // Dividing by the root of the energy restores unit energy after the mix, so the input gain of
    // 0.5 enters the level only once although the memory was scaled by it.
    float const expected = kInner * 0.5f * mix[k] / std::sqrt(energy);
    EXPECT_NEAR(r.out.data[channel[k]][127], expected, 1e-5f) << k;
  }
}

TEST(LsLsProcessor, FullSmoothingFreezesGainsButStartsFromVbapWhenTheMemoryIsSilent) {
  std::vector<float> const az(kAz51, kAz51 + 5), el(5, 0.0f);
  int const channel[5] = {0, 1, 2, 4, 5};
  Rig r(1, 6, 64, Layout51());
  ASSERT_EQ(r.status, 0u);
  // With a factor of 1 the new gains have no weight, so a memory of zeros would leave nothing to
  // normalise. In that case the processor has to take the VBAP gains directly.
  ASSERT_EQ(r.p->GetVbapControl()->SetSmoothingFactor(1.0), 0);
  auto expectAt = [&](float direction) {
    std::vector<float> const g = VbapGains(az, el, direction, 0.0f);
    for (int k = 0; k < 5; ++k) {
      for (int n = 0; n < 64; ++n) ASSERT_TRUE(std::isfinite(r.out.data[channel[k]][n]));
      EXPECT_NEAR(r.out.data[channel[k]][63], kInner * g[k], 1e-5f) << direction << " " << k;
    }
  };
  r.Place(0, 70.0);
  ASSERT_EQ(r.Run(1), 0u);  // fresh: the memory is all zeros
  expectAt(70.0f);
  r.Place(0, -70.0);
  ASSERT_EQ(r.Run(2), 0u);  // c = 1 keeps the gains where they are
  expectAt(70.0f);
  // The memory holds gains already scaled by the input gain, so a muted frame fills it with zeros.
  r.input()->SetChannelMute(0, true);
  ASSERT_EQ(r.Run(1), 0u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(r.out.data[channel[k]][63], 0.0f);
  r.input()->SetChannelMute(0, false);
  ASSERT_EQ(r.Run(1), 0u);  // after the mute the memory is silent again
  // The direction set while the gains were frozen was kept, and it takes effect as soon as the
  // memory is silent.
  expectAt(-70.0f);
}

// With a single output, directions do not matter and the inputs simply add: 0.5 * 0.2 * 2.3 =
// 0.23.
TEST(LsLsProcessor, OneLoudspeakerTakesEveryInputAtItsGain) {
  Rig r(3, 1, 100, LoudspeakerConfig(0), 0.2f);
  ASSERT_EQ(r.status, 0u);
  r.Place(0, 120.0, 40.0);
  r.Place(1, -90.0);
  r.input()->SetChannelGain(2, 0.3f);
  ASSERT_EQ(r.Run(2), 0u);
  for (float v : r.out.data[0]) ASSERT_NEAR(v, kInner * 0.2f * (1.0f + 1.0f + 0.3f), 1e-6f);
}

TEST(LsLsProcessor, OutputMuteSilencesWhileThePanningGoesOn) {
  Rig r(1, 6, 128, Layout51());
  ASSERT_EQ(r.status, 0u);
  r.Place(0, 30.0);
  ASSERT_EQ(r.Run(2), 0u);
  r.output()->SetMute(true);
  // Moved in the same frame as the mute, so the gain ramp runs its whole length unheard.
  r.Place(0, -110.0);
  ASSERT_EQ(r.Run(1), 0u);
  for (auto const& ch : r.out.data)
    for (float v : ch) ASSERT_EQ(v, 0.0f);
  r.output()->SetMute(false);
  r.output()->SetGain(0.5f);
  ASSERT_EQ(r.Run(1), 0u);
  // The move completed while muted: nothing is left on the old loudspeaker, and once the limiter
  // has ramped up from the silent frame (64 samples) the new one carries the whole gain.
  for (float v : r.out.data[0]) ASSERT_LE(std::fabs(v), 1e-4f);
  // Output 5 is at -110 degrees. Sample 100 lies past the limiter's 64-sample ramp, so the level
  // is 0.5 * 0.5 = 0.25.
  EXPECT_NEAR(r.out.data[5][100], kInner * 0.5f, 1e-6f);
  // A non-finite output gain renders the frame silent, and the next finite one recovers.
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    r.output()->SetGain(bad);
    ASSERT_EQ(r.Run(1), 0u);
    for (auto const& ch : r.out.data)
      for (float v : ch) ASSERT_EQ(v, 0.0f);
  }
  r.output()->SetGain(1.0f);
  ASSERT_EQ(r.Run(1), 0u);
  EXPECT_NEAR(r.out.data[5][100], kInner, 1e-6f);
}

TEST(LsLsProcessor, AnyFrameSizeCarriesTheGainOnEverySample) {
  // None of these is a multiple of 64, so block-wise processing is left with a remainder at the
  // end of each frame.
  for (int frame : {480, 100, 1000}) {
    SCOPED_TRACE(frame);
    Rig r(1, 1, frame);
    ASSERT_EQ(r.status, 0u);
    r.output()->SetGain(0.5f);
    ASSERT_EQ(r.Run(2), 0u);
    for (int n = 0; n < frame; ++n) ASSERT_NEAR(r.out.data[0][n], kInner * 0.5f, 1e-6f) << n;
    // The limiter acts on the tail too: no sample exceeds full scale.
    r.output()->SetGain(8.0f);
    ASSERT_EQ(r.Run(3), 0u);
    for (int n = 0; n < frame; ++n) ASSERT_LE(std::fabs(r.out.data[0][n]), 1.0f) << n;
  }
}

TEST(LsLsProcessor, HorizontalSourceKeepsAQuarterOfTheInputEnergy) {
  constexpr int L = 512;
  for (double azimuth : {0.0, 17.0, 50.0, 95.0, 180.0, -140.0}) {
    SCOPED_TRACE(azimuth);
    Rig r(1, 6, L, Layout51());
    ASSERT_EQ(r.status, 0u);
    r.Place(0, azimuth);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    double in = 0.0, out = 0.0;
    for (int f = 0; f < 3; ++f) {
      for (float& x : r.in.data[0]) x = noise(rng);
      ASSERT_EQ(r.Run(1), 0u);
      // The fade-in frame carries less energy than the steady ones and would lower the ratio.
      if (f == 0) continue;
      for (float x : r.in.data[0]) in += double(x) * x;
      for (auto const& ch : r.out.data)
        for (float y : ch) out += double(y) * y;
    }
    // The panning gains have unit energy, so what remains is the square of kInner, within 0.1
    // percent.
    EXPECT_NEAR(out / in, 0.25, 0.25e-3);
  }
}

TEST(LsLsProcessor, RefusesNonFiniteHostValues) {
  Rig r(2, 6, 64, Layout51());
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.spatial()->SetChannelMetadata(0, ChannelMetadata::Object), 0);
  r.Place(0, 30.0, 0.0, 2.0);
  // 1e300 is finite as a double but overflows a float.
  double const bad[] = {kNan, kInf, -kInf, 1e300};
  for (double b : bad) {
    // Each call has one bad value among valid ones, so a partial write would change the stored 30
    // degrees or distance 2 that are read back below.
    EXPECT_EQ(r.spatial()->SetChannelPosition(0, b, 0.0, 1.0), 1);
    EXPECT_EQ(r.spatial()->SetChannelPosition(0, 10.0, b, 1.0), 1);
    EXPECT_EQ(r.spatial()->SetChannelPosition(0, 10.0, 0.0, b), 1);
  }
  double az = 0, el = 0, d = 0;
  ASSERT_EQ(r.spatial()->GetChannelPosition(0, az, el, d), 0);
  EXPECT_EQ(az, 30.0);
  EXPECT_EQ(d, 2.0);
  r.input()->SetChannelGain(1, 0.25f);
  r.input()->SetChannelGain(1, std::numeric_limits<float>::infinity());
  r.input()->SetChannelGain(1, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(r.input()->GetChannelGain(1), 0.25f);
  ASSERT_EQ(r.Run(3), 0u);
  for (auto const& ch : r.out.data)
    for (float v : ch) ASSERT_TRUE(std::isfinite(v));
  // input 0: 30 degrees at distance 2 (x 0.5); input 1: straight ahead at gain 0.25.
  EXPECT_NEAR(r.out.data[0][10], kInner * 0.5f, 1e-4f);
  // Input 1 was never placed and so sits straight ahead, on output 2.
  EXPECT_NEAR(r.out.data[2][10], kInner * 0.25f, 1e-4f);
}

TEST(LsLsProcessor, CannotProcessBeforeInitOrWithoutBuffers) {
  std::unique_ptr<LsLsProcessor> fresh(new LsLsProcessor());
  std::vector<float> sentinel(64, 7.0f);
  float* outs[1] = {sentinel.data()};
  fresh->SetOutputBuffer(outs);
  EXPECT_EQ(fresh->Process(), 1u);
  // Start values that differ from the results tell apart a getter that writes a default (gain and
  // mute) from one that leaves its arguments alone (position).
  double g = 5.0, az = 3.0, el = 4.0, d = 6.0;
  bool m = true;
  fresh->GetChannelGain(0, g);
  fresh->GetChannelMute(0, m);
  fresh->GetChannelPosition(0, az, el, d);
  EXPECT_EQ(g, 0.0);
  EXPECT_FALSE(m);
  EXPECT_EQ(az, 3.0);
  EXPECT_EQ(fresh->SetChannelPosition(0, 1.0, 2.0, 3.0), 1);
  fresh->SetChannelMetadata(0, ChannelMetadata::Object);  // no record: nothing to change

  Rig r(2, 1, 64);
  ASSERT_EQ(r.status, 0u);
  for (auto& ch : r.out.data) std::fill(ch.begin(), ch.end(), 7.0f);
  // One missing channel is enough to refuse the whole frame.
  float const* partial[2] = {r.in.pointers[0], nullptr};
  r.p->SetInputBuffer(partial);
  EXPECT_EQ(r.p->Process(), 1u);
  r.p->SetInputBuffer(nullptr);
  EXPECT_EQ(r.p->Process(), 1u);
  r.p->SetInputBuffer(const_cast<float const* const*>(r.in.pointers.data()));
  r.p->SetOutputBuffer(static_cast<float* const*>(nullptr));
  EXPECT_EQ(r.p->Process(), 1u);
  for (float v : r.out.data[0]) ASSERT_EQ(v, 7.0f);
  r.p->Uninit();
  r.p->SetOutputBuffer(r.out.pointers.data());
  // Both buffers are set again by now, so the refusal can only come from Uninit.
  EXPECT_EQ(r.p->Process(), 1u);
}

TEST(LsLsProcessor, ValidationAndUnusableLayouts) {
  struct Case {
    int inputs, outputs, frame, rate;
    char const* device;
    unsigned expected;
  };
  // The first case is the accepted one and shows that a frame of one sample at 8 kHz is allowed.
  // Each of the others breaks one setting; status 17 is for three outputs with no layout given.
  Case const cases[] = {{2, 5, 1, 8000, "", 0},   {0, 5, 64, 48000, "", 13}, {2, 5, 0, 48000, "", 12},
                        {2, 5, 64, 0, "", 11},    {2, 3, 64, 48000, "", 17}, {2, 5, 64, 48000, "yr1", 10}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.expected);
    std::unique_ptr<LsLsProcessor> p(new LsLsProcessor());
    vrprocessor::ProcessorConfig cfg;
    cfg.inputChannels = c.inputs;
    cfg.outputChannels = c.outputs;
    cfg.frameSize = c.frame;
    cfg.sampleRate = c.rate;
    cfg.device = c.device;
    EXPECT_EQ(p->Init(cfg), c.expected);
  }
  // Interleaved output carries the same samples as planar output.
  Rig planar(1, 6, 32, Layout51());
  planar.Place(0, 50.0);
  ASSERT_EQ(planar.Run(1), 0u);
  std::unique_ptr<LsLsProcessor> p(new LsLsProcessor());
  // The copy includes the layout, so the two processors differ only in their output type.
  vrprocessor::ProcessorConfig cfg = planar.cfg;
  cfg.outputType = vrprocessor::DataType::Interleaved;
  ASSERT_EQ(p->Init(cfg), 0u);
  ASSERT_EQ(p->GetInputSpatialControl()->SetChannelPosition(0, 50.0, 0.0, 1.0), 0);
  std::vector<float> interleaved(6 * 32);
  // Interleaved output uses a single pointer to outputs times frame samples.
  float* one[1] = {interleaved.data()};
  p->SetInputBuffer(const_cast<float const* const*>(planar.in.pointers.data()));
  p->SetOutputBuffer(one);
  // Both processors render their first frame here, fade-in included, so the samples must match
  // exactly. Channel ch of sample n is at n * 6 + ch: channel 3 of sample 2 is element 15.
  ASSERT_EQ(p->Process(), 0u);
  for (int n = 0; n < 32; ++n)
    for (int ch = 0; ch < 6; ++ch) ASSERT_EQ(interleaved[n * 6 + ch], planar.out.data[ch][n]);
}
