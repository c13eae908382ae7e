// First-order ambisonics to binaural filters: the shape of the derived table (length, bulk delay,
// left-right symmetry), the convolution module against a direct double-precision convolution, and
// the creation limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "binauralmodules_test_util.h"
#include "shbinauralfilter.h"
#include "virtualloudspeakers.h"

namespace {

constexpr int kFrame = 512;
constexpr int kFft = 1024;
constexpr int kBins = 513;
// Sign of each channel under the left-right mirror (W, Y, Z, X).
constexpr float kMirror[4] = {1.0f, -1.0f, 1.0f, 1.0f};

struct FilterDeleter {
  void operator()(ShBinauralFFTFilterData* p) const { freeShBinauralFFTFilterData(p); }
};
using FilterPtr = std::unique_ptr<ShBinauralFFTFilterData, FilterDeleter>;

FilterPtr MakeFilter(int order, int frame) {
  ShBinauralFFTFilterData* f = nullptr;
  initShBinauralFFTFilterData(&f, order, frame);
  return FilterPtr(f);
}

size_t TableIndex(int ear, int channel) { return (static_cast<size_t>(ear) * 4 + channel) * kBins; }

// The impulse response (1024 taps, double) of table entry (ear, channel).
std::vector<double> TableResponse(int ear, int channel) {
  DSPSplitComplex s{const_cast<float*>(SH_TO_BINAURAL_FILTER_REAL() + TableIndex(ear, channel)),
                    const_cast<float*>(SH_TO_BINAURAL_FILTER_IMAG() + TableIndex(ear, channel))};
  return binauraltest::ImpulseResponse(s, kFft);
}

// The impulse response (1024 taps) of the built-in HRTF of the loudspeaker nearest the front
// (4 degrees azimuth, -1 degree elevation), ear 0 left.
std::vector<double> FrontalHrir(int ear) {
  constexpr int kFront = 12;
  float const* re = ear == 0 ? PROCESSOR_HRTF_LEFT_RE : PROCESSOR_HRTF_RIGHT_RE;
  float const* im = ear == 0 ? PROCESSOR_HRTF_LEFT_IM : PROCESSOR_HRTF_RIGHT_IM;
  DSPSplitComplex s{const_cast<float*>(re + kFront * kBins), const_cast<float*>(im + kFront * kBins)};
  return binauraltest::ImpulseResponse(s, kFft);
}

// The normalised cross-correlation of a and b at the lag where its magnitude is largest, signed.
double SignedPeakCorrelation(std::vector<double> const& a, std::vector<double> const& b) {
  double ea = 0.0, eb = 0.0;
  for (double v : a) ea += v * v;
  for (double v : b) eb += v * v;
  int const n = static_cast<int>(a.size());
  double best = 0.0;
  for (int lag = -n + 1; lag < n; ++lag) {
    double c = 0.0;
    for (int i = std::max(0, -lag); i < n && i + lag < n; ++i) c += a[i] * b[i + lag];
    if (std::fabs(c) > std::fabs(best)) best = c;
  }
  return best / std::sqrt(ea * eb);
}

TEST(ShBinauralFilterTable, ResponsesFitIn512TapsWithTheFrontalPeakAt50AndMirroredEars) {
  ASSERT_NE(SH_TO_BINAURAL_FILTER_REAL(), nullptr);
  ASSERT_NE(SH_TO_BINAURAL_FILTER_IMAG(), nullptr);
  for (int e = 0; e < 2; ++e) {
    std::vector<double> const w = TableResponse(e, 0), x = TableResponse(e, 3);
    int peak = 0;
    for (int n = 0; n < kFft; ++n) {
      if (std::fabs(w[n] + x[n]) > std::fabs(w[peak] + x[peak])) peak = n;
    }
    EXPECT_EQ(peak, kShBinauralFilterFrontalPeak) << "ear " << e;
    // With the polarity of the frontal HRTF (the set's loudspeaker nearest the front, index 12):
    // a frontal source must not cancel against the same source through the loudspeaker renderers.
    std::vector<double> const front = FrontalHrir(e);
    int frontPeak = 0;
    for (int n = 0; n < kFft; ++n)
      frontPeak = std::fabs(front[n]) > std::fabs(front[frontPeak]) ? n : frontPeak;
    EXPECT_GT((w[peak] + x[peak]) * front[frontPeak], 0.0)
        << "ear " << e << ": W + X peaks at " << w[peak] + x[peak] << ", the frontal HRTF at "
        << front[frontPeak];
    std::vector<double> wx(kFft);
    for (int n = 0; n < kFft; ++n) wx[n] = w[n] + x[n];
    double const correlation = SignedPeakCorrelation(wx, front);
    EXPECT_GT(correlation, 0.5) << "ear " << e;
    std::printf(
        "frontal response, ear %d: peak %+.3f at sample %d, correlation with the frontal HRTF %+.3f\n", e,
        w[peak] + x[peak], peak, correlation);
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(testing::Message() << "ear " << e << " channel " << c);
      std::vector<double> const h = TableResponse(e, c);
      double peakAbs = 0.0, tailAbs = 0.0;
      for (int n = 0; n < kFrame; ++n) peakAbs = std::max(peakAbs, std::fabs(h[n]));
      for (int n = kFrame; n < kFft; ++n) tailAbs = std::max(tailAbs, std::fabs(h[n]));
      EXPECT_GT(peakAbs, 0.0);
      EXPECT_LT(tailAbs, 1e-6 * peakAbs);
    }
  }
  // The right ear is the left ear mirrored, exactly: Y changes sign, W, Z and X are equal.
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < kBins; ++k) {
      ASSERT_EQ(SH_TO_BINAURAL_FILTER_REAL()[TableIndex(1, c) + k],
                kMirror[c] * SH_TO_BINAURAL_FILTER_REAL()[TableIndex(0, c) + k]);
      ASSERT_EQ(SH_TO_BINAURAL_FILTER_IMAG()[TableIndex(1, c) + k],
                kMirror[c] * SH_TO_BINAURAL_FILTER_IMAG()[TableIndex(0, c) + k]);
    }
  }
  ShBinauralFilterDesign const& d = shBinauralFilterDesign();
  EXPECT_LT(d.maxEnergyRemoved, 1e-3);
  EXPECT_GE(d.maxEqualisationGain, 1.0);
  EXPECT_LE(d.maxEqualisationGain, 2.0);
  std::printf("SH-to-binaural table: shift %d samples, energy removed %.2e, largest equalisation gain %.2f\n",
              d.shift_samples, d.maxEnergyRemoved, d.maxEqualisationGain);
  for (int c = 0; c < 4; ++c) {
    std::vector<double> const h = TableResponse(0, c);
    int peak = 0, maxBin = 0;
    for (int n = 0; n < kFft; ++n) peak = std::fabs(h[n]) > std::fabs(h[peak]) ? n : peak;
    auto mag = [&](int k) {
      return std::hypot(SH_TO_BINAURAL_FILTER_REAL()[TableIndex(0, c) + k],
                        SH_TO_BINAURAL_FILTER_IMAG()[TableIndex(0, c) + k]);
    };
    for (int k = 0; k < kBins; ++k) maxBin = mag(k) > mag(maxBin) ? k : maxBin;
    std::printf(
        "  channel %d: DC left %+.4f right %+.4f, peak at sample %d, largest magnitude %.3f at bin %d\n", c,
        SH_TO_BINAURAL_FILTER_REAL()[TableIndex(0, c)], SH_TO_BINAURAL_FILTER_REAL()[TableIndex(1, c)], peak,
        mag(maxBin), maxBin);
  }
}

// The left ear's responses keep to the intended shape: DC of W within 1 dB, and each channel's
// largest magnitude within 3 dB, of the reference figures (W 0.8006 at DC and 1.375 at its
// largest, Y 1.712, Z 0.300, X 0.904). Y, Z and X are 0 at DC, where both ears receive the same
// pressure (the table fades them out below 420 Hz), whatever the shift and the taper cut off: the
// reference's Y figure there (+0.0110, 37 dB under W) is a residue of its own derivation that a
// fit to this HRTF set has no reason to reproduce. An unlimited diffuse-field equalisation made Z
// 17 dB too hot near 16 kHz.
TEST(ShBinauralFilterTable, LeftEarLevelsNearTheReferenceFigures) {
  ASSERT_NE(SH_TO_BINAURAL_FILTER_REAL(), nullptr);
  struct Reference {
    double dc, largest;  // dc 0: no figure
  };
  Reference const reference[4] = {{0.8006, 1.375}, {0.0, 1.712}, {0.0, 0.300}, {0.0, 0.904}};
  auto dB = [](double a, double b) { return 20.0 * std::log10(std::fabs(a) / b); };
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(testing::Message() << "channel " << c);
    float const* re = SH_TO_BINAURAL_FILTER_REAL() + TableIndex(0, c);
    float const* im = SH_TO_BINAURAL_FILTER_IMAG() + TableIndex(0, c);
    double largest = 0.0;
    for (int k = 0; k < kBins; ++k) largest = std::max(largest, std::hypot(double{re[k]}, double{im[k]}));
    EXPECT_LE(std::fabs(dB(largest, reference[c].largest)), 3.0) << largest;
    if (reference[c].dc > 0.0) {
      EXPECT_GT(re[0], 0.0f);
      EXPECT_LE(std::fabs(dB(re[0], reference[c].dc)), 1.0) << re[0];
    } else {
      EXPECT_LE(std::fabs(re[0]), 1e-6f) << re[0];
    }
    EXPECT_EQ(im[0], 0.0f);
  }
}

TEST(ShBinauralFilter, EqualsTheDirectConvolutionWithTheTableResponses) {
  for (int order : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    FilterPtr f = MakeFilter(order, kFrame);
    ASSERT_NE(f, nullptr);
    int const channels = (order + 1) * (order + 1);
    ASSERT_EQ(f->numSh, channels);
    constexpr int kFrames = 3;
    std::vector<std::vector<float>> in(channels);
    for (int c = 0; c < channels; ++c) in[c] = binauraltest::Noise(kFrames * kFrame, 11u + c);
    // A lone impulse late in the first frame shows that the tail carries over the frame boundary.
    in[0][kFrame - 3] = 4.0f;

    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames * kFrame));
    for (int fr = 0; fr < kFrames; ++fr) {
      std::vector<float const*> ip(channels);
      for (int c = 0; c < channels; ++c) ip[c] = in[c].data() + fr * kFrame;
      float* op[2] = {out[0].data() + fr * kFrame, out[1].data() + fr * kFrame};
      processShBinauralFFTFilter(f.get(), ip.data(), op);
    }
    for (int e = 0; e < 2; ++e) {
      std::vector<double> ref(kFrames * kFrame, 0.0);
      for (int c = 0; c < channels; ++c) {
        std::vector<double> h = TableResponse(e, c);
        h.resize(kFrame);
        std::vector<double> const y = binauraltest::Convolve(in[c], h);
        for (size_t n = 0; n < ref.size(); ++n) ref[n] += y[n];
      }
      double err = 0.0, energy = 0.0;
      for (size_t n = 0; n < ref.size(); ++n) {
        err += (out[e][n] - ref[n]) * (out[e][n] - ref[n]);
        energy += ref[n] * ref[n];
      }
      EXPECT_LT(std::sqrt(err / energy), 1e-5) << "ear " << e;
    }
  }
}

TEST(ShBinauralFilter, CreationLimits) {
  struct Case {
    int order, frame;
    bool made;
  };
  Case const cases[] = {{0, 512, true},   {1, 512, true},   {2, 512, false}, {4, 512, false},
                        {-1, 512, false}, {1, 1024, false}, {1, 256, false}, {1, 0, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", frame " << c.frame);
    EXPECT_EQ(MakeFilter(c.order, c.frame) != nullptr, c.made);
  }
  initShBinauralFFTFilterData(nullptr, 1, 512);
  EXPECT_EQ(freeShBinauralFFTFilterData(nullptr), nullptr);
}

}  // namespace
