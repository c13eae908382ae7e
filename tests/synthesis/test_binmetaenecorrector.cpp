// Binaural metadata energy corrector on the built-in HRTF set: the closed forms of the gain,
// its limit, band mapping at the spectrum's edges, and a closed loop in which binaural noise made
// from the corrector's own HRTFs comes back flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "binmetaenecorrector.h"
#include "support/draw.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr int kBins = 513;

// The pointer type runs this only for a non-null record, and the wrapper drops the null pointer
// that the free function returns.
struct CorrectorDeleter {
  void operator()(BinMetaEneCorrectorData* d) const { freeBinMetaEneCorrectorData(d); }
};
struct MetaDeleter {
  void operator()(SpatialMetaData* m) const { freeSpatialMetaData(m); }
};
using Corrector = std::unique_ptr<BinMetaEneCorrectorData, CorrectorDeleter>;
using Meta = std::unique_ptr<SpatialMetaData, MetaDeleter>;

// Upper edges in Hz of 26 adjoining bands; band b runs from edge b - 1 to edge b. Being static,
// the table outlives each reference the tests take to it.
const std::vector<float>& bandEdges() {
  static const std::vector<float> e = {100,  200,  300,  400,  510,  630,  770,  920,  1080,  1270,  1480,
                                       1720, 2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400,  7700,  9500,
                                       12000, 15500, 20000, 24000};
  return e;
}

// The raw pointer starts null and goes straight into the owner, so a refused set of edges shows up
// as an empty Corrector for the caller to check.
Corrector makeCorrector(const std::vector<float>& edges, int numBins = kBins) {
  BinMetaEneCorrectorData* d = nullptr;
  initBinMetaEneCorrectorData(&d, static_cast<int>(edges.size()), edges.data(), numBins);
  return Corrector(d);
}

// Both directions point to the front and the second ratio is 0, so a test that changes nothing
// else depends on `ratio` alone.
Meta makeMeta(int count, float ratio) {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, count);
  for (int b = 0; b < count; ++b) {
    m->azimuth[b] = m->elevation[b] = m->azimuth2[b] = m->elevation2[b] = 0.0f;
    m->energyRatio[b] = ratio;
    m->energyRatio2[b] = 0.0f;
  }
  return Meta(m);
}

// Frequency at which the expected equalisation is read: band 0 gives 0 Hz instead of its midpoint
// of 50, band 1 gives (100 + 200) / 2 = 150 Hz.
float centre(const std::vector<float>& edges, int b) { return b == 0 ? 0.0f : (edges[b - 1] + edges[b]) / 2; }

// Reference for the direct part of the gain, taken from the corrector's own interpolator so that
// both sides use the same HRTFs. Angles are in radians; the cross term is not needed.
double meanEarEnergy(const BinMetaEneCorrectorData* d, int b, float az, float el) {
  float ene[2], cre, cim;
  hrtfInterpolatorGetEneAndCross(d->interpolator, b, ene, &cre, &cim, az, el);
  return (ene[0] + ene[1]) / 2.0;
}

}  // namespace

TEST(BinMetaEneCorrector, GainClosedForms) {
  const std::vector<float>& edges = bandEdges();
  int const n = static_cast<int>(edges.size());
  Corrector d = makeCorrector(edges);
  ASSERT_NE(d, nullptr);
  // Gains start at 0, so the values checked below must come from determineEq.
  for (int b = 0; b < n; ++b) EXPECT_EQ(d->eqGains[b], 0.0f);

  // No direct sound: the inverse equalisation gain at the band centre, band 0 at 0 Hz.
  Meta m = makeMeta(n, 0.0f);
  binMetaEneCorrector_determineEq(d.get(), m.get(), 0);
  EXPECT_NEAR(d->eqGains[0], 1.0 / 0.7186, 1e-5);
  // At ratio 0 the direct part is 0 and the diffuse part 1, which reduces the gain to 1 /
  // sqrt(hrtfEqPower). This ties hrtfEqPower to the square of the equalisation gain at the centre.
  for (int b = 0; b < n; ++b) EXPECT_NEAR(d->eqGains[b], 1.0 / hrtfEqualizationGainAt(centre(edges, b)), 1e-5) << b;

  // Ratios adding up to 1 or more leave no diffuse part.
  struct Case {
    // The second ratio counts only when flags is 1. So 0.7 + 0.5 leaves no diffuse part and 0.3 +
    // 0.2 leaves 0.5, while 0.3 with an ignored 0.9 leaves 0.7.
    float r1, r2;
    int flags;
  } const cases[] = {{0.7f, 0.5f, 1}, {1.5f, 0.0f, 0}, {0.6f, 0.4f, 1}, {0.3f, 0.2f, 1}, {0.3f, 0.9f, 0}};
  for (const Case& c : cases) {
    for (int b = 0; b < n; ++b) {
      // The two directions differ in side and height, so mixing them up would change the direct
      // energy.
      m->azimuth[b] = 60 * kDeg;
      m->elevation[b] = 10 * kDeg;
      m->azimuth2[b] = -120 * kDeg;
      m->elevation2[b] = -30 * kDeg;
      m->energyRatio[b] = c.r1;
      m->energyRatio2[b] = c.r2;
    }
    binMetaEneCorrector_determineEq(d.get(), m.get(), c.flags);
    float const r2 = c.flags ? c.r2 : 0.0f;
    for (int b = 0; b < n; ++b) {
      double const direct = c.r1 * meanEarEnergy(d.get(), b, 60 * kDeg, 10 * kDeg) +
                            r2 * meanEarEnergy(d.get(), b, -120 * kDeg, -30 * kDeg);
      // Without the clamp, a sum of 1.2 would subtract 0.2 from the energy instead of adding
      // nothing.
      double const diffuse = std::max(1.0 - c.r1 - r2, 0.0);
      double const g = std::min(1.0 / std::sqrt(d->hrtfEqPower[b] * (direct + diffuse)), 10.0);
      EXPECT_NEAR(d->eqGains[b], g, 1e-4 * g) << c.r1 << "+" << r2 << " band " << b;
    }
  }

  // Only the unrotated directions are read.
  std::vector<float> before(d->eqGains, d->eqGains + n);
  for (int b = 0; b < n; ++b) {
    m->rotatedAzimuth[b] = m->rotatedAzimuth2[b] = 2.0f;
    m->rotatedElevation[b] = m->rotatedElevation2[b] = -1.0f;
    m->rotatedX[b] = m->rotatedY[b] = m->rotatedZ[b] = 0.5f;
  }
  // The flag must equal that of the last case, 0; with 1 the second ratio of 0.9 still stored in
  // the metadata would enter and change the gains.
  binMetaEneCorrector_determineEq(d.get(), m.get(), 0);
  EXPECT_EQ(std::vector<float>(d->eqGains, d->eqGains + n), before);
}

TEST(BinMetaEneCorrector, GainIsLimitedToTen) {
  Corrector d = makeCorrector(bandEdges());
  Meta m = makeMeta(d->numBands, 0.0f);
  float const nan = std::numeric_limits<float>::quiet_NaN();
  // With ratio 0 the gain is 1 / sqrt(power): infinite for 0, 10 for 0.01 and about 31.6 for
  // 0.001. All three must end at exactly 10.
  d->hrtfEqPower[3] = 0.0f;
  d->hrtfEqPower[4] = 0.01f;
  d->hrtfEqPower[5] = 0.001f;
  // A NaN ratio makes the energy sum NaN; the limit must turn that into 10 as well, not pass it on
  // to the spectrum.
  m->energyRatio[6] = nan;
  binMetaEneCorrector_determineEq(d.get(), m.get(), 0);
  for (int b = 3; b <= 6; ++b) EXPECT_EQ(d->eqGains[b], 10.0f) << b;
  // An unmodified neighbour stays below the limit, so the limit acts band by band.
  EXPECT_LT(d->eqGains[7], 10.0f);
}

// Bands map onto the spectrum as the shared edge mapping says; empty bands and the bins above
// the last band stay untouched; edges past 24 kHz or NaN never reach past the spectrum (ASan).
TEST(BinMetaEneCorrector, ApplyTouchesOnlyItsBands) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> edges;
    int numBins;
  } const cases[] = {
      {{1000, 1000, 3000, 8000}, kBins},  // band 1 is empty; bins above 8 kHz stay
      {{1000, 30000, 40000}, kBins},
      {{nan, 2000, nan, 50000}, 1025},
      {{500, 100, 24000}, 257},
  };
  for (const Case& c : cases) {
    Corrector d = makeCorrector(c.edges, c.numBins);
    ASSERT_NE(d, nullptr);
    int const n = d->numBands;
    Meta m = makeMeta(n, 0.0f);
    binMetaEneCorrector_determineEq(d.get(), m.get(), 0);
    // Replaces the computed gains with 2, 3, 4 and so on: each band is recognisable, and none has
    // gain 1, which would look like an untouched bin.
    for (int b = 0; b < n; ++b) d->eqGains[b] = static_cast<float>(b + 2);
    std::vector<float> re[2], im[2];
    DSPSplitComplex spectra[2];
    for (int ch = 0; ch < 2; ++ch) {
      re[ch].assign(c.numBins, 1.0f);  // exactly numBins: any write past it trips ASan
      im[ch].assign(c.numBins, -1.0f);
      spectra[ch] = {re[ch].data(), im[ch].data()};
    }
    binMetaEneCorrector_applyEq(d.get(), spectra);
    std::vector<float> expected(c.numBins, 1.0f);
    for (int b = 0; b < n; ++b) {
      ASSERT_LE(d->binLow[b], d->binHigh[b]);
      ASSERT_LE(d->binHigh[b], c.numBins);
      // The range is half open. Assigning instead of multiplying means a bin scaled by two bands
      // would fail: 2 x 3 = 6 where 3 is expected.
      for (int k = d->binLow[b]; k < d->binHigh[b]; ++k) expected[k] = static_cast<float>(b + 2);
    }
    for (int ch = 0; ch < 2; ++ch)
      for (int k = 0; k < c.numBins; ++k) {
        ASSERT_EQ(re[ch][k], expected[k]) << ch << " bin " << k;
        ASSERT_EQ(im[ch][k], -expected[k]) << ch << " bin " << k;
      }
    if (c.edges[0] == 1000 && c.edges[1] == 1000) {
      EXPECT_EQ(d->binLow[1], d->binHigh[1]);
      EXPECT_LT(d->binHigh[n - 1], c.numBins);
    }
  }
}

// Noise rendered through the corrector's own HRTFs and EQ (ratio 1), or independent unit noises
// times the EQ (ratio 0), comes back flat: the mean of the two ears' band energies equals the
// source's.
TEST(BinMetaEneCorrector, ClosedLoopRestoresBandEnergy) {
  const std::vector<float>& edges = bandEdges();
  Corrector d = makeCorrector(edges);
  int const n = d->numBands;
  std::mt19937 rng(11);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  struct Dir {
    float az, el;
  } const dirs[] = {{0, 0}, {90, 0}, {-135, 30}, {45, -60}, {180, 80}};
  for (float ratio : {1.0f, 0.0f}) {
    for (const Dir& dir : dirs) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " at " << dir.az << "/" << dir.el);
      Meta m = makeMeta(n, ratio);
      for (int b = 0; b < n; ++b) {
        m->azimuth[b] = dir.az * kDeg;
        m->elevation[b] = dir.el * kDeg;
      }
      std::vector<float> re[2], im[2];
      for (int ch = 0; ch < 2; ++ch) {
        re[ch].assign(kBins, 0.0f);
        im[ch].assign(kBins, 0.0f);
      }
      std::vector<double> source(n, 0.0);
      for (int b = 0; b < n; ++b) {
        // hrtfEqPower is an energy factor, so its root scales amplitudes.
        float const eq = std::sqrt(d->hrtfEqPower[b]);
        float lr, li, rr, ri;
        hrtfInterpolatorGetHrtf(d->interpolator, b, &lr, &li, &rr, &ri, dir.az * kDeg, dir.el * kDeg);
        for (int k = d->binLow[b]; k < d->binHigh[b]; ++k) {
          std::complex<float> const s = testsupport::ComplexDraw<float>(gauss, rng);
          if (ratio == 1.0f) {
            // Both ears share one source, so their mean energy is |s|^2 x eq^2 x the mean HRTF
            // energy, which the squared gain cancels as long as it stays below its limit.
            std::complex<float> const l = s * std::complex<float>(lr, li) * eq;
            std::complex<float> const r = s * std::complex<float>(rr, ri) * eq;
            re[0][k] = l.real(), im[0][k] = l.imag(), re[1][k] = r.real(), im[1][k] = r.imag();
            source[b] += std::norm(s);
          } else {
            std::complex<float> const s2 = testsupport::ComplexDraw<float>(gauss, rng);
            re[0][k] = s.real() * eq, im[0][k] = s.imag() * eq;
            re[1][k] = s2.real() * eq, im[1][k] = s2.imag() * eq;
            // Independent ears have no common source, so the reference is the mean of their two
            // energies.
            source[b] += (std::norm(s) + std::norm(s2)) / 2.0;
          }
        }
      }
      binMetaEneCorrector_determineEq(d.get(), m.get(), 0);
      // The views point into the vectors above, so applyEq scales re and im in place and the sums
      // below read its result.
      DSPSplitComplex spectra[2] = {{re[0].data(), im[0].data()}, {re[1].data(), im[1].data()}};
      binMetaEneCorrector_applyEq(d.get(), spectra);
      for (int b = 0; b < n; ++b) {
        // An empty band has no energy on either side, and the ratio would be 0 / 0.
        if (d->binHigh[b] == d->binLow[b]) continue;
        double out = 0.0;
        for (int k = d->binLow[b]; k < d->binHigh[b]; ++k)
          out += (re[0][k] * re[0][k] + im[0][k] * im[0][k] + re[1][k] * re[1][k] + im[1][k] * im[1][k]) / 2.0;
        // The gain cancels exactly for whatever noise was drawn, so even a band of one bin must
        // meet the 0.1 dB, about 2.3 % in energy.
        EXPECT_NEAR(10.0 * std::log10(out / source[b]), 0.0, 0.1) << "band " << b;
      }
    }
  }
}

TEST(BinMetaEneCorrector, InitFailuresGiveNull) {
  float const edges[2] = {1000, 2000};
  BinMetaEneCorrectorData dummy{};
  struct Case {
    int n;
    const float* edges;
  } const cases[] = {{0, edges}, {-1, edges}, {2, nullptr}};
  for (const Case& c : cases) {
    // Starting from a non-null pointer shows that a refused init overwrites it with null instead
    // of leaving it as it was.
    BinMetaEneCorrectorData* d = &dummy;
    initBinMetaEneCorrectorData(&d, c.n, c.edges, kBins);
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(freeBinMetaEneCorrectorData(nullptr), nullptr);
}
