// FFT layer: both backends against a direct double-precision DFT, round trips, closed forms,
// backend agreement, the own backend's stage order and the sizes refused at set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_test_signals.h"
#include "NE10.h"
#include "fft.h"
#include "vekfft.h"

namespace {

using Cpx = std::complex<double>;

// Checks FFT code at three levels: the handle interface with its selectable kinds, the transform
// classes used directly, and the NE10 functions. Seeded noise goes forward and is compared with a
// slow double-precision DFT, then comes back through the inverse and is compared with the input.
// Results that must share the same arithmetic are compared bit for bit, the others within a
// tolerance. Handles from makeFft are released through this deleter, while NE10 plans are
// destroyed by hand at the end of each test.
struct HandleDeleter {
  void operator()(FftHandle* h) const { fftFree(h); }
};
using Handle = std::unique_ptr<FftHandle, HandleDeleter>;

// Callers must check the returned handle, which is empty if creation failed.
Handle makeFft(std::size_t n, bool real, int kind) {
  FftHandle* h = nullptr;
  // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and so cannot be
  // used in a function that returns one.
  EXPECT_EQ(fftCreate(&h, n, real ? 1u : 0u, kind), 0) << "n=" << n << " kind=" << kind;
  return Handle(h);
}

// Bins 0 .. bins - 1 (all N by default) of the DFT, in double precision.
std::vector<Cpx> directDft(std::vector<double> const& re, std::vector<double> const& im, std::size_t bins = 0) {
  std::size_t const n = re.size();
  // The N roots of unity are computed once; every term of every bin then looks up its factor here.
  std::vector<Cpx> turn(n);
  for (std::size_t j = 0; j < n; ++j) {
    double const a = -2.0 * M_PI * static_cast<double>(j) / static_cast<double>(n);
    turn[j] = Cpx(std::cos(a), std::sin(a));
  }
  std::vector<Cpx> out(bins == 0 ? n : bins);
  for (std::size_t k = 0; k < out.size(); ++k) {
    Cpx acc(0, 0);
    // j equals k t mod n, kept in range by stepping: for n = 6 and k = 4 it runs 0, 4, 2, 0, 4, 2.
    // Reducing the index avoids the accuracy lost on large angles.
    for (std::size_t t = 0, j = 0; t < n; ++t, j = (j + k) % n) acc += Cpx(re[t], im[t]) * turn[j];
    out[k] = acc;
  }
  return out;
}

// The direct DFT is checked on the first bins only past this many (the round trip covers all).
constexpr std::size_t kDirectBins = 1200;

// Relative error of a spectrum against the reference: max |error| / max |reference|.
double relativeError(std::vector<float> const& re, std::vector<float> const& im,
                     std::vector<Cpx> const& ref, std::size_t bins) {
  // Errors are scaled by the largest bin, not by each bin's own size, since a bin that happens to
  // be small still carries rounding noise from the whole sum. An all-zero reference would divide
  // by zero, and the resulting NaN or infinity fails the callers' EXPECT_LT.
  double maxErr = 0.0;
  double maxMag = 0.0;
  for (std::size_t k = 0; k < bins; ++k) {
    maxErr = std::max(maxErr, std::abs(Cpx(re[k], im[k]) - ref[k]));
    maxMag = std::max(maxMag, std::abs(ref[k]));
  }
  return maxErr / maxMag;
}

TEST(FftContract, ComplexMatchesDirectDftAndRoundTrips) {
  // The complex form is checked for kinds 2 and 3; kind 4 joins in the real tests below.
  for (int kind : {2, 3}) {
    // 100, 108 and 9600 (odd parts of N/2 25, 27 and 75) are sizes libavutil has no fast code for.
    for (std::size_t n : {6, 10, 30, 100, 108, 480, 512, 960, 1024, 2048, 9600}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " n " << n);
      Handle h = makeFft(n, false, kind);
      ASSERT_TRUE(h);
      // The seeds differ between the real and imaginary parts, so the two are unrelated, and they
      // depend on n, so each size gets its own signal.
      std::vector<float> re = enginetest::noise(n, 1u + static_cast<unsigned>(n));
      std::vector<float> im = enginetest::noise(n, 7u + static_cast<unsigned>(n));
      std::vector<float> oRe(n), oIm(n), bRe(n), bIm(n);
      fftExecuteComplex(h.get(), re.data(), im.data(), oRe.data(), oIm.data());
      // The direct DFT costs n times the number of bins: at 9600 this limit means about 11.5
      // million products instead of 92 million.
      std::size_t const checked = std::min<std::size_t>(n, kDirectBins);
      std::vector<Cpx> ref = directDft(std::vector<double>(re.begin(), re.end()),
                                       std::vector<double>(im.begin(), im.end()), checked);
      EXPECT_LT(relativeError(oRe, oIm, ref, checked), 1e-5);
      // The result is compared with the input without any scaling, so the inverse itself has to
      // include the factor 1/N.
      ifftExecuteComplex(h.get(), oRe.data(), oIm.data(), bRe.data(), bIm.data());
      for (std::size_t t = 0; t < n; ++t) {
        ASSERT_NEAR(bRe[t], re[t], 1e-6);
        ASSERT_NEAR(bIm[t], im[t], 1e-6);
      }
    }
  }
}

TEST(FftContract, RealMatchesDirectDftRoundTripsAndClosedForms) {
  for (int kind : {2, 3, 4}) {
    for (std::size_t n : {4, 6, 10, 12, 20, 30, 40, 100, 108, 256, 480, 512, 960, 1024, 1920, 2048, 4096, 9600}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " n " << n);
      Handle h = makeFft(n, true, kind);
      ASSERT_TRUE(h);
      // The spectrum of a real signal is conjugate symmetric, so bins 0 to N/2 describe it fully:
      // 241 bins for n = 480.
      std::size_t const bins = n / 2 + 1;
      std::vector<float> x = enginetest::noise(n, 3u + static_cast<unsigned>(n));
      std::vector<float> re(bins), im(bins), back(n);
      fftExecuteReal(h.get(), x.data(), re.data(), im.data());
      std::size_t const checked = std::min<std::size_t>(bins, kDirectBins);
      std::vector<Cpx> ref =
          directDft(std::vector<double>(x.begin(), x.end()), std::vector<double>(n, 0.0), checked);
      EXPECT_LT(relativeError(re, im, ref, checked), 1e-5);
      // Bins 0 and N/2 of a real signal have no imaginary part. Exact zeros are demanded, so
      // rounding residue in either place fails.
      EXPECT_EQ(im[0], 0.0f);
      EXPECT_EQ(im[n / 2], 0.0f);
      ifftExecuteReal(h.get(), re.data(), im.data(), back.data());
      for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(back[t], x[t], 1e-6);

      // Impulse: all-ones bins, and back.
      std::vector<float> impulse(n, 0.0f);
      // The impulse sits at sample 0; at any other position the bins would carry a phase and not
      // be plain ones.
      impulse[0] = 1.0f;
      fftExecuteReal(h.get(), impulse.data(), re.data(), im.data());
      for (std::size_t k = 0; k < bins; ++k) {
        ASSERT_NEAR(re[k], 1.0f, 1e-6);
        ASSERT_NEAR(im[k], 0.0f, 1e-6);
      }
      ifftExecuteReal(h.get(), re.data(), im.data(), back.data());
      for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(back[t], impulse[t], 1e-6);

      // Constant v: N v in bin 0, nothing elsewhere.
      float const v = 0.375f;
      // 0.375 is exact in binary, so the input adds no rounding error of its own.
      std::vector<float> constant(n, v);
      fftExecuteReal(h.get(), constant.data(), re.data(), im.data());
      // The tolerance grows with N as the sum does: for n = 480 the bin should be 180, within
      // 0.048.
      EXPECT_NEAR(re[0], static_cast<float>(n) * v, 1e-4 * static_cast<double>(n));
      EXPECT_EQ(im[0], 0.0f);
      for (std::size_t k = 1; k < bins; ++k) {
        ASSERT_NEAR(std::abs(Cpx(re[k], im[k])), 0.0, 1e-5 * static_cast<double>(n));
      }
      EXPECT_EQ(im[n / 2], 0.0f);
    }
  }
}

TEST(FftContract, BackendsAgree) {
  for (std::size_t n : {30, 480, 1024, 1920}) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    Handle k2 = makeFft(n, true, 2), k3 = makeFft(n, true, 3), k4 = makeFft(n, true, 4);
    ASSERT_TRUE(k2 && k3 && k4);
    // Kind 4 resolves to type 2 at creation, which is why its results are compared with those of
    // kind 2 by memcmp.
    EXPECT_EQ(k4->type, 2);
    std::size_t const bins = n / 2 + 1;
    std::vector<float> x = enginetest::noise(n, 11);
    std::vector<float> re2(bins), im2(bins), re3(bins), im3(bins), re4(bins), im4(bins);
    fftExecuteReal(k2.get(), x.data(), re2.data(), im2.data());
    fftExecuteReal(k3.get(), x.data(), re3.data(), im3.data());
    fftExecuteReal(k4.get(), x.data(), re4.data(), im4.data());
    // Compares bit patterns, which is stricter than float equality: it would also tell 0 from -0.
    EXPECT_EQ(0, std::memcmp(re2.data(), re4.data(), bins * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(im2.data(), im4.data(), bins * sizeof(float)));
    double maxMag = 0.0;
    for (std::size_t k = 0; k < bins; ++k) maxMag = std::max(maxMag, std::abs(Cpx(re2[k], im2[k])));
    for (std::size_t k = 0; k < bins; ++k) {
      // Kinds 2 and 3 may round differently, so they have to agree within a fraction of the
      // largest bin and not bit for bit.
      ASSERT_LT(std::abs(Cpx(re2[k], im2[k]) - Cpx(re3[k], im3[k])), 1e-5 * maxMag);
    }

    // Inverses from a spectrum whose bins 0 and N/2 are real, the only spectra a real signal has.
    std::vector<float> sRe = enginetest::noise(bins, 5), sIm = enginetest::noise(bins, 6);
    sIm[0] = 0.0f;
    sIm[n / 2] = 0.0f;
    std::vector<float> y2(n), y3(n), y4(n);
    ifftExecuteReal(k2.get(), sRe.data(), sIm.data(), y2.data());
    ifftExecuteReal(k3.get(), sRe.data(), sIm.data(), y3.data());
    ifftExecuteReal(k4.get(), sRe.data(), sIm.data(), y4.data());
    EXPECT_EQ(0, std::memcmp(y2.data(), y4.data(), n * sizeof(float)));
    for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(y2[t], y3[t], 1e-6);
  }
}

TEST(FftContract, KindsWithoutBackendLeaveOutputsUntouched) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    FftHandle* raw = nullptr;
    // Creation succeeds for these kinds and yields a real handle; the missing backend shows up
    // solely in the execute calls doing nothing.
    ASSERT_EQ(fftCreate(&raw, 64, 1, kind), 0);
    // Takes ownership before raw is reused for the second handle, otherwise the first would leak.
    Handle real(raw);
    ASSERT_EQ(fftCreate(&raw, 64, 0, kind), 0);
    Handle cpx(raw);
    ASSERT_TRUE(real && cpx);
    std::vector<float> in(64, 1.0f);
    // The outputs are preset to -7, so a call that wrote anything, even zeros, would show.
    std::vector<float> a(64, -7.0f), b(64, -7.0f);
    fftExecuteReal(real.get(), in.data(), a.data(), b.data());
    ifftExecuteReal(real.get(), in.data(), in.data(), a.data());
    fftExecuteComplex(cpx.get(), in.data(), in.data(), a.data(), b.data());
    ifftExecuteComplex(cpx.get(), in.data(), in.data(), a.data(), b.data());
    for (int k = 0; k < 64; ++k) {
      ASSERT_EQ(a[k], -7.0f);
      ASSERT_EQ(b[k], -7.0f);
    }
  }
  // A null handle does nothing either.
  std::vector<float> a(8, -7.0f), b(8, -7.0f);
  fftExecuteReal(nullptr, a.data(), a.data(), b.data());
  ifftExecuteComplex(nullptr, a.data(), a.data(), a.data(), b.data());
  fftFree(nullptr);
  EXPECT_EQ(a[0], -7.0f);
}

TEST(FftContract, RefusedSizesGiveStatusAndNullHandle) {
  struct Case {
    std::size_t n;
    bool real;
  };
  for (int kind : {2, 3, 4}) {
    // 7 and 14 contain the factor 7, which has no stage. 9 and 15 have usable factors but are odd,
    // which the real transform refuses; a real 14 has an even length but half of it is 7.
    for (Case c : {Case{7, false}, Case{14, false}, Case{0, false}, Case{9, true}, Case{15, true},
                   Case{0, true}, Case{14, true}}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " n " << c.n << " real " << c.real);
      // Starts as a non-null dummy that is never dereferenced, so the null check below proves that
      // a refused call writes the handle.
      FftHandle* h = reinterpret_cast<FftHandle*>(0x1);
      EXPECT_NE(fftCreate(&h, c.n, c.real ? 1u : 0u, kind), 0);
      EXPECT_EQ(h, nullptr);
    }
  }
  EXPECT_EQ(platformDefaultFftType(), 2);
}

TEST(OwnFft, StageOrder) {
  struct Case {
    int n;
    std::vector<int> stages;
  };
  // The order is a single 2 when the power of two in n is odd, then the 3, the 5 and the 4s. 960 =
  // 3 * 5 * 4^3 needs no 2, while 480 = 2 * 3 * 5 * 4^2 does.
  for (Case const& c : {Case{1024, {4, 4, 4, 4, 4}}, Case{512, {2, 4, 4, 4, 4}},
                        Case{960, {3, 5, 4, 4, 4}}, Case{480, {2, 3, 5, 4, 4}}, Case{8, {2, 4}},
                        Case{30, {2, 3, 5}}}) {
    SCOPED_TRACE(c.n);
    VEKFFTComplex<float> f(static_cast<std::size_t>(c.n));
    ASSERT_TRUE(f.init());
    EXPECT_EQ(f.factors, c.stages);
    EXPECT_EQ(f.stageCount, static_cast<int>(c.stages.size()));
  }
  // 0 has no factorisation, and 7, 14 and 21 leave a factor 7 that no stage handles.
  for (int n : {0, 7, 14, 21}) {
    VEKFFTComplex<float> f(static_cast<std::size_t>(n));
    EXPECT_FALSE(f.init()) << n;
  }
  // The factory reports a refused size as a null pointer, so callers need not run init themselves
  // to find out.
  EXPECT_EQ(VEKFFTFactory::createFft(14, false), nullptr);
  EXPECT_EQ(VEKFFTFactory::createFft(9, true), nullptr);
}

TEST(OwnFft, TwiddleAnglesRoundedToSinglePrecision) {
  VEKFFTComplex<float> f(960);
  ASSERT_TRUE(f.init());
  // Block 0 has 960 entries; entry k is e^(-2 pi i k / 960) with the angle rounded to float.
  for (std::size_t k : {1u, 7u, 333u, 959u}) {
    // The order of rounding matters: the angle goes to float first, the cosine and sine are taken
    // in double, and the result is rounded again. Skipping the first rounding could change the
    // last bit and fail the exact comparisons.
    float const angle = static_cast<float>(-2.0 * M_PI * static_cast<double>(k) / 960.0);
    EXPECT_EQ(f.twiddles[k].real(), static_cast<float>(std::cos(static_cast<double>(angle))));
    EXPECT_EQ(f.twiddles[k].imag(), static_cast<float>(std::sin(static_cast<double>(angle))));
  }
  // Blocks of 960, 320 (after the radix 3), 64 (after the 5), 16 and 4.
  EXPECT_EQ(f.twiddles.size(), 960u + 320u + 64u + 16u + 4u);
}

TEST(OwnFft, TinySizesAndInterleavedForms) {
  std::unique_ptr<VEKFFTBase<float>> one(VEKFFTFactory::createFft(1, false));
  ASSERT_TRUE(one);
  float re = 0.25f, im = -2.0f, oRe = 0, oIm = 0;
  // A transform of length 1 is the identity, so the values must come back exactly.
  one->fft(&re, &im, &oRe, &oIm);
  EXPECT_EQ(oRe, 0.25f);
  EXPECT_EQ(oIm, -2.0f);

  std::unique_ptr<VEKFFTBase<float>> two(VEKFFTFactory::createFft(2, false));
  ASSERT_TRUE(two);
  // Length 2 gives the sum and the difference: 3 + 1 = 4 and 0.5 + 2.5 = 3, then 3 - 1 = 2 and 0.5
  // - 2.5 = -2. All are exact in float, so equality can be asked for.
  float inRe[2] = {3.0f, 1.0f}, inIm[2] = {0.5f, 2.5f}, outRe[2], outIm[2];
  two->fft(inRe, inIm, outRe, outIm);
  EXPECT_EQ(outRe[0], 4.0f);
  EXPECT_EQ(outIm[0], 3.0f);
  EXPECT_EQ(outRe[1], 2.0f);
  EXPECT_EQ(outIm[1], -2.0f);

  // Interleaved forward and inverse, in place, against the split form.
  std::unique_ptr<VEKFFTBase<float>> f(VEKFFTFactory::createFft(60, false));
  ASSERT_TRUE(f);
  std::vector<float> xr = enginetest::noise(60, 21), xi = enginetest::noise(60, 22);
  std::vector<std::complex<float>> x(60);
  for (int k = 0; k < 60; ++k) x[k] = {xr[k], xi[k]};
  std::vector<float> sr(60), si(60);
  f->fft(xr.data(), xi.data(), sr.data(), si.data());
  // Works on a copy because the in-place transform overwrites its input, and x is needed for the
  // round trip check at the end.
  std::vector<std::complex<float>> y = x;
  f->fft(y.data(), y.data());
  for (int k = 0; k < 60; ++k) {
    // Exact equality: the interleaved in-place form has to perform the same arithmetic as the
    // split form.
    ASSERT_EQ(y[k].real(), sr[k]);
    ASSERT_EQ(y[k].imag(), si[k]);
  }
  f->ifft(y.data(), y.data());
  for (int k = 0; k < 60; ++k) ASSERT_LT(std::abs(y[k] - x[k]), 1e-6f);
}

// The first-stage butterflies against their direct form, y[i + j m] = (sum over q of
// x[i + m q] e^(-2 pi i j q / r)) w[(j i) mod n]; the split-input form gives the same bits as the
// interleaved one.
TEST(OwnFft, StageButterfliesMatchTheirDirectForm) {
  for (int r : {3, 4, 5}) {
    SCOPED_TRACE(r);
    // Six groups per radix give n = 18, 24 and 30, enough for the twiddle index to take several
    // values in each output block.
    std::size_t const m = 6, n = m * static_cast<std::size_t>(r);
    std::vector<float> re = enginetest::noise(static_cast<int>(n), 31 + r), im = enginetest::noise(static_cast<int>(n), 41 + r);
    std::vector<std::complex<float>> x(n), w(n), y(n), ySplit(n);
    for (std::size_t k = 0; k < n; ++k) {
      x[k] = {re[k], im[k]};
      double const a = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
      w[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    // Radix 4 has a class of its own, while the mixed-radix class takes the radix as an argument.
    // Both offer an interleaved form and one that reads split input.
    if (r == 4) {
      Radix4Dif<float>::butterfly(x.data(), y.data(), n, w.data());
      Radix4Dif<float>::butterfly_first_convert(re.data(), im.data(), ySplit.data(), n, w.data());
    } else {
      MixedRadixDif<float>::butterfly(x.data(), y.data(), r, n, w.data());
      MixedRadixDif<float>::butterfly_first_convert(re.data(), im.data(), ySplit.data(), r, n, w.data());
    }
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < static_cast<std::size_t>(r); ++j) {
        Cpx acc(0, 0);
        for (std::size_t q = 0; q < static_cast<std::size_t>(r); ++q) {
          double const a = -2.0 * M_PI * static_cast<double>(j * q) / r;
          acc += Cpx(x[i + m * q]) * Cpx(std::cos(a), std::sin(a));
        }
        // For r = 3, i = 5 and j = 2 the twiddle is w[10] of 18 and the output lies at 5 + 2 * 6 =
        // 17. At these sizes j i stays below n, so the modulo does not wrap.
        Cpx const want = acc * Cpx(w[(j * i) % n]);
        std::size_t const at = i + j * m;
        EXPECT_LT(std::abs(Cpx(y[at]) - want), 1e-5) << "i=" << i << " j=" << j;
        EXPECT_EQ(y[at], ySplit[at]);
      }
    }
  }
}

}  // namespace

namespace {

TEST(Ne10StandIn, RefusesSizesAndRunsInPlace) {
  EXPECT_EQ(ne10_init(), NE10_OK);
  // Covers zero, a negative size and sizes with a factor of 7 or 11, for which both allocators
  // must return null.
  for (ne10_int32_t n : {0, -4, 7, 14, 22}) {
    EXPECT_EQ(ne10_fft_alloc_c2c_float32_neon(n), nullptr) << n;
    EXPECT_EQ(ne10_fft_alloc_r2c_float32(n), nullptr) << n;
  }
  EXPECT_EQ(ne10_fft_alloc_r2c_float32(15), nullptr);  // odd real size
  // 15 is accepted here although the real allocator just refused it, since a complex transform
  // does not need an even length.
  ne10_fft_cfg_float32_t c2c = ne10_fft_alloc_c2c_float32_neon(15);
  ASSERT_NE(c2c, nullptr);

  // In place: forward then inverse through one plan returns the input, scaled back by 1/N.
  std::vector<float> const re = enginetest::noise(15, 31), im = enginetest::noise(15, 32);
  std::vector<ne10_fft_cpx_float32_t> data(15);
  for (int k = 0; k < 15; ++k) data[k] = {re[k], im[k]};
  std::vector<Cpx> ref = directDft(std::vector<double>(re.begin(), re.end()),
                                   std::vector<double>(im.begin(), im.end()));
  // The last argument selects the direction: 0 is forward and 1 is inverse. Input and output are
  // the same array, so the plan must not read an input value after overwriting it.
  ne10_fft_c2c_1d_float32_c(data.data(), data.data(), c2c, 0);
  for (int k = 0; k < 15; ++k) ASSERT_LT(std::abs(Cpx(data[k].r, data[k].i) - ref[k]), 1e-5);
  ne10_fft_c2c_1d_float32_c(data.data(), data.data(), c2c, 1);
  for (int k = 0; k < 15; ++k) {
    ASSERT_NEAR(data[k].r, re[k], 1e-6);
    ASSERT_NEAR(data[k].i, im[k], 1e-6);
  }
  ne10_fft_destroy_c2c_float32(c2c);
}

}  // namespace

namespace {

// Arrays at any alignment, inputs left as they were, the same spectra and signals wherever they lie:
// at a size KissFFT serves (30) and at sizes libavutil's transforms serve where installed.
TEST(Ne10StandIn, RealTransformsTakeAnyAlignmentAndKeepTheirInput) {
  for (ne10_int32_t n : {30, 1024, 4096}) {
    SCOPED_TRACE(n);
    ne10_fft_r2c_cfg_float32_t plan = ne10_fft_alloc_r2c_float32(n);
    ASSERT_NE(plan, nullptr);
    std::size_t const bins = static_cast<std::size_t>(n) / 2 + 1;
    std::vector<float> const x = enginetest::noise(static_cast<std::size_t>(n), 41);
    // Offsets of 0 and 1 float from a 64-byte boundary.
    std::vector<float> inArea(static_cast<std::size_t>(n) + 32), outArea(2 * bins + 32), backArea(inArea.size());
    auto at = [](std::vector<float>& area, int offset) {
      auto const base = reinterpret_cast<std::uintptr_t>(area.data());
      // The inner term is the distance in bytes to the next 64-byte boundary, and the outer modulo
      // turns 64 into 0 when the area is already aligned. An address 16 bytes past a boundary
      // needs 48 bytes, so 12 floats, and with offset 1 it becomes 13.
      return area.data() + ((64 - base % 64) % 64) / sizeof(float) + offset;
    };
    std::vector<ne10_fft_cpx_float32_t> first;
    for (int offset : {0, 1}) {
      // Offset 1 leaves the array aligned to a float and no more, so code that assumes vector
      // alignment would fail here.
      float* const in = at(inArea, offset);
      auto* const spectrum = reinterpret_cast<ne10_fft_cpx_float32_t*>(at(outArea, offset));
      float* const back = at(backArea, offset);
      std::copy(x.begin(), x.end(), in);
      std::fill_n(reinterpret_cast<float*>(spectrum), 2 * bins, 7.0f);  // every value is written
      ne10_fft_r2c_1d_float32_neon(spectrum, in, plan);
      // The forward transform must not use its input as scratch space.
      ASSERT_TRUE(std::equal(x.begin(), x.end(), in));
      EXPECT_EQ(spectrum[0].i, 0.0f);
      EXPECT_EQ(spectrum[bins - 1].i, 0.0f);
      // The run at offset 0 supplies the reference. The run at offset 1 must match it exactly, so
      // a separate path for unaligned arrays may not round differently.
      if (first.empty()) {
        first.assign(spectrum, spectrum + bins);
      } else {
        for (std::size_t k = 0; k < bins; ++k) {
          ASSERT_EQ(spectrum[k].r, first[k].r) << k;
          ASSERT_EQ(spectrum[k].i, first[k].i) << k;
        }
      }
      // The spectrum is copied before the inverse runs, to show afterwards that its real parts
      // were left alone.
      std::vector<ne10_fft_cpx_float32_t> const kept(spectrum, spectrum + bins);
      ne10_fft_c2r_1d_float32_neon(back, spectrum, plan);
      for (std::size_t k = 0; k < bins; ++k) ASSERT_EQ(spectrum[k].r, kept[k].r) << k;
      for (ne10_int32_t t = 0; t < n; ++t) ASSERT_NEAR(back[t], x[t], 1e-6) << t;
    }
    // One plan serves both directions and both offsets, so it is destroyed after the inner loop.
    ne10_fft_destroy_r2c_float32(plan);
  }
  // Destroying a null plan must be harmless, as with free.
  ne10_fft_destroy_r2c_float32(nullptr);
  ne10_fft_destroy_c2c_float32(nullptr);
}

}  // namespace
