// The synthesis filter bank and TNS filters against their closed forms: the IMDCT against the
// direct cosine sum, a test-side MDCT followed by IFilterBank across every window sequence, the
// forward and inverse transform pairs, and the TNS analysis/synthesis round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aacdec_tools.h"
#include "aac_tables.h"
#include "aacdec_tables.h"
#include "kernelversions.h"
#include "support/noise.h"

#ifdef VEK_AACDEC_AVTX
extern "C" {
#include <libavutil/tx.h>
}
#endif

// The versions of the 2048-point IMDCT's twiddle loops (aacdec_filterbank.cpp).
void vekKernelVersions_kub_imdct_pre_twiddle(
    vekkernels::Versions<void(const float*, float*, const float*, const float*, int)>* out);
// These declarations are repeated by hand, so each signature has to match its definition exactly.
// The parameter types are part of the linked name, and a mismatch shows up as an unresolved symbol
// at link time.
void vekKernelVersions_kub_imdct_post_twiddle(
    vekkernels::Versions<void(const float*, const float*, float*, const float*, const float*, float, int)>* out);
// The versions of the long windows' overlap-add and falling window (aacdec_filterbank.cpp).
void vekKernelVersions_kub_overlap_add_rising(
    vekkernels::Versions<void(const float*, const float*, const float*, float*, int)>* out);
void vekKernelVersions_kub_window_falling(vekkernels::Versions<void(const float*, const float*, float*, int)>* out);

namespace {

constexpr double kPi = 3.14159265358979323846;

// Error energy over reference energy, so the limit does not depend on the signal's level. An
// all-zero want gives a NaN or an infinity, and EXPECT_LT then fails. got must hold at least
// want.size() floats.
double RelativeRms(const std::vector<double>& want, const float* got) {
  double e = 0, r = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    e += (want[i] - got[i]) * (want[i] - got[i]);
    r += want[i] * want[i];
  }
  return std::sqrt(e / r);
}

// x[n] = (2/N) sum_k X[k] cos(2 pi / N (n + n0)(k + 1/2)), n0 = (N/2 + 1)/2.
std::vector<double> DirectImdct(const std::vector<float>& X, int N) {
  std::vector<double> x(N);
  const double n0 = (N / 2.0 + 1.0) / 2.0;
  for (int n = 0; n < N; ++n) {
    double s = 0;
    // The sum runs in double, which keeps the reference's own rounding far below the 1e-5 allowed
    // to the float transforms. For N = 2048, n0 is 512.5.
    for (int k = 0; k < N / 2; ++k) s += X[k] * std::cos(2 * kPi / N * (n + n0) * (k + 0.5));
    x[n] = 2.0 / N * s;
  }
  return x;
}

// X[k] = 2 sum_n z[n] cos(2 pi / N (n + n0)(k + 1/2)).
std::vector<double> DirectMdct(const float* z, int N) {
  std::vector<double> X(N / 2);
  const double n0 = (N / 2.0 + 1.0) / 2.0;
  for (int k = 0; k < N / 2; ++k) {
    double s = 0;
    for (int n = 0; n < N; ++n) s += z[n] * std::cos(2 * kPi / N * (n + n0) * (k + 0.5));
    // The 2 here and the 2/N of DirectImdct make the pair's gain one: going forward and back gives
    // z plus its time-domain alias, which windowed overlap-add cancels without further scaling.
    X[k] = 2 * s;
  }
  return X;
}

std::vector<float> RandomLines(int n, unsigned seed) { return testsupport::UniformNoise(n, seed, 1000.0f); }

TEST(AacdecSynthesis, ImdctEqualsDirectFormula) {
  // 2048 and 256 are powers of two; 1920 = 128 * 15 and 240 = 16 * 15 also exercise lengths with
  // the factors 3 and 5.
  for (int N : {2048, 256, 1920, 240}) {
    SCOPED_TRACE(N);
    std::vector<float> twiddles(N / 2);
    InitIMDCTData(twiddles.data(), N);
    const std::vector<float> X = RandomLines(N / 2, N);
    // IMDCT gets a copy because it may use its input as work space, while X must stay intact for
    // the direct sum.
    std::vector<float> scratch = X, out(N);
    IMDCT(scratch.data(), out.data(), twiddles.data(), N);
    EXPECT_LT(RelativeRms(DirectImdct(X, N), out.data()), 1e-5);
  }
}

#ifdef VEK_AACDEC_AVTX
// Built with libavutil, the decoding path's IMDCTs (2048 and 256 points) give its inverse MDCT's
// floats, bit for bit, whatever the alignment of the caller's arrays (the 2048-point one runs the
// decoder's own twiddle loops around libavutil's 512-point transform).
TEST(AacdecSynthesis, ImdctRunsOnLibavutilsTransformAtAnyAlignment) {
  for (int N : {2048, 256}) {
    SCOPED_TRACE(N);
    std::vector<float> twiddles(N / 2);
    InitIMDCTData(twiddles.data(), N);
    const std::vector<float> X = RandomLines(N / 2, N + 7);
    alignas(64) float lines[1024];
    alignas(64) float want[2048];
    std::copy(X.begin(), X.end(), lines);
    AVTXContext* context = nullptr;
    av_tx_fn fn = nullptr;
    // The magnitude is the 2/N of the direct formula; the minus sign brings libavutil's output to
    // the sign that IMDCT gives.
    const float scale = -2.0f / static_cast<float>(N);
    // The length is the number of coefficients, N/2. Without AV_TX_FULL_IMDCT the inverse would
    // write only the non-redundant half of the output, not the N samples compared below.
    ASSERT_EQ(av_tx_init(&context, &fn, AV_TX_FLOAT_MDCT, 1, N / 2, &scale, AV_TX_FULL_IMDCT), 0);
    fn(context, want, lines, sizeof(float));
    av_tx_uninit(&context);
    alignas(64) float got[2048];
    // Filled again because the transform above may have overwritten its input.
    std::copy(X.begin(), X.end(), lines);
    IMDCT(lines, got, twiddles.data(), N);
    EXPECT_EQ(std::memcmp(got, want, N * sizeof(float)), 0);
    // Offsets of 4 and 12 bytes break the 16-byte alignment a vector's storage usually has; the 16
    // spare floats in each array leave room for the shift.
    for (int shift : {1, 3}) {
      SCOPED_TRACE(shift);
      std::vector<float> in(N / 2 + 16), out(N + 16);
      std::copy(X.begin(), X.end(), in.begin() + shift);
      IMDCT(in.data() + shift, out.data() + shift, twiddles.data(), N);
      EXPECT_EQ(std::memcmp(out.data() + shift, want, N * sizeof(float)), 0);
    }
  }
}
#endif

// Every version of the 2048-point IMDCT's twiddle loops and of the long windows' overlap-add that
// this CPU runs gives the baseline's floats.
TEST(AacdecSynthesis, FilterBankVersionsGiveTheBaselineFloats) {
  vekkernels::Versions<void(const float*, float*, const float*, const float*, int)> pre;
  vekkernels::Versions<void(const float*, const float*, float*, const float*, const float*, float, int)> post;
  vekKernelVersions_kub_imdct_pre_twiddle(&pre);
  vekKernelVersions_kub_imdct_post_twiddle(&post);
#ifdef VEK_KERNEL_VERSIONS_X86
  // Calling the avx2 entries on a CPU without AVX2 would stop the process with an illegal
  // instruction, so the test leaves before the first such call.
  if (!vekkernels::cpuHasAvx2()) GTEST_SKIP() << "this CPU runs the baseline only";
  // Noise stands in for the cosine and sine tables: the versions have to agree as plain
  // arithmetic, whatever the factors are.
  const std::vector<float> lines = RandomLines(1024, 3), cos = RandomLines(512, 4), sin = RandomLines(512, 5),
                           z = RandomLines(1024, 6);
  std::vector<float> want(2048), got(2048);
  pre.baseline(lines.data(), want.data(), cos.data(), sin.data(), 2048);
  pre.avx2(lines.data(), got.data(), cos.data(), sin.data(), 2048);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), 1024 * sizeof(float)), 0);
  // The two inputs are the same array one float apart, and both versions read the same z, so a
  // difference in the earlier loop cannot carry over into this comparison.
  post.baseline(z.data(), z.data() + 1, want.data(), cos.data(), sin.data(), 1.0f / 1024, 2048);
  post.avx2(z.data(), z.data() + 1, got.data(), cos.data(), sin.data(), 1.0f / 1024, 2048);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), 2048 * sizeof(float)), 0);
  vekkernels::Versions<void(const float*, const float*, const float*, float*, int)> add;
  vekkernels::Versions<void(const float*, const float*, float*, int)> fall;
  vekKernelVersions_kub_overlap_add_rising(&add);
  vekKernelVersions_kub_window_falling(&fall);
  // 509 = 63 * 8 + 5, so a loop over eight floats at a time leaves five for its tail.
  add.baseline(z.data(), lines.data(), cos.data() + 1, want.data(), 509);  // odd length, offsets
  add.avx2(z.data(), lines.data(), cos.data() + 1, got.data(), 509);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), 509 * sizeof(float)), 0);
  fall.baseline(lines.data() + 3, sin.data(), want.data(), 509);
  fall.avx2(lines.data() + 3, sin.data(), got.data(), 509);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), 509 * sizeof(float)), 0);
#else
  GTEST_SKIP() << "one version only";
#endif
}

TEST(AacdecSynthesis, KernelPairsRoundTripAndMatchDirectForms) {
  _FILTERBANKINFO fb;
  CFilterBank bank;
  // Init has to come first: the transforms and the window tables used by these tests read what it
  // puts into fb.
  bank.Init(&fb);
  for (int N : {2048, 256}) {
    SCOPED_TRACE(N);
    const std::vector<float> z = RandomLines(N, 7 + N);
    std::vector<float> X(N / 2), back(N);
    if (N == 2048) {
      MDCT_long(z.data(), X.data(), &fb);
    } else {
      MDCT_short(z.data(), X.data(), &fb);
    }
    EXPECT_LT(RelativeRms(DirectMdct(z.data(), N), X.data()), 1e-5);
    if (N == 2048) {
      IMDCT_long(X.data(), back.data(), &fb);
    } else {
      IMDCT_short(X.data(), back.data(), &fb);
    }
    // The reference comes from X and not from z, since one inverse block without overlap-add still
    // contains the alias. X is read after the call, so this also relies on the inverse transforms
    // leaving their input unchanged.
    EXPECT_LT(RelativeRms(DirectImdct(X, N), back.data()), 1e-5);
  }
}

// The analysis window of a sequence over 2048 samples, in the standard's shapes.
std::vector<double> AnalysisWindow(const _FILTERBANKINFO& fb, int seq, int shape, int prev,
                                   int short_window = -1) {
  // Entries 0 and 1 are the long windows by shape, 2 and 3 the short ones. The rising half takes
  // the previous frame's shape and the falling half the current one, so that neighbouring frames
  // share one slope.
  const float* lc = fb.windows[shape];
  const float* lp = fb.windows[prev];
  const float* sc = fb.windows[2 + shape];
  const float* sp = fb.windows[2 + prev];
  std::vector<double> w(2048, 0.0);
  if (seq == 2) {
    // Only the first short window overlaps the previous frame; the other seven rise against a
    // window of their own frame and use its shape. Callers must pass short_window 0 to 7 for
    // sequence 2, as the default -1 selects no valid window.
    const float* rise = short_window == 0 ? sp : sc;
    for (int i = 0; i < 128; ++i) {
      // Window 0 covers samples 448 to 703 and window 7 covers 1344 to 1599, which leaves 448
      // zeros at either end of the frame.
      w[448 + 128 * short_window + i] = rise[i];
      w[448 + 128 * short_window + 128 + i] = sc[127 - i];
    }
    return w;
  }
  for (int i = 0; i < 1024; ++i) {
    // For sequence 3 the rise is 448 zeros, the 128 values sp[0] to sp[127] at i = 448 to 575,
    // then 448 ones.
    w[i] = seq == 3 ? (i < 448 ? 0 : i < 576 ? sp[i - 448] : 1) : lp[i];
    // Sequence 1 mirrors this in the second half: 448 ones, sc[127] down to sc[0], then 448 zeros.
    w[1024 + i] = seq == 1 ? (i < 448 ? 1 : i < 576 ? sc[127 - (i - 448)] : 0) : lc[1023 - i];
  }
  return w;
}

// Test-side analysis filter bank with the direct MDCT.
std::vector<float> Analyse(const _FILTERBANKINFO& fb, const std::vector<double>& x, int start,
                           int seq, int shape, int prev) {
  std::vector<float> lines(1024);
  if (seq == 2) {
    for (int w = 0; w < 8; ++w) {
      const std::vector<double> win = AnalysisWindow(fb, seq, shape, prev, w);
      std::vector<float> z(256);
      for (int i = 0; i < 256; ++i) z[i] = float(x[start + 448 + 128 * w + i] * win[448 + 128 * w + i]);
      const std::vector<double> X = DirectMdct(z.data(), 256);
      // The eight spectra lie one after another, 128 lines each and not interleaved, which is the
      // order IFilterBank is given them in.
      for (int k = 0; k < 128; ++k) lines[128 * w + k] = float(X[k]);
    }
    return lines;
  }
  const std::vector<double> win = AnalysisWindow(fb, seq, shape, prev);
  std::vector<float> z(2048);
  for (int i = 0; i < 2048; ++i) z[i] = float(x[start + i] * win[i]);
  const std::vector<double> X = DirectMdct(z.data(), 2048);
  for (int k = 0; k < 1024; ++k) lines[k] = float(X[k]);
  return lines;
}

TEST(AacdecSynthesis, FilterBankReconstructsAcrossBlockSwitching) {
  _FILTERBANKINFO fb;
  CFilterBank bank;
  bank.Init(&fb);
  struct Frame {
    int seq, shape;
  };
  // only-long, start, short, stop, only-long, with shape changes on the way.
  const std::vector<Frame> frames = {{0, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {0, 0}, {0, 1}};
  // Each frame spans 2048 samples and advances by 1024, so eight frames need 9 * 1024 = 9216
  // samples.
  const int total = 1024 * (int(frames.size()) + 1);
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 3000.0);
  for (int signal = 0; signal < 2; ++signal) {
    SCOPED_TRACE(signal ? "random" : "sine");
    std::vector<double> x(total, 0.0);
    // The first 1024 samples stay zero because no earlier frame exists to cancel the alias there.
    for (int n = 1024; n < total; ++n) x[n] = signal ? g(rng) : 10000.0 * std::sin(2 * kPi * 1000.0 * n / 48000.0);
    std::vector<float> overlap(1024, 0.0f), out(1024);
    int prev = 0;
    double err = 0, ref = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      // Analysis and synthesis get the same prev, which is updated only after both have run; with
      // different slopes the alias would not cancel.
      std::vector<float> lines = Analyse(fb, x, int(f) * 1024, frames[f].seq, frames[f].shape, prev);
      bank.IFilterBank(&fb, frames[f].seq, frames[f].shape, prev, lines.data(), overlap.data(), out.data());
      prev = frames[f].shape;
      // Output of frame f is the signal of [f * 1024, (f + 1) * 1024) once both halves are in.
      if (f == 0) continue;
      for (int i = 0; i < 1024; ++i) {
        const double want = x[f * 1024 + i];
        err += (want - out[i]) * (want - out[i]);
        ref += want * want;
      }
    }
    EXPECT_LT(std::sqrt(err / ref), 1e-4);
  }
}

TEST(AacdecSynthesis, SilentFrameAfterLoudFrameGivesOverlapOnceThenSilence) {
  _FILTERBANKINFO fb;
  CFilterBank bank;
  bank.Init(&fb);
  std::vector<float> lines = RandomLines(1024, 3), overlap(1024, 0.0f), out(1024);
  bank.IFilterBank(&fb, 0, 0, 0, lines.data(), overlap.data(), out.data());
  const std::vector<float> kept = overlap;
  double energy = 0;
  for (float v : kept) energy += v * v;
  // Guards the checks below: with an empty overlap, a filter bank that always returned silence
  // would pass them.
  ASSERT_GT(energy, 0.0);
  std::vector<float> silent(1024, 0.0f);
  bank.IFilterBank(&fb, 0, 0, 0, silent.data(), overlap.data(), out.data());
  // Exact equality holds because the silent frame adds only zeros to the stored half.
  EXPECT_EQ(out, kept);
  // Cleared again in case the previous call used the lines as work space.
  std::fill(silent.begin(), silent.end(), 0.0f);
  bank.IFilterBank(&fb, 0, 0, 0, silent.data(), overlap.data(), out.data());
  EXPECT_EQ(out, std::vector<float>(1024, 0.0f));
}

// Side information of one long window with three filters over a 48 kHz spectrum.
_INDIVIDUALCHANNELSTREAM LongIcs() {
  _INDIVIDUALCHANNELSTREAM ics{};
  ics.window_sequence = ONLY_LONG_SEQUENCE;
  ics.num_windows = 1;
  ics.num_window_groups = 1;
  ics.window_group_length[0] = 1;
  ics.num_swb = aac_num_swb_1024[3];
  // There is one more offset than there are bands, the last being the end of the top band; hence
  // <=.
  for (int b = 0; b <= ics.num_swb; ++b) ics.swb_offset[b] = aac_swb_offset_1024[3][b];
  ics.max_sfb = ics.num_swb;
  ics.tns_data_present = 1;
  return ics;
}

TEST(AacdecSynthesis, TnsEncodeThenDecodeRestoresSpectrum) {
  _INDIVIDUALCHANNELSTREAM ics = LongIcs();
  _TNSINFO& tns = ics.tns;
  tns.n_filt[0] = 3;
  const int lengths[3] = {12, 20, 30};
  const int orders[3] = {8, 12, 4};
  for (int f = 0; f < 3; ++f) {
    tns.length[0][f] = lengths[f];
    tns.order[0][f] = orders[f];
    // Directions 0, 1, 0, so the middle filter runs the other way through its range.
    tns.direction[0][f] = f % 2;
    // The indices stay within -3 to 3; for f = 1 and i = 2, 11 % 7 - 3 = 1.
    for (int i = 0; i < orders[f]; ++i) tns.coef[0][f][i] = kub_tns_coefficient(4, (i * 5 + f) % 7 - 3);
  }
  const std::vector<float> original = RandomLines(1024, 11);
  std::vector<float> x = original;
  CTns t;
  t.EncodeFrame(&ics, &tns, 3, 1, x.data());
  // Without this check, two calls that did nothing would pass the round trip.
  EXPECT_NE(x, original);
  t.DecodeFrame(&ics, &tns, 3, 1, x.data());
  double e = 0, r = 0;
  for (int i = 0; i < 1024; ++i) {
    e += (x[i] - original[i]) * (x[i] - original[i]);
    r += original[i] * original[i];
  }
  EXPECT_LT(std::sqrt(e / r), 1e-5);
}

TEST(AacdecSynthesis, LcLongFilterOfOrder15RunsAtOrder12) {
  _INDIVIDUALCHANNELSTREAM ics = LongIcs();
  ics.tns.n_filt[0] = 1;
  ics.tns.length[0][0] = 40;
  ics.tns.order[0][0] = 15;
  for (int i = 0; i < 15; ++i) ics.tns.coef[0][0][i] = 0.3f;
  const std::vector<float> input = RandomLines(1024, 2);
  std::vector<float> got = input;
  CTns().DecodeFrame(&ics, &ics.tns, 3, 1, got.data());
  // The same range filtered by hand with the first 12 coefficients.
  std::vector<float> want = input;
  float lpc[33];
  // The cut to 12 must come before the step-up: each further step changes the lower coefficients,
  // so the first 12 results of an order 15 step-up would be another filter.
  TNS_StepUp(ics.tns.coef[0][0], 12, lpc);
  // Filters are laid out from the top band downwards, so a length of 40 starts 40 bands below
  // num_swb, while the end is also limited by the TNS band table.
  const int start = ics.swb_offset[ics.num_swb - 40];
  const int end = ics.swb_offset[std::min(ics.num_swb, int(aac_tns_max_bands_1024[3]))];
  TNS_AllPoleFilter(want.data() + start, end - start, 0, lpc, 12);
  EXPECT_EQ(got, want);
  // Main profile keeps all 15.
  std::vector<float> main = input;
  CTns().DecodeFrame(&ics, &ics.tns, 3, 0, main.data());
  // Shows that the cut to 12 depends on the profile argument, 1 above and 0 here.
  EXPECT_NE(main, want);
}

}  // namespace
