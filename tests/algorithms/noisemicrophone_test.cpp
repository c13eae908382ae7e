// Noise-microphone suppression: switching, seeds and re-seeding, the noise ceiling, the gain
// floor, suppression of stationary noise next to a tone, argument checks and traces.
#include "../../algorithms/noisemicrophone.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../engine/bandtables.h"
#include "../../engine/fio_trace.h"
#include "spectra_test_util.h"
#include "support/trace_dir.h"

namespace {

using algorithm::NoiseMicrophone;
using vrprocessor::NoiseSuppressionMode;

// Bins 0 to kFft / 2, so 2048 / 2 + 1 = 1025. Change both constants together: kNoise_dB is
// computed from kFft, while the spectra and components are sized from kBins.
constexpr int kBins = 1025;
constexpr int kFft = 2048;
constexpr float kSigma2 = 1e-4f;  // noise power per bin (complex Gaussian)
// Normalised band power of that noise, in dB: 8 sigma^2 / fftSize.
float const kNoise_dB = 10.0f * std::log10(8.0f * kSigma2 / kFft);

// Band table row 0: band 14 repeats band 13's limit and is empty.
algorithmUtils::BandLimits limits(int bins = kBins) {
  // Row 15 goes with 513-bin spectra, row 0 with any other size. The limits must lie inside the
  // spectrum, or MakeNoiseMicrophone throws.
  return algorithmUtils::BandLimits(48000, static_cast<unsigned long>(bins),
                                    getFreqBandLimitsBins(bins == 513 ? 15 : 0));
}

// minGain_dB is an amplitude gain, so it is negative for suppression; the other two tables are
// powers in dB. By default the seed sits 3 dB above the test noise and the deviation is 6 dB, so
// the seed, which the estimate may not exceed, is what holds the estimate down.
NoiseMicParameters parameters(float minGain_dB, float seedAboveNoise_dB = 3.0f) {
  NoiseMicParameters p;
  for (int b = 0; b < 32; ++b) {
    p.minGain[b] = minGain_dB;
    p.pwDeviation[b] = 6.0f;
    p.pwNoise[b] = kNoise_dB + seedAboveNoise_dB;
  }
  p.version = 1;
  return p;
}

// Switches the mode on because a new component starts in mode Off and would leave the spectra
// alone. The spectral scale is 1; tests that need another scale or the initial mode call
// MakeNoiseMicrophone themselves.
std::unique_ptr<NoiseMicrophone> make(NoiseMicParameters const& p, int channels = 2, int bins = kBins) {
  auto n = NoiseMicrophone::MakeNoiseMicrophone(&p, channels, 1.0f, bins, limits(bins));
  n->SetNoiseSuppressionMode(NoiseSuppressionMode::On);
  return n;
}

// Fills every channel with complex Gaussian noise of kSigma2 per bin, times `gain`.
void fillNoise(SplitComplexArray& s, std::mt19937& rng, float gain = 1.0f) {
  // Half the variance goes to the real and half to the imaginary part, so |X|^2 averages kSigma2.
  // `gain` is an amplitude: 0.5 gives a quarter of the power, 6 dB less.
  std::normal_distribution<float> n(0.0f, std::sqrt(kSigma2 / 2.0f) * gain);
  for (int ch = 0; ch < s.channels; ++ch) {
    for (int k = 0; k < s.bins; ++k) {
      s.data[ch].real[k] = n(rng);
      s.data[ch].imag[k] = n(rng);
    }
  }
}


// Runs one frame in place.
void process(NoiseMicrophone& n, SplitComplexArray& s) {
  // Input and output are the same object, so a caller that wants to compare against the input has
  // to copy it first.
  n.SetInputBuffer(s);
  n.SetOutputBuffer(s);
  n.Process();
}

// Finds the first band whose inclusive upper limit reaches bin k. An empty band is never returned,
// since the band before it has the same limit: with limits 5, 5, 9, bin 5 gives band 0 and bin 6
// gives band 2. k must not exceed the last limit, or the search runs off the vector.
int bandOfBin(std::vector<int> const& high, int k) {
  int b = 0;
  while (high[b] < k) ++b;
  return b;
}

// Amplitude gain, hence the division by 20: -10 dB gives 0.316 and -12 dB gives 0.251.
float floorGain(float minGain_dB) { return std::pow(10.0f, minGain_dB / 20.0f); }

}  // namespace

TEST(NoiseMicrophone, OffOrDisabledLeavesEverythingUntouched) {
  struct Case {
    char const* name;
    NoiseSuppressionMode mode;
    bool enabled;
  };
  Case const cases[] = {{"mode off", NoiseSuppressionMode::Off, true},
                        {"disabled", NoiseSuppressionMode::On, false}};
  NoiseMicParameters const p = parameters(-10.0f);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without make(), which would already have switched the mode on and hidden the initial
    // state.
    auto n = NoiseMicrophone::MakeNoiseMicrophone(&p, 2, 1.0f, kBins, limits());
    // A new component has no buffers and is enabled, in mode off.
    EXPECT_EQ(n->GetInputBuffer(), nullptr);
    EXPECT_EQ(n->GetOutputBuffer(), nullptr);
    EXPECT_TRUE(n->IsEnabled());
    EXPECT_EQ(n->GetNoiseSuppressionMode(), NoiseSuppressionMode::Off);
    n->Process();  // no buffers: nothing happens

    n->SetNoiseSuppressionMode(c.mode);
    n->SetEnable(c.enabled);
    EXPECT_EQ(n->IsEnabled(), c.enabled);
    std::mt19937 rng(1);
    SplitComplexArray s(2, kBins);
    fillNoise(s, rng, 0.1f);
    SplitComplexArray const before = s;
    // A copy, not a reference, so the loop below compares against the state from before the
    // frames.
    auto const data = n->channelData;
    for (int i = 0; i < 5; ++i) process(*n, s);
    EXPECT_TRUE(SameSpectra(s, before));
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(n->channelData[ch].noise, data[ch].noise);
      EXPECT_EQ(n->channelData[ch].gain, data[ch].gain);
      EXPECT_EQ(n->channelData[ch].posterior, data[ch].posterior);
      // Zero energies show that the band analysis is skipped as well, not just the gains.
      EXPECT_EQ(n->bandEst.energy[ch], std::vector<float>(32, 0.0f));
    }
  }
}

TEST(NoiseMicrophone, SeedsByFftSize) {
  struct Case {
    int bins;
    float alpha, beta;
  };
  // 513 bins mean a 1024-point FFT, with frames half as long. The factors are close to the square
  // roots of the 2048-point ones: 0.9695^2 = 0.94 and 0.99^2 = 0.98.
  Case const cases[] = {{1025, 0.94f, 0.98f}, {513, 0.9695f, 0.99f}};
  NoiseMicParameters p = parameters(-10.0f);
  // One band differs in each table, so a value that lands in the wrong band shows up. Both are
  // powers: 4 dB becomes 10^0.4 = 2.51 and -50 dB becomes 1e-5.
  p.pwDeviation[3] = 4.0f;
  p.pwNoise[5] = -50.0f;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.bins);
    auto n = make(p, 1, c.bins);
    EXPECT_EQ(n->fftSize, 2 * c.bins - 2);
    auto const& d = n->channelData[0];
    EXPECT_EQ(d.ddFactor, c.alpha);
    EXPECT_EQ(d.noiseFactor, c.beta);
    EXPECT_FLOAT_EQ(d.deviation[3], std::pow(10.0f, 0.4f));
    EXPECT_FLOAT_EQ(d.noise[5], 1e-5f);
    EXPECT_FLOAT_EQ(d.noiseCap[5], 1e-5f);
    float const g = floorGain(-10.0f);
    // The ratio xi at which the gain xi / (1 + xi) equals the floor g. For -10 dB, g = 0.3162
    // gives xi = 0.4625, and 0.4625 / 1.4625 = 0.3162 again.
    EXPECT_FLOAT_EQ(d.minXi[0], g / (1.0f - g));
    std::vector<int> const edges = limits(c.bins).LowLimitsBins();
    for (int b = 0; b < 32; ++b) {
      int const width = edges[b + 1] - edges[b];
      // Turns a band's summed |X|^2 into a mean per bin times 8 / fftSize, the same scale as
      // kNoise_dB. A band of 10 bins at 2048 points gets 8 / 20480 = 3.9e-4. The empty band gets 0
      // in place of a division by zero.
      float const norm = width > 0 ? 8.0f / (n->fftSize * width) : 0.0f;
      EXPECT_FLOAT_EQ(d.norm[b], norm) << b;
      EXPECT_EQ(d.gain[b], 1.0f);
    }
  }
}

TEST(NoiseMicrophone, CeilingNeverRisesAndGainsKeepTheFloor) {
  float const minGain_dB = -12.0f;
  // The seed starts 10 dB above the reference noise, and frame levels range from 40 dB below to 30
  // dB above that noise, so some frames pull the estimate down and others push against the
  // ceiling.
  NoiseMicParameters const p = parameters(minGain_dB, 10.0f);
  auto n = make(p, 1);
  std::vector<float> const seed = n->channelData[0].noise;
  std::vector<float> ceiling = seed;
  std::vector<float> lowest = seed;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> level_dB(-40.0f, 30.0f);
  SplitComplexArray s(1, kBins);
  bool fell = false;
  for (int frame = 0; frame < 300; ++frame) {
    fillNoise(s, rng, std::pow(10.0f, level_dB(rng) / 20.0f));
    process(*n, s);
    auto const& d = n->channelData[0];
    for (int b = 0; b < 32; ++b) {
      ASSERT_LE(d.noiseCap[b], ceiling[b]) << frame << " " << b;
      ASSERT_LE(d.noise[b], d.noiseCap[b]);
      // `lowest` still holds the minimum of the earlier frames here; it is updated only after the
      // checks. The factor 1.26 is about 1 dB of power.
      ASSERT_LE(d.noise[b], seed[b]);
      // After the estimate has reached N, it stays below 1.26 N.
      ASSERT_LE(d.noise[b], 1.26f * lowest[b] * (1.0f + 1e-6f));
      ASSERT_GE(d.gain[b], floorGain(minGain_dB) * (1.0f - 1e-6f));
      ASSERT_LE(d.gain[b], 1.0f);
      // Without this flag a ceiling that never moved from its seed would satisfy every check
      // above.
      fell = fell || d.noiseCap[b] < ceiling[b];
      lowest[b] = std::min(lowest[b], d.noise[b]);
    }
    ceiling = d.noiseCap;
  }
  EXPECT_TRUE(fell);
}

TEST(NoiseMicrophone, SuppressesStationaryNoiseAndKeepsATone) {
  float const minGain_dB = -10.0f;
  NoiseMicParameters const p = parameters(minGain_dB, 3.0f);
  auto n = make(p);
  // Inclusive upper bins, as bandOfBin() expects. `edges` holds lower bins instead, so band b
  // spans edges[b] to edges[b + 1] - 1.
  std::vector<int> const high = n->eq.bandLimits;
  std::vector<int> const edges = limits().LowLimitsBins();
  int const toneBand = 20;
  int const toneBin = edges[toneBand];
  float const width = static_cast<float>(edges[toneBand + 1] - edges[toneBand]);
  // Band power of the tone 20 dB above the noise's band power.
  float const toneAmplitude = std::sqrt(100.0f * width * kSigma2);

  std::mt19937 rng(9);
  SplitComplexArray s(2, kBins);
  std::vector<std::vector<double>> sum_dB(2, std::vector<double>(32, 0.0));
  int const frames = 300, measured = 100;
  for (int frame = 0; frame < frames; ++frame) {
    fillNoise(s, rng);
    for (int ch = 0; ch < 2; ++ch) s.data[ch].real[toneBin] += toneAmplitude;
    SplitComplexArray const in = s;
    process(*n, s);
    // The gains of this frame scale every bin of their band.
    for (int ch = 0; ch < 2; ++ch) {
      auto const& g = n->channelData[ch].gain;
      for (int k = 0; k < kBins; k += 7) {
        // Exact equality holds only while each bin is multiplied once by the gain of its own band,
        // with no smoothing across band borders. Every seventh bin is sampled.
        ASSERT_EQ(s.data[ch].real[k], in.data[ch].real[k] * g[bandOfBin(high, k)]);
        ASSERT_EQ(s.data[ch].imag[k], in.data[ch].imag[k] * g[bandOfBin(high, k)]);
      }
      // The first 200 frames let the estimate settle; the mean over the last 100 evens out single
      // frames, which fluctuate strongly in narrow bands.
      if (frame >= frames - measured) {
        for (int b = 0; b < 32; ++b) sum_dB[ch][b] += 20.0 * std::log10(g[b]);
      }
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    for (int b = 0; b < 32; ++b) {
      auto const& d = n->channelData[ch];
      ASSERT_TRUE(std::isfinite(d.gain[b]) && std::isfinite(d.noise[b])) << ch << " " << b;
      if (b == toneBand) {
        EXPECT_GT(d.gain[b], 0.9f) << ch;
      } else if (edges[b + 1] > edges[b]) {
        // The estimate is held at no more than twice the noise power, yet that is enough to press
        // pure noise down to the floor. The empty band is left out because it has no power to
        // judge.
        EXPECT_NEAR(sum_dB[ch][b] / measured, minGain_dB, 0.5) << ch << " " << b;
      }
    }
  }
}

// Below the seed, the estimate settles at deviation x the noise's normalised band power: spectra
// at half amplitude with a spectral scale of 2 must read as the full noise power.
TEST(NoiseMicrophone, NoiseEstimateTracksDeviationTimesPower) {
  // With a 3 dB deviation and a seed 10 dB up, the expected level lies 7 dB below the seed, so the
  // tracking decides the result and not the ceiling.
  NoiseMicParameters p = parameters(-10.0f, 10.0f);
  for (float& d : p.pwDeviation) d = 3.0f;
  auto n = NoiseMicrophone::MakeNoiseMicrophone(&p, 1, 2.0f, kBins, limits());
  n->SetNoiseSuppressionMode(NoiseSuppressionMode::On);
  std::mt19937 rng(6);
  SplitComplexArray s(1, kBins);
  for (int frame = 0; frame < 400; ++frame) {
    fillNoise(s, rng, 0.5f);
    process(*n, s);
  }
  float const want_dB = kNoise_dB + 3.0f;
  std::vector<int> const edges = limits().LowLimitsBins();
  for (int b = 0; b < 32; ++b) {
    // Averaging over 100 or more bins leaves a spread of roughly 10 %, about 0.4 dB per frame,
    // before any smoothing over time.
    if (edges[b + 1] - edges[b] < 100) continue;  // wide bands: the power hardly fluctuates
    EXPECT_NEAR(10.0f * std::log10(n->channelData[0].noise[b]), want_dB, 0.5f) << b;
    EXPECT_NEAR(n->channelData[0].gain[b], floorGain(-10.0f), 1e-6f) << b;
  }
}

TEST(NoiseMicrophone, EveryModeCallReseeds) {
  NoiseMicParameters const p = parameters(-10.0f);
  auto n = make(p);
  auto fresh = make(p);
  std::mt19937 rng(3);
  SplitComplexArray s(2, kBins);
  for (int i = 0; i < 20; ++i) {
    fillNoise(s, rng, 0.3f);
    process(*n, s);
  }
  // Makes sure the 20 frames really changed the state; otherwise the comparisons after the mode
  // call would prove nothing.
  ASSERT_NE(n->channelData[0].gain, fresh->channelData[0].gain);

  n->SetNoiseSuppressionMode(NoiseSuppressionMode::On);  // the mode it already has
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(n->channelData[ch].noise, fresh->channelData[ch].noise);
    EXPECT_EQ(n->channelData[ch].noiseCap, fresh->channelData[ch].noiseCap);
    EXPECT_EQ(n->channelData[ch].posterior, std::vector<float>(32, 0.0f));
    EXPECT_EQ(n->channelData[ch].gain, std::vector<float>(32, 1.0f));
    EXPECT_EQ(n->eq.gains[ch], std::vector<float>(32, 1.0f));
    EXPECT_EQ(n->bandEst.smoothedEnergy[ch], std::vector<float>(32, 0.0f));
  }
  // From there it runs exactly like a new one.
  fillNoise(s, rng, 0.3f);
  // Copied before processing, since process() overwrites its argument and both components must see
  // the same frame.
  SplitComplexArray t = s;
  process(*n, s);
  process(*fresh, t);
  EXPECT_TRUE(SameSpectra(s, t));
  EXPECT_EQ(n->channelData[1].gain, fresh->channelData[1].gain);
}

TEST(NoiseMicrophone, FloorOfZeroDbOrMoreMeansNoSuppression) {
  NoiseMicParameters p = parameters(-10.0f);
  // At 0 dB the floor gain is 1 and g / (1 - g) divides by zero; at 3 dB it is 1.41 and the ratio
  // turns negative, about -3.4. Such bands must keep a gain of exactly 1, so a positive floor does
  // not amplify either.
  p.minGain[20] = 0.0f;
  p.minGain[21] = 3.0f;
  auto n = make(p, 1);
  std::vector<int> const edges = limits().LowLimitsBins();
  std::mt19937 rng(4);
  SplitComplexArray s(1, kBins);
  for (float level : {0.0f, 0.1f, 1.0f, 10.0f}) {
    fillNoise(s, rng, level);
    SplitComplexArray const in = s;
    process(*n, s);
    auto const& g = n->channelData[0].gain;
    EXPECT_EQ(g[20], 1.0f) << level;
    EXPECT_EQ(g[21], 1.0f) << level;
    for (float v : g) EXPECT_FALSE(std::isnan(v)) << level;
    // Covers bands 20 and 21 together, as edges[22] is the first bin after them.
    for (int k = edges[20]; k < edges[22]; ++k) EXPECT_EQ(s.data[0].real[k], in.data[0].real[k]);
  }
}

// The tuning parser clamps numbers to +-FLT_MAX; no such value may turn a gain or a spectrum into
// NaN, in silence or not.
TEST(NoiseMicrophone, ExtremeTuningValuesKeepGainsDefined) {
  float const big = FLT_MAX;
  struct Case {
    char const* name;
    float minGain, pwDeviation, pwNoise;
  };
  // Converted to linear values, +max overflows to infinity and -max becomes 0. So does -500 dB,
  // since 10^-50 is below the smallest float.
  Case const cases[] = {
      {"pwNoise -max", -10.0f, 6.0f, -big},       {"pwNoise -500 dB", -10.0f, 6.0f, -500.0f},
      {"pwNoise +max", -10.0f, 6.0f, big},        {"pwDeviation +max", -10.0f, big, -60.0f},
      {"pwDeviation -max", -10.0f, -big, -60.0f}, {"minGain -max", -big, 6.0f, -60.0f},
      {"minGain +max", big, 6.0f, -60.0f},        {"all -max", -big, -big, -big}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseMicParameters p;
    for (int b = 0; b < 32; ++b) {
      p.minGain[b] = c.minGain;
      p.pwDeviation[b] = c.pwDeviation;
      p.pwNoise[b] = c.pwNoise;
    }
    auto n = make(p, 1);
    std::mt19937 rng(8);
    SplitComplexArray s(1, kBins);
    // Silence comes first, after a loud frame and twice at the end, so zero power meets both fresh
    // and carried-over state.
    for (float level : {0.0f, 1.0f, 0.0f, 1e3f, 1e-3f, 0.0f, 0.0f}) {
      fillNoise(s, rng, level);
      process(*n, s);
      // A NaN fails this too, because its comparisons are false.
      for (float g : n->channelData[0].gain) ASSERT_TRUE(g >= 0.0f && g <= 1.0f) << level;
      for (int k = 0; k < kBins; ++k) ASSERT_TRUE(std::isfinite(s.data[0].real[k])) << level;
    }
  }
}

TEST(NoiseMicrophone, RefusesBadArgumentsAndShortBuffers) {
  NoiseMicParameters const p = parameters(-10.0f);
  std::vector<int> rising(32);
  // Limits 5, 15, ... 315, all inside the spectrum. The variants each break one rule: falling[7] =
  // 2 lies below the 65 before it, and kBins is one past the last bin, 1024.
  for (int b = 0; b < 32; ++b) rising[b] = 10 * b + 5;
  std::vector<int> falling = rising;
  falling[7] = 2;
  std::vector<int> beyond = rising;
  beyond[31] = kBins;
  auto bins = [](std::vector<int> const& v) { return algorithmUtils::BandLimits(48000, kBins, v); };
  struct Case {
    char const* name;
    NoiseMicParameters const* p;
    int channels, bins;
    algorithmUtils::BandLimits limits;
  };
  Case const cases[] = {
      {"no parameters", nullptr, 2, kBins, limits()},
      {"negative channels", &p, -1, kBins, limits()},
      {"one bin", &p, 2, 1, limits()},
      {"31 bands", &p, 2, kBins, bins(std::vector<int>(rising.begin(), rising.end() - 1))},
      {"falling limits", &p, 2, kBins, bins(falling)},
      {"limit beyond the spectrum", &p, 2, kBins, bins(beyond)},
  };
  for (Case const& c : cases) {
    EXPECT_THROW(NoiseMicrophone::MakeNoiseMicrophone(c.p, c.channels, 1.0f, c.bins, c.limits),
                 std::invalid_argument)
        << c.name;
  }
  // The unmodified limits are accepted, so the refusals above come from the altered limits and not
  // from this hand-made table.
  EXPECT_NO_THROW(NoiseMicrophone(&p, 2, 1.0f, kBins, bins(rising)));

  // Buffers with fewer channels or bins than the object was built for are left alone.
  auto n = make(p);
  std::mt19937 rng(2);
  // One shape lacks a channel, the other lacks bins. The gains must stay at 1 too: the frame is
  // skipped as a whole, not processed in part.
  for (auto shape : {std::pair<int, int>{1, kBins}, std::pair<int, int>{2, 513}}) {
    SplitComplexArray s(shape.first, shape.second);
    fillNoise(s, rng);
    SplitComplexArray const before = s;
    process(*n, s);
    EXPECT_TRUE(SameSpectra(s, before));
    EXPECT_EQ(n->channelData[0].gain, std::vector<float>(32, 1.0f));
  }
}

TEST(NoiseMicrophone, TracesNoiseGainsAndBandEnergies) {
  tracetest::TraceDir dir("vek_noisemicrophone");
  ASSERT_TRUE(dir.ok());
  std::string const prefix = dir.prefix();
  NoiseMicParameters const p = parameters(-10.0f);
  auto n = make(p);
  {
    // The registry lives in its own block, so it is destroyed before the files are read back
    // below.
    FIO_TRACE trace;
    n->AddTraces(&trace, 47);
    ASSERT_EQ(trace.groups.size(), 2u);
    EXPECT_EQ(trace.groups[0]->name, ".noisemicrophone");
    EXPECT_EQ(trace.groups[1]->name, ".noisemicrophone.bandest");
    // The option is set before open(), and open() comes before write().
    EXPECT_EQ(trace.set_opt_arg('M', "*"), 0);
    std::string err;
    ASSERT_EQ(trace.open("", prefix.c_str(), &err), 0) << err;
    ASSERT_EQ(trace.write(0, &err, nullptr), 0) << err;
  }
  n->AddTraces(nullptr, 47);  // no registry: nothing happens
  // name, channels
  std::pair<char const*, int> const files[] = {{".noisemicrophone.pwNoise.wav", 2},
                                               {".noisemicrophone.gain.wav", 2},
                                               {".noisemicrophone.bandest.ene.wav", 2},
                                               {".noisemicrophone.bandest.minEneChannel.wav", 1},
                                               {".noisemicrophone.bandest.maxEneChannel.wav", 1}};
  for (auto const& f : files) {
    std::vector<unsigned char> const file = dir.bytes(f.first);
    // A 44-byte WAV header plus one record of 32 four-byte values per channel: 300 bytes for two
    // channels, 172 for one.
    ASSERT_EQ(file.size(), 44u + static_cast<unsigned>(f.second) * 32 * 4) << f.first;
    EXPECT_EQ(file[22], f.second) << f.first;
    // Offset 24 of the header is the sample rate. Each record adds 32 samples per channel at 47
    // records per second, giving 1504.
    EXPECT_EQ(tracetest::le32(file, 24), 32u * 47u) << f.first;
  }
}
