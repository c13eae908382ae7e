// Microphone high-pass filter and microphone IIR equaliser.
#include "hpfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "miceqiir.h"

namespace {

// Measures two microphone filters from outside, by their output alone. The high-pass filter is
// driven with sines to read its level at chosen frequencies, then run in place and with separate
// buffers to compare the results. The IIR equaliser gets an impulse and must follow a
// double-precision recursion built from its own coefficient tables. Input arrives frame by frame,
// so filter state has to carry across calls.
constexpr double kPi = 3.14159265358979323846;
constexpr int kFrame = 480;

struct HpDeleter {
  void operator()(HpFilterData* h) const { freeHpFilter(h); }
};
using HpPtr = std::unique_ptr<HpFilterData, HpDeleter>;

// Level (dB) of a unit sine at f Hz after one second of settling, measured over the next second
// by projection onto the sine's frequency.
double sineLevel_dB(HpFilterData* h, double f_Hz) {
  int const total = 96000;
  std::vector<float> x(kFrame);
  std::complex<double> sum = 0.0;
  for (int start = 0; start < total; start += kFrame) {
    // The phase counts from the start of the whole run, not of the frame, so the sine has no jumps
    // at frame borders.
    for (int n = 0; n < kFrame; ++n) x[n] = static_cast<float>(std::sin(2 * kPi * f_Hz * (start + n) / 48000.0));
    float* io = x.data();
    ProcessHpFilter(h, &io, &io);
    if (start >= 48000) {
      for (int n = 0; n < kFrame; ++n) sum += static_cast<double>(x[n]) * std::polar(1.0, -2 * kPi * f_Hz * (start + n) / 48000.0);
    }
  }
  // A sine of amplitude A projects to A * 48000 / 2, hence the factor 2. This is exact for
  // whole-Hz frequencies, which complete full cycles in the measured second.
  return 20.0 * std::log10(2.0 * std::abs(sum) / 48000.0);
}

}  // namespace

TEST(HpFilter, CutoffsAndStopBandOfTheFourModes) {
  struct Case {
    int mode;
    double cutoff_Hz;
    double at10Hz_dB;
  };
  float const gain = 1.0f;
  // The 10 Hz levels follow a third-order slope: for 50 Hz, 3 * 20 * log10(50 / 10) = 41.9 dB
  // down.
  for (Case const& c : {Case{0, 50, -41.9}, Case{1, 125, -65.8}, Case{2, 250, -83.9}, Case{3, 500, -101.9}}) {
    SCOPED_TRACE(c.mode);
    HpFilterData* raw = nullptr;
    HpPtr h(initHpFilter(&raw, kFrame, 1, &gain));
    ASSERT_EQ(raw, h.get());
    struct Point {
      double f_Hz;
      double dB;
      double tolerance;
    };
    for (Point const& p : {Point{c.cutoff_Hz, -3.01, 0.05}, Point{10000, 0.0, 0.01}, Point{10, c.at10Hz_dB, 0.5}}) {
      SetHpFilterCutoffMode(h.get(), c.mode);
      EXPECT_NEAR(sineLevel_dB(h.get(), p.f_Hz), p.dB, p.tolerance) << p.f_Hz << " Hz";
    }
  }
}

TEST(HpFilter, GainInPlaceAndOutOfRangeMode) {
  float const gains[2] = {1.0f, 0.5f};
  HpFilterData* raw = nullptr;
  HpPtr h(initHpFilter(&raw, kFrame, 2, gains));
  HpFilterData* rawRef = nullptr;
  HpPtr ref(initHpFilter(&rawRef, kFrame, 2, gains));
  SetHpFilterCutoffMode(h.get(), 7);
  EXPECT_EQ(h->mode, 7);
  // The out-of-range mode is stored as given but selects table 0, which is why the output must
  // match the reference filter.
  EXPECT_EQ(h->tableIndex, 0);
  std::vector<float> a(kFrame), b(kFrame);
  for (int frame = 0; frame < 3; ++frame) {
    for (int n = 0; n < kFrame; ++n) {
      a[n] = static_cast<float>(std::sin(0.05 * (frame * kFrame + n)) + 0.3);
      b[n] = a[n];
    }
    std::vector<float> outA(kFrame), outB(kFrame);
    float const* in[2] = {a.data(), b.data()};
    float* out[2] = {outA.data(), outB.data()};
    // This call must come first, because the in-place call below overwrites a and b, the shared
    // input.
    ProcessHpFilter(ref.get(), in, out);  // mode 0, separate buffers
    float* io[2] = {a.data(), b.data()};
    ProcessHpFilter(h.get(), io, io);  // mode 7, in place
    EXPECT_EQ(a, outA);
    EXPECT_EQ(b, outB);
    for (int n = 0; n < kFrame; ++n) ASSERT_FLOAT_EQ(outB[n], 0.5f * outA[n]);
  }
}

TEST(MicEqIIR, ImpulseResponseMatchesDirectForm) {
  int const channels = 3;
  int const frameSize = 7;  // much shorter than the 200 samples: the history wraps many times
  // 203 is 29 whole frames of 7, so start + n never runs past the reference.
  int const length = 203;
  MicEqIIR* e = nullptr;
  ASSERT_NE(micEqIIRcreate(&e, channels, frameSize), nullptr);
  ASSERT_EQ(e->order, micEqIIR_order);

  // Reference: y[n] = sum b[k] x[n-k] - sum_{k>=1} a[k] y[n-k], in double.
  std::vector<double> reference(length, 0.0);
  for (int n = 0; n < length; ++n) {
    // With a unit impulse as input, the feed-forward sum leaves only b[n], and nothing once n
    // exceeds the order.
    double y = n <= micEqIIR_order ? micEqIIR_YR1_B[n] : 0.0;
    for (int k = 1; k <= micEqIIR_order && k <= n; ++k) y -= micEqIIR_YR1_A[k] * reference[n - k];
    reference[n] = y;
  }
  std::vector<std::vector<float>> x(channels, std::vector<float>(frameSize));
  for (int start = 0; start < length; start += frameSize) {
    for (int ch = 0; ch < channels; ++ch) {
      // Impulse heights 1, 2 and 3 make each channel's expected output a different multiple of the
      // reference, so mixed-up channels show.
      for (int n = 0; n < frameSize; ++n) x[ch][n] = (start + n == 0) ? static_cast<float>(ch + 1) : 0.0f;
    }
    float* io[channels] = {x[0].data(), x[1].data(), x[2].data()};
    micEqIIRprocess(e, io, io);
    for (int ch = 0; ch < channels; ++ch) {
      for (int n = 0; n < frameSize; ++n) {
        ASSERT_NEAR(x[ch][n], (ch + 1) * reference[start + n], 1e-5) << ch << " " << start + n;
      }
    }
    if (start == 0) {
      EXPECT_FLOAT_EQ(x[0][0], 0.53332293f);
    }
  }
  micEqIIRfree(e);
  micEqIIRfree(nullptr);
}
