// The first-order ambisonic analysis module: its band layout, smoothing factors and transport
// gains against the closed forms, direction and ratio of synthetic plane-wave spectra, the leaky
// sums, the transport pair, and recovery from a frame of NaN spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
#include "shanalysis.h"
#include "spatialmetadata.h"

namespace {

constexpr int kFrame = 512;
constexpr int kBins = kFrame + 1;
constexpr float kPi = 3.14159265f;

struct Deleter {
  void operator()(ShAnalysisData* d) const { freeShAnalysisData(d); }
  void operator()(SpatialMetaData* d) const { freeSpatialMetaData(d); }
};

std::unique_ptr<ShAnalysisData, Deleter> MakeAnalysis() {
  ShAnalysisData* d = nullptr;
  initShAnalysisData(&d, kFrame, 48000);
  return std::unique_ptr<ShAnalysisData, Deleter>(d);
}

std::unique_ptr<SpatialMetaData, Deleter> MakeMeta() {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, kShAnalysisBands);
  return std::unique_ptr<SpatialMetaData, Deleter>(m);
}

// SH spectra of one plane wave from (az, el) degrees with random complex bin values of the given
// scale; W gets `wScale` times the signal (1 for a true plane wave).
void PlaneWaveSpectra(SplitComplexArray& s, float az, float el, std::mt19937& rng, float wScale = 1.0f) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  float const a = az * kPi / 180.0f, e = el * kPi / 180.0f;
  float const gains[4] = {wScale, std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
  for (int k = 0; k < kBins; ++k) {
    float const re = g(rng), im = g(rng);
    for (int ch = 0; ch < 4; ++ch) {
      s.data[ch].real[k] = gains[ch] * re;
      s.data[ch].imag[k] = gains[ch] * im;
    }
  }
}

TEST(ShAnalysisModule, BandLayoutAndSmoothing) {
  auto d = MakeAnalysis();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bandCount, 32);
  EXPECT_EQ(d->binCount, kBins);
  int const first[32] = {0,   3,   5,   7,   9,   11,  14,  17,  20,  24,  28,  32,  37,  43,  50,  58,
                         68,  79,  94,  114, 137, 165, 203, 257, 331, 353, 374, 511, 511, 511, 511, 511};
  int const width[32] = {3, 2, 2, 2, 2, 3,  3,  3,  4,  4,  4,  5,   6, 7, 8, 10,
                         11, 15, 20, 23, 28, 38, 54, 74, 22, 21, 137, 0, 0, 0, 0, 2};
  for (int b = 0; b < 32; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(d->bandFirstBin[b], first[b]);
    EXPECT_EQ(d->bandWidth[b], width[b]);
    EXPECT_FLOAT_EQ(d->bandUpperLimitsHz[b], PROCESSOR_BARK_BANDS_UPPER_LIMITS_HZ[b]);
    int const w = width[b] >= 2 ? width[b] : 1;
    EXPECT_NEAR(d->smoothing[b], std::pow(2.0, -w / 4.0), 1e-6);
  }
  EXPECT_NEAR(d->smoothing[1], 0.7071f, 1e-4f);   // width 2
  EXPECT_NEAR(d->smoothing[8], 0.5f, 1e-6f);      // width 4
  EXPECT_NEAR(d->smoothing[27], 0.8409f, 1e-4f);  // empty band counts as width 1
  // The last band ends at the Nyquist bin.
  EXPECT_EQ(d->bandFirstBin[31] + d->bandWidth[31], kBins);
}

TEST(ShAnalysisModule, TransportGains) {
  auto d = MakeAnalysis();
  ASSERT_TRUE(d);
  struct Case {
    int bin;
    float w, y;
  } const cases[] = {{0, 1.4142f, 0.0f},       {1, 1.4039f, 0.2411f},   {5, 1.2899f, 0.8199f},
                     {6, 1.2479f, 0.9410f},    {7, 1.2309f, 0.9847f},   {100, 1.2309f, 0.9847f},
                     {512, 1.2309f, 0.9847f}};
  for (auto const& c : cases) {
    EXPECT_NEAR(d->gainW[c.bin], c.w, 1e-4f) << "bin " << c.bin;
    EXPECT_NEAR(d->gainY[c.bin], c.y, 1e-4f) << "bin " << c.bin;
  }
}

TEST(ShAnalysisModule, InitRefusesBadArguments) {
  for (auto const& args : {std::pair<int, int>{0, 48000}, {-512, 48000}, {512, 0}}) {
    ShAnalysisData* d = nullptr;
    initShAnalysisData(&d, args.first, args.second);
    EXPECT_EQ(d, nullptr);
  }
  initShAnalysisData(nullptr, 512, 48000);
  EXPECT_EQ(freeShAnalysisData(nullptr), nullptr);
}

TEST(ShAnalysisModule, PlaneWaveGivesItsDirectionAndRatioOne) {
  struct Case {
    float az, el;
  } const cases[] = {{30.0f, 0.0f}, {-120.0f, 40.0f}, {179.0f, -60.0f}, {0.0f, 89.0f}};
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.az << " " << c.el);
    auto d = MakeAnalysis();
    auto m = MakeMeta();
    SplitComplexArray s(4, kBins);
    std::mt19937 rng(1);
    for (int frame = 0; frame < 3; ++frame) {
      PlaneWaveSpectra(s, c.az, c.el, rng);
      ShAnalysis(d.get(), s.data.data(), m.get());
    }
    for (int b = 0; b < 32; ++b) {
      if (d->bandWidth[b] == 0) {
        EXPECT_EQ(m->azimuth[b], 0.0f);
        EXPECT_EQ(m->elevation[b], 0.0f);
        EXPECT_EQ(m->energyRatio[b], 0.0f);
        continue;
      }
      EXPECT_NEAR(m->energyRatio[b], 1.0f, 1e-5f) << b;
      if (std::fabs(c.el) < 89.0f) {
        EXPECT_NEAR(m->azimuth[b] * 180.0f / kPi, c.az, 1e-3f) << b;
      }
      EXPECT_NEAR(m->elevation[b] * 180.0f / kPi, c.el, 1e-3f) << b;
    }
  }
}

// The direction comes from this frame's sums, the ratio from the leaky ones: after a frame from
// +90 degrees and one from -90, the direction is -90 exactly and the ratio is
// 2 |c I1 + I2| / (c E1 + E2) with I1 = -I2, E1 = E2.
TEST(ShAnalysisModule, DirectionFromThisFrameRatioFromTheLeakySums) {
  auto d = MakeAnalysis();
  auto m = MakeMeta();
  SplitComplexArray a(4, kBins), b(4, kBins);
  std::mt19937 rng(2);
  PlaneWaveSpectra(a, 90.0f, 0.0f, rng);
  for (int ch = 0; ch < 4; ++ch) {
    std::copy_n(a.data[ch].real, kBins, b.data[ch].real);
    std::copy_n(a.data[ch].imag, kBins, b.data[ch].imag);
  }
  for (int k = 0; k < kBins; ++k) {  // mirror: Y changes sign
    b.data[1].real[k] = -b.data[1].real[k];
    b.data[1].imag[k] = -b.data[1].imag[k];
  }
  ShAnalysis(d.get(), a.data.data(), m.get());
  ShAnalysis(d.get(), b.data.data(), m.get());
  for (int band : {0, 5, 12, 20, 26, 31}) {
    SCOPED_TRACE(band);
    float const c = d->smoothing[band];
    EXPECT_NEAR(m->azimuth[band], -kPi / 2.0f, 1e-5f);
    EXPECT_NEAR(m->energyRatio[band], (1.0f - c) / (1.0f + c), 1e-4f);
  }
}

TEST(ShAnalysisModule, WOnlyGivesNoDirectionAndEqualTransport) {
  auto d = MakeAnalysis();
  auto m = MakeMeta();
  SplitComplexArray s(4, kBins), t(2, kBins);
  std::mt19937 rng(3);
  PlaneWaveSpectra(s, 0.0f, 0.0f, rng);
  for (int ch = 1; ch < 4; ++ch) {
    std::fill_n(s.data[ch].real, kBins, 0.0f);
    std::fill_n(s.data[ch].imag, kBins, 0.0f);
  }
  ShAnalysis(d.get(), s.data.data(), m.get());
  ShAnalysis_ProcessStereo(d.get(), s.data.data(), t.data.data());
  for (int b = 0; b < 32; ++b) {
    EXPECT_EQ(m->energyRatio[b], 0.0f);
    EXPECT_EQ(m->azimuth[b], 0.0f);
    EXPECT_EQ(m->elevation[b], 0.0f);
  }
  for (int k = 0; k < kBins; ++k) {
    ASSERT_EQ(t.data[0].real[k], t.data[1].real[k]);
    ASSERT_EQ(t.data[0].imag[k], t.data[1].imag[k]);
    ASSERT_EQ(t.data[0].real[k], d->gainW[k] * s.data[0].real[k]);
  }
}

TEST(ShAnalysisModule, TransportPairIsLeftPlusY) {
  auto d = MakeAnalysis();
  SplitComplexArray s(4, kBins), t(2, kBins);
  std::mt19937 rng(4);
  PlaneWaveSpectra(s, 60.0f, 10.0f, rng);
  ShAnalysis_ProcessStereo(d.get(), s.data.data(), t.data.data());
  for (int k = 0; k < kBins; k += 37) {
    float const w = d->gainW[k] * s.data[0].real[k], y = d->gainY[k] * s.data[1].real[k];
    EXPECT_FLOAT_EQ(t.data[0].real[k], w + y) << k;
    EXPECT_FLOAT_EQ(t.data[1].real[k], w - y) << k;
  }
}

// A frame of NaN restarts the affected bands: after it and one clean frame the record reports
// exactly what a fresh record reports for that clean frame.
TEST(ShAnalysisModule, RecoversFromAFrameOfNaN) {
  auto d = MakeAnalysis(), fresh = MakeAnalysis();
  auto m = MakeMeta(), mFresh = MakeMeta();
  SplitComplexArray bad(4, kBins), good(4, kBins);
  std::mt19937 rng(5);
  PlaneWaveSpectra(bad, 10.0f, 0.0f, rng);
  bad.data[2].real[40] = std::numeric_limits<float>::quiet_NaN();
  bad.data[0].imag[300] = std::numeric_limits<float>::infinity();
  PlaneWaveSpectra(good, -45.0f, 20.0f, rng, 1.3f);
  ShAnalysis(d.get(), bad.data.data(), m.get());
  ShAnalysis(d.get(), good.data.data(), m.get());
  ShAnalysis(fresh.get(), good.data.data(), mFresh.get());
  for (int b = 0; b < 32; ++b) {
    ASSERT_TRUE(std::isfinite(m->energyRatio[b])) << b;
    if (b == 12 || b == 23) {  // the bands that held the bad bins
      EXPECT_EQ(m->energyRatio[b], mFresh->energyRatio[b]) << b;
      EXPECT_EQ(m->azimuth[b], mFresh->azimuth[b]) << b;
    }
  }
}

}  // namespace
