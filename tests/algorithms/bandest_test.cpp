// Band estimator: band energies and channel ranks, cross-spectra against a direct complex sum,
// target energies, leaky smoothing, resets and argument checks.
#include "../../algorithms/bandest.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

#include "../../engine/buffers.h"

namespace {

using algorithm::BandEst;
using algorithm::BandEstParameters;
using cfloat = std::complex<float>;

// Spectra held as complex vectors, viewed as split-complex arrays.
struct Spectra {
  // im is copied from re to get the same shape, which works because re is declared, and so built,
  // first.
  Spectra(int channels, int bins) : re(channels, std::vector<float>(bins)), im(re) {
    // The views point into the vectors' own storage. Returning or moving a Spectra keeps them
    // valid, but a copy would still point into the original.
    for (int ch = 0; ch < channels; ++ch) views.push_back({re[ch].data(), im[ch].data()});
  }
  void set(int ch, int k, cfloat v) {
    re[ch][k] = v.real();
    im[ch][k] = v.imag();
  }
  cfloat at(int ch, int k) const { return {re[ch][k], im[ch][k]}; }
  DSPSplitComplex const* data() const { return views.data(); }

  std::vector<std::vector<float>> re;
  std::vector<std::vector<float>> im;
  std::vector<DSPSplitComplex> views;
};

Spectra randomSpectra(int channels, int bins, unsigned seed) {
  Spectra s(channels, bins);
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  for (int ch = 0; ch < channels; ++ch) {
    // Values inside braces are evaluated from left to right, so the real part is drawn first and a
    // seed gives one fixed order of draws.
    for (int k = 0; k < bins; ++k) s.set(ch, k, {n(rng), n(rng)});
  }
  return s;
}

// The same two thresholds, in dB, serve the instantaneous and the smoothed targets. With the
// default of 0 dB both factors are 1.
BandEstParameters params(std::vector<int> edges, float smoothing, float t0 = 0.0f, float t1 = 0.0f) {
  return {std::move(edges), smoothing, {t0, t1}, {t0, t1}};
}

// The absolute part of 1e-6 keeps the bound above zero where the expected value is 0.
float tol(float x) { return 1e-5f * std::fabs(x) + 1e-6f; }

}  // namespace

TEST(BandEst, EnergiesRanksAndEqualEdges) {
  // Band 1 has equal edges (no bins); bands 0, 2, 3 are 2, 3 and 1 bins wide.
  std::vector<int> const edges = {0, 2, 2, 5, 6};
  float const scale = 0.5f;
  BandEst e(3, 1, scale, params(edges, 0.0f));
  e.SetChannelPairParameters(0, 4, 0, 2);
  Spectra s = randomSpectra(3, 6, 7);
  // Band 3 (bin 5): all three channels equal, so channel 0 is both weakest and strongest.
  for (int ch = 0; ch < 3; ++ch) s.set(ch, 5, {0.3f, -0.4f});
  e.EstEneAndCross(s.data());

  ASSERT_EQ(e.bandCount, 4);
  for (int ch = 0; ch < 3; ++ch) {
    for (int b = 0; b < 4; ++b) {
      float want = 0.0f;
      for (int k = edges[b]; k < edges[b + 1]; ++k) want += std::norm(s.at(ch, k));
      // The scale applies to amplitudes, so energies take its square, 0.25 here. The band with bin
      // 5 alone gets (0.09 + 0.16) * 0.25 = 0.0625 in all three channels.
      want *= scale * scale;
      EXPECT_NEAR(e.energy[ch][b], want, tol(want)) << ch << " " << b;
    }
    EXPECT_EQ(e.energy[ch][1], 0.0f);
  }
  EXPECT_EQ(e.pairs[0].crossReal[1], 0.0f);
  EXPECT_EQ(e.pairs[0].crossImag[1], 0.0f);
  EXPECT_EQ(e.pairs[0].crossMagnitude[1], 0.0f);
  for (int b : {0, 2}) {
    int lo = 0, hi = 0;
    for (int ch = 1; ch < 3; ++ch) {
      // Strict comparisons keep the lowest channel on a tie, which matches the rank of 0 expected
      // for the tied bands below.
      if (e.energy[ch][b] < e.energy[lo][b]) lo = ch;
      if (e.energy[ch][b] > e.energy[hi][b]) hi = ch;
    }
    // With random spectra these bands have distinct extremes; a tie here would make the two rank
    // checks weaker.
    EXPECT_NE(lo, hi);
    EXPECT_EQ(e.minEnergyChannel[b], lo);
    EXPECT_EQ(e.maxEnergyChannel[b], hi);
  }
  for (int b : {1, 3}) {  // ties: the empty band and the equal band
    EXPECT_EQ(e.minEnergyChannel[b], 0);
    EXPECT_EQ(e.maxEnergyChannel[b], 0);
  }
}

TEST(BandEst, CrossSpectrumEqualsDirectSum) {
  std::vector<int> const edges = {0, 1, 4, 9, 17, 33};
  float const scale = 2.0f;
  BandEst e(3, 2, scale, params(edges, 0.75f));
  // The pair runs from channel 2 to channel 0. This order matters, because the second channel is
  // conjugated and swapping them would flip the sign of the imaginary part.
  e.SetChannelPairParameters(0, 5, 2, 0);
  e.SetChannelPairParameters(1, 3, 1, 2);
  // The largest band count among the pairs wins, here 5 over 3.
  EXPECT_EQ(e.maxPairBands, 5);
  Spectra const s1 = randomSpectra(3, 33, 11);
  Spectra const s2 = randomSpectra(3, 33, 12);
  e.EstEneAndCross(s1.data());
  e.EstEneAndCross(s2.data());
  for (int p = 0; p < 2; ++p) {
    BandEst::BandPair const& pair = e.pairs[p];
    for (int b = 0; b < 5; ++b) {
      if (b >= pair.bandCount) {  // bands the pair does not cover stay zero
        EXPECT_EQ(pair.crossReal[b], 0.0f);
        EXPECT_EQ(pair.smoothedCrossMagnitude[b], 0.0f);
        continue;
      }
      cfloat c1 = 0.0f, c2 = 0.0f;
      for (int k = edges[b]; k < edges[b + 1]; ++k) {
        c1 += s1.at(pair.channelA, k) * std::conj(s1.at(pair.channelB, k));
        c2 += s2.at(pair.channelA, k) * std::conj(s2.at(pair.channelB, k));
      }
      c1 *= scale * scale;
      c2 *= scale * scale;
      // The old value is multiplied by 0.75 and the new one added in full, with no factor of 0.25,
      // so a steady signal settles at 4 times its value. The first frame starts from zero.
      cfloat const smooth = 0.75f * c1 + c2;
      // The bound is taken from the magnitude, since the real part can nearly cancel while its
      // rounding error still follows the size of the terms.
      EXPECT_NEAR(pair.crossReal[b], c2.real(), tol(std::abs(c2)));
      EXPECT_NEAR(pair.crossImag[b], c2.imag(), tol(std::abs(c2)));
      EXPECT_NEAR(pair.crossMagnitude[b], std::abs(c2), tol(std::abs(c2)));
      EXPECT_NEAR(pair.smoothedCrossReal[b], smooth.real(), tol(std::abs(smooth)));
      EXPECT_NEAR(pair.smoothedCrossImag[b], smooth.imag(), tol(std::abs(smooth)));
      // The magnitude is formed from the smoothed complex value. Smoothing the magnitudes
      // themselves would give more wherever the phases of the two frames differ.
      EXPECT_NEAR(pair.smoothedCrossMagnitude[b], std::abs(smooth), tol(std::abs(smooth)));
    }
  }
  // Targets are the minimum over the pairs covering a band: pair 0 alone above band 2.
  for (int b = 0; b < 5; ++b) {
    float want = FLT_MAX;
    for (auto const& pair : e.pairs) {
      // Both thresholds are 0 dB here, so the factors in the target are 1 and the maximum comes
      // down to the magnitude.
      if (b < pair.bandCount) want = std::min(want, std::max(pair.crossReal[b], pair.crossMagnitude[b]));
    }
    EXPECT_FLOAT_EQ(e.targetEnergy[b], want) << b;
  }
}

// Channel B = k * channel A; thresholds in dB. Target = T1 max(cross real, T0 magnitude).
TEST(BandEst, TargetsOfRelatedSpectra) {
  struct Case {
    char const* name;
    cfloat k;
    float t0_dB, t1_dB;
    float re, im;       // expected cross / energy of A
    float targetRatio;  // expected target / energy of A
  };
  float const t1 = std::pow(10.0f, -0.3f);  // -3 dB
  // T1 is about 0.501. For identical channels, T0 = 0.251 loses to the real part 1, while T0 =
  // 1.995 wins and gives 0.501 * 1.995 = 1. For opposite channels the real part is -1, so the
  // magnitude term wins with 0.501 * 0.251 = 0.126. In quadrature the cross is A conj(iA) =
  // -i|A|^2, leaving 0.1 of the magnitude.
  Case const cases[] = {
      {"identical", {1, 0}, 0.0f, -3.0f, 1, 0, t1},
      {"identical, share below 1", {1, 0}, -6.0f, -3.0f, 1, 0, t1},
      {"identical, share above 1", {1, 0}, 3.0f, -3.0f, 1, 0, t1 * std::pow(10.0f, 0.3f)},
      {"opposite", {-1, 0}, -6.0f, -3.0f, -1, 0, t1 * std::pow(10.0f, -0.6f)},
      {"quadrature", {0, 1}, -10.0f, -3.0f, 0, -1, t1 * 0.1f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    BandEst e(2, 1, 1.0f, params({0, 3, 7}, 0.5f, c.t0_dB, c.t1_dB));
    e.SetChannelPairParameters(0, 2, 0, 1);
    Spectra s = randomSpectra(2, 7, 3);
    for (int k = 0; k < 7; ++k) s.set(1, k, c.k * s.at(0, k));
    e.EstEneAndCross(s.data());
    for (int b = 0; b < 2; ++b) {
      float const E = e.energy[0][b];
      EXPECT_NEAR(e.pairs[0].crossReal[b], c.re * E, tol(E));
      EXPECT_NEAR(e.pairs[0].crossImag[b], c.im * E, tol(E));
      EXPECT_NEAR(e.targetEnergy[b], c.targetRatio * E, tol(E));
      // First frame: the smoothed values equal the instantaneous ones.
      EXPECT_NEAR(e.smoothedTargetEnergy[b], c.targetRatio * E, tol(E));
    }
  }
}

TEST(BandEst, LeakySmoothingAndReset) {
  // Pair 0 covers band 0 only; bands 1 and 2 lie beyond every pair.
  BandEst e(2, 1, 1.0f, params({0, 4, 8, 12}, 0.5f));
  e.SetChannelPairParameters(0, 1, 0, 1);
  Spectra const s = randomSpectra(2, 12, 5);
  // A constant input e settles where x = 0.5 x + e, that is at 2e. After 40 frames the remaining
  // gap is 0.5^40 of it, far below the tolerance.
  for (int i = 0; i < 40; ++i) e.EstEneAndCross(s.data());
  for (int b = 0; b < 3; ++b) {
    EXPECT_NEAR(e.smoothedEnergy[1][b], 2.0f * e.energy[1][b], tol(2.0f * e.energy[1][b]));
  }
  float const twice = 2.0f * e.pairs[0].crossMagnitude[0];
  EXPECT_NEAR(e.pairs[0].smoothedCrossMagnitude[0], twice, tol(twice));
  EXPECT_NEAR(e.smoothedTargetEnergy[0], twice, tol(twice));
  // A band that no pair covers keeps FLT_MAX, the start value of the minimum search.
  EXPECT_EQ(e.targetEnergy[1], FLT_MAX);
  EXPECT_EQ(e.targetEnergy[2], FLT_MAX);

  e.SetStateVariables();
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(e.energy[ch], std::vector<float>(3, 0.0f));
    EXPECT_EQ(e.smoothedEnergy[ch], std::vector<float>(3, 0.0f));
  }
  EXPECT_EQ(e.pairs[0].smoothedCrossReal, std::vector<float>(3, 0.0f));
  // The targets go back to FLT_MAX and not to 0, as zero would read as a real and very low target.
  EXPECT_EQ(e.targetEnergy, std::vector<float>(3, FLT_MAX));
  EXPECT_EQ(e.smoothedTargetEnergy, std::vector<float>(3, FLT_MAX));
  // Pair settings survive the reset.
  EXPECT_EQ(e.pairs[0].channelB, 1);
  EXPECT_EQ(e.pairs[0].bandCount, 1);
}

TEST(BandEst, ArgumentChecks) {
  // Without pairs the thresholds are never read, so empty ones are fine.
  EXPECT_NO_THROW(BandEst(2, 0, 1.0f, {{0, 4}, 0.5f, {}, {}}));
  BandEst unset(2, 1, 1.0f, params({0, 4}, 0.5f));
  Spectra const s = randomSpectra(2, 4, 1);
  unset.EstEneAndCross(s.data());  // a pair never set covers no band
  EXPECT_EQ(unset.targetEnergy[0], FLT_MAX);
  // The conversion is for powers, 10^(dB / 10), so 20 dB gives 100 and not 10.
  std::vector<float> const pw = unset.dBToPw({-10.0f, 0.0f, 20.0f});
  ASSERT_EQ(pw.size(), 3u);
  EXPECT_FLOAT_EQ(pw[0], 0.1f);
  EXPECT_FLOAT_EQ(pw[1], 1.0f);
  EXPECT_FLOAT_EQ(pw[2], 100.0f);

  struct Case {
    char const* name;
    int channels, pairs;
    BandEstParameters p;
  };
  Case const bad[] = {
      {"one threshold with pairs", 2, 1, {{0, 4}, 0.5f, {0.0f}, {0.0f, 0.0f}}},
      {"no smoothed thresholds with pairs", 2, 1, {{0, 4}, 0.5f, {0.0f, 0.0f}, {}}},
      {"no edges", 2, 0, {{}, 0.5f, {}, {}}},
      {"negative edge", 2, 0, {{-1, 4}, 0.5f, {}, {}}},
      {"negative channels", -1, 0, {{0, 4}, 0.5f, {}, {}}},
  };
  for (Case const& c : bad) {
    EXPECT_THROW(BandEst(c.channels, c.pairs, 1.0f, c.p), std::invalid_argument) << c.name;
  }
  // There are two bands, one pair and two channels. The four calls below each break one limit:
  // pair 1, 3 bands, channel 2 and channel -1.
  BandEst e(2, 1, 1.0f, params({0, 4, 8}, 0.5f));
  EXPECT_THROW(e.SetChannelPairParameters(1, 1, 0, 1), std::out_of_range);
  EXPECT_THROW(e.SetChannelPairParameters(0, 3, 0, 1), std::out_of_range);
  EXPECT_THROW(e.SetChannelPairParameters(0, 1, 0, 2), std::out_of_range);
  EXPECT_THROW(e.SetChannelPairParameters(0, 1, -1, 1), std::out_of_range);
  // The rejected calls must leave no trace, so the largest band count is still 0.
  EXPECT_EQ(e.maxPairBands, 0);
}
