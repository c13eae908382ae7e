// The built-in table readers: the panning-gain table, the 36 virtual-loudspeaker HRTFs and the
// decorrelation filters, checked through their impulse responses.
#include "processortables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <utility>
#include <vector>

#include "hrtfinterpolator.h"
#include "support/micarray/fft.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

// The table is one flat array with a row of kGainTableColumns gains per loudspeaker, so
// loudspeaker 13 starts at 13 * kGainTableColumns.
float Gain(int loudspeaker, int column) {
  return ProcessorGainTable36ch()[loudspeaker * kGainTableColumns + column];
}

TEST(GainTable, QuotedColumnsAndVbapShape) {
  ASSERT_NE(ProcessorGainTable36ch(), nullptr);
  // The three gains quoted for this column already carry its whole energy: 0.991² + 0.123² +
  // 0.046² is about 0.9993, inside the 1e-3 tolerance used in the loop below.
  EXPECT_NEAR(Gain(12, 3240), 0.991f, 0.002f);  // azimuth 0, elevation 0
  EXPECT_NEAR(Gain(13, 3240), 0.123f, 0.002f);
  EXPECT_NEAR(Gain(24, 3240), 0.046f, 0.002f);
  EXPECT_NEAR(Gain(0, 0), 0.585f, 0.002f);  // the nadir
  EXPECT_NEAR(Gain(1, 0), 0.574f, 0.002f);
  EXPECT_NEAR(Gain(2, 0), 0.573f, 0.002f);

  // Panning between at most three loudspeakers leaves no more than three nonzero gains per column,
  // none negative, with squares that sum to one.
  for (int c = 0; c < kGainTableColumns; ++c) {
    int nonzero = 0;
    double energy = 0.0;
    for (int i = 0; i < kVirtualLoudspeakers; ++i) {
      float g = Gain(i, c);
      ASSERT_GE(g, 0.0f);
      // The small margin admits float rounding on a direction that falls on a single loudspeaker.
      ASSERT_LE(g, 1.0f + 1e-6f);
      if (g != 0.0f) ++nonzero;
      energy += static_cast<double>(g) * g;
    }
    ASSERT_LE(nonzero, 3) << "column " << c;
    ASSERT_NEAR(energy, 1.0, 1e-3) << "column " << c;
  }
}

TEST(GainTable, ReaderCopiesBlocksThatFit) {
  // -1 cannot be a table gain, as those lie between 0 and 1, so a cell the reader skipped would
  // stand out.
  std::vector<std::vector<float>> storage(36, std::vector<float>(kGainTableColumns, -1.0f));
  std::vector<float*> rows;
  // Bound by reference, because a copied row would leave a dangling pointer. The pointers stay
  // good as long as storage is not resized.
  for (auto& r : storage) rows.push_back(r.data());
  ASSERT_TRUE(ReadGainTables(rows.data(), 36, kGainTableColumns));
  EXPECT_EQ(storage[13][3240], Gain(13, 3240));
  EXPECT_EQ(storage[35][kGainTableColumns - 1], Gain(35, kGainTableColumns - 1));

  // Puts the marker back after the successful read, so the last line can tell whether a refused
  // call wrote the first cell.
  storage[0][0] = -1.0f;
  // Only 36 row pointers exist, so the count has to be rejected before the reader looks at a 37th.
  EXPECT_FALSE(ReadGainTables(rows.data(), 37, kGainTableColumns));
  EXPECT_FALSE(ReadGainTables(rows.data(), 2, -1));
  EXPECT_FALSE(ReadGainTables(nullptr, 1, 10));
  // Row 0 is still valid here. Refusing without a write therefore means checking the row pointers
  // before copying the first row.
  rows[1] = nullptr;
  EXPECT_FALSE(ReadGainTables(rows.data(), 2, 10));
  EXPECT_EQ(storage[0][0], -1.0f);  // a refused read writes nothing
}

// Split-complex rows owned by a test.
struct Spectra {
  Spectra(int rows, int bins, float fill = 0.0f)
      : re(rows, std::vector<float>(bins, fill)), im(rows, std::vector<float>(bins, fill)) {
    // The views point into the buffers of re and im, so those vectors must keep their size. A
    // copied Spectra would still have views into the source object.
    for (int i = 0; i < rows; ++i) views.push_back(DSPSplitComplex{re[i].data(), im[i].data()});
  }
  Complex At(int row, int bin) const { return Complex(re[row][bin], im[row][bin]); }
  std::vector<std::vector<float>> re, im;
  std::vector<DSPSplitComplex> views;
};

// Impulse response (n taps) of bins 0..n/2 of an unscaled real DFT of n points.
std::vector<double> ImpulseResponse(const Spectra& s, int row, int n) {
  std::vector<Complex> x(n);
  for (int k = 0; k <= n / 2; ++k) x[k] = s.At(row, k);
  // A real signal has a conjugate-symmetric spectrum, so the upper bins are mirrored from the
  // lower ones: with n = 1024, bin 513 is the conjugate of bin 511.
  for (int k = n / 2 + 1; k < n; ++k) x[k] = std::conj(x[n - k]);
  micarray::Fft(x, +1);
  std::vector<double> h(n);
  // The transform is unscaled in both directions, hence the division by n. The symmetry above
  // leaves only rounding in the imaginary part, which is dropped.
  for (int i = 0; i < n; ++i) h[i] = x[i].real() / n;
  return h;
}

// Sums over the half-open range from `from` up to but not including `to`; a negative `to` means
// the end of the response.
double Energy(const std::vector<double>& h, int from = 0, int to = -1) {
  if (to < 0) to = static_cast<int>(h.size());
  double e = 0.0;
  for (int i = from; i < to; ++i) e += h[i] * h[i];
  return e;
}

// Onset (samples): the first crossing of 10 % of the peak magnitude, interpolated linearly.
double Onset(const std::vector<double>& h) {
  double peak = 0.0;
  for (double v : h) peak = std::max(peak, std::fabs(v));
  for (size_t n = 1; n < h.size(); ++n) {
    double const a = std::fabs(h[n]), b = std::fabs(h[n - 1]);
    // The result is fractional, which the sub-sample delay comparison needs. With peak 1, a
    // previous value of 0.04 and a value of 0.16 at tap 40, the onset is 39 + 0.06 / 0.12 = 39.5.
    if (a >= 0.1 * peak) return n - 1 + (0.1 * peak - b) / (a - b);
  }
  return 0.0;
}

// The strict comparison keeps the earliest tap when two magnitudes tie.
int PeakTap(const std::vector<double>& h) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(h.size()); ++i)
    if (std::fabs(h[i]) > std::fabs(h[best])) best = i;
  return best;
}

// The 36 HRTF pairs as read, with their impulse responses on 1024 taps.
class VirtualLoudspeakerHrtfs : public ::testing::Test {
 protected:
  static constexpr int kBins = kVirtualLoudspeakerHrtfBins;
  static constexpr int kTaps = kVirtualLoudspeakerFftSize;

  VirtualLoudspeakerHrtfs() : left(36, kBins), right(36, kBins), azimuths(36), elevations(36) {
    // The outcome is stored because a fatal gtest assertion cannot be used in a constructor; the
    // tests assert `read` before they trust the data. The responses below are computed even if the
    // read failed.
    read = ReadHrtfFilters(left.views.data(), right.views.data(), kBins, 36, azimuths.data(), elevations.data());
    for (int v = 0; v < 36; ++v) {
      hLeft.push_back(ImpulseResponse(left, v, kTaps));
      hRight.push_back(ImpulseResponse(right, v, kTaps));
    }
  }

  // Degrees of loudspeaker v.
  static double Az(int v) { return PROCESSOR_HRTF_AZIMUTH[v]; }
  static double El(int v) { return PROCESSOR_HRTF_ELEVATION[v]; }

  bool read = false;
  Spectra left, right;
  std::vector<float> azimuths, elevations;
  std::vector<std::vector<double>> hLeft, hRight;
};

TEST_F(VirtualLoudspeakerHrtfs, DirectionsInRadiansAndSupportInsideTheConvolutionLimit) {
  ASSERT_TRUE(read);
  for (int v = 0; v < 36; ++v) {
    SCOPED_TRACE(v);
    EXPECT_FLOAT_EQ(azimuths[v], PROCESSOR_HRTF_AZIMUTH[v] * 3.1415927f / 180.0f);
    EXPECT_FLOAT_EQ(elevations[v], PROCESSOR_HRTF_ELEVATION[v] * 3.1415927f / 180.0f);
    // A filter of 513 taps and a block of 512 samples give 513 + 512 - 1 = 1024 output samples,
    // which just fills the transform.
    for (const auto* h : {&hLeft[v], &hRight[v]}) {
      // Taps 513.. stay empty, so an FFT convolution of 1024 points with hop 512 never wraps.
      EXPECT_LT(Energy(*h, 513), 1e-12 * Energy(*h));
      // The absolute floor rejects a nearly silent filter, which the relative tail limit alone
      // would let through.
      EXPECT_GT(Energy(*h), 0.01);
    }
  }
  // Checks one angle against a fixed value, since the loop compares only with the direction table
  // itself: loudspeaker 0 sits at -90 degrees.
  EXPECT_NEAR(azimuths[0], -kPi / 2, 1e-6);
}

TEST_F(VirtualLoudspeakerHrtfs, BandEnergiesFollowTheInterpolatorTimesEqualisation) {
  ASSERT_TRUE(read);
  // The mean |H|^2 over each critical band against the interpolator's energy at the band's
  // frequency times the squared equalisation gain there, for both ears of every loudspeaker.
  // The interpolator works on a 4 x 5 degree grid and the filters are smoothed over 1/6 octave;
  // the top bands hold the pinna notches that both blur differently.
  const double edgesHz[kHrtfNumFrequencies + 1] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                                   1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                                   4400, 5300, 6400, 7700, 9500, 12000, 15500};
  HrtfInterpolator* interp = nullptr;
  hrtfInterpolatorInit(&interp, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ);
  ASSERT_NE(interp, nullptr);
  for (int v = 0; v < 36; ++v) {
    for (int b = 0; b < kHrtfNumFrequencies; ++b) {
      double ours[2] = {0, 0};
      int bins = 0;
      for (int k = 0; k < kBins; ++k) {
        // Bins lie 48000 / 1024 = 46.875 Hz apart, so the first band, 0 to 100 Hz, holds bins 0, 1
        // and 2.
        double const f = k * kRate / kTaps;
        // The lower edge is included and the upper one is not, so a bin on an edge counts in one
        // band only. Bins from 15500 Hz up fall in no band.
        if (f < edgesHz[b] || f >= edgesHz[b + 1]) continue;
        ours[0] += std::norm(left.At(v, k));
        ours[1] += std::norm(right.At(v, k));
        ++bins;
      }
      // Protects the division by bins below, should a changed edge leave a band without a bin.
      ASSERT_GT(bins, 0);
      float e[2], cr, ci;
      hrtfInterpolatorGetEneAndCross(interp, b, e, &cr, &ci, azimuths[v], elevations[v]);
      // The equalisation gains are amplitudes and the compared values are energies, so the gain
      // enters squared.
      double const eq2 = static_cast<double>(HRTF_EQ_GAINS[b]) * HRTF_EQ_GAINS[b];
      for (int ear = 0; ear < 2; ++ear) {
        // The absolute value makes the limit apply to excess and shortfall alike; 1.5 dB is a
        // factor of about 1.41 in energy.
        double const dB = std::fabs(10.0 * std::log10(ours[ear] / bins / (e[ear] * eq2)));
        // Band 20 ends at 7700 Hz, so the wider 4 dB limit starts with the band above it.
        EXPECT_LE(dB, b <= 20 ? 1.5 : 4.0) << "loudspeaker " << v << " band " << b << " ear " << ear;
      }
    }
  }
  hrtfInterpolatorFree(interp);
}

TEST_F(VirtualLoudspeakerHrtfs, OnsetsCarryTheTableItdsAndTheFrontPairPeaksAtSample40) {
  ASSERT_TRUE(read);
  // The table ITD at the loudspeaker's direction, read back from the interpolator's phase at
  // 100 Hz (p = -pi f itd 1.3, the left ear).
  float const f = 100.0f;
  HrtfInterpolator* interp = nullptr;
  // The interpolator is set up for this single frequency, so the query below uses index 0.
  hrtfInterpolatorInit(&interp, 1, &f);
  ASSERT_NE(interp, nullptr);
  for (int v = 0; v < 36; ++v) {
    float lr, li, rr, ri;
    hrtfInterpolatorGetHrtf(interp, 0, &lr, &li, &rr, &ri, azimuths[v], elevations[v]);
    // Solves the phase formula for the ITD: a phase of -0.2 gives 0.2 / (pi * 100) / 1.3, about
    // 0.49 ms. At 100 Hz the phase leaves the range of atan2 only beyond roughly 7.7 ms, so no
    // unwrapping is needed.
    double const tableMs = -std::atan2(li, lr) / (kPi * f) / 1.3 * 1000.0;
    // At 48 samples per millisecond, the 0.03 ms tolerance is about 1.4 samples. A positive value
    // means the left ear hears the sound later.
    double const oursMs = (Onset(hLeft[v]) - Onset(hRight[v])) / (kRate / 1000.0);
    EXPECT_NEAR(oursMs, tableMs, 0.03) << "loudspeaker " << v;
  }
  hrtfInterpolatorFree(interp);
  EXPECT_NEAR(PeakTap(hLeft[12]), 40, 1);
  EXPECT_NEAR(PeakTap(hRight[12]), 40, 1);
}

TEST_F(VirtualLoudspeakerHrtfs, NearEarIsLouderAboveOneKilohertzForLateralLoudspeakers) {
  ASSERT_TRUE(read);
  int lateral = 0;
  for (int v = 0; v < 36; ++v) {
    // The component of the direction along the ear axis, from -1 to 1. At elevation 0, an azimuth
    // of 45 degrees gives 0.71 and is skipped, while 60 degrees gives 0.87 and counts.
    double const side = std::sin(Az(v) * kPi / 180) * std::cos(El(v) * kPi / 180);
    if (std::fabs(side) <= 0.8) continue;
    ++lateral;
    double e[2] = {0, 0};
    for (int k = 0; k < kBins; ++k) {
      // Bins 0 to 21 are left out; bin 22, at 1031.25 Hz, is the first one summed.
      if (k * kRate / kTaps < 1000.0) continue;
      e[0] += std::norm(left.At(v, k));
      e[1] += std::norm(right.At(v, k));
    }
    // Puts the ear on the loudspeaker's side in the numerator, so one lower limit serves both
    // sides. The 10 dB demanded below is a tenfold energy ratio.
    double const nearOverFar = side > 0 ? e[0] / e[1] : e[1] / e[0];  // +90 degrees is left
    EXPECT_GE(10.0 * std::log10(nearOverFar), 10.0) << "loudspeaker " << v;
  }
  // Keeps the test from passing because the filter above skipped nearly all loudspeakers.
  EXPECT_GE(lateral, 6);
}

TEST(VirtualLoudspeakerHrtfReader, RefusesWhatDoesNotFitAndWritesNothing) {
  // The buffers have one row and one bin more than the reader can supply, so requests for 37
  // directions or 514 bins fit the memory and must be refused by their count. The fill of 7
  // reveals a stray write.
  Spectra left(37, 514, 7.0f), right(37, 514, 7.0f);
  std::vector<float> az(37, 7.0f), el(37, 7.0f);
  struct Case {
    int bins, directions;
    bool nullLeft, nullRight, nullAz, nullEl;
  };
  // Each row breaks a single argument and keeps the others valid, so a refusal can be traced to
  // that argument.
  const Case cases[] = {
      {0, 36, false, false, false, false},   {514, 36, false, false, false, false},
      {513, 0, false, false, false, false},  {513, 37, false, false, false, false},
      {513, 36, true, false, false, false},  {513, 36, false, true, false, false},
      {513, 36, false, false, true, false},  {513, 36, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bins << " bins, " << c.directions << " directions");
    EXPECT_FALSE(ReadHrtfFilters(c.nullLeft ? nullptr : left.views.data(), c.nullRight ? nullptr : right.views.data(),
                                 c.bins, c.directions, c.nullAz ? nullptr : az.data(), c.nullEl ? nullptr : el.data()));
  }
  // Row 35 is the last one requested, so the 35 complete rows before it would show a copy that
  // started before the check had finished.
  right.views[35].imag = nullptr;  // one missing row part refuses the whole read
  EXPECT_FALSE(ReadHrtfFilters(left.views.data(), right.views.data(), 513, 36, az.data(), el.data()));
  for (int i = 0; i < 37; ++i) {
    EXPECT_EQ(left.re[i], std::vector<float>(514, 7.0f));
    EXPECT_EQ(right.im[i], std::vector<float>(514, 7.0f));
  }
  EXPECT_EQ(az, std::vector<float>(37, 7.0f));
  EXPECT_EQ(el, std::vector<float>(37, 7.0f));

  // A smaller block is accepted and touches only what it asks for.
  right.views[35].imag = right.im[35].data();
  ASSERT_TRUE(ReadHrtfFilters(left.views.data(), right.views.data(), 513, 1, az.data(), el.data()));
  EXPECT_EQ(left.re[0][0], PROCESSOR_HRTF_LEFT_RE[0]);
  EXPECT_EQ(right.im[0][512], PROCESSOR_HRTF_RIGHT_IM[512]);
  // The element just past the 513 requested bins, the row after the single requested one and the
  // second azimuth must all keep their fill.
  EXPECT_EQ(left.re[0][513], 7.0f);
  EXPECT_EQ(left.re[1][0], 7.0f);
  EXPECT_EQ(az[1], 7.0f);
}

// Both decorrelator sets read through the reader, with impulse responses on 4096 taps.
class DecorrelationFilters : public ::testing::Test {
 protected:
  static constexpr int kN = kDecorrelatorFftSize;
  static constexpr int kBins = kDecorrelatorBins;

  // As in the HRTF fixture, the results are stored for the tests to assert. Asking for 8 and then
  // 12 channels is what selects the two sets.
  DecorrelationFilters() : set8(8, kBins), set12(12, kBins) {
    read8 = ReadDecorrFilters(set8.views.data(), kBins, 8);
    read12 = ReadDecorrFilters(set12.views.data(), kBins, 12);
  }

  // Every filter of both sets: its spectrum (set, row).
  std::vector<std::pair<const Spectra*, int>> All() const {
    // The 8-filter set fills positions 0 to 7 and the 12-filter set positions 8 to 19, the
    // numbering that the incoherence test reports. The pointers refer to fixture members and must
    // not outlive it.
    std::vector<std::pair<const Spectra*, int>> all;
    for (int i = 0; i < 8; ++i) all.push_back({&set8, i});
    for (int i = 0; i < 12; ++i) all.push_back({&set12, i});
    return all;
  }

  bool read8 = false, read12 = false;
  Spectra set8, set12;
};

TEST_F(DecorrelationFilters, UnitEnergyFlatMagnitudeAndLengthWithinTheConvolutionLimit) {
  ASSERT_TRUE(read8 && read12);
  for (auto [set, row] : All()) {
    SCOPED_TRACE(testing::Message() << set->re.size() << "-filter set, filter " << row);
    for (int k = 0; k < kBins; ++k) {
      // The value is an amplitude, hence the factor 20; 0.5 dB either way allows magnitudes from
      // about 0.944 to 1.059.
      double const dB = 20.0 * std::log10(std::abs(set->At(row, k)));
      ASSERT_LE(std::fabs(dB), 0.5) << "bin " << k;
    }
    std::vector<double> h = ImpulseResponse(*set, row, kN);
    double const total = Energy(h);
    EXPECT_NEAR(total, 1.0, 1e-4);
    // Zero from tap 3585 on: the tail of an FFT convolution with hop 512 never wraps around.
    EXPECT_LT(Energy(h, kDecorrelatorTaps), 1e-10);
    EXPECT_GT(Energy(h, 0, 1920), 0.85 * total);  // 40 ms
  }
}

TEST_F(DecorrelationFilters, AllTwentyFiltersAreMutuallyIncoherent) {
  ASSERT_TRUE(read8 && read12);
  // Linear cross-correlation at every lag, on 8192 points so that nothing wraps. The pairs across
  // the two sets show that they share no filter.
  constexpr int kLong = 8192;
  std::vector<std::vector<Complex>> spectra;
  for (auto [set, row] : All()) {
    std::vector<double> h = ImpulseResponse(*set, row, kN);
    // Padding 4096 taps with zeros to 8192 leaves room for all 4096 + 4096 - 1 = 8191 lags of the
    // correlation.
    std::vector<Complex> x(kLong, 0.0);
    for (int i = 0; i < kN; ++i) x[i] = h[i];
    micarray::Fft(x, -1);
    spectra.push_back(std::move(x));
  }
  for (size_t a = 0; a < spectra.size(); ++a) {
    // Starting at a + 1 skips a filter against itself and visits a pair once, 20 * 19 / 2 = 190
    // pairs in total.
    for (size_t b = a + 1; b < spectra.size(); ++b) {
      std::vector<Complex> c(kLong);
      // Multiplying by a conjugated spectrum correlates instead of convolving, so the inverse
      // transform yields one value per lag.
      for (int k = 0; k < kLong; ++k) c[k] = spectra[a][k] * std::conj(spectra[b][k]);
      micarray::Fft(c, +1);
      double peak = 0.0;
      for (const Complex& v : c) peak = std::max(peak, std::fabs(v.real()) / kLong);  // energies are 1
      EXPECT_LE(peak, 0.2) << "filters " << a << " and " << b << " (8-filter set first)";
    }
  }
}

TEST_F(DecorrelationFilters, MeanBandCoherenceIsLowAboveTheLowBands) {
  ASSERT_TRUE(read8 && read12);
  // Critical bands from 1270 Hz up; the last one reaches 20.5 kHz. Lower bands hold too few
  // coherence bandwidths of a filter that decays in 20 ms to decorrelate well.
  const double edgesHz[] = {1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,
                            5300, 6400, 7700, 9500, 12000, 15500, 20500};
  int const bands = static_cast<int>(std::size(edgesHz)) - 1;
  for (const Spectra* set : {&set8, &set12}) {
    int const count = static_cast<int>(set->re.size());
    for (int b = 0; b < bands; ++b) {
      double sum = 0.0;
      int pairs = 0;
      for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
          Complex cross = 0.0;
          double ei = 0.0, ej = 0.0;
          for (int k = 0; k < kBins; ++k) {
            double const f = k * kRate / kN;
            // Bins are 48000 / 4096 = 11.71875 Hz apart, so the narrowest band, 1270 to 1480 Hz,
            // still sums the 18 bins from 109 to 126.
            if (f < edgesHz[b] || f >= edgesHz[b + 1]) continue;
            cross += set->At(i, k) * std::conj(set->At(j, k));
            ei += std::norm(set->At(i, k));
            ej += std::norm(set->At(j, k));
          }
          // Normalising by both band energies gives a value between 0 and 1, where 1 means that
          // the filters differ in this band only by a constant complex factor.
          sum += std::abs(cross) / std::sqrt(ei * ej);
          ++pairs;
        }
      }
      // Averages 28 pairs for the 8-filter set and 66 for the 12-filter set; a single pair may
      // exceed the limit.
      double const mean = sum / pairs;
      EXPECT_LE(mean, edgesHz[b] >= 4400 ? 0.25 : 0.4) << count << "-filter set, band from " << edgesHz[b] << " Hz";
    }
  }
}

TEST(DecorrelationFilterReader, ChoosesTheSetByCountAndRefusesWhatDoesNotFit) {
  Spectra eight(8, kDecorrelatorBins), twelve(12, kDecorrelatorBins);
  ASSERT_TRUE(ReadDecorrFilters(eight.views.data(), kDecorrelatorBins, 8));
  ASSERT_TRUE(ReadDecorrFilters(twelve.views.data(), kDecorrelatorBins, 12));
  // The counts straddle the switch: up to 8 the rows come from the 8-filter set, and 9 already
  // takes the first nine rows of the other one.
  for (int channels : {1, 4, 8, 9, 12}) {
    SCOPED_TRACE(channels);
    Spectra got(channels, kDecorrelatorBins);
    ASSERT_TRUE(ReadDecorrFilters(got.views.data(), kDecorrelatorBins, channels));
    const Spectra& expected = channels < 9 ? eight : twelve;
    for (int i = 0; i < channels; ++i) {
      EXPECT_EQ(got.re[i], expected.re[i]);
      EXPECT_EQ(got.im[i], expected.im[i]);
    }
  }
  // If both sets began with the same filter, the comparison above could not tell for one channel
  // which set was chosen.
  EXPECT_NE(eight.re[0], twelve.re[0]);

  // One row and one bin more than the largest accepted request, so a refusal cannot be put down to
  // a small buffer.
  Spectra out(13, 2050, 7.0f);
  // Pairs of bins and channels, covering zero, one too many and negative values.
  const int refused[][2] = {{0, 8}, {2050, 8}, {2049, 0}, {2049, 13}, {2049, -1}, {-5, 4}};
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r[0] << " bins, " << r[1] << " channels");
    EXPECT_FALSE(ReadDecorrFilters(out.views.data(), r[0], r[1]));
  }
  EXPECT_FALSE(ReadDecorrFilters(nullptr, kDecorrelatorBins, 8));
  // The last of the 12 requested rows lacks its real part, so the reader must look at all rows
  // before it copies the first.
  out.views[11].real = nullptr;
  EXPECT_FALSE(ReadDecorrFilters(out.views.data(), kDecorrelatorBins, 12));
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(out.re[i], std::vector<float>(2050, 7.0f));
    EXPECT_EQ(out.im[i], std::vector<float>(2050, 7.0f));
  }
}

}  // namespace
