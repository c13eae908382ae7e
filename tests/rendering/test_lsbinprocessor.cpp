// LsBinProcessor (type 5) judged by its outcomes: validation, latency, head rotation, the
// distance rule against a loudspeaker channel, mutes, the AGC modes, layout seeding, the traces,
// the host values it refuses and the frames it cannot render, and a Process that allocates nothing.
#include "lsbinprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "discretebinaural.h"
#include "fio_trace.h"
#include "hrtfinterpolator.h"
#include "lsinput_test_util.h"
#include "support/alloc_count.h"
#include "support/noise.h"
#include "support/trace_dir.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;

namespace {

constexpr int kFrame = 512;
constexpr int kLatency = 1152;
constexpr int kReverbOnset = 1919;  // after the direct part
// Prefilled into the outputs to reveal whether Process wrote to them. The value is exact in binary
// floating point, so it can be compared with EXPECT_EQ.
constexpr float kSentinel = -9.5f;

using lsinputtest::Config;

class Probe : public LsBinProcessor {
 public:
  using LsBinProcessor::Renderer;
};

// A processor with its host buffers, the outputs starting at kSentinel.
struct Host : lsinputtest::Host<Probe> {
  explicit Host(ProcessorConfig const& c) : lsinputtest::Host<Probe>(c, kSentinel) {}
};

// An impulse on channel `ch` at the start of frame 2 (after two settling frames); 10 frames.
std::vector<std::vector<float>> Impulse(int channels, int ch = 0) {
  std::vector<std::vector<float>> x(channels, std::vector<float>(10 * kFrame, 0.0f));
  // The impulse sits at sample 1024 of 5120. The two silent frames before it let filters and gains
  // finish their ramps, so the response shows settled values.
  x[ch][2 * kFrame] = 0.5f;
  return x;
}
constexpr int kImpulseAt = 2 * kFrame;

double Energy(const std::vector<float>& x, int first, int last) {
  // Covers first up to but not including last. The range is not checked against the size of x.
  double e = 0.0;
  for (int n = first; n < last; ++n) e += double(x[n]) * x[n];
  return e;
}

// The direct part of an impulse response (the reverb comes 1919 samples later).
double DirectEnergy(const std::vector<float>& x) {
  // For this impulse the window is samples 1576 to 3994. It stops 100 samples before the reverb is
  // due at 4095, so neither part leaks into the other's energy.
  return Energy(x, kImpulseAt + kLatency - 600, kImpulseAt + kLatency + kReverbOnset - 100);
}
double ReverbEnergy(const std::vector<float>& x) {
  return Energy(x, kImpulseAt + kLatency + kReverbOnset, static_cast<int>(x.size()));
}

// Lag (samples) of the right ear behind the left over the direct part, by cross-correlation.
int InterauralLag(const std::vector<std::vector<float>>& ears) {
  // The window is 800 samples centred on the expected peak at 2176. With lags of up to 80 either
  // way the right ear is read from 1696 to 2655, well inside the recording.
  int const first = kImpulseAt + kLatency - 400, last = kImpulseAt + kLatency + 400;
  int best = 0;
  double bestValue = -1e300;
  for (int lag = -80; lag <= 80; ++lag) {
    double s = 0.0;
    // Signed correlation, unlike a search on magnitude: the ears must match in polarity. 80
    // samples are about 1.7 ms at 48 kHz, more than the delay across a human head. A positive
    // result means the right ear is later.
    for (int n = first; n < last; ++n) s += double(ears[0][n]) * ears[1][n + lag];
    if (s > bestValue) {
      bestValue = s;
      best = lag;
    }
  }
  return best;
}

double dB(double energyRatio) { return 10.0 * std::log10(energyRatio); }

TEST(LsBinProcessor, ValidationRules) {
  struct Case {
    const char* what;
    ProcessorConfig config;
    unsigned int status;
  };
  std::vector<Case> cases = {
      {"6 inputs", Config(6), 0u},
      {"1 input", Config(1), 0u},
      {"44100 Hz", Config(2), 11u},
      {"frame 1024", Config(2, 1024), 12u},
      {"0 inputs", Config(0), 13u},
      {"1 output", Config(2, kFrame, "", 1), 14u},
      {"device", Config(2, kFrame, "yr1"), 10u},
      {"interleaved input", Config(2), 15u},
      {"layout of 3 for 2 inputs", Config(2), 17u},
      {"layout of 2 for 2 inputs", Config(2), 0u},
  };
  // The edits pick cases by index, so new rows belong at the end of the list. Rows 8 and 9 are a
  // pair: for two inputs a layout of three is refused and a layout of two accepted.
  cases[2].config.sampleRate = 44100;
  cases[7].config.inputType = DataType::Interleaved;
  cases[8].config.lsConfig = vrprocessor::LoudspeakerConfig(3);
  cases[9].config.lsConfig = vrprocessor::LoudspeakerConfig(2);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A new processor for each case, so a refusal cannot be left over from the case before.
    Probe p;
    EXPECT_EQ(p.Init(c.config), c.status);
  }
  ProcessorConfig interleavedOut = Config(2);
  // Interleaving is refused on the input side with status 15 but accepted on the output side.
  interleavedOut.outputType = DataType::Interleaved;
  Probe p;
  ASSERT_EQ(p.Init(interleavedOut), 0u);
  EXPECT_EQ(p.GetLatency(), kLatency);
  EXPECT_FLOAT_EQ(p.GetInnerGain(), 0.65f);
}

// A fresh processor starts every filter at 1 + 0i and every send gain at 1, and reaches the
// first targets at the end of the first frame; the direct part of an impulse peaks 1152 samples
// after it.
TEST(LsBinProcessor, FirstFrameRampAndImpulseDelay) {
  Host h(Config(1));
  ASSERT_EQ(h.Init(), 0u);
  // Stays valid through the run below, so the same pointer shows the state before the first frame
  // and after the last.
  DiscreteBinauralData const* r = h.processor->Renderer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hrtfRe[10], 1.0f);
  EXPECT_EQ(r->hrtfIm[10], 0.0f);
  EXPECT_EQ(r->sendGains[0], 1.0f);
  auto const ears = h.Run(Impulse(1));
  // A loudspeaker channel at the default energy ratio has direct and send gain 1.0.
  EXPECT_NEAR(r->sendGains[0], 1.0f, 1e-4f);
  float lr, li, rr, ri;
  // Looks up the filter for straight ahead, where a single channel sits by default, to compare
  // with what the ramp has reached.
  hrtfInterpolatorGetHrtf(r->hrtf, 10, &lr, &li, &rr, &ri, 0.0f, 0.0f);
  EXPECT_NEAR(r->hrtfRe[10], r->eqGains[10] * lr, 1e-4f);
  // Both ears share one array: the left ear's bins come first and the right ear's start at
  // kDiscreteBinauralBins. The target in either case is the equaliser gain times the interpolated
  // HRTF.
  EXPECT_NEAR(r->hrtfRe[kDiscreteBinauralBins + 10], r->eqGains[10] * rr, 1e-4f);
  for (int e = 0; e < 2; ++e) {
    auto const& x = ears[e];
    // Compares magnitudes, so a negative peak counts too. The expected index is 1024 + 1152 = 2176
    // for both ears.
    auto const peak = std::max_element(x.begin(), x.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(peak - x.begin(), kImpulseAt + kLatency) << "ear " << e;
  }
}

TEST(LsBinProcessor, HeadRotation) {
  struct Case {
    double yaw, azimuth;
    bool frontal;  // rendered from the front: equal ears, no lag
  };
  // The head's yaw is subtracted from the channel's azimuth: 90 - 90 = 0 puts the source in front,
  // and 0 - (-90) = 90 puts it at the left ear.
  for (Case const c : {Case{90.0, 90.0, true}, Case{-90.0, 0.0, false}}) {
    SCOPED_TRACE(c.yaw);
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    ASSERT_EQ(h.spatial()->SetChannelPosition(0, c.azimuth, 0.0, 0.0), 0);
    h.listener()->SetYaw(c.yaw);
    auto const ears = h.Run(Impulse(1));
    // Left over right in decibels, so a source on the left gives a positive value, matching the
    // positive lag expected for the right ear.
    double const level = dB(DirectEnergy(ears[0]) / DirectEnergy(ears[1]));
    int const lag = InterauralLag(ears);
    if (c.frontal) {
      EXPECT_LT(std::fabs(level), 1.0);
      EXPECT_LE(std::abs(lag), 1);
    } else {
      EXPECT_GT(level, 6.0);
      EXPECT_GT(lag, 20);  // the right ear follows the left
    }
  }
}

// Kind 0 at distance 4 against a loudspeaker channel: direct 0.35225 (-9.06 dB) and send
// 0.49547 (-6.10 dB).
TEST(LsBinProcessor, DistanceRuleAgainstALoudspeakerChannel) {
  std::vector<std::vector<std::vector<float>>> runs;
  for (bool object : {false, true}) {
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    // With the AGC off, no level-dependent gain can mask the difference between the two runs.
    ASSERT_EQ(h.processor->SetAgcMode(AGC_MODE::Off), 0);
    if (object) {
      ASSERT_EQ(h.spatial()->SetChannelMetadata(0, ChannelMetadata::Object), 0);
      ASSERT_EQ(h.spatial()->SetChannelPosition(0, 0.0, 0.0, 4.0), 0);
    }
    // Indexed as run, ear, sample: run 0 is the loudspeaker channel and run 1 the object. Their
    // ratio cancels whatever the HRTF, equaliser and reverb have in common.
    runs.push_back(h.Run(Impulse(1)));
  }
  for (int e = 0; e < 2; ++e) {
    EXPECT_NEAR(dB(DirectEnergy(runs[1][e]) / DirectEnergy(runs[0][e])), -9.06, 0.1) << e;
    EXPECT_NEAR(dB(ReverbEnergy(runs[1][e]) / ReverbEnergy(runs[0][e])), -6.10, 0.1) << e;
  }
}

// A channel muted before a frame loses its direct part and its send by the end of that frame.
TEST(LsBinProcessor, MuteRemovesDirectAndSendWithinOneFrame) {
  std::vector<std::vector<float>> x(2, std::vector<float>(8 * kFrame, 0.0f));
  std::vector<float> const noise = testsupport::UniformNoise(5 * kFrame, 3, 0.3f);
  // Noise starts at frame 3 and channel 0 stays silent, so all measured energy belongs to the
  // channel being muted.
  std::copy(noise.begin(), noise.end(), x[1].begin() + 3 * kFrame);
  double energy[2] = {0.0, 0.0};
  for (bool mute : {false, true}) {
    Host h(Config(2));
    ASSERT_EQ(h.Init(), 0u);
    std::vector<std::vector<float>> head = {std::vector<float>(x[0].begin(), x[0].begin() + 2 * kFrame),
                                            std::vector<float>(x[1].begin(), x[1].begin() + 2 * kFrame)};
    // The tail begins with frame 2, still silent. The mute is set just before it, so the gains
    // ramp down during that frame and the noise meets them only once they have arrived.
    std::vector<std::vector<float>> tail = {std::vector<float>(x[0].begin() + 2 * kFrame, x[0].end()),
                                            std::vector<float>(x[1].begin() + 2 * kFrame, x[1].end())};
    h.Run(head);
    if (mute) h.inputs()->SetChannelMute(1, true);
    auto const ears = h.Run(tail);  // the first of these frames ramps, silent input meanwhile
    // `mute` serves as the index: 0 is the open run and 1 the muted one. The limit below, a factor
    // of 1e-10, is 100 dB down.
    energy[mute] = Energy(ears[0], 0, 6 * kFrame) + Energy(ears[1], 0, 6 * kFrame);
  }
  EXPECT_GT(energy[0], 1.0);
  EXPECT_LT(energy[1], 1e-10 * energy[0]);
}

// The input control's overall gain and mute are not applied.
TEST(LsBinProcessor, InputControlOverallGainAndMuteAreNotApplied) {
  std::vector<std::vector<float>> x = {testsupport::UniformNoise(4 * kFrame, 9, 0.3f)};
  std::vector<std::vector<std::vector<float>>> runs;
  for (bool touched : {false, true}) {
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    if (touched) {
      // Either setting would silence the output if it were applied, yet both runs must come out
      // identical to the last bit.
      h.inputs()->SetGain(0.0f);
      h.inputs()->SetMute(true);
    }
    runs.push_back(h.Run(x));
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(LsBinProcessor, AgcModes) {
  {
    Probe before;
    for (AGC_MODE m : {AGC_MODE::Off, AGC_MODE::Limiter, AGC_MODE::User, AGC_MODE::Auto}) {
      // Before Init every mode is refused with 1, Off included, although Off is accepted once the
      // processor is initialised.
      EXPECT_EQ(before.SetAgcMode(m), 1);
    }
  }
  std::vector<std::vector<float>> x = {testsupport::UniformNoise(4 * kFrame, 5, 0.5f)};
  std::vector<std::vector<std::vector<float>>> runs;
  for (float gain : {1.0f, 2.0f}) {
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    EXPECT_EQ(h.processor->SetAgcMode(AGC_MODE::Auto), 1);
    EXPECT_EQ(h.processor->SetAgcMode(AGC_MODE::Off), 0);
    h.output()->SetGain(gain);
    runs.push_back(h.Run(x));
  }
  double peak = 0.0;
  for (int e = 0; e < 2; ++e) {
    for (size_t n = 0; n < runs[0][e].size(); ++n) {
      peak = std::max(peak, double(std::fabs(runs[0][e][n])));
      // With the AGC off the chain is linear in the output gain, so twice the gain must give twice
      // each sample. A limiter acting on the louder run would break this.
      ASSERT_NEAR(runs[1][e][n], 2.0f * runs[0][e][n], 1e-6) << e << " " << n;
    }
  }
  // Doubling holds trivially for silence, so the reference run has to carry a real signal.
  EXPECT_GT(peak, 0.05);
}

// A 5.1 layout seeds the same positions the input spatial control would set.
TEST(LsBinProcessor, LayoutSeedsThePositions) {
  const double azimuths[6] = {30.0, -30.0, 0.0, 0.0, 110.0, -110.0};
  std::vector<std::vector<float>> x;
  // Each channel gets its own seed, so positions swapped between channels would change the mix and
  // show up.
  for (unsigned c = 0; c < 6; ++c) x.push_back(testsupport::UniformNoise(4 * kFrame, 20 + c, 0.2f));
  ProcessorConfig withLayout = Config(6);
  withLayout.lsConfig = vrprocessor::LoudspeakerConfig(6);
  for (int c = 0; c < 6; ++c) ASSERT_EQ(withLayout.lsConfig.SetLoudspeakerPosition(c, azimuths[c], 0.0), 0);
  // Only the layout marks channel 3 as Lfe; the second processor receives positions alone and must
  // still produce the same output.
  ASSERT_EQ(withLayout.lsConfig.SetChannelMetadata(3, ChannelMetadata::Lfe), 0);
  Host a(withLayout);
  ASSERT_EQ(a.Init(), 0u);
  Host b(Config(6));
  ASSERT_EQ(b.Init(), 0u);
  for (int c = 0; c < 6; ++c) ASSERT_EQ(b.spatial()->SetChannelPosition(c, azimuths[c], 0.0, 0.0), 0);
  auto const ya = a.Run(x);
  auto const yb = b.Run(x);
  for (int e = 0; e < 2; ++e)
    for (size_t n = 0; n < ya[e].size(); ++n) ASSERT_NEAR(ya[e][n], yb[e][n], 1e-6) << e << " " << n;
  // Without the layout every channel of a 6-channel input would sit in front.
  double az = 0, el = 0, d = 0;
  a.processor->GetChannelPosition(4, az, el, d);
  EXPECT_NEAR(az, 110.0, 1e-4);
}

TEST(LsBinProcessor, MetaTracesAtTheFrameRate) {
  tracetest::TraceDir dir("vek_lsbin");
  ASSERT_TRUE(dir.ok());
  Host h(Config(3));
  ASSERT_EQ(h.Init(), 0u);
  ASSERT_EQ(h.spatial()->SetChannelPosition(1, 60.0, 10.0, 0.0), 0);
  lsinputtest::WriteMetaTraces(h, dir, 2);
  for (char const* name :
       {".meta.inputchannels.wav", ".meta.azi.wav", ".meta.ele.wav", ".meta.rotatedAzi.wav", ".meta.rotatedEle.wav"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> const b = dir.bytes(name);
    bool const counts = std::string(name) == ".meta.inputchannels.wav";
    // A 44-byte header, then 4-byte floats for two frames. The channel count has one value a frame
    // (52 bytes in all), the angle traces one value for each of the three channels (68 bytes).
    ASSERT_EQ(b.size(), 44u + 4u * 2u * (counts ? 1u : 3u));
    // 48000 / 512 is 93.75 frames a second, written as 94. The angle traces string three channels
    // one after another within a frame, so their rate is 3 * 94 = 282.
    EXPECT_EQ(tracetest::le32(b, 24), counts ? 94u : 94u * 3u);  // WAV sample rate
  }
  // Value 1 belongs to channel 1 in the first frame. The trace is in radians, so 60 degrees reads
  // as about 1.047.
  EXPECT_NEAR(lsinputtest::WavFloat(dir.bytes(".meta.azi.wav"), 1), 60.0f * 3.1415927f / 180.0f, 1e-6f);
}

TEST(LsBinProcessor, HostValuesItRefusesAndFramesItCannotRender) {
  Host h(Config(2));
  lsinputtest::ExpectInertBeforeInit(h, kSentinel);

  ASSERT_EQ(h.Init(), 0u);
  // Missing host pointers: nothing rendered, nothing written.
  h.processor->SetOutputBuffer(static_cast<float* const*>(nullptr));
  EXPECT_EQ(h.processor->Process(), 1u);
  // The output pointers are restored before the input is removed, so each refusal has a single
  // cause. The sentinel check afterwards covers both calls.
  h.processor->SetOutputBuffer(h.outPtr.data());
  h.processor->SetInputBuffer(static_cast<float const* const*>(nullptr));
  EXPECT_EQ(h.processor->Process(), 1u);
  EXPECT_EQ(h.out[0][0], kSentinel);
  h.processor->SetInputBuffer(h.inPtr.data());

  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  // A valid position to start from: each call below must return 1 and leave it as it is. 1e300 is
  // finite as a double but overflows a float, and 5 and -1 lie outside the two channels.
  h.processor->SetChannelPosition(0, 45.0, 10.0, 2.0);
  EXPECT_EQ(h.processor->SetChannelPosition(0, nan, 0.0, 1.0), 1);
  EXPECT_EQ(h.processor->SetChannelPosition(0, 0.0, inf, 1.0), 1);
  EXPECT_EQ(h.processor->SetChannelPosition(0, 0.0, 0.0, 1e300), 1);
  EXPECT_EQ(h.processor->SetChannelPosition(5, 0.0, 0.0, 1.0), 1);
  EXPECT_EQ(h.processor->SetChannelPosition(-1, 0.0, 0.0, 1.0), 1);
  double az = 0, el = 0, d = 0;
  h.processor->GetChannelPosition(0, az, el, d);
  EXPECT_NEAR(az, 45.0, 1e-5);
  EXPECT_NEAR(el, 10.0, 1e-5);
  EXPECT_NEAR(d, 2.0, 1e-6);
  h.inputs()->SetChannelGain(0, 0.5f);
  h.inputs()->SetChannelGain(0, std::numeric_limits<float>::quiet_NaN());
  // Channel 1 was never given a gain, so a refused infinity must leave it at 1.0.
  h.inputs()->SetChannelGain(1, std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(h.inputs()->GetChannelGain(0), 0.5f);
  EXPECT_FLOAT_EQ(h.inputs()->GetChannelGain(1), 1.0f);
  // Out-of-range channels on the setters whose result is not examined here. What matters is that
  // they disturb neither the state nor the rendering that follows.
  h.processor->SetChannelGain(7, 3.0);
  h.processor->SetChannelMute(-3, true);
  h.processor->SetChannelMetadata(9, ChannelMetadata::Object);
  h.processor->SetChannelMetadata(1, ChannelMetadata::Object);
  EXPECT_EQ(h.processor->SetChannelPosition(1, 20.0, 0.0, inf), 1);
  // No getter is read back for these; the finite output of the later frames is the evidence that
  // the rotation survived them.
  h.listener()->SetYaw(nan);
  h.listener()->SetPitch(1e300);
  h.listener()->SetRoll(-inf);

  std::vector<std::vector<float>> x = {testsupport::UniformNoise(kFrame, 1, 0.5f),
                                       testsupport::UniformNoise(kFrame, 2, 0.5f)};
  // A non-finite output gain renders that frame silent.
  h.output()->SetGain(std::numeric_limits<float>::quiet_NaN());
  auto const silent = h.Run(x);
  for (auto const& ear : silent)
    for (float v : ear) ASSERT_EQ(v, 0.0f);
  // Recovery matters as much as the silence: had the NaN entered any state carried between frames,
  // such as the reverb, the six frames below would not stay finite.
  h.output()->SetGain(1.0f);
  double energy = 0.0;
  for (int f = 0; f < 6; ++f) {
    auto const ears = h.Run(x);
    for (auto const& ear : ears)
      for (float v : ear) {
        ASSERT_TRUE(std::isfinite(v));
        energy += double(v) * v;
      }
  }
  EXPECT_GT(energy, 1.0);
}

TEST(LsBinProcessor, ProcessAllocatesNothing) {
#if !defined(VEK_TEST_COUNTS_ALLOCATIONS)
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  Host h(Config(6));
  ASSERT_EQ(h.Init(), 0u);
  for (size_t c = 0; c < h.in.size(); ++c) {
    std::vector<float> const noise = testsupport::UniformNoise(kFrame, 40 + unsigned(c), 0.3f);
    std::copy(noise.begin(), noise.end(), h.in[c].begin());
  }
  // The first frame runs outside the count, so one-time work at start-up is not held against the
  // steady state.
  ASSERT_EQ(h.processor->Process(), 0u);
  testsupport::AllocationCounter counter;
  for (int f = 0; f < 4; ++f) {
    // The controls change inside the counted region on purpose: moving a channel, turning the head
    // and toggling a mute must not allocate either. Process is called directly because Run returns
    // newly built vectors, which would be counted.
    h.spatial()->SetChannelPosition(f % 6, 20.0 * f, 5.0, 0.0);
    h.listener()->SetYaw(15.0 * f);
    h.inputs()->SetChannelMute(1, f % 2 == 0);
    ASSERT_EQ(h.processor->Process(), 0u);
  }
  EXPECT_EQ(counter.Stop(), 0);
#endif
}

}  // namespace
