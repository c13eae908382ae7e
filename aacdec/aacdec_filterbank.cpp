// Synthesis filter bank: the IMDCT is a pre-twiddle, a quarter-length complex transform (IComp:
// the kernel that computes FFT2's result, or its 15-group form), a post-twiddle and the spread by
// the IMDCT's symmetries. Where libavutil is installed, the IMDCTs of the decoding path run on its
// transforms instead, which have vector code for every CPU it supports: 2048 points on its
// 512-point FFT between our own twiddle loops, 256 points on its inverse MDCT. They compute the
// same transform with other roundings (within a few float ulps).
#include <algorithm>
#include <cmath>
#include <cstdint>

#ifdef VEK_AACDEC_AVTX
extern "C" {
#include <libavutil/tx.h>
}
#endif

#include "aac_transform.h"
#include "aacdec_fft.h"
#include "aacdec_tables.h"
#include "aacdec_tools.h"
#include "kernelversions.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLong = 1024;
constexpr int kShort = 128;
constexpr int kStartFlat = 448;  // (1024 - 128) / 2

// Stored rising half w[0..n-1] read forwards and backwards.
inline float Rising(const float* w, int i) { return w[i]; }
inline float Falling(const float* w, int n, int i) { return w[n - 1 - i]; }

// out[i] = overlap[i] + x[i] w[i] and out[i] = x[i] w[n - 1 - i] (a falling half), i < n, over
// buffers that do not overlap, so that the loops run several lines at a time; each line is the
// same product and sum as line by line.
// Both in an AVX2 version where the CPU has it (the same floats).
VEK_KERNEL_BODY void OverlapAddRisingBody(const float* __restrict overlap,
                                          const float* __restrict x, const float* __restrict w,
                                          float* __restrict out, int n) {
  for (int i = 0; i < n; ++i) out[i] = overlap[i] + x[i] * w[i];
}
VEK_KERNEL_BODY void WindowFallingBody(const float* __restrict x, const float* __restrict w,
                                       float* __restrict out, int n) {
  for (int i = 0; i < n; ++i) out[i] = x[i] * w[n - 1 - i];
}
constexpr vekkernels::Wide<OverlapAddRisingBody> OverlapAddRising{};
constexpr vekkernels::Wide<WindowFallingBody> WindowFalling{};

// The four window halves of a frame: the current shape for the falling halves (and the rising
// halves inside the frame), the previous shape for the first rising half.
struct Windows {
  const float *long_cur, *long_prev, *short_cur, *short_prev;
  Windows(const _FILTERBANKINFO* fb, int shape, int previous_shape) {
    const int cur = shape ? 1 : 0;
    const int prev = previous_shape ? 1 : 0;
    long_cur = fb->windows[cur];
    long_prev = fb->windows[prev];
    short_cur = fb->windows[2 + cur];
    short_prev = fb->windows[2 + prev];
  }
};

#ifdef VEK_AACDEC_AVTX
// libavutil's full inverse MDCTs of 1024 and 128 lines, scaled to x[n] = (2/N) sum_k X[k]
// cos(2 pi / N (n + (N/2 + 1)/2)(k + 1/2)) (its own sign convention is the opposite). Built once
// per process; a call keeps no state in the context (it works in its output), so threads share
// them. Null when libavutil cannot make them.
struct AvImdct {
  AVTXContext* context = nullptr;
  av_tx_fn fn = nullptr;
  explicit AvImdct(int N) {
    const float scale = -2.0f / static_cast<float>(N);
    if (av_tx_init(&context, &fn, AV_TX_FLOAT_MDCT, 1, N / 2, &scale, AV_TX_FULL_IMDCT) != 0) {
      av_tx_uninit(&context);
      fn = nullptr;
    }
  }
  ~AvImdct() { av_tx_uninit(&context); }
};

// The transform of N = 2048 or 256 points, or null.
const AvImdct* AvImdctFor(int N) {
  static const AvImdct long_imdct(2048), short_imdct(256);
  const AvImdct* t = N == 2048 ? &long_imdct : N == 256 ? &short_imdct : nullptr;
  return t && t->fn ? t : nullptr;
}

// libavutil's complex transform of 512 points with the e^(+j) kernel, unscaled: the 2048-point
// IMDCT's core, between the decoder's own pre- and post-twiddle. Null when libavutil cannot make
// it.
struct AvFft512 {
  AVTXContext* context = nullptr;
  av_tx_fn fn = nullptr;
  AvFft512() {
    const float scale = 1.0f;
    if (av_tx_init(&context, &fn, AV_TX_FLOAT_FFT, 1, 512, &scale, 0) != 0) {
      av_tx_uninit(&context);
      fn = nullptr;
    }
  }
  ~AvFft512() { av_tx_uninit(&context); }
};

const AvFft512* AvFft512If() {
  static const AvFft512 fft;
  return fft.fn ? &fft : nullptr;
}

// The arrays libavutil's vector code reads and writes are aligned to the widest vector.
constexpr uintptr_t kAvAlign = 64;
inline bool AvAligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % kAvAlign == 0; }

// x = IMDCT(X) through libavutil; unaligned arrays pass through aligned scratch.
void AvImdctRun(const AvImdct* t, float* spectrum, float* output, int N) {
  if (AvAligned(spectrum) && AvAligned(output)) {
    t->fn(t->context, output, spectrum, sizeof(float));
    return;
  }
  alignas(kAvAlign) float lines[1024];
  alignas(kAvAlign) float samples[2048];
  std::copy_n(spectrum, N / 2, lines);
  t->fn(t->context, samples, lines, sizeof(float));
  std::copy_n(samples, N, output);
}
#endif

}  // namespace

void InitIMDCTData(float* twiddles, int N) {
  if (N < 4) return;
  const int angle_n = (N == 2048 || N == 1920 || N == 240) ? N : 256;
  const int pairs = N / 4;
  // Rotation recurrence from the angle of n = 0 by 2 pi / angle_n per entry (in double).
  const double step = 2.0 * kPi / angle_n;
  const double cs = std::cos(step), sn = std::sin(step);
  double c = std::cos(2.0 * kPi * 0.125 / angle_n);
  double s = std::sin(2.0 * kPi * 0.125 / angle_n);
  for (int n = 0; n < pairs; ++n) {
    twiddles[2 * n] = static_cast<float>(c);
    twiddles[N / 2 - 1 - 2 * n] = static_cast<float>(s);
    const double c2 = c * cs - s * sn;
    s = s * cs + c * sn;
    c = c2;
  }
}

namespace {

// A twiddle table's cos and sin values in two arrays of their own (cos[k] = twiddles[2k],
// sin[k] = twiddles[N/2 - 1 - 2k]), so that the twiddle loops run over contiguous lines (in vector
// lanes).
struct SplitTwiddles {
  float cos[kFftMaxPoints];
  float sin[kFftMaxPoints];
};

void SplitTwiddleTable(const float* twiddles, int N, SplitTwiddles* out) {
  for (int k = 0; k < N / 4; ++k) {
    out->cos[k] = twiddles[2 * k];
    out->sin[k] = twiddles[N / 2 - 1 - 2 * k];
  }
}

// The split table of InitIMDCTData(N) for N = 2048 and 256 (the decoding path), built once per
// process; null for other sizes.
const SplitTwiddles* SplitTwiddlesFor(int N) {
  struct Tables {
    SplitTwiddles long_table, short_table;
    Tables() {
      float twiddles[1024];
      InitIMDCTData(twiddles, 2048);
      SplitTwiddleTable(twiddles, 2048, &long_table);
      InitIMDCTData(twiddles, 256);
      SplitTwiddleTable(twiddles, 256, &short_table);
    }
  };
  static const Tables tables;
  return N == 2048 ? &tables.long_table : N == 256 ? &tables.short_table : nullptr;
}

// The N/4 pre-twiddled complex values of the IMDCT's N/2 lines, interleaved in their natural
// order. The lines are split into even and odd ones first, so that both loops run over contiguous
// lines; each value is the same products and sum as line by line.
VEK_KERNEL_BODY void PreTwiddle(const float* spectrum, float* z, const float* cos, const float* sin,
                                int N) {
  const int n4 = N / 4;
  float even[kFftMaxPoints], odd[kFftMaxPoints];
  for (int i = 0; i < n4; ++i) {
    even[i] = spectrum[2 * i];
    odd[i] = spectrum[2 * i + 1];
  }
  for (int i = 0; i < n4; ++i) {
    const float c = cos[i], s = sin[i];
    const float x0 = even[i], x1 = odd[n4 - 1 - i];  // lines 2i and N/2 - 1 - 2i
    z[2 * i] = -(x0 * c + x1 * s);
    z[2 * i + 1] = x1 * c - x0 * s;
  }
}

// Post-twiddle, scale and spread of the N/4 transformed values in_re[k * stride],
// in_im[k * stride]. The rotated values go to two arrays first and are then spread quarter by
// quarter, so that each loop runs over contiguous lines; every sample is the same product and sum
// as the one-loop form.
template <int kStride>
VEK_KERNEL_BODY void PostTwiddle(const float* in_re, const float* in_im, float* out,
                                 const float* cos, const float* sin, float scale, int N) {
  const int n2 = N / 2, n4 = N / 4, n8 = N / 8;
  // z[k] = -j (in[k] e^(j phi_k)) scale: the rotation of the post-twiddle and the quarter turn
  // that the pre-twiddle's layout needs.
  float re[kFftMaxPoints], im[kFftMaxPoints];
  for (int k = 0; k < n4; ++k) {
    const float c = cos[k], s = sin[k];
    re[k] = (in_re[kStride * k] * s + in_im[kStride * k] * c) * scale;
    im[k] = -(in_re[kStride * k] * c - in_im[kStride * k] * s) * scale;
  }
  for (int k = 0; k < n8; ++k) {
    out[2 * k] = im[n8 + k];
    out[2 * k + 1] = -re[n8 - 1 - k];
  }
  for (int k = 0; k < n8; ++k) {
    out[n4 + 2 * k] = re[k];
    out[n4 + 2 * k + 1] = -im[n4 - 1 - k];
  }
  for (int k = 0; k < n8; ++k) {
    out[n2 + 2 * k] = re[n8 + k];
    out[n2 + 2 * k + 1] = -im[n8 - 1 - k];
  }
  for (int k = 0; k < n8; ++k) {
    out[n2 + n4 + 2 * k] = -im[k];
    out[n2 + n4 + 2 * k + 1] = re[n4 - 1 - k];
  }
}

// The twiddle loops of the 2048-point transform on libavutil's, in an AVX2 version where the CPU
// has it (the same floats: no fused multiply-adds).
constexpr vekkernels::Wide<PreTwiddle> imdctPreTwiddle{};
constexpr vekkernels::Wide<PostTwiddle<2>> imdctPostTwiddle{};

}  // namespace

VEK_KERNEL_VERSIONS(kub_imdct_pre_twiddle, imdctPreTwiddle)
VEK_KERNEL_VERSIONS(kub_imdct_post_twiddle, imdctPostTwiddle)
VEK_KERNEL_VERSIONS(kub_overlap_add_rising, OverlapAddRising)
VEK_KERNEL_VERSIONS(kub_window_falling, WindowFalling)

// For N = 2048 and 256 the transform takes its twiddles from the tables of SplitTwiddlesFor (or
// libavutil's), the values InitIMDCTData gives, rather than from `twiddles`.
void IMDCT(float* spectrum, float* output, const float* twiddles, int N) {
  const int n4 = N / 4;
  if (n4 < 1 || n4 > kFftMaxPoints) return;
  const float scale = 2.0f / static_cast<float>(N);
  const SplitTwiddles* tw = SplitTwiddlesFor(N);
#ifdef VEK_AACDEC_AVTX
  if (const AvFft512* fft = N == 2048 ? AvFft512If() : nullptr) {
    // The pre-twiddled values in their natural order, interleaved, as libavutil's transform takes
    // them. Its own MDCT computes the same floats around the same transform, in twiddle loops that
    // run one line at a time.
    alignas(kAvAlign) float z[2 * kFftMaxPoints], transformed[2 * kFftMaxPoints];
    imdctPreTwiddle(spectrum, z, tw->cos, tw->sin, N);
    fft->fn(fft->context, transformed, z, 2 * sizeof(float));
    imdctPostTwiddle(transformed, transformed + 1, output, tw->cos, tw->sin, scale, N);
    return;
  }
  if (const AvImdct* t = AvImdctFor(N)) {
    AvImdctRun(t, spectrum, output, N);
    return;
  }
#endif
  if (const FftPlan* plan = tw ? kub_fft_plan(n4) : nullptr) {
    // 2048 and 256 points: the pre-twiddled values go straight to their bit-reversed places in
    // split arrays, the kernel's layout.
    float re[kFftMaxPoints], im[kFftMaxPoints];
    for (int i = 0; i < n4; ++i) {
      const float c = tw->cos[i], s = tw->sin[i];
      const float x0 = spectrum[2 * i], x1 = spectrum[N / 2 - 1 - 2 * i];
      re[plan->reverse[i]] = -(x0 * c + x1 * s);
      im[plan->reverse[i]] = x1 * c - x0 * s;
    }
    kub_fft_split(plan, re, im);
    PostTwiddle<1>(re, im, output, tw->cos, tw->sin, scale, N);
    return;
  }
  // 1920 and 240 points: 15 groups of 32 and of 4 points; other sizes one group.
  SplitTwiddles own;
  SplitTwiddleTable(twiddles, N, &own);
  float z[2 * kFftMaxPoints];  // N/4 complex values
  float work[2 * kFftMaxPoints];
  PreTwiddle(spectrum, z, own.cos, own.sin, N);
  const int groups = n4 % 15 == 0 ? 15 : 1;
  const double step = 2.0 * kPi / n4;
  IComp(z, work, n4, groups, n4 / groups, std::cos(step), std::sin(step));
  PostTwiddle<2>(z, z + 1, output, own.cos, own.sin, scale, N);
}

void MDCT_long(const float* time, float* spectrum, const _FILTERBANKINFO* /*fb*/) {
  float buffer[2048];
  std::copy_n(time, 2048, buffer);
  SDFT(buffer, 2048, 1.0 / 2048);
  for (int k = 0; k < 1024; ++k) spectrum[k] = 2.0f * buffer[2 * k];
}

void MDCT_short(const float* time, float* spectrum, const _FILTERBANKINFO* /*fb*/) {
  float buffer[256];
  std::copy_n(time, 256, buffer);
  SDFT(buffer, 256, 1.0 / 256);
  for (int k = 0; k < 128; ++k) spectrum[k] = 2.0f * buffer[2 * k];
}

void IMDCT_long(const float* spectrum, float* time, const _FILTERBANKINFO* /*fb*/) {
  float lines[1024];
  std::copy_n(spectrum, 1024, lines);
  IMDCT(lines, time, nullptr, 2048);
}

void IMDCT_short(const float* spectrum, float* time, const _FILTERBANKINFO* /*fb*/) {
  float lines[128];
  std::copy_n(spectrum, 128, lines);
  IMDCT(lines, time, nullptr, 256);
}

void CFilterBank::Init(_FILTERBANKINFO* fb) {
  // The kernel tables are built once per process; here rather than in the first frame.
  kub_fft_plan(64);
  kub_fft_plan(512);
#ifdef VEK_AACDEC_AVTX
  AvImdctFor(2048);
  AvFft512If();
#endif
  SplitTwiddlesFor(2048);
  for (int n = 0; n < kLong; ++n) fb->sine_long[n] = static_cast<float>(std::sin((n + 0.5) * kPi / 2048));
  for (int n = 0; n < kShort; ++n) fb->sine_short[n] = static_cast<float>(std::sin((n + 0.5) * kPi / 256));
  fb->windows[0] = fb->sine_long;
  fb->windows[1] = kbd_long;
  fb->windows[2] = fb->sine_short;
  fb->windows[3] = kbd_short;
}

void CFilterBank::End(_FILTERBANKINFO* /*fb*/) {}

void CFilterBank::IFilterBank(const _FILTERBANKINFO* fb, int window_sequence, int window_shape,
                              int previous_shape, float* spectrum, float* overlap,
                              float* output) {
  const Windows win(fb, window_shape, previous_shape);
  const float* long_cur = win.long_cur;
  const float* long_prev = win.long_prev;
  const float* short_cur = win.short_cur;
  const float* short_prev = win.short_prev;
  alignas(64) float buf[2048];
  if (window_sequence == EIGHT_SHORT_SEQUENCE) {
    std::fill_n(buf, 2048, 0.0f);
    for (int w = 0; w < 8; ++w) {
      alignas(64) float x[256];
      IMDCT(spectrum + 128 * w, x, nullptr, 256);
      const float* rising = w == 0 ? short_prev : short_cur;
      float* dst = buf + kStartFlat + 128 * w;
      for (int i = 0; i < kShort; ++i) {
        dst[i] += x[i] * Rising(rising, i);
        dst[kShort + i] += x[kShort + i] * Falling(short_cur, kShort, i);
      }
    }
    for (int i = 0; i < kStartFlat; ++i) output[i] = overlap[i];
    for (int i = kStartFlat; i < kLong; ++i) output[i] = overlap[i] + buf[i];
    std::copy_n(buf + kLong, kLong, overlap);  // zeros after sample 1599 already
    return;
  }
  IMDCT(spectrum, buf, nullptr, 2048);
  if (window_sequence == LONG_STOP_SEQUENCE) {
    for (int i = 0; i < kStartFlat; ++i) output[i] = overlap[i];
    OverlapAddRising(overlap + kStartFlat, buf + kStartFlat, short_prev, output + kStartFlat,
                     kShort);
    for (int i = kStartFlat + kShort; i < kLong; ++i) output[i] = overlap[i] + buf[i];
  } else {
    OverlapAddRising(overlap, buf, long_prev, output, kLong);
  }
  if (window_sequence == LONG_START_SEQUENCE) {
    std::copy_n(buf + kLong, kStartFlat, overlap);
    WindowFalling(buf + kLong + kStartFlat, short_cur, overlap + kStartFlat, kShort);
    std::fill(overlap + kStartFlat + kShort, overlap + kLong, 0.0f);
  } else {
    WindowFalling(buf + kLong, long_cur, overlap, kLong);
  }
}

void CFilterBank::Ltp(const _FILTERBANKINFO* fb, int window_sequence, int window_shape,
                      int previous_shape, const float* time, float* spectrum) {
  const Windows win(fb, window_shape, previous_shape);
  const float* long_cur = win.long_cur;
  const float* long_prev = win.long_prev;
  const float* short_cur = win.short_cur;
  const float* short_prev = win.short_prev;
  if (window_sequence == EIGHT_SHORT_SEQUENCE) {
    for (int w = 0; w < 8; ++w) {
      const float* rising = w == 0 ? short_prev : short_cur;
      const float* src = time + kStartFlat + 128 * w;
      float x[256];
      for (int i = 0; i < kShort; ++i) {
        x[i] = src[i] * Rising(rising, i);
        x[kShort + i] = src[kShort + i] * Falling(short_cur, kShort, i);
      }
      MDCT_short(x, spectrum + 128 * w, fb);
    }
    return;
  }
  float x[2048];
  for (int i = 0; i < kLong; ++i) {
    float w = Rising(long_prev, i);
    if (window_sequence == LONG_STOP_SEQUENCE) {
      w = i < kStartFlat ? 0.0f : i < kStartFlat + kShort ? Rising(short_prev, i - kStartFlat) : 1.0f;
    }
    x[i] = time[i] * w;
  }
  for (int i = 0; i < kLong; ++i) {
    float w = Falling(long_cur, kLong, i);
    if (window_sequence == LONG_START_SEQUENCE) {
      w = i < kStartFlat ? 1.0f
          : i < kStartFlat + kShort ? Falling(short_cur, kShort, i - kStartFlat)
                                    : 0.0f;
    }
    x[kLong + i] = time[kLong + i] * w;
  }
  MDCT_long(x, spectrum, fb);
}
