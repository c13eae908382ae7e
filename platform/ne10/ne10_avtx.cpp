// The libavutil engine of the Ne10 stand-in (av_tx). A plan holds the contexts of both directions
// and aligned scratch. Arrays that are not aligned as the transforms need pass through the scratch,
// and so does the input of the complex transforms (which may not run in place).
//
// A real transform of N points runs as one complex transform of N / 2 points on the even and odd
// samples packed as complex values, plus a pass that splits the two spectra apart (forward) or
// packs them (inverse). That pass is written with vector lanes here; libavutil's own real transform
// does it one bin at a time and takes as long as the complex transform itself.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/tx.h>
}

#include "kernelversions.h"
#include "ne10_backends.h"

namespace ne10avtx {

namespace {

// The widest vector alignment av_tx may assume on any CPU it supports.
constexpr std::size_t kAlign = 64;

bool aligned(void const* p) { return reinterpret_cast<std::uintptr_t>(p) % kAlign == 0; }

float* allocFloats(std::size_t n) {
  void* p = nullptr;
  return posix_memalign(&p, kAlign, n * sizeof(float)) == 0 ? static_cast<float*>(p) : nullptr;
}

// The contexts of both directions and two aligned scratch arrays.
struct Plans {
  ne10_int32_t nfft = 0;
  AVTXContext* forward = nullptr;
  AVTXContext* inverse = nullptr;
  av_tx_fn forwardFn = nullptr;
  av_tx_fn inverseFn = nullptr;
  float* in = nullptr;
  float* out = nullptr;
};

void releasePlans(Plans& p) {
  av_tx_uninit(&p.forward);
  av_tx_uninit(&p.inverse);
  std::free(p.in);
  std::free(p.out);
  p.in = p.out = nullptr;
}

// Fills `p` with complex plans of `nfft` points and scratch arrays of `scratchFloats`; false (and nothing
// held) when a context or an array cannot be made. Neither direction is scaled.
bool makePlans(Plans& p, ne10_int32_t nfft, std::size_t scratchFloats) {
  p.nfft = nfft;
  float const one = 1.0f;
  bool ok = av_tx_init(&p.forward, &p.forwardFn, AV_TX_FLOAT_FFT, 0, nfft, &one, 0) == 0 &&
            av_tx_init(&p.inverse, &p.inverseFn, AV_TX_FLOAT_FFT, 1, nfft, &one, 0) == 0;
  if (ok) {
    p.in = allocFloats(scratchFloats);
    p.out = allocFloats(scratchFloats);
    ok = p.in && p.out;
  }
  if (!ok) releasePlans(p);
  return ok;
}

// Where a transform writes: the caller's array when it is aligned and no input lives in it.
float* target(void* callerOut, void const* input, Plans const& p) {
  return aligned(callerOut) && callerOut != input ? static_cast<float*>(callerOut) : p.out;
}

void deliver(float const* from, void* callerOut, std::size_t floats) {
  if (from != callerOut) std::memcpy(callerOut, from, floats * sizeof(float));
}

}  // namespace

struct C2c {
  Plans plans;
};

C2c* allocC2c(ne10_int32_t nfft) {
  // The inverse is scaled after the transform.
  auto* plan = new (std::nothrow) C2c;
  if (plan && !makePlans(plan->plans, nfft, 2 * static_cast<std::size_t>(nfft))) {
    delete plan;
    return nullptr;
  }
  return plan;
}

void freeC2c(C2c* plan) {
  if (!plan) return;
  releasePlans(plan->plans);
  delete plan;
}

void c2c(C2c* plan, ne10_fft_cpx_float32_t* fout, ne10_fft_cpx_float32_t const* fin, bool inverse) {
  Plans& p = plan->plans;
  std::size_t const floats = 2 * static_cast<std::size_t>(p.nfft);
  std::memcpy(p.in, fin, floats * sizeof(float));
  float* const out = target(fout, p.in, p);
  if (!inverse) {
    p.forwardFn(p.forward, out, p.in, sizeof(AVComplexFloat));
  } else {
    p.inverseFn(p.inverse, out, p.in, sizeof(AVComplexFloat));
    float const scale = 1.0f / static_cast<float>(p.nfft);
    for (std::size_t k = 0; k < floats; ++k) out[k] *= scale;
  }
  deliver(out, fout, floats);
}

// The real transforms: a complex plan of N / 2 points, the twiddles exp(-2 pi i k / N) of the
// split, k < N / 4 + 1, as separate real and imaginary rows, and the spectrum as two rows of
// N / 2 + 1 values for the interleaved calls.
struct R2c {
  Plans plans;
  ne10_int32_t nfft = 0;
  float* twiddleRe = nullptr;
  float* twiddleIm = nullptr;
  float* rowRe = nullptr;
  float* rowIm = nullptr;
};

namespace {

typedef float Lanes8 __attribute__((vector_size(8 * sizeof(float))));
typedef float Lanes16 __attribute__((vector_size(16 * sizeof(float))));

// The split passes get an AVX2 version and an AVX-512 version of sixteen bins per block
// (kernelversions.h). Every version gives the same values: lane by lane the same expressions.

// Blocks of the width of Lanes. Vectors are passed by reference: passed by value they would change
// the calling convention between the versions of a pass.
template <typename Lanes>
constexpr int widthOf() {
  return static_cast<int>(sizeof(Lanes) / sizeof(float));
}

template <typename Lanes>
__attribute__((always_inline)) inline void loadBlock(Lanes& v, float const* p) {
  std::memcpy(&v, p, sizeof v);
}

template <typename Lanes>
__attribute__((always_inline)) inline void storeBlock(float* p, Lanes const& v) {
  std::memcpy(p, &v, sizeof v);
}

__attribute__((always_inline)) inline void reverseLanes(Lanes8& v) {
  v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

__attribute__((always_inline)) inline void reverseLanes(Lanes16& v) {
  v = __builtin_shufflevector(v, v, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The even and the odd lanes of lo followed by hi; `reversed` takes them last to first.
__attribute__((always_inline)) inline void splitLanes(Lanes8 const& lo, Lanes8 const& hi, bool reversed, Lanes8& even,
                                                      Lanes8& odd) {
  if (reversed) {
    even = __builtin_shufflevector(lo, hi, 14, 12, 10, 8, 6, 4, 2, 0);
    odd = __builtin_shufflevector(lo, hi, 15, 13, 11, 9, 7, 5, 3, 1);
  } else {
    even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14);
    odd = __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15);
  }
}

__attribute__((always_inline)) inline void splitLanes(Lanes16 const& lo, Lanes16 const& hi, bool reversed,
                                                      Lanes16& even, Lanes16& odd) {
  if (reversed) {
    even = __builtin_shufflevector(lo, hi, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    odd = __builtin_shufflevector(lo, hi, 31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  } else {
    even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    odd = __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  }
}

// The reverse of splitLanes: re and im interleaved into lo followed by hi.
__attribute__((always_inline)) inline void mergeLanes(Lanes8 const& re, Lanes8 const& im, bool reversed, Lanes8& lo,
                                                      Lanes8& hi) {
  if (reversed) {
    lo = __builtin_shufflevector(re, im, 7, 15, 6, 14, 5, 13, 4, 12);
    hi = __builtin_shufflevector(re, im, 3, 11, 2, 10, 1, 9, 0, 8);
  } else {
    lo = __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11);
    hi = __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15);
  }
}

__attribute__((always_inline)) inline void mergeLanes(Lanes16 const& re, Lanes16 const& im, bool reversed,
                                                      Lanes16& lo, Lanes16& hi) {
  if (reversed) {
    lo = __builtin_shufflevector(re, im, 15, 31, 14, 30, 13, 29, 12, 28, 11, 27, 10, 26, 9, 25, 8, 24);
    hi = __builtin_shufflevector(re, im, 7, 23, 6, 22, 5, 21, 4, 20, 3, 19, 2, 18, 1, 17, 0, 16);
  } else {
    lo = __builtin_shufflevector(re, im, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    hi = __builtin_shufflevector(re, im, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  }
}

// A block of complex values from interleaved floats, as real and imaginary lanes, and back.
template <typename Lanes>
__attribute__((always_inline)) inline void loadComplex(float const* p, bool reversed, Lanes& re, Lanes& im) {
  Lanes lo, hi;
  loadBlock(lo, p);
  loadBlock(hi, p + widthOf<Lanes>());
  splitLanes(lo, hi, reversed, re, im);
}

template <typename Lanes>
__attribute__((always_inline)) inline void storeComplex(float* p, bool reversed, Lanes const& re, Lanes const& im) {
  Lanes lo, hi;
  mergeLanes(re, im, reversed, lo, hi);
  storeBlock(p, lo);
  storeBlock(p + widthOf<Lanes>(), hi);
}

// With Z the complex transform of z[n] = x[2n] + i x[2n+1] (m = N / 2 points), the spectrum of x at
// bins k and m - k, 0 < k <= m / 2, from a = Z[k] and b = Z[m - k]:
//   E = (a + conj b) / 2, O = -i (a - conj b) / 2, X[k] = E + W^k O, X[m - k] = conj(E - W^k O).
// The same expressions serve one bin (scalar) or a block (lanes).
template <typename T>
__attribute__((always_inline)) inline void splitBins(T const& ar, T const& ai, T const& br, T const& bi, T const& wr, T const& wi, T& xr, T& xi,
                      T& yr, T& yi) {
  T const er = (ar + br) * 0.5f;
  T const ei = (ai - bi) * 0.5f;
  T const orr = (ai + bi) * 0.5f;
  T const oi = (br - ar) * 0.5f;
  T const tr = wr * orr - wi * oi;
  T const ti = wr * oi + wi * orr;
  xr = er + tr;
  xi = ei + ti;
  yr = er - tr;
  yi = ti - ei;
}

// The reverse of splitBins, scaled by `s` (1 / N) for the unscaled complex inverse: from a = X[k]
// and b = X[m - k], Z[k] = s (P + i Q) and Z[m - k] = s conj(P - i Q) with P = a + conj b and
// Q = (a - conj b) conj(W^k).
template <typename T>
__attribute__((always_inline)) inline void packBins(T const& ar, T const& ai, T const& br, T const& bi, T const& wr, T const& wi, float s, T& zr,
                     T& zi, T& yr, T& yi) {
  T const pr = ar + br;
  T const pi = ai - bi;
  T const dr = ar - br;
  T const di = ai + bi;
  T const qr = dr * wr + di * wi;
  T const qi = di * wr - dr * wi;
  zr = (pr - qi) * s;
  zi = (pi + qr) * s;
  yr = (pr + qi) * s;
  yi = (qr - pi) * s;
}

// From the complex spectrum `z` of m points to the m + 1 bins of the real spectrum, as rows.
template <typename Lanes>
__attribute__((always_inline)) inline void splitSpectrumBy(float const* __restrict z, float* __restrict re,
                                                           float* __restrict im, float const* twRe,
                                                           float const* twIm, int m) {
  constexpr int kBlock = widthOf<Lanes>();
  re[0] = z[0] + z[1];
  im[0] = 0.0f;
  re[m] = z[0] - z[1];
  im[m] = 0.0f;
  int const half = m / 2;
  int k = 1;
  // The last block and its mirror share bin m / 2, which both give the same value.
  for (; k + kBlock - 1 <= half; k += kBlock) {
    int const mirror = m - k - kBlock + 1;
    Lanes ar, ai, br, bi, wr, wi, xr, xi, yr, yi;
    loadComplex(z + 2 * k, false, ar, ai);
    loadComplex(z + 2 * mirror, true, br, bi);
    loadBlock(wr, twRe + k);
    loadBlock(wi, twIm + k);
    splitBins(ar, ai, br, bi, wr, wi, xr, xi, yr, yi);
    storeBlock(re + k, xr);
    storeBlock(im + k, xi);
    reverseLanes(yr);
    reverseLanes(yi);
    storeBlock(re + mirror, yr);
    storeBlock(im + mirror, yi);
  }
  for (; k <= half; ++k) {
    splitBins(z[2 * k], z[2 * k + 1], z[2 * (m - k)], z[2 * (m - k) + 1], twRe[k], twIm[k], re[k], im[k], re[m - k],
              im[m - k]);
  }
}

// From the m + 1 bins of the rows into the m complex values of `z` whose unscaled inverse is the
// signal; the imaginary parts of the first and the last bin are ignored.
template <typename Lanes>
__attribute__((always_inline)) inline void packSpectrumBy(float const* __restrict re, float const* __restrict im,
                                                          float* __restrict z, float const* twRe, float const* twIm,
                                                          int m, float s) {
  constexpr int kBlock = widthOf<Lanes>();
  z[0] = (re[0] + re[m]) * s;
  z[1] = (re[0] - re[m]) * s;
  int const half = m / 2;
  int k = 1;
  for (; k + kBlock - 1 <= half; k += kBlock) {
    int const mirror = m - k - kBlock + 1;
    Lanes ar, ai, br, bi, wr, wi, zr, zi, yr, yi;
    loadBlock(ar, re + k);
    loadBlock(ai, im + k);
    loadBlock(br, re + mirror);
    loadBlock(bi, im + mirror);
    reverseLanes(br);
    reverseLanes(bi);
    loadBlock(wr, twRe + k);
    loadBlock(wi, twIm + k);
    packBins(ar, ai, br, bi, wr, wi, s, zr, zi, yr, yi);
    storeComplex(z + 2 * k, false, zr, zi);
    storeComplex(z + 2 * mirror, true, yr, yi);
  }
  for (; k <= half; ++k) {
    packBins(re[k], im[k], re[m - k], im[m - k], twRe[k], twIm[k], s, z[2 * k], z[2 * k + 1], z[2 * (m - k)],
             z[2 * (m - k) + 1]);
  }
}

VEK_KERNEL_BODY void splitSpectrumBy8(float const* z, float* re, float* im, float const* twRe, float const* twIm,
                                      int m) {
  splitSpectrumBy<Lanes8>(z, re, im, twRe, twIm, m);
}

VEK_KERNEL_BODY void splitSpectrumBy16(float const* z, float* re, float* im, float const* twRe, float const* twIm,
                                       int m) {
  splitSpectrumBy<Lanes16>(z, re, im, twRe, twIm, m);
}

VEK_KERNEL_BODY void packSpectrumBy8(float const* re, float const* im, float* z, float const* twRe,
                                     float const* twIm, int m, float s) {
  packSpectrumBy<Lanes8>(re, im, z, twRe, twIm, m, s);
}

VEK_KERNEL_BODY void packSpectrumBy16(float const* re, float const* im, float* z, float const* twRe,
                                      float const* twIm, int m, float s) {
  packSpectrumBy<Lanes16>(re, im, z, twRe, twIm, m, s);
}

constexpr vekkernels::Widest<splitSpectrumBy8, splitSpectrumBy16> splitSpectrum{};
constexpr vekkernels::Widest<packSpectrumBy8, packSpectrumBy16> packSpectrum{};

}  // namespace

R2c* allocR2c(ne10_int32_t nfft) {
  // A complex plan of nfft / 2 points; its scratch holds nfft floats.
  auto* plan = new (std::nothrow) R2c;
  if (!plan) return nullptr;
  plan->nfft = nfft;
  ne10_int32_t const m = nfft / 2;
  std::size_t const twiddles = static_cast<std::size_t>(m / 2) + 1;
  std::size_t const bins = static_cast<std::size_t>(m) + 1;
  plan->twiddleRe = allocFloats(twiddles);
  plan->twiddleIm = allocFloats(twiddles);
  plan->rowRe = allocFloats(bins);
  plan->rowIm = allocFloats(bins);
  if (!plan->twiddleRe || !plan->twiddleIm || !plan->rowRe || !plan->rowIm ||
      !makePlans(plan->plans, m, static_cast<std::size_t>(nfft))) {
    freeR2c(plan);
    return nullptr;
  }
  double const step = -2.0 * 3.14159265358979323846 / static_cast<double>(nfft);
  for (std::size_t k = 0; k < twiddles; ++k) {
    plan->twiddleRe[k] = static_cast<float>(std::cos(step * static_cast<double>(k)));
    plan->twiddleIm[k] = static_cast<float>(std::sin(step * static_cast<double>(k)));
  }
  return plan;
}

void freeR2c(R2c* plan) {
  if (!plan) return;
  releasePlans(plan->plans);
  std::free(plan->twiddleRe);
  std::free(plan->twiddleIm);
  std::free(plan->rowRe);
  std::free(plan->rowIm);
  delete plan;
}

void r2cRows(R2c* plan, float* re, float* im, float const* fin) {
  Plans& p = plan->plans;
  std::size_t const n = static_cast<std::size_t>(plan->nfft);
  // The complex transform out of place leaves its input as it is.
  float* in = const_cast<float*>(fin);
  if (!aligned(fin)) {
    std::memcpy(p.in, fin, n * sizeof(float));
    in = p.in;
  }
  p.forwardFn(p.forward, p.out, in, sizeof(AVComplexFloat));
  splitSpectrum(p.out, re, im, plan->twiddleRe, plan->twiddleIm, p.nfft);
}

void c2rRows(R2c* plan, float* fout, float const* re, float const* im) {
  Plans& p = plan->plans;
  std::size_t const n = static_cast<std::size_t>(plan->nfft);
  packSpectrum(re, im, p.in, plan->twiddleRe, plan->twiddleIm, p.nfft, 1.0f / static_cast<float>(n));
  float* const out = target(fout, p.in, p);
  p.inverseFn(p.inverse, out, p.in, sizeof(AVComplexFloat));
  deliver(out, fout, n);
}

void r2c(R2c* plan, ne10_fft_cpx_float32_t* fout, float const* fin) {
  r2cRows(plan, plan->rowRe, plan->rowIm, fin);
  ne10standin::interleave(plan->rowRe, plan->rowIm, fout, plan->nfft / 2 + 1);
}

void c2r(R2c* plan, float* fout, ne10_fft_cpx_float32_t const* fin) {
  ne10standin::deinterleave(fin, plan->rowRe, plan->rowIm, plan->nfft / 2 + 1);
  c2rRows(plan, fout, plan->rowRe, plan->rowIm);
}

}  // namespace ne10avtx

VEK_KERNEL_VERSIONS(ne10avtxSplitSpectrum, ne10avtx::splitSpectrum)
VEK_KERNEL_VERSIONS(ne10avtxPackSpectrum, ne10avtx::packSpectrum)
