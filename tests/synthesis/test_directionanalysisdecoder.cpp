// Playback-side direction analysis: whole-sample delays between channels come back as their
// templates (through the engine's FFT and through the microphone-array simulator), the band rules
// (band 0, single bins, silence, the last band, the first maximum from a start of -2), the band
// energies, and hostile band limits, directions and channel counts staying in bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "directionanalysisdecoder.h"
#include "micarray.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "vrdeviceconfig.h"
#include "support/noise.h"

namespace {

constexpr int kFft = 1024;
constexpr int kBins = kFft / 2 + 1;
constexpr int kBands = 32;
constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr double kTwoPi = 6.283185307179586;

// Spectra of one block as vectors, with the views the module takes.
struct Frame {
  std::vector<std::vector<float>> re, im;
  std::vector<DSPSplitComplex> views;
  explicit Frame(int channels) : re(channels, std::vector<float>(kBins, 0.0f)), im(re) { Bind(); }
  void Bind() {
    views.clear();
    for (size_t m = 0; m < re.size(); ++m) views.push_back({re[m].data(), im[m].data()});
  }
  std::complex<float> at(int c, int k) const { return {re[c][k], im[c][k]}; }
  void set(int c, int k, std::complex<float> v) {
    re[c][k] = v.real();
    im[c][k] = v.imag();
  }
};

// FixedSpacData of `fixedMics` yr1 microphones (directions optionally replaced, as static
// metadata does) with its selector, an AnalysisData of `channels` channels and a metadata record
// of `metaCount` bands, every band pointing at (azimuthDeg, elevationDeg).
struct Rig {
  FixedSpacData* fixed = nullptr;
  AnalysisData* analysis = nullptr;
  SpatialMetaData* meta = nullptr;
  Rig(int fixedMics, int channels, int metaCount = kBands, std::vector<micarray::Vec3> micDirections = {}) {
    VrDeviceConfig const* device = FetchVrDeviceConfig("yr1");
    initFixedSpatialData(&fixed, kBands, fixedMics, 36, kFft, device, 48000);
    if (!fixed) return;
    for (size_t i = 0; i < micDirections.size(); ++i) {
      fixed->micX[i] = static_cast<float>(micDirections[i].x);
      fixed->micY[i] = static_cast<float>(micDirections[i].y);
      fixed->micZ[i] = static_cast<float>(micDirections[i].z);
    }
    initMicSelectorForSpac(fixed);
    initAnalysisData(&analysis, fixed, channels, kBands, kBins, device);
    initSpatialMetaData(&meta, metaCount);
    Point(0.0f, 0.0f);
  }
  ~Rig() {
    freeAnalysisData(analysis);
    freeFixedSpatialData(fixed);
    freeSpatialMetaData(meta);
  }
  bool ok() const { return fixed && fixed->selector && analysis && meta; }
  void Point(float azimuthDeg, float elevationDeg) {
    if (!meta) return;
    for (int b = 0; b < meta->count; ++b) {
      meta->azimuth[b] = azimuthDeg * kDegToRad;
      meta->elevation[b] = elevationDeg * kDegToRad;
    }
  }
  void Run(Frame const& f) { directionAnalysisDecoder(analysis, meta, fixed, f.views.data()); }
  // First and last bin of band b.
  int First(int b) const { return b == 0 ? 0 : fixed->bandUpperBin[b - 1] + 1; }
  int Last(int b) const { return fixed->bandUpperBin[b]; }
};

// Two microphones, front (0) and back (1): the selector's triplet for the front is (0, 1, 0).
std::vector<micarray::Vec3> FrontBack() { return {{1, 0, 0}, {-1, 0, 0}}; }

std::vector<float> Noise(int n, uint32_t seed) { return testsupport::UniformNoise(n, seed); }

TEST(DirectionAnalysisDecoder, CircularlyDelayedChannelChoosesTemplateDelayPlusFour) {
  Rig rig(2, 2, kBands, FrontBack());
  ASSERT_TRUE(rig.ok());
  std::vector<float> const x = Noise(kFft, 7);
  Frame f(2);
  // Forward DFT exp(-j 2 pi k n / N) of a real block into channel c.
  auto transform = [&f](std::vector<float> const& block, int c) {
    std::vector<std::complex<double>> z(block.begin(), block.end());
    micarray::Fft(z, -1);
    for (int k = 0; k < kBins; ++k) f.set(c, k, std::complex<float>(z[k]));
  };
  transform(x, 0);
  for (int d = -4; d <= 15; ++d) {
    SCOPED_TRACE(d);
    // Channel 1 hears channel 0 d samples later.
    std::vector<float> y(kFft);
    for (int n = 0; n < kFft; ++n) y[n] = x[((n - d) % kFft + kFft) % kFft];
    transform(y, 1);
    std::fill_n(rig.meta->delayIndex, kBands, -1);
    std::fill_n(rig.meta->delayIndex2, kBands, -1);
    rig.Run(f);
    for (int b = 0; b < kBands - 1; ++b) {
      SCOPED_TRACE(b);
      bool const searched = b > 0 && rig.First(b) < rig.Last(b);
      EXPECT_EQ(rig.meta->delayIndex[b], searched ? d + 4 : 0);
      // The triplet's third microphone is the first one again: no delay.
      EXPECT_EQ(rig.meta->delayIndex2[b], searched ? 4 : 0);
    }
    EXPECT_EQ(rig.meta->delayIndex[kBands - 1], d + 4);
  }
}

// Per band a different relation between the two channels: a delay, silence, opposite polarity,
// and a last band whose own delay differs from the one before it.
TEST(DirectionAnalysisDecoder, BandRules) {
  Rig rig(2, 2, kBands, FrontBack());
  ASSERT_TRUE(rig.ok());
  Frame f(2);
  std::vector<float> const r = Noise(2 * kBins, 11);
  constexpr int kSilent = 12, kLast = kBands - 1;
  constexpr int kDelay = 3, kLastDelay = 11;
  for (int b = 0; b < kBands; ++b) {
    for (int k = rig.First(b); k <= rig.Last(b); ++k) {
      std::complex<float> const a(r[2 * k], r[2 * k + 1]);
      int const d = b == kLast ? kLastDelay : kDelay;
      std::complex<float> x = a * std::polar(1.0f, static_cast<float>(-kTwoPi * d * k / kFft));
      if (b >= 5 && b <= 9) x = -a;
      if (b == kSilent) {
        f.set(0, k, 0.0f);
        f.set(1, k, 0.0f);
      } else {
        f.set(0, k, a);
        f.set(1, k, x);
      }
    }
  }
  rig.Run(f);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    int expected = kDelay + 4;
    int expected2 = 4;
    if (b == 0 || rig.First(b) == rig.Last(b)) {
      expected = expected2 = 0;  // band 0 (bins 0-1) and the single bins of bands 1-4
    } else if (b == kSilent) {
      expected = expected2 = 0;  // every score 0: the first template keeps the lead
    } else if (b >= 5 && b <= 9) {
      // Opposite polarity: score(t) = -(weighted mean of cos(2 pi (t - 4) k / 1024)). Every bin of
      // these bands lies below 17, where every cosine is positive for delays up to 15 samples, so
      // every score is negative and the largest, at the longest delay, must still win.
      ASSERT_LT(rig.Last(b), 17);
      expected = 19;
    } else if (b == kLast) {
      expected = kDelay + 4;  // the band before, not its own delay of 11
    }
    EXPECT_EQ(rig.meta->delayIndex[b], expected);
    EXPECT_EQ(rig.meta->delayIndex2[b], expected2);
  }
  EXPECT_EQ(rig.meta->energy[kSilent], 0.0f);
}

// A plane wave on the cardioid yr1 cube. Up to 4 kHz (periods of 12 samples or more) every
// searched band chooses, for both pairs of its triplet, a template within one of the rounded
// simulated inter-microphone delay. Above, a period spans only 3 to 12 samples and the templates
// are whole samples, so for a delay between two whole samples a template one period away can line
// the pair up as well: there the chosen delay must match the simulated one modulo the period at
// the band's centre, within 1.5 samples (what one template off the rounded delay allows).
TEST(DirectionAnalysisDecoder, PlaneWaveOnYr1ChoosesTheSimulatedDelays) {
  Rig rig(8, 8);
  ASSERT_TRUE(rig.ok());
  micarray::Array const array = micarray::Yr1(0.5);
  struct Case {
    float azimuthDeg, elevationDeg;
  };
  Case const cases[] = {{0, 0},       {90, 0},  {180, 0},   {-90, 0},  {45, 0},     {30, 20},
                        {-120, -30}, {0, 60},  {135, 35},  {-60, 10}, {150, -45}, {-20, -70}};
  int compared = 0, comparedHigh = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "az " << c.azimuthDeg << " el " << c.elevationDeg);
    micarray::Simulator sim = micarray::PlaneWaveSimulator(array, c.azimuthDeg, c.elevationDeg, 3);
    Frame f(8);
    sim.NextSpectra(kFft, f.re, f.im);
    f.Bind();
    rig.Point(c.azimuthDeg, c.elevationDeg);
    rig.Run(f);
    float gains[3];
    int m[3];
    micSelectorGetTriplet(rig.fixed->selector, rig.meta->azimuth[1] * (180.0f / 3.1415927f),
                          rig.meta->elevation[1] * (180.0f / 3.1415927f), gains, m);
    micarray::Vec3 const u = micarray::Direction(c.azimuthDeg, c.elevationDeg);
    // The simulator advances microphone i by tau_i = u . r_i / c; X_j lags X_i by tau_i - tau_j.
    auto delay = [&](int i, int j) {
      return (micarray::Dot(u, array.mics[i].position) - micarray::Dot(u, array.mics[j].position)) /
             micarray::kSpeedOfSound * micarray::kSampleRate;
    };
    double const simulated[2] = {delay(m[0], m[1]), delay(m[0], m[2])};
    for (int b = 1; b < kBands - 1; ++b) {
      if (rig.First(b) >= rig.Last(b)) continue;
      SCOPED_TRACE(b);
      int32_t const chosen[2] = {rig.meta->delayIndex[b], rig.meta->delayIndex2[b]};
      float const* upperHz = PROCESSOR_FREQ_BANDS_UPPER_LIMITS_HZ;
      double const centreHz = 0.5 * (upperHz[b - 1] + upperHz[b]);
      double const period = micarray::kSampleRate / centreHz;
      for (int p = 0; p < 2; ++p) {
        long const rounded = std::lround(simulated[p]);
        if (rounded < -4 || rounded > 15) continue;
        if (PROCESSOR_FREQ_BANDS_UPPER_LIMITS_HZ[b] <= 4000.0f) {
          EXPECT_LE(std::abs(chosen[p] - (rounded + 4)), 1) << "pair " << p << ", delay " << simulated[p];
          ++compared;
        } else {
          double const error = chosen[p] - 4 - simulated[p];
          double const wrapped = error - period * std::round(error / period);
          EXPECT_LE(std::fabs(wrapped), 1.5) << "pair " << p << ", delay " << simulated[p] << ", template "
                                             << chosen[p] << ", period " << period;
          ++comparedHigh;
        }
      }
    }
  }
  EXPECT_GT(compared, 200);
  EXPECT_GT(comparedHigh, 150);
}

TEST(DirectionAnalysisDecoder, EnergyIsTheSumOfTheChannelEnergies) {
  Rig rig(8, 8);
  ASSERT_TRUE(rig.ok());
  Frame f(8);
  for (int c = 0; c < 8; ++c) {
    f.re[c] = Noise(kBins, 100 + c);
    f.im[c] = Noise(kBins, 200 + c);
    for (float& v : f.re[c]) v *= static_cast<float>(c + 1);  // channels of different level
  }
  f.Bind();
  rig.Run(f);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    double total = 0.0;
    for (int c = 0; c < 8; ++c) {
      double e = 0.0;
      for (int k = rig.First(b); k <= rig.Last(b); ++k) e += std::norm(std::complex<double>(f.at(c, k)));
      EXPECT_NEAR(rig.analysis->bandEnergy[c][b], e, 1e-5 * e);
      total += e;
    }
    EXPECT_GT(total, 0.0);
    EXPECT_NEAR(rig.meta->energy[b], total, 1e-5 * total);
    EXPECT_EQ(rig.analysis->totalBandEnergy[b], rig.meta->energy[b]);
  }
}

// A metadata record of one band: there is no band before the first to copy from (ASan watches
// the one-entry arrays).
TEST(DirectionAnalysisDecoder, SingleBandReadsNothingBeforeTheFirst) {
  Rig rig(2, 2, 1, FrontBack());
  ASSERT_TRUE(rig.ok());
  Frame f(2);
  f.re[0] = Noise(kBins, 5);
  f.re[1] = Noise(kBins, 6);
  f.Bind();
  rig.meta->delayIndex[0] = rig.meta->delayIndex2[0] = 7;
  rig.Run(f);
  EXPECT_EQ(rig.meta->delayIndex[0], 0);
  EXPECT_EQ(rig.meta->delayIndex2[0], 0);
  float const e = f.re[0][0] * f.re[0][0] + f.re[0][1] * f.re[0][1] + f.re[1][0] * f.re[1][0] +
                  f.re[1][1] * f.re[1][1];
  EXPECT_FLOAT_EQ(rig.meta->energy[0], e);
}

// Band limits, directions and spectra as decoded metadata may carry them. ASan and UBSan watch
// every access.
TEST(DirectionAnalysisDecoder, HostileInputStaysInBounds) {
  float const inf = std::numeric_limits<float>::infinity();
  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    char const* name;
    std::vector<int> limits;  // leading band limits; the rest stay at the table's
    float azimuthDeg, elevationDeg;
    bool nanSpectrum;
  };
  Case const cases[] = {
      {"limits past the spectrum", {1, 600, 2147483647, 513, 100000}, 10, 5, false},
      {"negative and falling limits", {-5, -2147483647 - 1, 40, 20, 3, 3}, -30, 0, false},
      {"non-finite directions", {}, nan, inf, false},
      {"infinite azimuth", {}, -inf, 0, false},
      {"non-finite spectra", {}, 60, -20, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(8, 8);
    ASSERT_TRUE(rig.ok());
    for (size_t b = 0; b < c.limits.size(); ++b) rig.fixed->bandUpperBin[b] = c.limits[b];
    rig.Point(c.azimuthDeg, c.elevationDeg);
    Frame f(8);
    for (int m = 0; m < 8; ++m) f.re[m] = Noise(kBins, 20 + m);
    if (c.nanSpectrum) f.im[1][300] = nan;
    f.Bind();
    rig.Run(f);
    for (int b = 0; b < kBands; ++b) {
      EXPECT_GE(rig.meta->delayIndex[b], 0);
      EXPECT_LT(rig.meta->delayIndex[b], kSpacDelayCandidates);
      EXPECT_GE(rig.meta->delayIndex2[b], 0);
      EXPECT_LT(rig.meta->delayIndex2[b], kSpacDelayCandidates);
      if (!c.nanSpectrum) {
        EXPECT_TRUE(std::isfinite(rig.meta->energy[b]));
      }
    }
  }
}

// Eight microphones in the selector, two channels in the block (the frame table has two entries,
// so ASan sees any read past them).
TEST(DirectionAnalysisDecoder, TripletBeyondTheChannelsGivesZeroTemplates) {
  Rig rig(8, 2);
  ASSERT_TRUE(rig.ok());
  // A direction whose triplet names microphones beyond channel 1.
  float gains[3];
  int m[3];
  micSelectorGetTriplet(rig.fixed->selector, -135.0f, 35.0f, gains, m);
  ASSERT_TRUE(m[0] > 1 || m[1] > 1 || m[2] > 1);
  rig.Point(-135.0f, 35.0f);
  Frame f(2);
  f.re[0] = Noise(kBins, 3);
  f.re[1] = Noise(kBins, 4);
  f.Bind();
  std::fill_n(rig.meta->delayIndex, kBands, 9);
  rig.Run(f);
  for (int b = 0; b < kBands; ++b) EXPECT_EQ(rig.meta->delayIndex[b], 0) << b;
}

TEST(AnalysisDecoderData, AllocatesZeroedArraysAndRefusesEmptySizes) {
  AnalysisDecoderData* d = nullptr;
  ASSERT_EQ(initAnalysisDecoderData(&d, 3, 32, 513, 42), d);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->channels, 3);
  EXPECT_EQ(d->bands, 32);
  EXPECT_EQ(d->bins, 513);
  EXPECT_EQ(d->value, 42);
  EXPECT_FALSE(static_cast<bool>(d->hook));
  for (int32_t const* t : d->bandTable) EXPECT_TRUE(std::all_of(t, t + 32, [](int32_t v) { return v == 0; }));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(d->micReal[c], nullptr);
    EXPECT_TRUE(std::all_of(d->binEnergy[c], d->binEnergy[c] + 513, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(d->bandEnergy[c], d->bandEnergy[c] + 32, [](float v) { return v == 0.0f; }));
  }
  for (float const* p : {d->cross01Re, d->cross01Im, d->magProduct01, d->cross02Re, d->cross02Im, d->magProduct02}) {
    EXPECT_TRUE(std::all_of(p, p + 513, [](float v) { return v == 0.0f; }));
  }
  auto token = std::make_shared<int>(0);
  d->hook = [token](DelayCorrelationAnalysisData*, SpatialMetaData*, DSPSplitComplex*, int, int) {};
  ASSERT_EQ(token.use_count(), 2);
  EXPECT_EQ(freeAnalysisDecoderData(d), nullptr);
  EXPECT_EQ(token.use_count(), 1);  // the hook went with the record
  EXPECT_EQ(freeAnalysisDecoderData(nullptr), nullptr);

  struct Sizes {
    int channels, bands, bins;
  };
  for (Sizes s : {Sizes{0, 32, 513}, Sizes{2, 0, 513}, Sizes{2, 32, 0}, Sizes{-1, 32, 513}}) {
    AnalysisDecoderData stale;
    AnalysisDecoderData* r = &stale;  // must be overwritten
    EXPECT_EQ(initAnalysisDecoderData(&r, s.channels, s.bands, s.bins, 0), nullptr);
    EXPECT_EQ(r, nullptr);
  }
  EXPECT_EQ(initAnalysisDecoderData(nullptr, 2, 32, 513, 0), nullptr);
}

}  // namespace
