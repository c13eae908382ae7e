// HRTF interpolator: its arithmetic on fixture tables (frequency bands, grid weights, wrap,
// mirror, clamps, bad angles), the equalisation and coherence closed forms, and the built-in
// table generated from the measured head (normalisation, symmetry, reference values).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "hrtfinterpolator.h"
#include "support/sanitizer.h"

#if defined(VEK_TEST_HAS_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Tables {
  std::vector<float> amplitude = std::vector<float>(kHrtfNumFrequencies * kHrtfNumDirections, 0.0f);
  std::vector<float> itd = std::vector<float>(kHrtfNumDirections, 0.0f);
  float& A(int b, int a, int e) { return amplitude[b * kHrtfNumDirections + a * kHrtfNumElevations + e]; }
  const float (*amp() const)[kHrtfNumDirections] {
    return reinterpret_cast<const float (*)[kHrtfNumDirections]>(amplitude.data());
  }
};

struct Deleter {
  void operator()(HrtfInterpolator* h) const { hrtfInterpolatorFree(h); }
};
using Interp = std::unique_ptr<HrtfInterpolator, Deleter>;

Interp make(const Tables& t, const std::vector<float>& freqs) {
  HrtfInterpolator* h = nullptr;
  hrtfInterpolatorInitWithTables(&h, static_cast<int>(freqs.size()), freqs.data(), t.amp(), t.itd.data());
  return Interp(h);
}

struct Pair {
  float lr, li, rr, ri;
};

Pair lookup(const HrtfInterpolator* h, int k, float az, float el) {
  Pair p{};
  hrtfInterpolatorGetHrtf(h, k, &p.lr, &p.li, &p.rr, &p.ri, az, el);
  return p;
}

}  // namespace

// Magnitudes of band b are b + 1 everywhere: the looked-up value shows the band mix.
TEST(HrtfInterpolatorFixture, FrequencyTakesTruncatedBandMix) {
  Tables t;
  for (int b = 0; b < kHrtfNumFrequencies; ++b)
    for (int d = 0; d < kHrtfNumDirections; ++d) t.amplitude[b * kHrtfNumDirections + d] = b + 1.0f;
  struct Case {
    float hz;
    double expected;
  } const cases[] = {
      {0.0f, 1.0},      {50.9f, 1.0},   {51.0f, 0.99 * 1 + 0.01 * 2},
      {1000.0f, 9.0},   {1085.0f, 9.5}, {13499.7f, 23.0 / 3000 + 24.0 * 2999 / 3000},
      {13500.0f, 24.0}, {20000.0f, 24.0}, {kNaN, 1.0},
      {kInf, 1.0},      {-kInf, 1.0},
  };
  std::vector<float> freqs;
  for (const Case& c : cases) freqs.push_back(c.hz);
  Interp h = make(t, freqs);
  ASSERT_NE(h, nullptr);
  for (size_t k = 0; k < freqs.size(); ++k) {
    SCOPED_TRACE(freqs[k]);
    Pair p = lookup(h.get(), static_cast<int>(k), 0.3f, 0.2f);
    EXPECT_NEAR(p.lr, cases[k].expected, 2e-5);
    EXPECT_NEAR(p.rr, cases[k].expected, 2e-5);
    EXPECT_EQ(p.li, 0.0f);  // ITD 0
  }
}

// Magnitudes 1 + a + 100 e at 0 Hz (no phase): the looked-up value shows the grid weights.
TEST(HrtfInterpolatorFixture, DirectionWeightsWrapMirrorAndClamp) {
  Tables t;
  for (int a = 0; a < kHrtfNumAzimuths; ++a)
    for (int e = 0; e < kHrtfNumElevations; ++e) t.A(0, a, e) = 1.0f + a + 100.0f * e;
  Interp h = make(t, {0.0f});
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* what;
    float az, el;  // radians
    double left, right;
  } const cases[] = {
      {"front", 0, 0, 1801, 1801},
      // 358.9999 degrees: 0.25 of index 89 and 0.75 of index 0; mirrored 89 is 1.
      {"azimuth -1", -1 * kDeg, 0, 1801 + 0.25 * 89, 1801 + 0.25 * 1},
      {"azimuth 10, elevation 2.5", 10 * kDeg, 2.5f * kDeg, 1851 + 2.5, 1851 + 0.5 * 88 + 0.5 * 87},
      {"zenith uses index 36 alone", 10 * kDeg, 90 * kDeg, 3601 + 2.5, 3601 + 87.5},
      {"above the zenith clamps", 0, 100 * kDeg, 3601, 3601},
      {"below the nadir clamps", 0, -120 * kDeg, 1, 1},
      {"left side", 90 * kDeg, 0, 1801 + 22.5, 1801 + 67.5},
      {"NaN azimuth", kNaN, 0, 1801, 1801},
      {"inf azimuth", kInf, 0, 1801, 1801},
      {"-inf azimuth", -kInf, 0, 1801, 1801},
      {"azimuth overflowing in degrees", 3e38f, 0, 1801, 1801},
      {"NaN elevation", 0, kNaN, 1801, 1801},
      {"inf elevation", 0, kInf, 1801, 1801},
      {"-inf elevation", 0, -kInf, 1801, 1801},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p = lookup(h.get(), 0, c.az, c.el);
    EXPECT_NEAR(p.lr, c.left, 5e-3);
    EXPECT_NEAR(p.rr, c.right, 5e-3);
  }
}

TEST(HrtfInterpolatorFixture, FrontAt1000HzIsRealAndEqual) {
  Tables t;
  for (int d = 0; d < kHrtfNumDirections; ++d) t.amplitude[8 * kHrtfNumDirections + d] = 0.5f;
  t.A(8, 0, 18) = 1.2022f;
  for (int d = 0; d < kHrtfNumDirections; ++d) t.itd[d] = 0.3f;  // only the front's own 0 counts
  t.itd[18] = 0.0f;
  Interp h = make(t, {1000.0f});
  Pair p = lookup(h.get(), 0, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(p.lr, 1.2022f);
  EXPECT_FLOAT_EQ(p.rr, 1.2022f);
  EXPECT_EQ(p.li, 0.0f);
  EXPECT_EQ(p.ri, 0.0f);
  float ene[2], cre, cim;
  hrtfInterpolatorGetEneAndCross(h.get(), 0, ene, &cre, &cim, 0.0f, 0.0f);
  EXPECT_NEAR(ene[0], 1.4453, 1e-4);
  EXPECT_NEAR(ene[1], 1.4453, 1e-4);
  EXPECT_NEAR(cre, 1.4453, 1e-4);
  EXPECT_EQ(cim, 0.0f);
}

// With an antisymmetric ITD the right ear at -az is the left ear at az, phase included; the
// 359.9999 rule moves the weights by only 2.5e-5. Magnitudes are random, so any wrong mirror index shows. The ITD, widened by 1.3, is split evenly.
TEST(HrtfInterpolatorFixture, MirrorAndItdPhase) {
  Tables t;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mag(0.5f, 1.5f);
  for (float& v : t.amplitude) v = mag(rng);
  for (int a = 0; a <= 45; ++a)
    for (int e = 0; e < kHrtfNumElevations; ++e) {
      int const m = (kHrtfNumAzimuths - a) % kHrtfNumAzimuths;
      // A smooth head-like ITD: -0.6 ms at the left, exactly antisymmetric.
      float const v = (a == 0 || a == 45 || e == 0 || e == 36)
                          ? 0.0f
                          : static_cast<float>(-0.6 * std::sin(4 * a * kPi / 180) * std::cos((5 * e - 90) * kPi / 180));
      t.itd[a * kHrtfNumElevations + e] = v;
      t.itd[m * kHrtfNumElevations + e] = -v;
    }
  std::vector<float> const freqs = {300.0f, 2500.0f, 12000.0f};
  Interp h = make(t, freqs);
  std::uniform_real_distribution<float> az(-3.1f, 3.1f), el(-1.5f, 1.5f);
  for (int i = 0; i < 200; ++i) {
    float const a = az(rng), e = el(rng);
    for (int k = 0; k < 3; ++k) {
      Pair p = lookup(h.get(), k, a, e), q = lookup(h.get(), k, -a, e);
      EXPECT_NEAR(p.lr, q.rr, 1e-4);
      EXPECT_NEAR(p.li, q.ri, 1e-4);
    }
  }
  // On a grid point the phase is exactly -pi f 1.3 ITD on the left and its negative on the right.
  float const v = t.itd[10 * kHrtfNumElevations + 20] * 1.3e-3f;
  Pair p = lookup(h.get(), 1, 40 * kDeg, 10 * kDeg);
  EXPECT_NEAR(std::remainder(std::atan2(p.li, p.lr) + kPi * 2500.0 * v, 2 * kPi), 0.0, 1e-3);
  EXPECT_NEAR(std::remainder(std::atan2(p.ri, p.rr) - kPi * 2500.0 * v, 2 * kPi), 0.0, 1e-3);
}

TEST(HrtfInterpolatorFixture, InitFailuresGiveNull) {
  Tables t;
  float const f[1] = {1000.0f};
  HrtfInterpolator dummy{};
  struct Case {
    int n;
    const float* freqs;
  } const cases[] = {{0, f}, {-3, f}, {1, nullptr}};
  for (const Case& c : cases) {
    HrtfInterpolator* h = &dummy;
    hrtfInterpolatorInitWithTables(&h, c.n, c.freqs, t.amp(), t.itd.data());
    EXPECT_EQ(h, nullptr);
    h = &dummy;
    hrtfInterpolatorInit(&h, c.n, c.freqs);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(hrtfInterpolatorFree(nullptr), nullptr);
}

TEST(HrtfInterpolatorFunctions, EqualizationGains) {
  std::vector<float> f = {100.0f, 40.0f, 20000.0f, 50.0f, 13500.0f, kNaN, kInf};
  std::vector<double> expected = {0.73165, 0.7186, 1.3407, 0.7186, 1.3407, 0.7186, 0.7186};
  for (int b = 0; b < kHrtfNumFrequencies; ++b) f.push_back(HRTF_FREQUENCIES_HZ[b]);
  std::vector<float> g(f.size());
  hrtfInterpolatorGetEqualizationGains(nullptr, static_cast<int>(f.size()), f.data(), g.data());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(g[i], expected[i], 1e-6) << f[i];
  for (int b = 0; b < kHrtfNumFrequencies; ++b) EXPECT_EQ(g[expected.size() + b], HRTF_EQ_GAINS[b]) << b;
}

TEST(HrtfInterpolatorFunctions, DiffuseFieldCoherence) {
  std::vector<float> const f = {0.0f, 0.0005f, 550.0f, 1000.0f, 2700.0f, 3000.0f, 20000.0f, kNaN, -kInf};
  std::vector<float> c(f.size());
  hrtfInterpolatorGetDiffuseFieldCoherence(static_cast<int>(f.size()), f.data(), c.data());
  double const x = kPi * 1000.0 / 550.0;
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 1.0f);
  EXPECT_LT(std::fabs(c[2]), 1e-6);
  EXPECT_NEAR(c[3], std::sin(x) / x * (1.0 - 1000.0 / 2700.0), 1e-6);
  EXPECT_EQ(c[4], 0.0f);
  EXPECT_EQ(c[5], 0.0f);
  EXPECT_EQ(c[6], 0.0f);
  EXPECT_EQ(c[7], 1.0f);
  EXPECT_EQ(c[8], 1.0f);
}

// ---- The built-in table, generated from the measured head ----

namespace {
double amp(int b, int azDeg, int elDeg) {
  return HRTF_AMPLITUDE[b][(azDeg / 4) * kHrtfNumElevations + (elDeg + 90) / 5];
}
double itdMs(int azDeg, int elDeg) { return HRTF_ITD_MILLISECONDS[(azDeg / 4) * kHrtfNumElevations + (elDeg + 90) / 5]; }
double dB(double ratio) { return 20.0 * std::log10(ratio); }
}  // namespace

TEST(HrtfBuiltInTable, DiffuseFieldNormalisedFiniteAndPolesUniform) {
  for (int b = 0; b < kHrtfNumFrequencies; ++b) {
    double sum = 0.0, wSum = 0.0;
    for (int e = 0; e < kHrtfNumElevations; ++e) {
      double const el = -90.0 + 5.0 * e;
      double const w = std::sin(std::min(el + 2.5, 90.0) * kPi / 180) - std::sin(std::max(el - 2.5, -90.0) * kPi / 180);
      for (int a = 0; a < kHrtfNumAzimuths; ++a) {
        double const v = HRTF_AMPLITUDE[b][a * kHrtfNumElevations + e];
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, 0.01);
        ASSERT_LE(v, 4.0);
        sum += w * v * v;
        wSum += w;
      }
    }
    EXPECT_NEAR(sum / wSum, 1.0, 1e-4) << "band " << b;
    for (int a = 1; a < kHrtfNumAzimuths; ++a) {
      EXPECT_EQ(HRTF_AMPLITUDE[b][a * kHrtfNumElevations], HRTF_AMPLITUDE[b][0]);
      EXPECT_EQ(HRTF_AMPLITUDE[b][a * kHrtfNumElevations + 36], HRTF_AMPLITUDE[b][36]);
    }
  }
}

TEST(HrtfBuiltInTable, ItdAntisymmetricZeroAtPolesAndWithinRange) {
  for (int a = 0; a < kHrtfNumAzimuths; ++a)
    for (int e = 0; e < kHrtfNumElevations; ++e) {
      int const m = (kHrtfNumAzimuths - a) % kHrtfNumAzimuths;
      float const v = HRTF_ITD_MILLISECONDS[a * kHrtfNumElevations + e];
      EXPECT_EQ(v, -HRTF_ITD_MILLISECONDS[m * kHrtfNumElevations + e]) << a << "," << e;
      EXPECT_LE(std::fabs(v), 0.7f);
    }
  for (int a = 0; a < kHrtfNumAzimuths; ++a) {
    EXPECT_EQ(HRTF_ITD_MILLISECONDS[a * kHrtfNumElevations], 0.0f);
    EXPECT_EQ(HRTF_ITD_MILLISECONDS[a * kHrtfNumElevations + 36], 0.0f);
  }
  struct Case {
    int az, el;
    double ms;
  } const cases[] = {{0, 0, 0.0},    {44, 0, -0.2757}, {88, 0, -0.5861},  {92, 0, -0.6247}, {180, 0, 0.0},
                     {268, 0, 0.6247}, {316, 0, 0.2757}, {88, -45, -0.4374}, {88, 45, -0.3437}};
  for (const Case& c : cases) EXPECT_NEAR(itdMs(c.az, c.el), c.ms, 0.1) << c.az << "," << c.el;
}

// Reference values of another head, within 4 dB; at (44, 10500 Hz) this head's pinna differs by
// 8 dB and only the sign of the level difference is kept.
TEST(HrtfBuiltInTable, ReferenceValuesWithinFourDecibels) {
  struct Row {
    int az;
    double m250, m1000, m4000, m10500;
  } const rows[] = {{0, 0.93, 1.2022, 1.3529, 1.0607},    {44, 1.0689, 1.5645, 2.1109, 0.7023},
                    {88, 1.1474, 1.5878, 1.3493, 2.2754},  {180, 0.9347, 1.2035, 0.8971, 0.6519},
                    {268, 0.9483, 0.8671, 0.3827, 0.1424}, {316, 0.9069, 0.6017, 0.4566, 0.2727}};
  int const bands[4] = {2, 8, 17, 22};
  for (const Row& r : rows) {
    double const ref[4] = {r.m250, r.m1000, r.m4000, r.m10500};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << r.az << " deg, band " << bands[i]);
      if (r.az == 44 && bands[i] == 22) {
        EXPECT_GT(amp(22, 44, 0), amp(22, 316, 0));
        continue;
      }
      EXPECT_LE(std::fabs(dB(amp(bands[i], r.az, 0) / ref[i])), 4.0);
    }
  }
  EXPECT_LE(std::fabs(dB(amp(0, 0, 0) / 0.99625)), 4.0);
  EXPECT_LE(std::fabs(dB(amp(0, 0, -90) / 0.95545)), 4.0);
  EXPECT_LE(std::fabs(dB(amp(0, 0, 90) / 1.04237)), 4.0);
  EXPECT_LE(std::fabs(dB(amp(23, 0, 0) / 1.11822)), 4.0);
  // Interaural level difference at the left side, left minus the mirrored value.
  for (int b = 0; b < kHrtfNumFrequencies; ++b) {
    double const ild = dB(amp(b, 88, 0) / amp(b, 272, 0));
    double const floor = HRTF_FREQUENCIES_HZ[b] >= 2150.0f ? 8.0 : HRTF_FREQUENCIES_HZ[b] >= 250.0f ? 3.0 : 0.0;
    EXPECT_GE(ild, floor) << "band " << b;
  }
}

// What a record built on the built-in set costs: what depends on its frequency list, not a
// magnitude per direction and listed frequency (which was 1.7 MB for 129 frequencies). Records
// share the built-in tables, so one freed leaves another's lookups as they were.
TEST(HrtfBuiltInInterpolator, ARecordHoldsOnlyWhatItsFrequencyListNeeds) {
#if !defined(VEK_TEST_HAS_ASAN)
  GTEST_SKIP() << "needs the AddressSanitizer allocator's statistics";
#else
  std::vector<float> bins(129);
  for (size_t k = 0; k < bins.size(); ++k) bins[k] = 187.5f * static_cast<float>(k);
  std::vector<float> const bands = {100.0f, 1000.0f, 4000.0f};
  size_t const before = __sanitizer_get_current_allocated_bytes();
  HrtfInterpolator* raw = nullptr;
  hrtfInterpolatorInit(&raw, static_cast<int>(bins.size()), bins.data());
  Interp wide(raw);
  ASSERT_NE(wide, nullptr);
  EXPECT_LT(__sanitizer_get_current_allocated_bytes() - before, 16u * 1024u);
  hrtfInterpolatorInit(&raw, static_cast<int>(bands.size()), bands.data());
  Interp narrow(raw);
  ASSERT_NE(narrow, nullptr);
  Pair const first = lookup(narrow.get(), 1, 0.7f, 0.2f);
  wide.reset();
  Pair const again = lookup(narrow.get(), 1, 0.7f, 0.2f);
  EXPECT_EQ(std::vector<float>({first.lr, first.li, first.rr, first.ri}),
            std::vector<float>({again.lr, again.li, again.rr, again.ri}));
#endif
}

// A source on the left: louder, earlier (phase lead) on the left; at the front both ears equal
// and real, with the cross term equal to the energy.
TEST(HrtfBuiltInInterpolator, LeftSourceAndFront) {
  std::vector<float> const f = {500.0f, 1000.0f, 2150.0f, 4000.0f, 7000.0f, 10500.0f, 13500.0f};
  HrtfInterpolator* raw = nullptr;
  hrtfInterpolatorInit(&raw, static_cast<int>(f.size()), f.data());
  Interp h(raw);
  ASSERT_NE(h, nullptr);
  float const left = static_cast<float>(kPi / 2);
  for (size_t k = 0; k < f.size(); ++k) {
    SCOPED_TRACE(f[k]);
    int const i = static_cast<int>(k);
    Pair p = lookup(h.get(), i, left, 0.0f);
    EXPECT_GT(std::hypot(p.lr, p.li), std::hypot(p.rr, p.ri));
    // Phase of L relative to R is -2 pi f v: positive (a lead) for the negative ITD v.
    float ene[2], cre, cim;
    hrtfInterpolatorGetEneAndCross(h.get(), i, ene, &cre, &cim, left, 0.0f);
    double const itd = itdMs(88, 0) * 0.5 + itdMs(92, 0) * 0.5;
    EXPECT_LT(itd, 0.0);
    double const expectedLead = -2.0 * kPi * f[k] * itd * 1.3e-3;
    double const lead = std::atan2(cim, cre);
    EXPECT_NEAR(std::remainder(lead - expectedLead, 2 * kPi), 0.0, 1e-3);
    if (expectedLead < kPi) {
      EXPECT_GT(lead, 0.0);
    }

    Pair q = lookup(h.get(), i, 0.0f, 0.0f);
    EXPECT_EQ(q.lr, q.rr);
    EXPECT_EQ(q.li, 0.0f);
    EXPECT_EQ(q.ri, 0.0f);
    hrtfInterpolatorGetEneAndCross(h.get(), i, ene, &cre, &cim, 0.0f, 0.0f);
    EXPECT_EQ(ene[0], ene[1]);
    EXPECT_EQ(cre, ene[0]);
    EXPECT_EQ(cim, 0.0f);
  }
}
