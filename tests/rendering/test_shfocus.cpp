// The ambisonic focus module: its per-band coefficients and smoothing factors against their
// closed forms, strength 0 as a pure filter-bank delay, the 10 dB lift of a plane wave from the
// focus direction, the dipole of a focus at +90 degrees, the refused frame lengths, unchecked
// focus parameters and recovery from a frame of NaN samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "micarray.h"
#include "sh_scene_test_util.h"
#include "shfocus.h"
#include "support/alloc_count.h"

namespace {

constexpr int kFrame = 512;
constexpr double kPi = 3.14159265358979323846;

struct FocusDeleter {
  void operator()(ShFocusData* d) const { freeShFocusData(d); }
};
using FocusPtr = std::unique_ptr<ShFocusData, FocusDeleter>;

FocusPtr MakeFocus(int frame = kFrame) {
  ShFocusData* d = nullptr;
  initShFocusData(&d, frame);
  return FocusPtr(d);
}

// A first-order scene of `frames` frames: a white plane wave from (az, el), plus a diffuse field
// when diffuseLevel > 0.
std::vector<std::vector<float>> Scene(int frames, double az, double el, double level, double diffuseLevel = 0.0,
                                      uint32_t seed = 3) {
  return shscenetest::PlaneWaveScene(1, frames * kFrame, az, el, level, diffuseLevel, 64, seed);
}

// Runs the focus over the whole scene and returns the four output channels.
std::vector<std::vector<float>> RunFocus(ShFocusData* f, std::vector<std::vector<float>> const& in, float strength,
                                         float az, float el) {
  int const frames = static_cast<int>(in[0].size()) / f->frameLength;
  std::vector<std::vector<float>> out(4, std::vector<float>(in[0].size()));
  for (int i = 0; i < frames; ++i) {
    float const* ch[4];
    for (int c = 0; c < 4; ++c) ch[c] = in[c].data() + i * f->frameLength;
    processShFocus(f, ch, strength, az, el);
    for (int c = 0; c < 4; ++c) std::copy_n(f->output[c], f->frameLength, out[c].data() + i * f->frameLength);
  }
  return out;
}

TEST(ShFocus, CoefficientsFollowTheirClosedForm) {
  FocusPtr f = MakeFocus();
  ASSERT_TRUE(f);
  struct Case {
    float ew, ed, ewd;
    float alpha, gain;
  } const cases[] = {
      {1.0f, 1.0f, 1.0f, 0.0f, 1.0f},
      {1.0f, 0.0f, 0.0f, 0.0f, std::sqrt(0.35f)},
      {0.0f, 0.0f, 0.0f, 0.0f, std::sqrt(0.35f)},
      // q = E_WD / E_W = 0.4; with E_D in the (1 - alpha)^2 term it would be clamped at 1.
      {1.0f, 0.25f, 0.4f, 0.0f, std::sqrt(0.4f)},
      // alpha = (E_D - E_WD) / (E_W + E_D - 2 E_WD) = 0.75, q = 0.5 / (0.0625 + 0.5625 + 0.1875).
      {1.0f, 2.0f, 0.5f, 0.75f, std::sqrt(0.5f / 0.8125f)},
      {4.0f, 1.0f, 1.0f, 0.0f, std::sqrt(0.35f)},
      // alpha = 1.5 clamped at 1, q = E_WD / E_W = 1.5 clamped at 1.
      {1.0f, 3.0f, 1.5f, 1.0f, 1.0f},
      // alpha = 2.2 / 2.4.
      {1.0f, 3.0f, 0.8f, 11.0f / 12.0f, std::sqrt(0.8f / (1.0f / 144.0f + 121.0f / 144.0f + 2.0f * 11.0f / 144.0f * 0.8f))},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ew << " " << c.ed << " " << c.ewd);
    for (int band : {0, 7, 23}) {
      f->energyW[band] = c.ew;
      f->energyDipole[band] = c.ed;
      f->crossWDipole[band] = c.ewd;
      float alpha = -1.0f, gain = -1.0f;
      processShFocus_determineFocusProcessingCoefficients(f.get(), band, &alpha, &gain);
      EXPECT_NEAR(alpha, c.alpha, 1e-6f);
      EXPECT_NEAR(gain, band == 0 ? 0.0f : c.gain, 1e-6f) << "band " << band;
    }
  }
}

TEST(ShFocus, BandsAndSmoothingFactors) {
  // Bands tile bins 0..132 without gaps.
  EXPECT_EQ(SH_FOCUS_BAND_UPPER_BINS[0], 1);
  EXPECT_EQ(SH_FOCUS_BAND_UPPER_BINS[kShFocusBands - 1], kShFocusBins);
  for (int b = 1; b < kShFocusBands; ++b) EXPECT_GT(SH_FOCUS_BAND_UPPER_BINS[b], SH_FOCUS_BAND_UPPER_BINS[b - 1]);
  FocusPtr f = MakeFocus();
  ASSERT_TRUE(f);
  // Band: width 1 (band 0), 2 (band 5), 5 (band 18), 13 (band 22), 65 (band 23, at the floor).
  struct Case {
    int band;
    float factor;
  } const cases[] = {{0, 0.9330f}, {1, 0.9330f}, {5, 0.8706f}, {18, 0.7071f}, {22, 0.4061f}, {23, 0.2f}};
  for (auto const& c : cases) EXPECT_NEAR(f->smoothing[c.band], c.factor, 5e-5f) << "band " << c.band;
}

TEST(ShFocus, RefusesFrameLengthsThatAreNotWholeBlocks) {
  for (int n : {0, -128, 100, 130, 511}) {
    ShFocusData* d = reinterpret_cast<ShFocusData*>(&n);
    initShFocusData(&d, n);
    EXPECT_EQ(d, nullptr) << n;
  }
  for (int n : {128, 512, 1024}) {
    FocusPtr f = MakeFocus(n);
    ASSERT_TRUE(f) << n;
    EXPECT_EQ(f->frameLength, n);
  }
  initShFocusData(nullptr, 512);
  EXPECT_EQ(freeShFocusData(nullptr), nullptr);
}

TEST(ShFocus, StrengthZeroIsTheFilterBankDelay) {
  int const frames = 12;
  auto const in = Scene(frames, 40.0, 20.0, 0.3, 0.2);
  FocusPtr f = MakeFocus();
  ASSERT_TRUE(f);
  auto const out = RunFocus(f.get(), in, 0.0f, 40.0f, 20.0f);
  size_t const start = 2 * kShFocusDelaySamples;
  for (int c = 0; c < 4; ++c) {
    double err = 0.0, ref = 0.0;
    for (size_t n = start; n < out[c].size(); ++n) {
      double const x = in[c][n - kShFocusDelaySamples];
      err += (out[c][n] - x) * (out[c][n] - x);
      ref += x * x;
    }
    ASSERT_GT(ref, 0.0);
    EXPECT_LT(std::sqrt(err / ref), 0.01) << "channel " << c;
  }
}

// Strength 0 leaves every spectrum untouched, so whatever else counts as no focus must give the
// very same samples: a negative strength, NaN, and a non-finite focus direction.
TEST(ShFocus, NoFocusCasesAreBitIdentical) {
  auto const in = Scene(6, -70.0, 0.0, 0.3, 0.2);
  float const inf = std::numeric_limits<float>::infinity();
  float const nan = std::numeric_limits<float>::quiet_NaN();
  FocusPtr ref = MakeFocus();
  ASSERT_TRUE(ref);
  auto const expected = RunFocus(ref.get(), in, 0.0f, -70.0f, 0.0f);
  struct Case {
    float strength, az, el;
  } const cases[] = {{-0.5f, -70.0f, 0.0f}, {nan, -70.0f, 0.0f}, {1.0f, nan, 0.0f}, {1.0f, 0.0f, inf},
                     {0.0f, 10.0f, 80.0f}};
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strength << " " << c.az << " " << c.el);
    FocusPtr f = MakeFocus();
    ASSERT_TRUE(f);
    auto const got = RunFocus(f.get(), in, c.strength, c.az, c.el);
    for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(got[ch], expected[ch]) << "channel " << ch;
  }
  // A strength above 1 counts as 1.
  FocusPtr one = MakeFocus(), more = MakeFocus();
  EXPECT_EQ(RunFocus(one.get(), in, 1.0f, 20.0f, 0.0f), RunFocus(more.get(), in, 7.0f, 20.0f, 0.0f));
}

// Band energies of W per focus band, accumulated over the 128-sample blocks of `w` from block
// `firstBlock` on, through a probe bank of the same kind at strength 0.
std::vector<double> FocusBandEnergies(std::vector<float> const& w, int firstBlock) {
  FocusPtr probe = MakeFocus(kShFocusBlockSize);
  std::vector<float> zeros(kShFocusBlockSize, 0.0f);
  std::vector<double> e(kShFocusBands, 0.0);
  int const blocks = static_cast<int>(w.size()) / kShFocusBlockSize;
  for (int i = 0; i < blocks; ++i) {
    float const* ch[4] = {w.data() + i * kShFocusBlockSize, zeros.data(), zeros.data(), zeros.data()};
    processShFocus(probe.get(), ch, 0.0f, 0.0f, 0.0f);
    if (i < firstBlock) continue;
    DSPSplitComplex const& s = probe->spectra[0];
    for (int b = 0; b < kShFocusBands; ++b) {
      for (int k = b == 0 ? 0 : SH_FOCUS_BAND_UPPER_BINS[b - 1]; k < SH_FOCUS_BAND_UPPER_BINS[b]; ++k)
        e[b] += double(s.real[k]) * s.real[k] + double(s.imag[k]) * s.imag[k];
    }
  }
  return e;
}

TEST(ShFocus, PlaneWaveFromTheFocusIsLiftedBy10dB) {
  int const frames = 40;
  double const az = -50.0, el = 25.0;
  auto const in = Scene(frames, az, el, 0.2);
  FocusPtr f = MakeFocus();
  ASSERT_TRUE(f);
  auto const out = RunFocus(f.get(), in, 1.0f, static_cast<float>(az), static_cast<float>(el));
  int const settle = 50 + kShFocusDelaySamples / kShFocusBlockSize;
  auto const eIn = FocusBandEnergies(in[0], settle);
  auto const eOut = FocusBandEnergies(out[0], settle);
  for (int b = 1; b < kShFocusBands; ++b) {
    ASSERT_GT(eIn[b], 0.0);
    EXPECT_NEAR(10.0 * std::log10(eOut[b] / eIn[b]), 10.0, 0.5) << "band " << b;
  }
  // Band 0 (the DC bin) gets no beam and loses the field: it leaves the focus empty.
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(f->spectra[c].real[0], 0.0f);
    EXPECT_EQ(f->spectra[c].imag[0], 0.0f);
  }
  // The result is still a plane wave from the focus direction: X = u_X W in the time domain.
  double const ux = std::cos(az * kPi / 180.0) * std::cos(el * kPi / 180.0);
  double err = 0.0, ref = 0.0;
  for (size_t n = 4 * kShFocusDelaySamples; n < out[0].size(); ++n) {
    err += (out[3][n] - ux * out[0][n]) * (out[3][n] - ux * out[0][n]);
    ref += out[3][n] * out[3][n];
  }
  EXPECT_LT(err, 1e-6 * ref);
}

TEST(ShFocus, FocusAt90DegreesMakesTheDipoleY) {
  // Z and X alone give no dipole toward +90 degrees.
  auto in = Scene(2, 10.0, 30.0, 0.3, 0.3);
  auto zx = in;
  std::fill(zx[0].begin(), zx[0].end(), 0.0f);
  std::fill(zx[1].begin(), zx[1].end(), 0.0f);
  FocusPtr f = MakeFocus();
  ASSERT_TRUE(f);
  RunFocus(f.get(), zx, 0.0f, 90.0f, 0.0f);
  double dip = 0.0;
  for (int k = 0; k < kShFocusBins; ++k) dip += double(f->dipole.real[k]) * f->dipole.real[k];
  EXPECT_LT(dip, 1e-10);
  // With the full field it is Y. The inverse call merges the spectra in place (bank bins 5..128
  // back at positions 5..128), while the dipole keeps the analysis layout (positions 9..132).
  FocusPtr g = MakeFocus();
  RunFocus(g.get(), in, 0.0f, 90.0f, 0.0f);
  double err = 0.0, ref = 0.0;
  for (int k = 5; k <= kShFocusBlockSize; ++k) {
    double const dr = g->dipole.real[k + 4] - g->spectra[1].real[k], di = g->dipole.imag[k + 4] - g->spectra[1].imag[k];
    err += dr * dr + di * di;
    ref += double(g->spectra[1].real[k]) * g->spectra[1].real[k] + double(g->spectra[1].imag[k]) * g->spectra[1].imag[k];
  }
  ASSERT_GT(ref, 0.0);
  EXPECT_LT(err, 1e-12 * ref);
}

// The estimator uses the W energy in both squared terms of q: for a diffuse field the dipole
// decorrelates from W and the beam gain falls to the floor, for a plane wave from the focus it
// approaches 1.
TEST(ShFocus, EstimatesTrackTheField) {
  struct Case {
    double level, diffuse;
    float minGain, maxGain;
  } const cases[] = {{0.3, 0.0, 0.95f, 1.0f}, {0.0, 0.3, 0.59f, 0.70f}};
  for (auto const& c : cases) {
    FocusPtr f = MakeFocus();
    ASSERT_TRUE(f);
    RunFocus(f.get(), Scene(20, 120.0, 0.0, c.level, c.diffuse), 0.0f, 120.0f, 0.0f);
    for (int b = 1; b < kShFocusBands; ++b) {
      float alpha = 0.0f, gain = 0.0f;
      processShFocus_determineFocusProcessingCoefficients(f.get(), b, &alpha, &gain);
      // The simulated diffuse field (64 fixed plane waves) is decorrelated only on average: allow
      // the narrow low bands some spread.
      float const maxGain = c.diffuse > 0.0 && b < 12 ? 0.8f : c.maxGain;
      EXPECT_GE(gain, c.minGain) << "band " << b;
      EXPECT_LE(gain, maxGain) << "band " << b;
    }
  }
}

TEST(ShFocus, RecoversFromAFrameOfNaN) {
  int const frames = 16;
  auto in = Scene(frames, 30.0, 0.0, 0.3);
  for (int c = 0; c < 4; ++c)
    for (int n = 2 * kFrame; n < 3 * kFrame; ++n) in[c][n] = std::numeric_limits<float>::quiet_NaN();
  FocusPtr f = MakeFocus();
  ASSERT_TRUE(f);
  auto const out = RunFocus(f.get(), in, 1.0f, 30.0f, 0.0f);
  for (int b = 0; b < kShFocusBands; ++b) {
    EXPECT_TRUE(std::isfinite(f->energyW[b]) && std::isfinite(f->energyDipole[b]) &&
                std::isfinite(f->crossWDipole[b]))
        << "band " << b;
  }
  // The filter bank's histories hold the bad samples for 13 blocks; the last frames are clean.
  double energy = 0.0;
  for (int c = 0; c < 4; ++c) {
    for (size_t n = (frames - 4) * kFrame; n < out[c].size(); ++n) {
      ASSERT_TRUE(std::isfinite(out[c][n])) << "channel " << c << " sample " << n;
      energy += out[c][n] * out[c][n];
    }
  }
  EXPECT_GT(energy, 0.0);
}

TEST(ShFocus, ProcessAllocatesNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  auto const in = Scene(2, 0.0, 0.0, 0.3);
  FocusPtr f = MakeFocus();
  ASSERT_TRUE(f);
  float const* ch[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  testsupport::AllocationCounter counter;
  processShFocus(f.get(), ch, 1.0f, 0.0f, 0.0f);
  processShFocus(f.get(), ch, 0.5f, 45.0f, 10.0f);
  EXPECT_EQ(counter.Stop(), 0);
#endif
}

}  // namespace
