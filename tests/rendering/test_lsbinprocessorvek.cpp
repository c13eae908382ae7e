// LsBinProcessorVek (type 6) judged by its outcomes: interaural level and time differences of a
// lateral source, head rotation, layout seeding, distance filtering, mutes, the impulse delay
// against the reported latency, the limiter, validation, traces and the host values it refuses.
#include "lsbinprocessorvek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "agc.h"
#include "binauraldata.h"
#include "binauralmodules.h"
#include "fft.h"
#include "fio_trace.h"
#include "processortables.h"
#include "spatialmetadata.h"
#include "stft.h"
#include "lsinput_test_util.h"
#include "support/alloc_count.h"
#include "support/noise.h"
#include "support/trace_dir.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;

namespace {

// Every test of this class runs at this frame size; 1024 is refused with status 12 in the
// validation test below.
constexpr int kFrame = 512;
constexpr int kRate = 48000;
// One frame plus 40 samples. Two tests rely on it: GetLatency must return exactly this number, and
// an impulse must come out within 2 samples of it.
constexpr int kLatency = 552;
// Has an exact float representation, so an untouched output sample can be compared with ASSERT_EQ.
// It also lies far outside the range the limiter lets through.
constexpr float kSentinel = -9.5f;

using lsinputtest::Config;

// Republishes inherited members by using-declarations, so the tests read the spectra and
// directions of the very frame that was rendered. It adds no state of its own and changes no
// behaviour.
class Probe : public LsBinProcessorVek {
 public:
  using LsBinProcessorVek::Common;
  using LsBinProcessorVek::Meta;
  // Points into the live AGC state, so call it only after a successful Init and read it before the
  // next frame, whose processing may change the gains.
  float const* BandGains() const { return agc->bandGains.data(); }
};

// A processor with its host buffers, the outputs starting at kSentinel.
struct Host : lsinputtest::Host<Probe> {
  explicit Host(ProcessorConfig const& c) : lsinputtest::Host<Probe>(c, kSentinel) {}
};

// Callers hand out a separate seed per channel, and per frame where they generate frame by frame,
// so that sources do not carry the same samples. Tests that want to drive the AGC or limiter pass
// a larger scale, up to 6.0.
std::vector<float> Noise(size_t n, unsigned seed, float scale = 0.25f) {
  return testsupport::UniformNoise(n, seed, scale);
}

// Energy per band [lo, hi) Hz of a signal from the sum of 4096-point block power spectra.
class Spectrum {
 public:
  // Sums magnitudes squared over consecutive blocks, which drops phase. A remainder shorter than
  // 4096 samples is left out: 90 frames of 512 give 46080 samples, so 11 blocks count and 1024
  // samples do not. A signal shorter than one block leaves all powers at zero, and ratios of its
  // bands mean nothing.
  explicit Spectrum(std::vector<float> const& x) : power(kN / 2 + 1, 0.0) {
    FftHandle* fft = nullptr;
    EXPECT_EQ(fftCreate(&fft, kN, 1, 4), 0);
    std::vector<float> re(kN / 2 + 1), im(kN / 2 + 1);
    for (size_t at = 0; at + kN <= x.size(); at += kN) {
      fftExecuteReal(fft, x.data() + at, re.data(), im.data());
      for (int k = 0; k <= kN / 2; ++k) power[k] += double(re[k]) * re[k] + double(im[k]) * im[k];
    }
    fftFree(fft);
  }
  // The range is half open, so adjacent bands never share a bin. Bins lie 11.72 Hz apart; the
  // octave around 500 Hz (353.6 to 707.1 Hz) takes bins 31 to 60. The result carries the
  // transform's scaling, so use it only in ratios.
  double Band(double lo_Hz, double hi_Hz) const {
    double e = 0.0;
    for (int k = 0; k <= kN / 2; ++k) {
      double const f = double(k) * kRate / kN;
      if (f >= lo_Hz && f < hi_Hz) e += power[k];
    }
    return e;
  }

 private:
  static constexpr int kN = 4096;
  std::vector<double> power;
};

// Expects a ratio of energies, not of amplitudes: 2.0 gives 3.01 dB.
double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Needs from below x.size(), since the mean divides by the number of samples left.
double Rms(std::vector<float> const& x, size_t from = 0) {
  double e = 0.0;
  for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / double(x.size() - from));
}

// Fourth-order Butterworth low-pass at 1.5 kHz (two biquads).
std::vector<float> LowPass(std::vector<float> const& x) {
  // The tangent prewarps the cutoff for the bilinear transform, so the digital filter has its -3
  // dB point at 1.5 kHz itself and not slightly below.
  double const w = std::tan(3.14159265358979 * 1500.0 / kRate);
  std::vector<double> y(x.begin(), x.end());
  // The quality factors of the two pole pairs of a fourth-order Butterworth. At the cutoff each
  // section's gain equals its q, and 0.5412 times 1.3066 is 0.7071, the -3 dB expected there.
  for (double q : {0.54119610, 1.3065630}) {
    double const n = 1.0 / (1.0 + w / q + w * w);
    double const b0 = w * w * n, b1 = 2 * b0, b2 = b0;
    double const a1 = 2.0 * (w * w - 1.0) * n, a2 = (1.0 - w / q + w * w) * n;
    // Each section starts from rest and filters y in place, so the second one works on the first
    // one's output.
    double z1 = 0, z2 = 0;
    for (double& v : y) {
      double const o = b0 * v + z1;
      z1 = b1 * v - a1 * o + z2;
      z2 = b2 * v - a2 * o;
      v = o;
    }
  }
  return std::vector<float>(y.begin(), y.end());
}

// Init's status names the reason of a refusal, so every case expects its own code. The mode calls
// are checked on both sides of Init, because the same setter refuses before it and accepts some
// modes after it.
TEST(LsBinProcessorVek, ValidationLatencyAndAgcModes) {
  struct Case {
    ProcessorConfig config;
    unsigned int status;
  };
  Case const cases[] = {{Config(6), 0},
                        {Config(6, 1024), 12},
                        {Config(6, kFrame, "yr1"), 10},
                        {Config(6, kFrame, "", 1), 14},
                        {Config(0), 13}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.status);
    Host h(c.config);
    EXPECT_EQ(h.processor->SetAgcMode(AGC_MODE::Limiter), 1);  // no AGC state yet
    EXPECT_EQ(h.Init(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(h.processor->GetLatency(), kLatency);
      // Auto is refused both through the processor and through its control object, while User and
      // Off are accepted. A refusal returns 1, success 0.
      EXPECT_EQ(h.processor->SetAgcMode(AGC_MODE::Auto), 1);
      EXPECT_EQ(h.processor->GetAgcControl()->SetMode(AGC_MODE::Auto), 1);
      EXPECT_EQ(h.processor->SetAgcMode(AGC_MODE::User), 0);
      EXPECT_EQ(h.processor->SetAgcMode(AGC_MODE::Off), 0);
    }
  }
}

// An impulse has one clear peak, so its position in the output measures the real delay,
// independently of what GetLatency says. Both ears must agree because the source is straight
// ahead.
TEST(LsBinProcessorVek, ImpulseFromTheFrontPeaksAtTheLatency) {
  Host h(Config(1));
  ASSERT_EQ(h.Init(), 0u);
  ASSERT_EQ(h.spatial()->SetChannelPosition(0, 0.0, 0.0, 0.0), 0);
  // Four frames leave room for the response: sample 552 falls in the second frame, at offset 40.
  std::vector<std::vector<float>> x(1, std::vector<float>(4 * kFrame, 0.0f));
  x[0][0] = 0.5f;
  auto const ears = h.Run(x);
  for (int e = 0; e < 2; ++e) {
    // Compares magnitudes, so a negative peak would be found as well.
    auto const peak = std::max_element(ears[e].begin(), ears[e].end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    long const at = peak - ears[e].begin();
    RecordProperty(e == 0 ? "peakLeft" : "peakRight", static_cast<int>(at));
    EXPECT_NEAR(at, kLatency, 2) << "ear " << e;
  }
}

// Positive azimuth is to the left: at 90 degrees the left ear must be louder and the right ear
// later.
TEST(LsBinProcessorVek, LateralSourceGivesLevelAndTimeDifferences) {
  Host h(Config(1));
  ASSERT_EQ(h.Init(), 0u);
  ASSERT_EQ(h.spatial()->SetChannelPosition(0, 90.0, 0.0, 0.0), 0);
  constexpr int kFrames = 94;  // about 1 s
  std::vector<std::vector<float>> x(1, Noise(kFrames * kFrame, 11));
  auto ears = h.Run(x);
  // Drop the start-up (latency and AGC start).
  for (auto& e : ears) e.erase(e.begin(), e.begin() + 4 * kFrame);
  Spectrum const left(ears[0]), right(ears[1]);
  // Octave bands, each from fc divided by the square root of 2 to fc times it, so neighbouring
  // bands meet without overlapping. For 1000 Hz that is 707 to 1414 Hz.
  for (double fc : {500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
    double const ild = Db(left.Band(fc / std::sqrt(2.0), fc * std::sqrt(2.0)) /
                          right.Band(fc / std::sqrt(2.0), fc * std::sqrt(2.0)));
    RecordProperty("ild_dB_" + std::to_string(static_cast<int>(fc)), std::to_string(ild));
    EXPECT_GE(ild, 3.0) << fc << " Hz";
  }
  // Both ears go through the same filter, so its own delay cancels in the lag. Without it, high
  // frequencies, whose period is shorter than the delays searched, could raise rival correlation
  // peaks.
  std::vector<float> const l = LowPass(ears[0]), r = LowPass(ears[1]);
  int bestLag = 0;
  double best = -1e30;
  // The search covers 1.5 ms either way, wider than the accepted 0.3 to 1.0 ms (lags 15 to 48), so
  // a maximum stuck at the edge of the search fails the test.
  for (int lag = -72; lag <= 72; ++lag) {  // right delayed by `lag` samples against left
    double s = 0.0;
    // The margin of 100 samples exceeds the largest lag of 72, so n + lag stays inside r: its
    // smallest value is 28. A negative lag is converted to unsigned and wraps, but the sum wraps
    // back to the intended index.
    for (size_t n = 100; n + 100 < l.size(); ++n) s += double(l[n]) * r[n + lag];
    // The signed sum is compared, so an inverted match does not win; on a tie the smaller lag
    // stays.
    if (s > best) {
      best = s;
      bestLag = lag;
    }
  }
  double const itd_ms = 1000.0 * bestLag / kRate;
  RecordProperty("itd_ms", std::to_string(itd_ms));
  EXPECT_GE(itd_ms, 0.3);
  EXPECT_LE(itd_ms, 1.0);
}

// Turning the head by the source's azimuth must give the same ears as a source straight ahead of
// an unturned head. Both runs use the same noise, so only the rotation can make them differ.
TEST(LsBinProcessorVek, HeadYawRotatesOnlyTheDirections) {
  std::vector<std::vector<float>> x(1, Noise(6 * kFrame, 21));
  std::vector<std::vector<float>> ears[2];
  for (int run = 0; run < 2; ++run) {
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    ASSERT_EQ(h.spatial()->SetChannelPosition(0, run == 0 ? 90.0 : 0.0, 0.0, 0.0), 0);
    // In run 0 the source at 90 degrees and the yaw of 90 cancel to a relative direction of 0,
    // which is what run 1 sets directly.
    h.listener()->SetYaw(run == 0 ? 450.0 : 0.0);  // 450 turns the head as 90 does
    ears[run] = h.Run(x);
  }
  for (int e = 0; e < 2; ++e) {
    // Relative to the reference level, as the rotated direction carries rounding that the direct
    // one does not. The check that it is positive keeps two silent runs from passing as equal.
    double const tol = 1e-6 * Rms(ears[1][e]);
    ASSERT_GT(tol, 0.0);
    for (size_t n = 0; n < ears[1][e].size(); ++n) ASSERT_NEAR(ears[0][e][n], ears[1][e][n], tol) << n;
  }
}

// Run 0 puts the directions into the configuration, run 1 sends them after Init but before the
// first frame. The outputs must then match bit for bit, with no transition from another position
// in either run.
TEST(LsBinProcessorVek, ConfiguredLayoutEqualsPositionsSetByTheHost) {
  double const az[3] = {40.0, -70.0, 150.0};
  double const el[3] = {0.0, 20.0, -10.0};
  std::vector<std::vector<float>> x = {Noise(4 * kFrame, 1), Noise(4 * kFrame, 2), Noise(4 * kFrame, 3)};
  std::vector<std::vector<float>> ears[2];
  for (int run = 0; run < 2; ++run) {
    ProcessorConfig c = Config(3);
    if (run == 0) {
      c.lsConfig = vrprocessor::LoudspeakerConfig(3);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(c.lsConfig.SetLoudspeakerPosition(i, az[i], el[i]), 0);
    }
    Host h(c);
    ASSERT_EQ(h.Init(), 0u);
    if (run == 1) {
      for (int i = 0; i < 3; ++i) ASSERT_EQ(h.spatial()->SetChannelPosition(i, az[i], el[i], 0.0), 0);
    }
    ears[run] = h.Run(x);
  }
  EXPECT_EQ(ears[0], ears[1]);
  // Without either, three inputs (no default layout) all sit in front: a different output.
  Host front(Config(3));
  ASSERT_EQ(front.Init(), 0u);
  // Starting at -1 shows that the getter really wrote the azimuth, since the expected value is 0.
  double a = -1, e = -1, d = -1;
  front.processor->GetChannelPosition(2, a, e, d);
  EXPECT_EQ(a, 0.0);
  // Guards the equality above: if the processor ignored positions altogether, both runs would
  // agree and so would this one.
  EXPECT_NE(front.Run(x), ears[1]);
}

// The same noise at the same nominal distance is rendered once as an object and once as a
// loudspeaker, whose distance does not count. The second run is therefore the reference without
// distance filtering.
TEST(LsBinProcessorVek, DistantObjectLosesHighFrequencies) {
  constexpr int kFrames = 40;
  std::vector<std::vector<float>> x(1, Noise(kFrames * kFrame, 31));
  Spectrum const* spectra[2] = {nullptr, nullptr};
  // Owns the spectra. When the vector grows it moves the unique_ptrs and not the objects, so the
  // raw pointers in spectra stay valid.
  std::vector<std::unique_ptr<Spectrum>> keep;
  for (int run = 0; run < 2; ++run) {
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    // The kind first: the control passes distance 0 for loudspeakers.
    ASSERT_EQ(h.spatial()->SetChannelMetadata(0, run == 0 ? ChannelMetadata::Object : ChannelMetadata::Loudspeaker), 0);
    ASSERT_EQ(h.spatial()->SetChannelPosition(0, 0.0, 0.0, 50.0), 0);
    auto ears = h.Run(x);
    // Drops the start-up; the remaining 36 frames hold four whole 4096-sample blocks for Spectrum.
    ears[0].erase(ears[0].begin(), ears[0].begin() + 4 * kFrame);
    keep.push_back(std::make_unique<Spectrum>(ears[0]));
    spectra[run] = keep.back().get();
  }
  // Reference over object, so a positive number is a loss. Subtracting the low-band loss removes
  // the plain level drop with distance: 3 dB lost in the lows and 9 dB in the highs would count as
  // 6 dB of filtering.
  double const lowLoss = Db(spectra[1]->Band(100, 500) / spectra[0]->Band(100, 500));
  double const highLoss = Db(spectra[1]->Band(8000, 20000) / spectra[0]->Band(8000, 20000));
  RecordProperty("extraHighLoss_dB", std::to_string(highLoss - lowLoss));
  EXPECT_GE(highLoss - lowLoss, 4.0) << "low " << lowLoss << " dB, high " << highLoss << " dB";
}

// The mute acts before the synthesis, so the input spectra are zero in the first muted frame while
// the ears still ring out from stored overlaps and decorrelator history.
TEST(LsBinProcessorVek, OutputMuteZeroesTheSpectraAndThenTheOutput) {
  Host h(Config(2));
  ASSERT_EQ(h.Init(), 0u);
  std::vector<std::vector<float>> x = {Noise(3 * kFrame, 41), Noise(3 * kFrame, 42)};
  // Fills the delay lines with sound first; otherwise there would be no tail to wait for.
  h.Run(x);
  h.output()->SetMute(true);
  for (int f = 1; f <= 12; ++f) {
    SCOPED_TRACE(f);
    std::vector<std::vector<float>> one = {Noise(kFrame, 50 + f), Noise(kFrame, 70 + f)};
    // Run continues on the same processor, so the tail of earlier frames carries over into each
    // one-frame call.
    auto const ears = h.Run(one);
    CommonBinauralData const* c = h.processor->Common();
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < c->numBins; ++k) {
        ASSERT_EQ(c->channelSpectra[ch].real[k], 0.0f);
        ASSERT_EQ(c->channelSpectra[ch].imag[k], 0.0f);
      }
    }
    // Nine muted frames may still carry the tail; from the tenth on the output must be exactly
    // zero, not merely small.
    if (f >= 10) {
      for (int e = 0; e < 2; ++e) {
        for (float v : ears[e]) ASSERT_EQ(v, 0.0f);
      }
    }
  }
}

// The reference is fed zeros on the second input. Muting that input or setting its gain to zero,
// before the first frame, must give exactly the same samples although it now carries noise.
TEST(LsBinProcessorVek, MutedOrZeroGainInputContributesNothing) {
  std::vector<std::vector<float>> x = {Noise(6 * kFrame, 61), Noise(6 * kFrame, 62)};
  std::vector<std::vector<float>> silentSecond = {x[0], std::vector<float>(x[0].size(), 0.0f)};
  Host reference(Config(2));
  ASSERT_EQ(reference.Init(), 0u);
  auto const expected = reference.Run(silentSecond);
  // Keeps the equality from being met by silence on both sides.
  ASSERT_GT(Rms(expected[0]), 0.0);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    Host h(Config(2));
    ASSERT_EQ(h.Init(), 0u);
    if (way == 0) {
      h.inputs()->SetChannelMute(1, true);
    } else {
      h.inputs()->SetChannelGain(1, 0.0f);
    }
    EXPECT_EQ(h.Run(x), expected);
  }
}

// Run 0 keeps the mode that Init leaves, in which the peak must stay at full scale; run 1 switches
// the AGC off, and the same loud noise must come through well above it.
TEST(LsBinProcessorVek, AgcOffSkipsTheLimiter) {
  std::vector<std::vector<float>> loud(1, Noise(8 * kFrame, 81, 6.0f));
  double peaks[2] = {};
  for (int run = 0; run < 2; ++run) {
    Host h(Config(1));
    ASSERT_EQ(h.Init(), 0u);
    if (run == 1) {
      ASSERT_EQ(h.processor->GetAgcControl()->SetMode(AGC_MODE::Off), 0);
    }
    auto const ears = h.Run(loud);
    for (int e = 0; e < 2; ++e) {
      // Skips the first two frames, which contain the latency of 552 samples and the limiter's
      // start. The peak is taken over both ears.
      for (size_t n = 2 * kFrame; n < ears[e].size(); ++n) peaks[run] = std::max(peaks[run], double(std::fabs(ears[e][n])));
    }
  }
  EXPECT_LE(peaks[0], 1.0001);
  EXPECT_GT(peaks[1], 1.5);
}

// Sizes alone show that each file holds one value per channel and frame, and one decoded sample
// ties the azimuth file to the position set above.
TEST(LsBinProcessorVek, MetaTraceGroupWritesItsFiles) {
  tracetest::TraceDir dir("vek_lsbinvek");
  ASSERT_TRUE(dir.ok());
  Host h(Config(3));
  ASSERT_EQ(h.Init(), 0u);
  ASSERT_EQ(h.spatial()->SetChannelPosition(1, 60.0, 10.0, 0.0), 0);
  lsinputtest::WriteMetaTraces(h, dir, 2);
  for (char const* name : {".meta.inputchannels.wav", ".meta.azi.wav", ".meta.ele.wav",
                           ".meta.rotatedAzi.wav", ".meta.rotatedEle.wav"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> const b = dir.bytes(name);
    bool const counts = std::string(name) == ".meta.inputchannels.wav";
    // After the 44-byte header come 4-byte floats for two frames: 8 bytes in the count file, 52 in
    // total, and 24 bytes for three inputs in the others, 68 in total.
    ASSERT_EQ(b.size(), 44u + 4u * 2u * (counts ? 1u : 3u));
  }
  // Sample 1 is input 1 in the first frame. The trace holds radians, so 60 degrees reads as about
  // 1.0472.
  EXPECT_NEAR(lsinputtest::WavFloat(dir.bytes(".meta.azi.wav"), 1), 60.0f * 3.1415927f / 180.0f, 1e-6f);
}

TEST(LsBinProcessorVek, HostValuesItRefusesAndFramesItCannotRender) {
  Host h(Config(2));
  lsinputtest::ExpectInertBeforeInit(h, kSentinel);

  ASSERT_EQ(h.Init(), 0u);
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  // The kind comes first because a loudspeaker's distance is passed on as 0, and the 3.0 read back
  // below would be lost.
  ASSERT_EQ(h.spatial()->SetChannelMetadata(0, ChannelMetadata::Object), 0);
  ASSERT_EQ(h.spatial()->SetChannelPosition(0, 30.0, 0.0, 3.0), 0);
  // 1e40 is finite as a double but beyond the range of a float, so it has to be refused along with
  // the non-finite values.
  for (double v : {nan, inf, -inf, 1e40}) {
    // Each call pairs one bad coordinate with two valid ones that differ from the stored position
    // in places. A partial write would show when the position is read back: azimuth 0 in place of
    // 30, or distance 1 in place of 3.
    EXPECT_EQ(h.spatial()->SetChannelPosition(0, v, 0.0, 1.0), 1);
    EXPECT_EQ(h.spatial()->SetChannelPosition(0, 0.0, v, 1.0), 1);
    EXPECT_EQ(h.spatial()->SetChannelPosition(0, 0.0, 0.0, v), 1);
  }
  // Index 2 is one past the last of the two inputs.
  EXPECT_EQ(h.processor->SetChannelPosition(2, 0.0, 0.0, 1.0), 1);
  double az = 0, el = 0, d = 0;
  ASSERT_EQ(h.spatial()->GetChannelPosition(0, az, el, d), 0);
  EXPECT_NEAR(az, 30.0, 1e-5);
  EXPECT_EQ(d, 3.0);
  h.inputs()->SetChannelGain(0, 0.5f);
  // The refused gain must leave the earlier 0.5 in force.
  h.inputs()->SetChannelGain(0, std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(h.inputs()->GetChannelGain(0), 0.5f);

  // Missing pointers: refused, nothing written.
  h.processor->SetInputBuffer(nullptr);
  EXPECT_EQ(h.processor->Process(), 1u);
  h.processor->SetInputBuffer(h.inPtr.data());
  h.processor->SetOutputBuffer(static_cast<float* const*>(nullptr));
  EXPECT_EQ(h.processor->Process(), 1u);
  // No frame has been rendered up to here, so both outputs must still hold the fill value in every
  // sample.
  for (auto const& ch : h.out) {
    for (float v : ch) ASSERT_EQ(v, kSentinel);
  }
  h.processor->SetOutputBuffer(h.outPtr.data());

  // Non-finite listener angles count as 0; a non-finite output gain silences the frame.
  std::vector<std::vector<float>> x = {Noise(3 * kFrame, 91), Noise(3 * kFrame, 92)};
  h.listener()->SetYaw(nan);
  h.listener()->SetPitch(inf);
  auto const ears = h.Run(x);
  ASSERT_GT(Rms(ears[0]), 0.0);
  for (auto const& e : ears) {
    for (float v : e) ASSERT_TRUE(std::isfinite(v));
  }
  // The tail of the three frames before is still ringing and the inputs carry noise, so exact
  // zeros show that the whole frame is silenced and not just its new part.
  h.output()->SetGain(std::numeric_limits<float>::quiet_NaN());
  auto const silent = h.Run(std::vector<std::vector<float>>{Noise(kFrame, 93), Noise(kFrame, 94)});
  for (auto const& e : silent) {
    for (float v : e) ASSERT_EQ(v, 0.0f);
  }
}

// The processor transforms only the virtual loudspeakers that carry sound and runs the
// decorrelators as a partitioned convolution. The plain module chain on the same spectra (every
// loudspeaker transformed, long-transform decorrelators) must give the same ears.
TEST(LsBinProcessorVek, EqualsThePlainModuleChain) {
  ProcessorConfig c = Config(6);
  c.lsConfig = vrprocessor::LoudspeakerConfig(6);
  double const az[6] = {30, -30, 0, 0, 110, -110};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(c.lsConfig.SetLoudspeakerPosition(i, az[i], 0.0), 0);
  // Entry 3 has the same direction as the centre; only its kind makes it the LFE channel.
  ASSERT_EQ(c.lsConfig.SetChannelMetadata(3, ChannelMetadata::Lfe), 0);
  Host h(c);
  ASSERT_EQ(h.Init(), 0u);
  ASSERT_EQ(h.processor->GetAgcControl()->SetMode(AGC_MODE::Off), 0);  // ears straight out

  StftData* lsStft = nullptr;
  StftData* ambStft = nullptr;
  // The reference chain uses 1024-point transforms with a hop of one frame: 36 loudspeaker
  // channels, and 12 ambient channels below.
  ASSERT_NE(initSTFT(&lsStft, 1024, kFrame, 36, 1), nullptr);
  ASSERT_NE(initSTFT(&ambStft, 1024, kFrame, 12, 1), nullptr);
  DecorrData* decorr = nullptr;
  initDecorrData(&decorr, kFrame, 4096, 12, 1);
  ConvToBinData* conv = nullptr;
  initConvToBinData(&conv, 36, 1024, kFrame);
  // Receives the directions that come with the filters; they are not used further in this test.
  std::vector<float> lsAz(36), lsEl(36);
  ASSERT_TRUE(ReadDecorrFilters(decorr->filters, 2049, 12));
  ASSERT_TRUE(ReadHrtfFilters(conv->hrtfLeft, conv->hrtfRight, 513, 36, lsAz.data(), lsEl.data()));
  std::vector<std::vector<float>> ls(36, std::vector<float>(kFrame)), amb(12, std::vector<float>(kFrame));
  // Pointers into ls and amb, which must not be resized after this.
  std::vector<float*> lsPtr, ambPtr;
  for (auto& ch : ls) lsPtr.push_back(ch.data());
  for (auto& ch : amb) ambPtr.push_back(ch.data());
  std::vector<float> left(kFrame), right(kFrame);

  constexpr int kFrames = 24;
  // The chain keeps overlaps and filter history between frames, so it has to run exactly once per
  // processor frame and in the same order. Twelve frames follow the output mute, enough to compare
  // the whole decay.
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    if (f == 8) h.inputs()->SetChannelMute(4, true);  // one source stops
    if (f == 12) h.output()->SetMute(true);           // everything rings out
    std::vector<std::vector<float>> x;
    for (int ch = 0; ch < 6; ++ch) x.push_back(Noise(kFrame, 1000u * f + ch));
    auto const ears = h.Run(x);
    CommonBinauralData const* common = h.processor->Common();
    // The spectra belong to the frame that Run has just rendered, so they are read before the next
    // call. The ambience has to be added into the loudspeaker signals before those are turned into
    // ears.
    istft(lsStft, common->virtualSpectra, lsPtr.data(), 36);
    istft(ambStft, common->ambientSpectra, ambPtr.data(), 12);
    decorrelateAndAdd(decorr, lsPtr.data(), ambPtr.data());
    convertToBinaural(conv, lsPtr.data(), left.data(), right.data());
    // Follows the frame's level but never falls below 1e-8. Without that floor a fully decayed
    // frame would have a tolerance of zero.
    double const tol = 1e-5 * std::max(Rms(std::vector<float>(left.begin(), left.end())), 1e-3);
    for (int n = 0; n < kFrame; ++n) {
      ASSERT_NEAR(ears[0][n], left[n], tol) << n;
      ASSERT_NEAR(ears[1][n], right[n], tol) << n;
    }
  }
  freeConvToBinData(conv);
  freeDecorrData(decorr);
  freeSTFT(ambStft);
  freeSTFT(lsStft);
}

// The stages after the AGC written out the plain way, from the processor's spectra, gains and
// rotated directions of the frame: panning bin by bin with a running band index, ambience bin by
// bin, a windowed overlap-add synthesis of every channel, the long-transform decorrelators into
// their target loudspeakers, and every loudspeaker's HRTF products summed before one inverse
// transform per ear.
class PlainStages {
 public:
  static constexpr int kN = 1024;
  static constexpr int kBins = kN / 2 + 1;
  static constexpr int kLs = 36;
  static constexpr int kAmb = 12;

  // All tails start at zero, so the first frame has nothing to overlap with. The gain tables have
  // 6660 columns, 37 elevations times 180 azimuths, addressed in Pan.
  PlainStages() : hrtf(2 * kLs, kBins), gains(kLs, std::vector<float>(6660)), ls(kLs, std::vector<float>(kFrame)),
                  amb(kAmb, std::vector<float>(kFrame)), lsTail(kLs, std::vector<float>(kFrame)),
                  ambTail(kAmb, std::vector<float>(kFrame)), lsRe(kLs, std::vector<float>(kBins)),
                  lsIm(kLs, std::vector<float>(kBins)), ambRe(kAmb, std::vector<float>(kBins)),
                  ambIm(kAmb, std::vector<float>(kBins)), earTail(2, std::vector<float>(kFrame)) {
    EXPECT_EQ(fftCreate(&fft, kN, 1, 4), 0);
    EXPECT_NE(initSTFT(&synthesis, kN, kFrame, 1, 1), nullptr);
    initDecorrData(&decorr, kFrame, 4096, kAmb, 1);
    EXPECT_TRUE(ReadDecorrFilters(decorr->filters, 2049, kAmb));
    std::vector<DSPSplitComplex> left, right;
    for (int k = 0; k < kLs; ++k) {
      // These copies still point into hrtf's storage, so the read below fills hrtf itself: left
      // filters in the first 36 rows, right ones in the next 36.
      left.push_back(hrtf.data[k]);
      right.push_back(hrtf.data[kLs + k]);
    }
    float az[kLs], el[kLs];
    EXPECT_TRUE(ReadHrtfFilters(left.data(), right.data(), kBins, kLs, az, el));
    std::vector<float*> rows;
    for (auto& row : gains) rows.push_back(row.data());
    EXPECT_TRUE(ReadGainTables(rows.data(), kLs, 6660));
    for (int j = 0; j < kAmb; ++j) {
      // The loudspeaker that ambient channel j is added to. Its unit vector gives the ambience
      // weight in Frame; azimuth 90 degrees at elevation 0 becomes (0, 1, 0).
      int const t = decorr->target[j];
      dir[j][0] = std::cos(az[t]) * std::cos(el[t]);
      dir[j][1] = std::sin(az[t]) * std::cos(el[t]);
      dir[j][2] = std::sin(el[t]);
    }
  }
  ~PlainStages() {
    freeDecorrData(decorr);
    freeSTFT(synthesis);
    fftFree(fft);
  }

  // Call it once for each rendered frame, in order and on a host started together with this
  // object, because the synthesis, decorrelators and ears all carry state from one call to the
  // next. The spectra it builds stay in place for SpectraDifference until the next call.
  void Frame(CommonBinauralData const* c, SpatialMetaData const* m, float const* bandGain, int inputs, float* left,
             float* right) {
    for (auto* spectra : {&lsRe, &lsIm, &ambRe, &ambIm}) {
      for (auto& ch : *spectra) std::fill(ch.begin(), ch.end(), 0.0f);
    }
    for (int i = 0; i < inputs; ++i) {
      Pan(c->channelSpectra[i], m->rotatedAzimuth[i], m->rotatedElevation[i], c->directGains[i], bandGain);
      for (int j = 0; j < kAmb; ++j) {
        double const dot = double(m->rotatedX[i]) * dir[j][0] + double(m->rotatedY[i]) * dir[j][1] +
                           double(m->rotatedZ[i]) * dir[j][2];
        // Maps the cosine between source and ambient direction from -1 .. 1 to 0 .. 1: a source in
        // that direction feeds the channel fully, one at right angles half, the opposite one not
        // at all.
        float const w = float((dot * 0.5 + 0.5) * c->ambientGains[i]);
        int band = 0;
        for (int l = 0; l < kBins; ++l) {
          ambRe[j][l] += bandGain[band] * w * c->channelSpectra[i].real[l];
          ambIm[j][l] += bandGain[band] * w * c->channelSpectra[i].imag[l];
          // The step comes after the bin has been used, so a limit bin still belongs to its own
          // band. With limits 3 and 7, bins 0 to 3 take band 0 and bins 4 to 7 band 1. The last
          // band keeps all remaining bins.
          if (l == PAN_BAND_LIMIT_BINS[band] && band + 1 < kPanBands) ++band;
        }
      }
    }
    for (int k = 0; k < kLs; ++k) Synthesize(lsRe[k], lsIm[k], lsTail[k], ls[k]);
    for (int j = 0; j < kAmb; ++j) Synthesize(ambRe[j], ambIm[j], ambTail[j], amb[j]);
    std::vector<float*> lsPtr;
    std::vector<float const*> ambPtr;
    for (auto& ch : ls) lsPtr.push_back(ch.data());
    for (auto& ch : amb) ambPtr.push_back(ch.data());
    decorrelateAndAdd(decorr, lsPtr.data(), ambPtr.data());
    Binaural(left, right);
  }

  // Largest difference between the processor's loudspeaker and ambient spectra and the plain
  // stages', over the largest magnitude of the plain ones.
  double SpectraDifference(CommonBinauralData const* c) const {
    double worst = 0.0, peak = 0.0;
    auto compare = [&](DSPSplitComplex const& x, std::vector<float> const& re, std::vector<float> const& im) {
      for (int l = 0; l < kBins; ++l) {
        worst = std::max({worst, double(std::fabs(x.real[l] - re[l])), double(std::fabs(x.imag[l] - im[l]))});
        peak = std::max({peak, double(std::fabs(re[l])), double(std::fabs(im[l]))});
      }
    };
    for (int k = 0; k < kLs; ++k) compare(c->virtualSpectra[k], lsRe[k], lsIm[k]);
    for (int j = 0; j < kAmb; ++j) compare(c->ambientSpectra[j], ambRe[j], ambIm[j]);
    // With the plain spectra all zero there is no magnitude to divide by, so the absolute
    // difference is returned and a leftover in the processor still shows.
    return peak > 0.0 ? worst / peak : worst;
  }

 private:
  // Adds one input to the loudspeaker spectra. The direction picks a single table column, the
  // gains are worked out per loudspeaker and band, and then each bin is scaled with its band's
  // gain. Angles are in radians.
  void Pan(DSPSplitComplex const& x, float azimuth, float elevation, float sourceGain, float const* bandGain) {
    if (azimuth < 0.0f) azimuth += 6.2831855f;
    // Steps of 2 degrees, rounded to the nearest by adding 0.99 degrees before truncating: 30
    // degrees gives 30.99 / 2, column 15. An azimuth of 359.5 gives 180, which is the same
    // direction as 0 and is wrapped below.
    int a = int(std::trunc((azimuth + 0.0172787607f) * 28.6478882f));
    if (a == 180) a = 0;
    // Steps of 5 degrees counted from straight down: elevation 0 gives 92.49 / 5, row 18, and
    // straight up gives row 36. Azimuth 30 at elevation 0 is therefore column 18 * 180 + 15 =
    // 3255.
    int const e = int(std::trunc((elevation + 1.5707964f + 0.0434587f) * 11.4591560f));
    int column = e * 180 + a;
    // Keeps a direction outside the table from indexing past its rows.
    if (column < 0 || column >= 6660) column = 0;
    float g[kLs][kPanBands];
    for (int b = 0; b < kPanBands; ++b) {
      float d = 1.0f;
      // The lower bands divide the column by its norm under the band's own exponent; the remaining
      // bands use the table gains as they are.
      if (b < kSynthNormBands) {
        float sum = 0.0f;
        for (int k = 0; k < kLs; ++k) {
          if (gains[k][column] > 0.0f) sum += std::pow(gains[k][column], SYNTH_NORM_EXPONENTS[b]);
        }
        // The tiny addend keeps d above zero when no loudspeaker has a gain, so the division below
        // yields 0 and not NaN.
        d = std::pow(sum + 1.17549435e-35f, SYNTH_NORM_INVERSE_EXPONENTS[b]);
      }
      for (int k = 0; k < kLs; ++k) {
        g[k][b] = b < kSynthNormBands ? bandGain[b] * (sourceGain * (gains[k][column] / d))
                                      : sourceGain * gains[k][column] * bandGain[b];
      }
    }
    for (int k = 0; k < kLs; ++k) {
      // This is the first band without normalisation, so its gain is just table, source and band
      // gain multiplied. The negated comparison skips NaN as well as zero and negative gains.
      if (!(g[k][kSynthNormBands] > 0.0f)) continue;
      int band = 0;
      for (int l = 0; l < kBins; ++l) {
        lsRe[k][l] += x.real[l] * g[k][band];
        lsIm[k][l] += x.imag[l] * g[k][band];
        if (l == PAN_BAND_LIMIT_BINS[band] && band + 1 < kPanBands) ++band;
      }
    }
  }

  // Overlap-add with a hop of half the transform: the windowed first half plus the stored tail is
  // the output, and the second half becomes the tail for the next frame. Each channel therefore
  // needs a tail of its own.
  void Synthesize(std::vector<float>& re, std::vector<float>& im, std::vector<float>& tail, std::vector<float>& out) {
    std::vector<float> y(kN);
    ifftExecuteReal(fft, re.data(), im.data(), y.data());
    for (int j = 0; j < kFrame; ++j) {
      out[j] = y[j] * synthesis->window[j] + tail[j];
      tail[j] = y[kFrame + j] * synthesis->window[kFrame + j];
    }
  }

  void Binaural(float* left, float* right) {
    std::vector<float> accRe[2] = {std::vector<float>(kBins), std::vector<float>(kBins)};
    std::vector<float> accIm[2] = {std::vector<float>(kBins), std::vector<float>(kBins)};
    // Only the first 512 samples of x are ever filled. The zeros after them leave room for the
    // filter's tail, which would otherwise wrap round to the start of the block.
    std::vector<float> x(kN, 0.0f), re(kBins), im(kBins), y(kN);
    for (int k = 0; k < kLs; ++k) {
      std::copy(ls[k].begin(), ls[k].end(), x.begin());
      fftExecuteReal(fft, x.data(), re.data(), im.data());
      for (int e = 0; e < 2; ++e) {
        DSPSplitComplex const h = hrtf.data[e * kLs + k];
        for (int l = 0; l < kBins; ++l) {
          // Complex product with the filter, summed over all loudspeakers before the inverse
          // transform, so one transform per ear is enough.
          accRe[e][l] += re[l] * h.real[l] - im[l] * h.imag[l];
          accIm[e][l] += im[l] * h.real[l] + re[l] * h.imag[l];
        }
      }
    }
    float const s = fft->forwardScale * fft->inverseScale;
    float* const out[2] = {left, right};
    for (int e = 0; e < 2; ++e) {
      ifftExecuteReal(fft, accRe[e].data(), accIm[e].data(), y.data());
      for (int j = 0; j < kFrame; ++j) {
        // The tail is stored unscaled and s is applied to the sum, so both parts are scaled
        // exactly once.
        out[e][j] = s * (y[j] + earTail[e][j]);
        earTail[e][j] = y[kFrame + j];
      }
    }
  }

  FftHandle* fft = nullptr;
  StftData* synthesis = nullptr;  // for its synthesis window
  DecorrData* decorr = nullptr;
  SplitComplexArray hrtf;  // left ears 0 .. 35, right ears 36 .. 71
  std::vector<std::vector<float>> gains, ls, amb, lsTail, ambTail, lsRe, lsIm, ambRe, ambIm, earTail;
  float dir[kAmb][3] = {};
};

// Moving sources, an object beyond the distance limit, a turning head, then the output muted while
// the tails ring out: the processor's spectra and ears equal the plain stages on its own input
// spectra, gains and directions. With the AGC off the ears come straight out; the adaptive AGC on
// a loud input gives band gains that differ from band to band (and a limiter after the ears), so
// there the spectra are compared.
TEST(LsBinProcessorVek, MovingSourcesAndHeadEqualThePlainStages) {
  struct Case {
    AGC_MODE mode;
    float scale;
    bool ears;
  };
  for (Case const k : {Case{AGC_MODE::Off, 0.25f, true}, Case{AGC_MODE::User, 2.0f, false}}) {
    SCOPED_TRACE(static_cast<int>(k.mode));
    Host h(Config(6));
    ASSERT_EQ(h.Init(), 0u);
    ASSERT_EQ(h.processor->GetAgcControl()->SetMode(k.mode), 0);
    ASSERT_EQ(h.spatial()->SetChannelMetadata(2, ChannelMetadata::Object), 0);
    // Created anew with each host, so both begin with empty overlaps and delay lines.
    PlainStages plain;
    std::vector<float> left(kFrame), right(kFrame);
    std::vector<float> ours, theirs;
    double spectra = 0.0, bandSpread = 0.0;
    constexpr int kFrames = 26;  // the mute at frame 16 leaves the decorrelators' whole delay line to empty
    for (int f = 0; f < kFrames; ++f) {
      for (int ch = 0; ch < 6; ++ch) {
        // Input 2 is the object and recedes from 12 to 87 over the run; the others stay at
        // distance 1.
        double const distance = ch == 2 ? 12.0 + 3.0 * f : 1.0;
        // The azimuths run past 180 and up to 375 degrees, so wrapping is exercised as well as
        // movement. Elevations stay within 25 degrees.
        ASSERT_EQ(h.spatial()->SetChannelPosition(ch, -150.0 + 60.0 * ch + 9.0 * f, 25.0 * std::sin(0.7 * f + ch),
                                                  distance), 0);
      }
      h.listener()->SetYaw(13.0 * f);
      h.listener()->SetPitch(4.0 * f - 30.0);
      h.listener()->SetRoll(20.0 - 3.0 * f);
      if (f == 16) h.output()->SetMute(true);
      std::vector<std::vector<float>> x;
      for (int ch = 0; ch < 6; ++ch) x.push_back(Noise(kFrame, 500u * f + ch, k.scale));
      auto const ears = h.Run(x);
      float const* bandGains = h.processor->BandGains();
      // Only the bands without normalisation are looked at. A spread above zero proves that the
      // adaptive case tested unequal gains; with equal ones an error in the band index could go
      // unnoticed.
      auto const range = std::minmax_element(bandGains + kSynthNormBands, bandGains + kPanBands);
      bandSpread = std::max(bandSpread, double(*range.second - *range.first));
      // Spectra, directions and gains all describe the frame just rendered, so this has to come
      // before the next Run.
      plain.Frame(h.processor->Common(), h.processor->Meta(), bandGains, 6, left.data(), right.data());
      spectra = std::max(spectra, plain.SpectraDifference(h.processor->Common()));
      for (int n = 0; n < kFrame; ++n) {
        // Left and right alternate, so the last 2 * kFrame entries are the last frame of both
        // ears.
        ours.insert(ours.end(), {ears[0][n], ears[1][n]});
        theirs.insert(theirs.end(), {left[n], right[n]});
      }
    }
    EXPECT_LT(spectra, 1e-6);
    if (!k.ears) {
      EXPECT_GT(bandSpread, 0.0);
      continue;
    }
    double const rms = Rms(theirs);
    // The bound below scales with this level, so it must come from real sound.
    ASSERT_GT(rms, 1e-3);
    double worst = 0.0;
    for (size_t n = 0; n < ours.size(); ++n) worst = std::max(worst, double(std::fabs(ours[n] - theirs[n])));
    EXPECT_LT(worst, 1e-5 * rms);
    // The ring-out reaches silence on the same frame.
    EXPECT_EQ(*std::max_element(theirs.end() - 2 * kFrame, theirs.end()), 0.0f);
    EXPECT_EQ(*std::max_element(ours.end() - 2 * kFrame, ours.end()), 0.0f);
  }
}

TEST(LsBinProcessorVek, FramesAllocateNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  Host h(Config(3));
  ASSERT_EQ(h.Init(), 0u);
  // All buffers are filled before the counter starts, because building vectors would be counted
  // too. For the same reason the loop calls Process directly and does not go through Run.
  for (int ch = 0; ch < 3; ++ch) h.in[ch] = Noise(kFrame, 7u + ch);
  for (int ch = 0; ch < 3; ++ch) h.inPtr[ch] = h.in[ch].data();
  h.processor->SetInputBuffer(h.inPtr.data());
  ASSERT_EQ(h.spatial()->SetChannelMetadata(1, ChannelMetadata::Object), 0);
  testsupport::AllocationCounter counter;
  for (int f = 0; f < 4; ++f) {
    h.spatial()->SetChannelPosition(1, 20.0 * f, 0.0, 20.0);
    h.listener()->SetYaw(33.0 * f);
    // Takes the loop through the muted path too, next to a moving distant object and a turning
    // head.
    if (f == 2) h.output()->SetMute(true);
    h.processor->Process();
  }
  EXPECT_EQ(counter.Stop(), 0);
#endif
}

}  // namespace

TEST(LsBinProcessorVek, UserAgcLowersLoudInputAndLeavesQuietInputAlone) {
  // The adaptive AGC (user mode) against the limiter alone, frames 10 to 30 once the followers
  // have warmed up: a loud source comes out at least 2.5 dB quieter and still falling, a quiet one
  // as loud as with the limiter alone.
  constexpr int kFrames = 30;
  for (float level : {1.0f, 0.03f}) {
    SCOPED_TRACE(level);
    // Both runs get the same noise, so their level ratio shows the mode alone.
    std::vector<std::vector<float>> const x(1, Noise(kFrames * kFrame, 5, level));
    double early[2] = {}, late[2] = {};
    for (int run = 0; run < 2; ++run) {
      Host h(Config(1));
      ASSERT_EQ(h.Init(), 0u);
      if (run == 1) {
        ASSERT_EQ(h.processor->GetAgcControl()->SetMode(AGC_MODE::User), 0);
      }
      std::vector<float> const left = h.Run(x)[0];
      // Frames 10 to 19, then 20 to 29 below. Comparing the two windows tells a gain that is still
      // falling from one that has settled.
      early[run] = Rms(std::vector<float>(left.begin() + 10 * kFrame, left.begin() + 20 * kFrame));
      late[run] = Rms(std::vector<float>(left.begin() + 20 * kFrame, left.end()));
    }
    if (level > 0.5f) {
      // An amplitude ratio: 0.75 is -2.5 dB.
      EXPECT_LT(late[1] / late[0], 0.75) << late[1] << " against " << late[0];  // -2.5 dB
      EXPECT_LT(late[1], early[1]);
    } else {
      // The quiet source may differ by at most 1 percent in either window.
      EXPECT_NEAR(early[1] / early[0], 1.0, 0.01);
      EXPECT_NEAR(late[1] / late[0], 1.0, 0.01);
    }
  }
}
