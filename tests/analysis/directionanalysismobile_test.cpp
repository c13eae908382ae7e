// Phone direction analysis: plane waves and diffuse noise from the microphone-array simulator on
// the "phone4mic" fixture and its variants, the correlation kernel against a direct evaluation,
// integer-delay mapping, the per-band edge cases and the tuning check.
#include "directionanalysismobile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bandtables.h"
#include "micarray.h"
#include "phone_fixture.h"
#include "tuningparametermanager.h"
#include "support/draw.h"

namespace {

// A real spectrum of 2048 samples has 2048 / 2 + 1 = 1025 distinct bins, from DC to the Nyquist
// frequency, so kBins has to follow kFft. kDeg serves both ways: radians times kDeg are degrees,
// and degrees divided by kDeg are radians.
constexpr int kFft = 2048;
constexpr int kBins = 1025;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180.0 / kPi;

// Edits to the fixture have to be made before this call, since the device is looked up right after
// Load. A failed step is recorded with EXPECT and default tunings come back, so the calling test
// goes on instead of aborting here. The result is a value, which is why callers can let their
// fixture go out of scope.
AP_Tunings LoadTunings(phonefixture::PhoneFixture& f) {
  EXPECT_TRUE(f.ok());
  EXPECT_TRUE(f.Load());
  KubCaptureDevicePtr device = phonefixture::Phone4MicDevice();
  EXPECT_TRUE(device);
  return device ? device->config.ap_tunings : AP_Tunings();
}

AP_Tunings Phone4Tunings() {
  phonefixture::PhoneFixture f;
  return LoadTunings(f);
}

// The variant is applied to the JSON before loading; applied afterwards it would not reach the
// tunings returned here.
AP_Tunings VariantTunings(phonefixture::Variant v) {
  phonefixture::PhoneFixture f;
  f.Apply(v);
  return LoadTunings(f);
}

// Spectra of a fixed channel count as DSPSplitComplex views.
struct Frame {
  std::vector<std::vector<float>> re, im;
  std::vector<DSPSplitComplex> views;
  // Each channel starts as kBins zeros, so a test may fill only the parts it needs and rely on the
  // rest being silent.
  explicit Frame(int channels = 4) : re(channels, std::vector<float>(kBins)), im(channels, std::vector<float>(kBins)) {
    Bind();
  }
  // The views hold raw pointers into re and im. Whatever may resize or replace those vectors, such
  // as NextSpectra, has to be followed by Bind, or the modules would read through stale pointers.
  void Bind() {
    views.clear();
    for (size_t c = 0; c < re.size(); ++c) views.push_back({re[c].data(), im[c].data()});
  }
  DSPSplitComplex const* data() const { return views.data(); }
  // Pointers go in as re and im of channel a, then re and im of channel b. A module that writes
  // through the pair changes this frame itself.
  SpacMicPair Pair(int a, int b) { return {re[a].data(), im[a].data(), re[b].data(), im[b].data()}; }
};

// unique_ptr calls a deleter only for a non-null pointer, so an allocation that failed is simply
// not freed.
struct MetaDeleter {
  void operator()(SpatialMetaData* m) const { freeSpatialMetaData(m); }
};
struct StateDeleter {
  void operator()(AnalysisDataMobile* s) const { freeAnalysisDataMobile(s); }
};
using MetaPtr = std::unique_ptr<SpatialMetaData, MetaDeleter>;
using StatePtr = std::unique_ptr<AnalysisDataMobile, StateDeleter>;

MetaPtr NewMeta() {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, kMobileSpacBands);
  return MetaPtr(m);
}

// When the initialiser refuses the tunings, the returned pointer is empty, and tests that depend
// on a state check it before use. The flag frame960 replaces the band row of the tunings by row
// 17.
StatePtr NewState(AP_Tunings const& t, bool frame960 = false) {
  AnalysisDataMobile* s = nullptr;
  initAnalysisDataMobile(&s, &t, kBins, frame960);
  return StatePtr(s);
}

// Runs `frames` frames of the simulator through the analysis.
void Analyse(AnalysisDataMobile* state, SpatialMetaData* meta, micarray::Simulator& sim, int frames) {
  // The channel count comes from the simulated array, so the same helper serves arrays of two,
  // three and four microphones. State and simulator belong to the caller: repeated calls continue
  // the same smoothing and the same signal.
  Frame f(sim.array().size());
  for (int i = 0; i < frames; ++i) {
    sim.NextSpectra(kFft, f.re, f.im);
    f.Bind();
    directionAnalysisMobileFreqDomain(state, meta, f.data());
  }
}

// There is no range check on the index. A row holds 33 edges for 32 bands, with band b covering
// the bins from row[b] up to but not including row[b + 1].
int32_t const* Row(int index) { return FREQ_BAND_EDGE_TABLE[index]; }
bool BandEmpty(int32_t const* row, int b) { return row[b + 1] == row[b]; }

// Brings an angle into -180 to 180 with both ends allowed. It is meant for differences: an
// estimate of -179 for a source at 180 differs by -359, which wraps to 1 degree. The argument must
// be finite, because the loops only step by 360.
double WrapDeg(double a) {
  while (a > 180.0) a -= 360.0;
  while (a < -180.0) a += 360.0;
  return a;
}

// Exactly 90 degrees to either side still counts as front.
bool IsFront(double azimuthDeg) { return std::fabs(WrapDeg(azimuthDeg)) <= 90.0; }

// ---- plane waves on the four-microphone phone

TEST(DirectionAnalysisMobile, PlaneWaveDirectionsOnPhone4) {
  // Every combination of five elevations and thirteen azimuths is analysed from a single frame, so
  // the first estimate already has to be right, without help from smoothing.
  AP_Tunings const t = Phone4Tunings();
  struct Case {
    double az, el, tolerance;
  };
  std::vector<Case> cases;
  for (double el : {0.0, 20.0, 45.0, -30.0, -45.0}) {
    for (double az : {0.0, 30.0, 60.0, -45.0, -60.0, 120.0, 150.0, 180.0, -135.0, -120.0}) cases.push_back({az, el, 5});
    // Near the side the arc sine is steep and one lag step moves the angle a lot. For a 0.1 m pair
    // at resolution 0.5 the largest lag is 28 steps, and asin(27 / 28) is about 74.6 degrees, some
    // 15 degrees short of the 90 that 28 steps give.
    for (double az : {75.0, 90.0, -100.0}) cases.push_back({az, el, 15});
  }
  int32_t const* row = Row(t.subband_q_index);
  double worst[2] = {0, 0};  // azimuth error: outer sectors, in-between
  double worstElevation = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "az " << c.az << " el " << c.el);
    // A new state and new metadata for each direction, so that nothing carried over from the
    // previous source can support or spoil the estimate.
    StatePtr state = NewState(t);
    ASSERT_TRUE(state);
    MetaPtr meta = NewMeta();
    micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), c.az, c.el, 3);
    Analyse(state.get(), meta.get(), sim, 1);
    bool const strictFrontBack = c.tolerance <= 5;
    int estimated = 0;
    // Bands 0 to 2, 30 and 31 get no estimate, and neither do bands without bins, so their
    // directions say nothing about the source.
    for (int b = 3; b <= 29; ++b) {
      if (BandEmpty(row, b)) continue;
      ++estimated;
      double const az = meta->azimuth[b] * kDeg;
      double const el = meta->elevation[b] * kDeg;
      double const err = std::fabs(WrapDeg(az - c.az));
      // The maxima are taken before the expectations, so the printed summary also covers bands
      // that fail.
      worst[strictFrontBack ? 0 : 1] = std::max(worst[strictFrontBack ? 0 : 1], err);
      worstElevation = std::max(worstElevation, std::fabs(el - c.el));
      EXPECT_LE(err, c.tolerance) << "band " << b << " azimuth " << az;
      EXPECT_NEAR(el, c.el, 5.0) << "band " << b;
      // The outer sources lie no closer to the 90 degree limit than 60 and 120, so an error within
      // tolerance cannot change sides. For a source at 75 or -100 degrees a permitted error of 15
      // could reach or cross it.
      if (strictFrontBack) {
        EXPECT_EQ(IsFront(az), IsFront(c.az)) << "band " << b << " azimuth " << az;
      }
    }
    // Guards against a pass without evidence: if nearly all bands were empty, the loop above would
    // check almost nothing. Of the 27 bands visited, at most 6 may be empty.
    EXPECT_GT(estimated, 20);
  }
  std::printf("phone4mic plane waves: worst azimuth error %.2f deg (outer sectors), %.2f deg (in between), "
              "worst elevation error %.2f deg\n",
              worst[0], worst[1], worstElevation);
}

// Without a second pair the lag cannot separate azimuth from elevation. A source at azimuth 30 and
// elevation 40 gives sin(30) * cos(40) = 0.383, which reads as about 22.5 degrees, while the
// elevation has to be exactly 0.
TEST(DirectionAnalysisMobile, ThreeInputsGiveElevationZero) {
  AP_Tunings const t = VariantTunings(phonefixture::Variant::ThreeInputs);
  StatePtr state = NewState(t);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->secondPairEnabled);
  EXPECT_TRUE(state->frontBackEnabled);
  MetaPtr meta = NewMeta();
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(0.0, true), 30.0, 40.0, 3);
  Analyse(state.get(), meta.get(), sim, 2);
  for (int b = 0; b < kMobileSpacBands; ++b) EXPECT_EQ(meta->elevation[b], 0.0f) << "band " << b;
  // The horizontal direction of an elevated source: the pair sees sin(az) cos(el).
  EXPECT_NEAR(meta->azimuth[20] * kDeg, std::asin(std::sin(30 / kDeg) * std::cos(40 / kDeg)) * kDeg, 3.0);
}

// In a diffuse field closely spaced microphones remain coherent at low frequencies, where it
// resembles a plane wave. The mean therefore starts at band 9 instead of band 3.
TEST(DirectionAnalysisMobile, RatioOfPlaneWaveAndDiffuseField) {
  AP_Tunings const t = Phone4Tunings();
  int32_t const* row = Row(t.subband_q_index);
  // Mean ratio over the non-empty bands 9 to 29 of frames firstFrame .. frames.
  auto meanRatio = [&](micarray::Simulator& sim, int firstFrame, int frames) {
    // Each measurement begins with its own state, while the simulator is taken by reference and
    // moves on by one frame per call.
    StatePtr state = NewState(t);
    MetaPtr meta = NewMeta();
    double sum = 0;
    int n = 0;
    for (int frame = 1; frame <= frames; ++frame) {
      Analyse(state.get(), meta.get(), sim, 1);
      // Earlier frames are analysed all the same, because the state needs them to settle; they are
      // only left out of the mean.
      if (frame < firstFrame) continue;
      for (int b = 9; b <= 29; ++b) {
        if (BandEmpty(row, b)) continue;
        sum += meta->energyRatio[b];
        ++n;
      }
    }
    // Needs firstFrame <= frames and at least one band with bins, otherwise n would be 0.
    return sum / n;
  };
  micarray::Simulator plane = micarray::PlaneWaveSimulator(micarray::Phone4(), 20.0, 10.0, 3);
  double const planeRatio = meanRatio(plane, 1, 1);
  micarray::Simulator diffuse(micarray::Phone4(), 5);
  diffuse.AddDiffuse(1.0, 256);
  // Thirty frames of settling, then the mean over ten. The plane wave above is judged by its first
  // frame alone.
  double const diffuseRatio = meanRatio(diffuse, 31, 40);
  std::printf("mean ratio over bands 9-29: plane wave %.3f, diffuse (frames 31-40) %.3f\n", planeRatio, diffuseRatio);
  EXPECT_GE(planeRatio, 0.9);
  EXPECT_LE(diffuseRatio, 0.4);
}

// A 0.14 m main pair at resolution 0.5 would start its lag search below the arrays; it searches
// +-39 steps instead and still resolves sources near the pair's axis.
TEST(DirectionAnalysisMobile, WidePairStaysInBoundsAndResolvesTheSide) {
  AP_Tunings const t = VariantTunings(phonefixture::Variant::WidePair);
  // The fixture and the simulated array below have to agree on the spacing, or lags would be
  // converted with the wrong largest value.
  ASSERT_FLOAT_EQ(t.d, 0.14f);
  micarray::Array const wide = micarray::Phone4Spaced(0.14);
  int32_t const* row = Row(t.subband_q_index);
  for (double az : {80.0, -80.0, 100.0, -100.0}) {
    SCOPED_TRACE(testing::Message() << "az " << az);
    StatePtr state = NewState(t);
    MetaPtr meta = NewMeta();
    micarray::Simulator sim = micarray::PlaneWaveSimulator(wide, az, 0.0, 3);
    Analyse(state.get(), meta.get(), sim, 1);
    for (int b = 3; b <= 29; ++b) {
      if (BandEmpty(row, b)) continue;
      double const a = meta->azimuth[b] * kDeg;
      // Folds the rear half onto the front: 100 and 80 degrees both give 80. This test thus leaves
      // front and back open and judges only how far to the side the estimate lies.
      double const lateral = std::asin(std::sin(std::fabs(a) / kDeg)) * kDeg;  // angle from the front axis
      // The largest lag is 39 steps here. A lag of 37 gives asin(37 / 39), about 71.6 degrees, and
      // passes; 36 gives about 67.4 and fails. A search cut short by three steps or more would be
      // noticed.
      EXPECT_GE(lateral, 70.0) << "band " << b << " azimuth " << a;
      // Left and right must not be confused, whatever the front/back decision.
      EXPECT_EQ(a > 0, az > 0) << "band " << b;
    }
  }
}

// ---- lags and their mapping

// Spectra whose first channel leads the second by exactly `steps` lag steps of resolution r.
void DelayedPair(Frame& f, double steps, double r, uint32_t seed) {
  // A fixed seed makes the spectra repeatable. Both channels share the same random value in each
  // bin and differ in phase only, so at the true lag their coherence is 1 apart from rounding.
  std::mt19937 rng(seed);
  std::normal_distribution<float> n;
  for (int k = 0; k < kBins; ++k) {
    std::complex<double> s = testsupport::ComplexDraw<double>(n, rng);
    // A lead of r * steps samples turns bin k by 2 pi k r steps / kFft. Seven steps of 0.5 are 3.5
    // samples, a delay that shifting samples in the time domain could not produce without
    // interpolation.
    double const phase = 2 * kPi * k * r * steps / kFft;
    std::complex<double> const a = s * std::polar(1.0, phase);
    f.re[0][k] = static_cast<float>(a.real());
    f.im[0][k] = static_cast<float>(a.imag());
    f.re[1][k] = static_cast<float>(s.real());
    f.im[1][k] = static_cast<float>(s.imag());
  }
}

// Runs the lag search and the conversion by hand, without the complete analysis, so an error in
// either can be told apart: the lags are compared as integers first, then the angles derived from
// them.
TEST(DirectionAnalysisMobile, IntegerDelaysMapToTheirAzimuth) {
  struct Case {
    float resolution;
    float d;
    int steps;
  };
  // 0.3 uses the quarter-sample tables while the conversion divides by 0.3.
  Case const cases[] = {{0.5f, 0.1f, 0}, {0.5f, 0.1f, 7},  {0.5f, 0.1f, -13}, {0.5f, 0.1f, 27}, {1.0f, 0.1f, 9},
                        {1.0f, 0.1f, -14}, {0.3f, 0.1f, 20}, {0.3f, 0.1f, -35}, {0.5f, 0.14f, 38}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "r " << c.resolution << " d " << c.d << " steps " << c.steps);
    AP_Tunings t = Phone4Tunings();
    // Set before the state is created, so that whatever is prepared from resolution and spacing at
    // creation fits this case.
    t.lr_corr_resolution = c.resolution;
    t.d = c.d;
    StatePtr state = NewState(t);
    Frame f(2);
    // The signal has to be delayed in the steps of the tables, not of the tuning value. For 0.3 a
    // lag of 20 is 20 * 0.25 = 5 samples, whereas the angle below is asin(20 / 47), about 25.2
    // degrees, with 47 derived from 0.3.
    double const tableStep = (c.resolution == 1.0f || c.resolution == 0.5f) ? c.resolution : 0.25;
    DelayedPair(f, c.steps, tableStep, 11);
    int delays[kMobileSpacBands];
    float coherence[kMobileSpacBands];
    // Filled in advance so that a band the search leaves alone reads as having no delay, which is
    // what the empty bands are checked for.
    for (int& v : delays) v = kMobileSpacNoDelay;
    spacDelayCorAnalysis(f.Pair(0, 1), delays, coherence, state->tunings, nullptr, t.d);
    // Lag 0 for the second pair means elevation 0, and a front/back value of 1 means front, so the
    // azimuth is the plain arc sine of the main pair's lag.
    int const zeros[kMobileSpacBands] = {};
    int frontBack[kMobileSpacBands];
    for (int& v : frontBack) v = 1;
    MetaPtr meta = NewMeta();
    convertMobileSpacData(state.get(), frontBack, delays, zeros, coherence, meta.get());
    // Largest lag in steps, rounded to the nearest integer and at least 1: 0.1 m gives 28 at
    // resolution 0.5 and 14 at 1.0, and 0.14 m gives 39 at 0.5. Thus 7 steps of 28 are asin(0.25),
    // about 14.5 degrees, and -14 of 14 is -90.
    double const maxD = std::max(std::floor(c.d / c.resolution / 0.007145833 + 0.5), 1.0);
    double const expected = std::asin(std::min(1.0, c.steps / maxD)) * kDeg;
    int32_t const* row = Row(t.subband_q_index);
    for (int b = 3; b <= 29; ++b) {
      if (BandEmpty(row, b)) {
        EXPECT_EQ(delays[b], kMobileSpacNoDelay) << "empty band " << b;
        continue;
      }
      EXPECT_EQ(delays[b], c.steps) << "band " << b;
      EXPECT_NEAR(meta->azimuth[b] * kDeg, expected, 1e-3) << "band " << b;
      EXPECT_EQ(meta->elevation[b], 0.0f);
      EXPECT_GT(coherence[b], 0.99f);
    }
  }
}

// The kernel's incremental rotation against a direct evaluation of every lag.
TEST(DirectionAnalysisMobile, CorrelationKernelEqualsDirectEvaluation) {
  // Independent noise in both channels has no preferred lag, so every lag exercises the sums with
  // phases of all kinds.
  Frame f(2);
  std::mt19937 rng(7);
  std::normal_distribution<float> n;
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < kBins; ++k) {
      f.re[c][k] = n(rng);
      f.im[c][k] = n(rng);
    }
  }
  int32_t const* row = Row(0);
  // Thirty-three edges bound 32 bands; the last entry only closes band 31.
  int const edges[33] = {row[0],  row[1],  row[2],  row[3],  row[4],  row[5],  row[6],  row[7],  row[8],
                         row[9],  row[10], row[11], row[12], row[13], row[14], row[15], row[16], row[17],
                         row[18], row[19], row[20], row[21], row[22], row[23], row[24], row[25], row[26],
                         row[27], row[28], row[29], row[30], row[31], row[32]};
  CorrelationTables const& tables = GetCorrelationTables();
  // The tables must belong to r. The sizes in their names are kFft / r: 8192 for 0.25, 4096 for
  // 0.5 and 2048 for 1.0. With another table the kernel would rotate by a different angle per lag
  // than the direct sum.
  struct Case {
    const char* name;
    bool banded;
    int low, high;
    double r;
    float const* sinT;
    float const* cosT;
    int lags;
  };
  Case const cases[] = {
      {"wide band only", false, 8, 60, 0.25, tables.sin8192, tables.cos8192, 42},
      {"bands, widecorr inside", true, 8, 60, 0.5, tables.sin4096, tables.cos4096, 30},
      {"bands, widecorr low below band 3", true, 0, 120, 1.0, tables.sin2048, tables.cos2048, 40},
      {"bands, widecorr high beyond row[30]", true, 20, 700, 0.5, tables.sin4096, tables.cos4096, 40},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Lag 0 sits in the middle of each output array: index centre + lag runs from 0 at -lags to 2
    // * lags at +lags.
    int const centre = c.lags;
    int const size = 2 * c.lags + 1;
    std::vector<float> wb(size, 0.0f);
    // The arrays start at zero so that bands without a bin to sum can be required to be exactly
    // zero afterwards.
    std::vector<std::vector<float>> band(kMobileSpacBands, std::vector<float>(size, 0.0f));
    float* bandPtr[kMobileSpacBands];
    for (int b = 0; b < kMobileSpacBands; ++b) bandPtr[b] = band[b].data();
    // Null for both the band arrays and the edges selects the wide-band sum alone. The last two
    // arguments limit the band sums to start at band 3 and to end at the first bin of band 30,
    // unless the wide band reaches further.
    correlationWbPb(f.re[0].data(), f.im[0].data(), f.re[1].data(), f.im[1].data(), c.sinT, c.cosT, c.lags, c.lags,
                    wb.data(), c.banded ? bandPtr : nullptr, centre, c.low, c.high, c.banded ? edges : nullptr, 3,
                    30);
    // Bins of each sum: the wide band starts at band 3's first bin (never lower) and ends at high.
    int const wideFrom = c.banded ? std::max(c.low, edges[3]) : c.low;
    // A wide band that ends beyond edges[30] carries the band sums along with it, so bands from 30
    // on receive the bins up to high. The last case covers this.
    int const bandTo = c.banded ? std::max(edges[30], c.high) : 0;
    // Sums the real part of X1 times the conjugate of X2, turned back by the phase of the tested
    // lag. If the first channel led by exactly this lag, all terms would be real and positive and
    // the sum would equal scale.
    auto direct = [&](int from, int to, int lag) {
      double sum = 0, scale = 0;
      for (int k = from; k < to; ++k) {
        std::complex<double> q = std::complex<double>(f.re[0][k], f.im[0][k]) *
                                 std::conj(std::complex<double>(f.re[1][k], f.im[1][k]));
        sum += (q * std::polar(1.0, -2 * kPi * k * c.r * lag / kFft)).real();
        // The sum of magnitudes is the largest value the correlation can take. It serves as
        // reference for the tolerance, since the sum itself may cancel to almost nothing for noise
        // and would then demand impossible accuracy.
        scale += std::abs(q);
      }
      return std::pair<double, double>(sum, scale);
    };
    for (int lag = -c.lags; lag <= c.lags; ++lag) {
      auto const w = direct(wideFrom, c.high, lag);
      EXPECT_NEAR(wb[centre + lag], w.first, 1e-3 * w.second) << "wide lag " << lag;
      if (!c.banded) continue;
      for (int b = 0; b < kMobileSpacBands; ++b) {
        // Clipping to edges[3] leaves bands 0 to 2 without bins, so they land in the zero check
        // below together with bands that are empty in the table.
        int const from = std::max(edges[b], edges[3]);
        int const to = std::min(edges[b + 1], bandTo);
        if (from >= to) {
          EXPECT_EQ(band[b][centre + lag], 0.0f) << "band " << b << " lag " << lag;
          continue;
        }
        auto const p = direct(from, to, lag);
        EXPECT_NEAR(band[b][centre + lag], p.first, 1e-3 * p.second + 1e-6) << "band " << b << " lag " << lag;
      }
    }
  }
}

// ---- edge cases of the per-band estimates

TEST(DirectionAnalysisMobile, BandsWithoutEstimateKeepDirectionAndDecay) {
  AP_Tunings const t = Phone4Tunings();
  StatePtr state = NewState(t);
  MetaPtr meta = NewMeta();
  // Copies the initial azimuths before the first frame; they are the values that bands without an
  // estimate have to keep.
  std::vector<float> az0(meta->azimuth, meta->azimuth + kMobileSpacBands);
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), 30.0, 0.0, 3);
  // The ratio falls by 0.025 per frame from 0.83: 0.805 after frame 1, 0.005 after frame 33, and
  // from frame 34 on it is held at 0. Forty frames cover both the slope and the floor.
  for (int frame = 1; frame <= 40; ++frame) {
    Analyse(state.get(), meta.get(), sim, 1);
    for (int b : {0, 1, 2, 14, 30, 31}) {  // band 14 is empty in row 0
      EXPECT_NEAR(meta->energyRatio[b], std::max(0.83f - 0.025f * frame, 0.0f), 1e-5) << "band " << b;
      EXPECT_EQ(meta->azimuth[b], az0[b]) << "band " << b;
    }
  }
}

// With a zero spacing the search holds lag 0 only, so the coherence is exactly the normalised
// lag-0 correlation: X1 = 1, X2 = c + i sqrt(1 - c^2).
TEST(DirectionAnalysisMobile, CoherenceThresholdsPerBandGroup) {
  AP_Tunings t = Phone4Tunings();
  struct Case {
    int band;
    float threshold;
  };
  // The cases are the first and last bands of three groups, 3 to 8, 9 to 15 and 16 to 29, so a
  // group limit moved by one band shows up here.
  for (Case c : {Case{3, 0.00628233f}, Case{8, 0.00628233f}, Case{9, 0.2618228f}, Case{15, 0.2618228f},
                 Case{16, 0.441833f}, Case{29, 0.441833f}}) {
    // Two percent to either side of the limit. For band 9 a coherence of about 0.257 has to be
    // rejected and 0.267 accepted.
    for (float factor : {0.98f, 1.02f}) {
      SCOPED_TRACE(testing::Message() << "band " << c.band << " factor " << factor);
      Frame f(2);
      float const coh = c.threshold * factor;
      for (int k = 0; k < kBins; ++k) {
        f.re[0][k] = 1.0f;
        f.re[1][k] = coh;
        // Gives the second channel magnitude 1, so normalising changes nothing and the real part
        // of X1 times the conjugate of X2 is coh itself. im[0] stays at its initial zero.
        f.im[1][k] = std::sqrt(1.0f - coh * coh);
      }
      int delays[kMobileSpacBands];
      float coherence[kMobileSpacBands];
      // A start value other than 0 shows that an accepted lag 0 was really written by the search.
      for (int& v : delays) v = 55;
      spacDelayCorAnalysis(f.Pair(0, 1), delays, coherence, &t, nullptr, 0.0f);
      EXPECT_NEAR(coherence[c.band], coh, 1e-4);
      EXPECT_EQ(delays[c.band], factor < 1 ? kMobileSpacNoDelay : 0);
    }
  }
}

// With the main pair off, alfafix takes the place of the measured lag, and the source influences
// only the front/back decision. That pair is formed by inputs 0 and 1, so the sign of the source's
// azimuth decides the side.
TEST(DirectionAnalysisMobile, ClosePairTakesAzimuthFromAlfafixAndFrontBack) {
  struct Case {
    int alfafix;
    double sourceAz;
    double expectedAz;
  };
  // With a largest lag of 3 steps, alfafix 1 gives asin(1 / 3), about 19.5 degrees, in front and
  // -180 + 19.5 = -160.5 behind; alfafix 2 gives about 41.8 in front.
  double const third = std::asin(1.0 / 3.0) * kDeg;  // maxD 3 for 0.01 m at resolution 0.5
  // A source on the pair's normal (lag 0) counts as front.
  Case const cases[] = {{0, 60.0, 0.0},           {1, 60.0, third}, {1, -60.0, -180.0 + third},
                        {2, 45.0, std::asin(2.0 / 3.0) * kDeg}, {1, 0.0, third}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "alfafix " << c.alfafix << " source " << c.sourceAz);
    AP_Tunings t = VariantTunings(phonefixture::Variant::ClosePair);
    t.alfafix = c.alfafix;
    StatePtr state = NewState(t);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->mainPairEnabled);
    EXPECT_EQ(state->fb0, 0);
    EXPECT_EQ(state->fb1, 1);
    MetaPtr meta = NewMeta();
    micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::PhonePair(0.01), c.sourceAz, 0.0, 3);
    Analyse(state.get(), meta.get(), sim, 1);
    int32_t const* row = Row(t.subband_q_index);
    for (int b = 3; b <= 29; ++b) {
      if (BandEmpty(row, b)) continue;
      EXPECT_FLOAT_EQ(meta->energyRatio[b], 1.0f) << "band " << b;
      EXPECT_NEAR(meta->azimuth[b] * kDeg, c.expectedAz, 1e-3) << "band " << b;
    }
  }
}

// Switches of the front/back decision on a source at 30 degrees, and a two-input device without
// front/back microphone (every direction in front, or behind with frontback_switch).
TEST(DirectionAnalysisMobile, FrontBackSwitches) {
  struct Case {
    const char* name;
    bool twoInputs;
    int frontbackSwitch;
    int cameraSide;
    double sourceAz;
    double expectedAz;
  };
  // Each switch mirrors 30 degrees to 150, and both together cancel. With two inputs a source at
  // 150 reads as 30, because sin(150) = sin(30) gives the pair the same lag and nothing is there
  // to tell the sides apart.
  Case const cases[] = {
      {"plain", false, 0, 0, 30, 30},           {"switch", false, 1, 0, 30, 150},
      {"camera side", false, 0, 1, 30, 150},    {"both", false, 1, 1, 30, 30},
      {"plain back", false, 0, 0, 150, 150},    {"two inputs, back source", true, 0, 0, 150, 30},
      {"two inputs, switch", true, 1, 0, 30, 150},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    phonefixture::PhoneFixture fixture;
    // The variant supplies the two-input set-up, and the larger spacing makes the pair wide enough
    // to measure the azimuth instead of taking it from alfafix.
    if (c.twoInputs) fixture.Apply(phonefixture::Variant::ClosePair).SetApValue("d", "0.1");
    AP_Tunings t = LoadTunings(fixture);
    t.frontback_switch = c.frontbackSwitch;
    t.third_mic_on_camera_side = c.cameraSide;
    StatePtr state = NewState(t);
    ASSERT_TRUE(state);
    // The field is compared with 0 first so that the expectation is about on or off, not about a
    // particular non-zero value.
    EXPECT_EQ(state->frontBackEnabled != 0, !c.twoInputs);
    MetaPtr meta = NewMeta();
    micarray::Simulator sim = micarray::PlaneWaveSimulator(c.twoInputs ? micarray::PhonePair(0.1) : micarray::Phone4(), c.sourceAz, 0, 3);
    Analyse(state.get(), meta.get(), sim, 1);
    int32_t const* row = Row(t.subband_q_index);
    for (int b = 3; b <= 29; ++b) {
      if (BandEmpty(row, b)) continue;
      EXPECT_NEAR(meta->azimuth[b] * kDeg, c.expectedAz, 5.0) << "band " << b;
    }
  }
}

TEST(DirectionAnalysisMobile, Frame960UsesBandSet17) {
  AP_Tunings const t = Phone4Tunings();
  StatePtr state = NewState(t, true);
  ASSERT_TRUE(state);
  // The row is replaced in the state's own tunings; t is const and keeps its index.
  EXPECT_EQ(state->tunings->subband_q_index, 17);
  int32_t const* row = Row(17);
  Frame f;
  for (int c = 0; c < 4; ++c) {
    // Only real parts are set, so channel c has the energy (c + 1) squared in every bin.
    for (int k = 0; k < kBins; ++k) f.re[c][k] = static_cast<float>(c + 1);
  }
  MetaPtr meta = NewMeta();
  directionAnalysisMobileFreqDomain(state.get(), meta.get(), f.data());
  for (int b = 0; b < kMobileSpacBands; ++b) {
    // The mean over the four channels is 30 / 4 = 7.5 per bin, so a band of n bins must hold 7.5 *
    // n and an empty band 0. Energies are expected in all 32 bands, including those without a
    // direction estimate.
    float const mean = (1 + 4 + 9 + 16) / 4.0f;
    EXPECT_FLOAT_EQ(meta->energy[b], mean * static_cast<float>(row[b + 1] - row[b])) << "band " << b;
  }
  float centres[kMobileSpacBands];
  ASSERT_EQ(getBandCenterFrequencies(state->tunings, centres, kMobileSpacBands), 0);
  // The coherence of two points in a diffuse field is sin(x) / x with x = 2 pi f d / c, here with
  // 340 m/s as the speed of sound. It tends to 1 as x approaches 0, the value expected for band 0.
  float const x = 2 * 3.14159265f * centres[20] * t.d / 340.0f;
  EXPECT_NEAR(state->diffuseCoherence[20], std::sin(x) / x, 1e-6);
  EXPECT_EQ(state->diffuseCoherence[0], 1.0f);
}

TEST(DirectionAnalysisMobile, TraceAlfaOrElfa) {
  // The angle 200 lies outside -180 to 180 and marks a band without a delay. Lags beyond M are
  // limited, so 20 gives 90 just as 14 does. Lag 7 in front gives 34, and lag -7 behind gives -180
  // + 34 = -146.
  struct Case {
    int delay;
    int frontBack;
    bool withFrontBack;
    float s;
    int angle;
  };
  // s 0.1 m: M = 14 samples.
  Case const cases[] = {
      {kMobileSpacNoDelay, 1, true, 0.1f, 200}, {14, 1, true, 0.1f, 90},   {20, 1, true, 0.1f, 90},
      {-14, 1, true, 0.1f, -90},                 {0, 0, true, 0.1f, 180},   {14, 0, true, 0.1f, 90},
      {0, 0, false, 0.1f, 0},                    {7, 1, true, 0.1f, 34},    {-7, 0, true, 0.1f, -146},
      {3, 1, true, 0.003f, 0},  // M = 0: no lower bound of 1, the angle is 0
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " fb " << c.frontBack << " s " << c.s);
    int delays[kMobileSpacBands];
    int fb[kMobileSpacBands];
    int angles[kMobileSpacBands];
    // All bands get the same input, so looking at one of them afterwards is enough.
    for (int b = 0; b < kMobileSpacBands; ++b) {
      delays[b] = c.delay;
      fb[b] = c.frontBack;
    }
    // A null front/back array switches the mirroring off: lag 0 then stays at 0 degrees where a
    // rear band would give 180.
    traceAlfaOrElfa(delays, c.withFrontBack ? fb : nullptr, angles, c.s);
    EXPECT_EQ(angles[7], c.angle);
  }
}

TEST(DirectionAnalysisMobile, PerMicEqualisation) {
  {
    AP_Tunings const t = Phone4Tunings();  // empty deviceEqMicsBins
    StatePtr state = NewState(t);
    EXPECT_EQ(state->combinedEq, nullptr);
    Frame f;
    Frame pair(2);
    // Non-zero samples are needed here, as a gain wrongly applied to silence would go unnoticed.
    for (int k = 0; k < kBins; ++k) f.re[1][k] = pair.im[1][k] = 0.5f;
    // The copies own their re and im and can serve as reference. Their views were copied as
    // pointers and still refer to the originals, so only the vectors may be compared.
    Frame const before = f;
    Frame const pairBefore = pair;
    applyPerMicEQ(state.get(), f.views.data(), pair.Pair(0, 1), kBins);
    EXPECT_EQ(f.re, before.re);
    EXPECT_EQ(pair.im, pairBefore.im);
  }
  {
    phonefixture::PhoneFixture fixture;
    fixture.Apply(phonefixture::Variant::FlatMicEq);
    AP_Tunings t = LoadTunings(fixture);
    // Gains are stored microphone by microphone, kBins values each, so the first kBins entries
    // belong to microphone 0.
    ASSERT_EQ(t.deviceEqMicsBins.size(), 4u * kBins);
    for (int k = 0; k < kBins; ++k) t.deviceEqMicsBins[k] = 2.0f;  // mic 0 twice as loud
    StatePtr state = NewState(t);
    ASSERT_TRUE(state);
    // Square root of the channel count over the sum of 1 / gain squared. One gain of 2 contributes
    // 0.25 and three gains of 1 contribute 3, which gives sqrt(4 / 3.25), about 1.109.
    float const combined = std::sqrt(4.0f / (0.25f + 3.0f));
    Frame f;
    Frame pair(2);
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < kBins; ++k) f.re[c][k] = f.im[c][k] = 1.0f;
    }
    for (int k = 0; k < kBins; ++k) pair.re[0][k] = pair.im[1][k] = 1.0f;
    // The four input channels are scaled by their own gains, and both channels of the pair by the
    // combined one. The checks below pick single bins of each, including the last bin, 1024.
    applyPerMicEQ(state.get(), f.views.data(), pair.Pair(0, 1), kBins);
    EXPECT_FLOAT_EQ(state->combinedEq[100], combined);
    EXPECT_FLOAT_EQ(f.re[0][100], 2.0f);
    EXPECT_FLOAT_EQ(f.im[3][1024], 1.0f);
    EXPECT_FLOAT_EQ(pair.re[0][7], combined);
    EXPECT_FLOAT_EQ(pair.im[1][7], combined);
  }
}

TEST(DirectionAnalysisMobile, RecordLayoutAndRefusals) {
  AP_Tunings const t = Phone4Tunings();
  StatePtr state = NewState(t);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->mainPairEnabled && state->secondPairEnabled && state->frontBackEnabled);
  EXPECT_EQ(state->second0, 3);  // mic_4_up swaps the vertical pair
  EXPECT_EQ(state->second1, 0);
  EXPECT_EQ(state->fb0, 2);
  EXPECT_EQ(state->fb1, 2);
  EXPECT_EQ(state->traceData, nullptr);

  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*edit)(AP_Tunings&);
  };
  Case const cases[] = {
      {"band row 18", [](AP_Tunings& x) { x.subband_q_index = 18; }},
      {"band row -1", [](AP_Tunings& x) { x.subband_q_index = -1; }},
      {"short mic eq", [](AP_Tunings& x) { x.deviceEqMicsBins.assign(4 * kBins - 1, 1.0f); }},
      {"mic eq without inputs",
       [](AP_Tunings& x) {
         x.deviceEqMicsBins.assign(4 * kBins, 1.0f);
         x.spac_max_num_inputs = 0;
       }},
  };
  for (Case const& c : cases) {
    // Every case starts from the good tunings, so exactly one thing is wrong at a time.
    AP_Tunings bad = t;
    c.edit(bad);
    // A non-null start value that is never dereferenced. It proves that a refusal resets the
    // caller's pointer, so that a later free cannot receive garbage.
    AnalysisDataMobile* s = reinterpret_cast<AnalysisDataMobile*>(1);
    EXPECT_EQ(initAnalysisDataMobile(&s, &bad, kBins, false), nullptr) << c.name;
    EXPECT_EQ(s, nullptr) << c.name;
  }
  AP_Tunings rowOff = t;
  rowOff.subband_q_index = 40;  // replaced by 17 for 960-sample frames
  EXPECT_TRUE(NewState(rowOff, true));
  AnalysisDataMobile* s = nullptr;
  EXPECT_EQ(initAnalysisDataMobile(&s, nullptr, kBins, false), nullptr);
  EXPECT_EQ(freeAnalysisDataMobile(nullptr), nullptr);

  void* block = nullptr;
  initMobileSpacTraceData(&block);
  ASSERT_NE(block, nullptr);
  unsigned char const* bytes = static_cast<unsigned char const*>(block);
  int nonZero = 0;
  // Counts the bytes that are not zero over the whole block, which therefore has to arrive
  // cleared.
  for (int i = 0; i < kMobileSpacTraceBytes; ++i) nonZero += bytes[i] != 0;
  EXPECT_EQ(nonZero, 0);
  freeMobileSpacTraceData(block);
  freeMobileSpacTraceData(nullptr);
  EXPECT_EQ(DirAnaMobileTraceGroup(nullptr), 0);
}

// A resolution that cannot be used: no estimate anywhere, nothing divided by zero.
TEST(DirectionAnalysisMobile, UnusableResolutionGivesNoEstimate) {
  // NaN is listed separately because every ordered comparison with it is false: a check written as
  // r <= 0 would let it pass.
  for (float r : {0.0f, -0.5f, NAN}) {
    AP_Tunings t = Phone4Tunings();
    t.lr_corr_resolution = r;
    StatePtr state = NewState(t);
    MetaPtr meta = NewMeta();
    micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), 30.0, 0.0, 3);
    Analyse(state.get(), meta.get(), sim, 1);
    for (int b = 0; b < kMobileSpacBands; ++b) {
      // One step of the decay, 0.83 - 0.025, shows that even the bands 3 to 29 were treated as
      // having no estimate.
      EXPECT_FLOAT_EQ(meta->energyRatio[b], 0.805f) << "band " << b;
      EXPECT_TRUE(std::isfinite(meta->azimuth[b]));
    }
  }
}

// Out-of-range tuning values passed straight to the modules stay within their arrays.
TEST(DirectionAnalysisMobile, ModulesClampUncheckedTunings) {
  AP_Tunings t = Phone4Tunings();
  t.widecorr_low = -50;
  t.widecorr_high = 5000;
  t.maxshift_fb = 1000;
  t.offset_left = 90;
  t.offset_right_mid = -90;
  t.num_bands_shifted = 99;
  t.use_comb_signal = 1;
  // Creating a state requires a valid band row, so the index is valid here and is only changed to
  // 77 once the state exists.
  t.subband_q_index = 3;
  StatePtr state = NewState(t);
  ASSERT_TRUE(state);
  state->tunings->subband_q_index = 77;  // direct edits of the record are clamped too
  MetaPtr meta = NewMeta();
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), -40.0, 10.0, 3);
  // The second frame also runs on whatever the first one stored under these values.
  Analyse(state.get(), meta.get(), sim, 2);
  for (int b = 0; b < kMobileSpacBands; ++b) EXPECT_TRUE(std::isfinite(meta->azimuth[b]));
  // Bands 30 and 31 with an estimate reach the bins past the correlation tables.
  Frame f;
  sim.NextSpectra(kFft, f.re, f.im);
  f.Bind();
  int delays[kMobileSpacBands];
  int fb[kMobileSpacBands];
  for (int& v : delays) v = 3;
  // These hold 1024 bins, one fewer than a channel of the frame, so the combined signal must end
  // at index 1023.
  float re[1024], im[1024];
  // Has to run before the front/back decision, which reads the combined signal through the pair
  // and compares it with channel 2.
  spacGetCombinedSignal(f.data(), re, im, delays, state->tunings);
  SpacMicPair const pair{re, im, f.re[2].data(), f.im[2].data()};
  spacDetermineFrontBack(pair, delays, fb, nullptr, state->tunings);
  EXPECT_TRUE(std::isfinite(re[900]));
  float energies[kMobileSpacBands];
  calculateBandEnergies(f.data(), Row(0), 0, kMobileSpacBands, energies);
  // Also fails for NaN, which compares unequal to everything, so a division of zero by zero for
  // the count of 0 passed above would be caught.
  EXPECT_EQ(energies[5], 0.0f);
}

// ---- the fixture builder

TEST(PhoneFixtureBuilder, VariantsLoadAndTheCopyRoundTrips) {
  phonefixture::PhoneFixture f;
  ASSERT_TRUE(f.ok());
  // Changes are chained on one fixture: a variant first, then a free edit of the device's JSON.
  // Both have to show up in the loaded device below.
  f.Apply(phonefixture::Variant::NoiseMicV1).Edit([](rapidjson::Value& device, phonefixture::Allocator& a) {
    phonefixture::SetInt(device, "orientation", 1, a);
  });
  std::string const path = std::string(VEK_BINARY_DIR) + "/phone4mic_variant.json";
  ASSERT_TRUE(f.WriteTo(path));
  // Binary mode prevents line-ending conversion, as the text is compared character by character.
  std::ifstream in(path, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), f.Text());
  ASSERT_TRUE(f.Load());
  KubCaptureDevicePtr phone = phonefixture::Phone4MicDevice();
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->config.noisemic);
  EXPECT_EQ(phone->config.noisemic->version, 1);
  EXPECT_EQ(phone->orientation, 1);
  EXPECT_EQ(phone->config.hptune.size(), 4u);
  AP_Tunings const& t = phone->config.ap_tunings;
  EXPECT_EQ(t.num_analysis_inputs, 4);
  EXPECT_FLOAT_EQ(t.micEles[3], 38.66f);
  // The other devices stay as committed.
  KubCaptureDevicePtr other = TuningParameterManager::getInstance().getDevice("phone3mic");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->config.ap_tunings.num_analysis_inputs, 3);
  // A value that is not valid JSON leaves the fixture in a failed state that ok() reports, instead
  // of ending the test run.
  EXPECT_FALSE(phonefixture::PhoneFixture().SetApValue("d", "{broken").ok());
}

// ---- the tuning check

TEST(DirectionAnalysisMobileCheck, FixtureAndVariants) {
  struct Case {
    const char* name;
    std::function<void(phonefixture::PhoneFixture&)> edit;
    int inputs;
    bool ok;
    size_t warnings;
  };
  using phonefixture::Variant;
  // The last two cases are refused because channels are missing: the four-microphone tunings with
  // three inputs, and the close pair with two. The wide pair is accepted but has to raise one
  // warning.
  Case const cases[] = {
      {"phone4mic", [](phonefixture::PhoneFixture&) {}, 4, true, 0},
      {"three inputs", [](phonefixture::PhoneFixture& f) { f.Apply(Variant::ThreeInputs); }, 3, true, 0},
      {"close pair", [](phonefixture::PhoneFixture& f) { f.Apply(Variant::ClosePair); }, 2, true, 0},
      {"wide pair", [](phonefixture::PhoneFixture& f) { f.Apply(Variant::WidePair); }, 4, true, 1},
      {"flat mic eq", [](phonefixture::PhoneFixture& f) { f.Apply(Variant::FlatMicEq); }, 4, true, 0},
      {"phone4mic on three channels", [](phonefixture::PhoneFixture&) {}, 3, false, 0},
      {"close pair without channel 2",
       [](phonefixture::PhoneFixture& f) { f.Apply(Variant::ClosePair).SetApValue("spac_max_num_inputs", "3"); }, 2,
       false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    phonefixture::PhoneFixture f;
    c.edit(f);
    AP_Tunings const t = LoadTunings(f);
    // Starts with text so that an accepted set is seen to clear it; otherwise an old message could
    // pass for a current one.
    std::string reason = "stale";
    std::vector<std::string> warnings;
    EXPECT_EQ(checkAnalysisMobileTunings(&t, c.inputs, &reason, &warnings), c.ok) << reason;
    EXPECT_EQ(reason.empty(), c.ok) << reason;
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

TEST(DirectionAnalysisMobileCheck, RefusesEveryBrokenValue) {
  for (phonefixture::BrokenValue const& broken : phonefixture::BrokenApTunings()) {
    SCOPED_TRACE(broken.name);
    phonefixture::PhoneFixture f;
    f.Apply(broken);
    AP_Tunings const t = LoadTunings(f);
    std::string reason;
    EXPECT_FALSE(checkAnalysisMobileTunings(&t, 4, &reason, nullptr));
    // Only the first six characters of the key have to appear in the message, for example "maxshi"
    // for maxshift_fb, so the wording may shorten or group names.
    EXPECT_NE(reason.find(std::string(broken.key).substr(0, 6)), std::string::npos) << reason;
    // The modules themselves stay within their arrays on the same values.
    AnalysisDataMobile* s = nullptr;
    // Creating the state may succeed or be refused for a broken value. A refusal leaves s null,
    // and the analysis is then skipped.
    initAnalysisDataMobile(&s, &t, kBins, false);
    StatePtr state(s);
    std::string const key = broken.key;
    // Keys that count or select input channels are left to the tuning check alone; the analysis is
    // run only for the other broken values.
    bool const channelIndex = key == "num_analysis_inputs" || key == "down_up_ref_mic" || key == "frontback_ref_mic";
    if (!state || channelIndex) continue;
    MetaPtr meta = NewMeta();
    micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), 30.0, 0.0, 3);
    Analyse(state.get(), meta.get(), sim, 1);
  }
  // Several broken values are listed together.
  AP_Tunings t = Phone4Tunings();
  // Two values are broken at once, so a check that stopped at the first problem would miss one of
  // the names expected below.
  t.lr_corr_resolution = 0;
  t.maxshift_fb = 500;
  std::string reason;
  EXPECT_FALSE(checkAnalysisMobileTunings(&t, 4, &reason, nullptr));
  EXPECT_NE(reason.find("lr_corr_resolution"), std::string::npos);
  EXPECT_NE(reason.find("maxshift_fb"), std::string::npos);
  // Null tunings are refused like broken ones, while a null warnings pointer is accepted and
  // simply means that the caller does not want them.
  EXPECT_FALSE(checkAnalysisMobileTunings(nullptr, 4, &reason, nullptr));
}

}  // namespace
