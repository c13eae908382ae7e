// AAC transforms against double-precision references: FFT2 and FFTMixed vs a naive DFT, round trips,
// OrderSpectra, SDFT2MDCT vs a direct MDCT, TDAC reconstruction and the window power property.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "aac_filterbank.h"
#include "transform/aac_transform.h"
#include "support/noise.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Tolerances: FFT relative RMS (1 LSB of 16-bit output is 3e-5 of full scale), MDCT relative,
// TDAC relative reconstruction and the window power-complementarity.
constexpr double kFftTol = 1e-5, kMdctTol = 1e-5, kTdacTol = 1e-4, kWindowTol = 1e-6;

std::vector<float> randomVector(int n, unsigned seed) { return testsupport::UniformNoise(n, seed); }

TEST(Fft2, MatchesNaiveDft) {
  // Powers of two through FFT2, and the 15 x 2^k sizes of 960-sample frames through FFTMixed.
  for (int n : {8, 16, 32, 64, 128, 256, 512, 1024, 15, 60, 120, 480, 960}) {
    for (int sign : {-1, 1}) {
      SCOPED_TRACE(n);
      std::vector<float> x = randomVector(2 * n, unsigned(n + sign));
      std::vector<float> y = x;
      if ((n & (n - 1)) == 0) {
        FFT2(y.data(), n, sign);
      } else {
        FFTMixed(y.data(), n, sign);
      }
      double err = 0, ref = 0;
      for (int k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (int m = 0; m < n; ++m) {
          const double a = sign * 2.0 * kPi * double(m) * k / n;
          re += x[2 * m] * std::cos(a) - x[2 * m + 1] * std::sin(a);
          im += x[2 * m] * std::sin(a) + x[2 * m + 1] * std::cos(a);
        }
        err += (y[2 * k] - re) * (y[2 * k] - re) + (y[2 * k + 1] - im) * (y[2 * k + 1] - im);
        ref += re * re + im * im;
      }
      const double rel = std::sqrt(err / ref);
      EXPECT_LT(rel, kFftTol);
      if (n == 1024 && sign == -1) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", rel);
        RecordProperty("fft1024_rel_rms", text);
      }
    }
  }
}

TEST(Fft2, ForwardThenInverseGivesNTimesInput) {
  for (int n : {2, 16, 512}) {
    std::vector<float> x = randomVector(2 * n, 7), y = x;
    FFT2(y.data(), n, -1);
    FFT2(y.data(), n, 1);
    for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(y[i], n * x[i], 1e-4 * n) << n;
  }
}

TEST(RealFft, ForwardThenInverseGivesHalfNTimesInput) {
  // The separation's 0.5 factors make RealFFT(+1) then RealFFT(-1) return (n/2) x input.
  for (int n : {8, 64, 256, 2048}) {
    std::vector<float> x = randomVector(n, 11), y = x;
    RealFFT(y.data(), n, 1);
    RealFFT(y.data(), n, -1);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(y[i], 0.5 * n * x[i], 1e-5 * n) << n << " " << i;
  }
}

TEST(RealFft, ForwardMatchesDftOfRealInput) {
  const int n = 64;
  std::vector<float> x = randomVector(n, 3), y = x;
  RealFFT(y.data(), n, 1);
  // Kernel e^(+j 2 pi m k / n): DC and Nyquist in the first two values, then bins 1 .. n/2-1.
  double dc = 0, ny = 0;
  for (int m = 0; m < n; ++m) {
    dc += x[m];
    ny += (m % 2 ? -1 : 1) * x[m];
  }
  EXPECT_NEAR(y[0], dc, 1e-4);
  EXPECT_NEAR(y[1], ny, 1e-4);
  for (int k = 1; k < n / 2; ++k) {
    double re = 0, im = 0;
    for (int m = 0; m < n; ++m) {
      re += x[m] * std::cos(2 * kPi * m * k / n);
      im += x[m] * std::sin(2 * kPi * m * k / n);
    }
    EXPECT_NEAR(y[2 * k], re, 1e-4) << k;
    EXPECT_NEAR(y[2 * k + 1], im, 1e-4) << k;
  }
}

TEST(OrderSpectra, FollowsItsIndexRule) {
  const int count = 5, n = 3;
  std::vector<float> src(2 * count * n), dst(2 * count * n);
  for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
  OrderSpectra(src.data(), dst.data(), count, n);
  for (int m = 0; m < n; ++m)
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(dst[2 * (k * n + m)], src[2 * (m * count + k)]);
      EXPECT_EQ(dst[2 * (k * n + m) + 1], src[2 * (m * count + k) + 1]);
    }
}

// Direct ISO/IEC 14496-3 MDCT of a windowed block of length M: X[k] = 2 sum z[n] cos(2pi/M (n+n0)(k+1/2)).
std::vector<double> directMdct(const std::vector<float>& z) {
  const int M = int(z.size());
  const double n0 = M / 4.0 + 0.5;
  std::vector<double> X(M / 2);
  for (int k = 0; k < M / 2; ++k) {
    double s = 0;
    for (int n = 0; n < M; ++n) s += z[n] * std::cos(2 * kPi / M * (n + n0) * (k + 0.5));
    X[k] = 2 * s;
  }
  return X;
}

std::vector<float> mdctBySdft(const std::vector<float>& z, int lines, int taper) {
  const int M = int(z.size());
  std::vector<float> buf = z, out(M / 2);
  SDFT(buf.data(), M, 1.0 / M);
  SDFT2MDCT(out.data(), buf.data(), lines, M / 2, M > 256, taper);
  return out;
}

TEST(Sdft2Mdct, AgreesWithDirectMdct) {
  // The blocks of 1024- and 960-sample frames.
  for (int M : {2048, 256, 1920, 240}) {
    for (int taper : {0, 1}) {
      SCOPED_TRACE(M);
      std::vector<float> z = randomVector(M, unsigned(M + taper));
      const int lines = M / 2 - 37 * (M / 256);
      std::vector<double> ref = directMdct(z);
      const bool isLong = M > 256;
      const int count = isLong ? 9 : 4;
      double f = 0.9;
      for (int i = 0; i < count && taper; ++i) {
        ref[lines - count + i] *= f;
        f = isLong ? f * f : f * f * f * f;
      }
      for (int k = lines; k < M / 2; ++k) ref[k] = 0;
      std::vector<float> got = mdctBySdft(z, lines, taper);
      double err = 0, e = 0;
      for (int k = 0; k < M / 2; ++k) {
        err += (got[k] - ref[k]) * (got[k] - ref[k]);
        e += ref[k] * ref[k];
      }
      EXPECT_LT(std::sqrt(err / e), kMdctTol);
    }
  }
}

TEST(Windows, PowerComplementary) {
  for (int n : {1024, 128, 960, 120}) {
    for (const float* w : {aacSineWindow(n), aacKbdWindow(n)}) {
      ASSERT_NE(w, nullptr);
      for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(double(w[i]) * w[i] + double(w[n - 1 - i]) * w[n - 1 - i], 1.0, kWindowTol)
            << n << " " << i;
      }
      for (int i = 1; i < n; ++i) ASSERT_GE(w[i], w[i - 1]);
    }
  }
  std::vector<float> s(128);
  GetSinWindow(s.data(), 128);
  for (int i = 0; i < 128; ++i) EXPECT_FLOAT_EQ(s[i], aacSineWindow(128)[i]);
  const float* p = nullptr;
  GetKbdWindow(&p, 500);
  EXPECT_EQ(p, aacKbdWindow(1024));
}

TEST(Windows, KbdKnownValues) {
  // Independent check of the definition: the KBD half of alpha 4, N = 2048 at its mid-point n = 511
  // lies near sqrt(1/2) from below, and the first value is tiny (Kaiser tails).
  const float* w = aacKbdWindow(1024);
  EXPECT_LT(w[0], 1e-3f);
  // First values of the KBD definition (alpha 4 for N = 2048, alpha 6 for N = 256) to ten digits.
  EXPECT_NEAR(w[0], 0.00029256153896361, 1e-9);
  EXPECT_NEAR(aacKbdWindow(128)[0], 4.3795702929468881e-05, 1e-10);
  EXPECT_NEAR(w[511] * w[511] + w[512] * w[512], 1.0f, 1e-6f);
  EXPECT_LT(w[511], 0.7072f);
  EXPECT_GT(w[1023], 0.99999f);
}

// Test-side IMDCT: y[n] = (2/N) sum_k X[k] cos(2pi/M (n+n0)(k+1/2)), M = 2N, then the synthesis window.
std::vector<double> imdct(const std::vector<float>& X) {
  const int N = int(X.size()), M = 2 * N;
  const double n0 = M / 4.0 + 0.5;
  std::vector<double> y(M);
  for (int n = 0; n < M; ++n) {
    double s = 0;
    for (int k = 0; k < N; ++k) s += X[k] * std::cos(2 * kPi / M * (n + n0) * (k + 0.5));
    y[n] = s / N;
  }
  return y;
}

// Synthesis window of a long-type block, the same shapes as WindowLongData.
std::vector<double> longSynthesisWindow(int seq, int N, const uint8_t* shapes, const AACFilterBankTables& t) {
  std::vector<float> ones(N, 1.0f), out(2 * N);
  WindowLongData(ones.data(), ones.data(), out.data(), seq, N, shapes, &t);
  return std::vector<double>(out.begin(), out.end());
}

TEST(Tdac, LongAndShortSequencesReconstruct) {
  for (const int N : {1024, 960}) {
    SCOPED_TRACE(N);
    const int n = N / 8;
    AACFilterBankTables t{};
    ASSERT_EQ(InitInvMCDTWindows(&t, N, 0), 0);
    // Frames: only-long, long-start, eight-short, long-stop, only-long, with window shapes that change.
    const int seqs[] = {kOnlyLong, kLongStart, kEightShort, kLongStop, kOnlyLong, kOnlyLong};
    const uint8_t shapeOf[] = {1, 0, 0, 1, 1, 0};
    const int frames = 6;
    std::vector<float> x = randomVector(N * (frames + 1), 99);
    std::vector<double> out(N * (frames + 1), 0.0);
    for (int f = 0; f < frames; ++f) {
      const float* older = &x[f * N];
      const float* newer = &x[(f + 1) * N];
      const uint8_t shapes[2] = {shapeOf[f], f ? shapeOf[f - 1] : shapeOf[0]};
      if (seqs[f] != kEightShort) {
        std::vector<float> block(2 * N);
        WindowLongData(older, newer, block.data(), seqs[f], N, shapes, &t);
        std::vector<float> X = mdctBySdft(block, N, 0);
        std::vector<double> y = imdct(X);
        std::vector<double> w = longSynthesisWindow(seqs[f], N, shapes, t);
        for (int i = 0; i < 2 * N; ++i) out[f * N + i] += y[i] * w[i];
      } else {
        const float* shortCur = t.window[shapes[0]][1];
        const float* shortPrev = t.window[shapes[1]][1];
        const int offset = (N - n) / 2;  // 448 (420): the short windows sit in the middle of the 2N block
        for (int win = 0; win < 8; ++win) {
          std::vector<float> block(2 * n);
          for (int i = 0; i < 2 * n; ++i) {
            const int pos = f * N + offset + win * n + i;
            const float* left = win == 0 ? shortPrev : shortCur;
            const float wv = i < n ? left[i] : shortCur[2 * n - 1 - i];
            block[i] = x[pos] * wv;
          }
          std::vector<float> X = mdctBySdft(block, n, 0);
          std::vector<double> y = imdct(X);
          for (int i = 0; i < 2 * n; ++i) {
            const float* left = win == 0 ? shortPrev : shortCur;
            const double wv = i < n ? left[i] : shortCur[2 * n - 1 - i];
            out[f * N + offset + win * n + i] += y[i] * wv;
          }
        }
      }
    }
    // Samples N .. frames*N are covered by two blocks each.
    double err = 0, e = 0;
    for (int i = N; i < frames * N; ++i) {
      err += (out[i] - x[i]) * (out[i] - x[i]);
      e += double(x[i]) * x[i];
    }
    EXPECT_LT(std::sqrt(err / e), kTdacTol);
  }
}

}  // namespace
