// The transform engines behind the Ne10 stand-in (ne10_fft.cpp). Each takes only sizes the
// stand-in has checked; every plan serves both directions. Inverse transforms are scaled by 1/N.
#pragma once

#include <initializer_list>

#include "NE10.h"

namespace ne10standin {

// True when n >= 1 has no prime factor other than 2, 3 and 5.
inline bool isSmoothSize(ne10_int32_t n) {
  if (n < 1) return false;
  for (ne10_int32_t p : {2, 3, 5}) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

// Interleaved complex values to rows of real and imaginary parts, and back.
inline void interleave(float const* re, float const* im, ne10_fft_cpx_float32_t* to, int n) {
  for (int k = 0; k < n; ++k) to[k] = {re[k], im[k]};
}

inline void deinterleave(ne10_fft_cpx_float32_t const* from, float* re, float* im, int n) {
  for (int k = 0; k < n; ++k) {
    re[k] = from[k].r;
    im[k] = from[k].i;
  }
}

}  // namespace ne10standin

// KissFFT (float build): every smooth size. Input and output may coincide.
namespace ne10kiss {

struct C2c;
struct R2c;
C2c* allocC2c(ne10_int32_t nfft);
void freeC2c(C2c* plan);
void c2c(C2c* plan, ne10_fft_cpx_float32_t* out, ne10_fft_cpx_float32_t const* in, bool inverse);
R2c* allocR2c(ne10_int32_t nfft);  // even nfft
void freeR2c(R2c* plan);
void r2c(R2c* plan, ne10_fft_cpx_float32_t* out, float const* in);
void c2r(R2c* plan, float* out, ne10_fft_cpx_float32_t const* in);
// The same with the spectrum as rows of real and imaginary parts.
void r2cRows(R2c* plan, float* re, float* im, float const* in);
void c2rRows(R2c* plan, float* out, float const* re, float const* im);

}  // namespace ne10kiss

#ifdef VEK_NE10_AVTX
// libavutil's transforms, for the sizes of servesSize: there they are several times faster than
// KissFFT. Input and output may coincide and need no particular alignment.
namespace ne10avtx {

// Multiples of 4 whose N/2 has the odd part 1, 3, 5, 9 or 15: libavutil has fast code for these
// (a power of two, or one of those odd lengths with a power of two), and a direct O(N^2) transform
// for every other length, hundreds to thousands of times slower than KissFFT and less accurate.
inline bool servesSize(ne10_int32_t nfft) {
  if (nfft < 4 || nfft % 4 != 0) return false;
  ne10_int32_t odd = nfft / 2;
  while (odd % 2 == 0) odd /= 2;
  return odd == 1 || odd == 3 || odd == 5 || odd == 9 || odd == 15;
}

struct C2c;
struct R2c;
C2c* allocC2c(ne10_int32_t nfft);
void freeC2c(C2c* plan);
void c2c(C2c* plan, ne10_fft_cpx_float32_t* out, ne10_fft_cpx_float32_t const* in, bool inverse);
R2c* allocR2c(ne10_int32_t nfft);
void freeR2c(R2c* plan);
void r2c(R2c* plan, ne10_fft_cpx_float32_t* out, float const* in);
void c2r(R2c* plan, float* out, ne10_fft_cpx_float32_t const* in);
// The same with the spectrum as rows of real and imaginary parts.
void r2cRows(R2c* plan, float* re, float* im, float const* in);
void c2rRows(R2c* plan, float* out, float const* re, float const* im);

}  // namespace ne10avtx
#endif
