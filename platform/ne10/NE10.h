// Stand-in for the few Ne10 FFT functions this system calls, under Ne10's own names, types and
// data layout. Two implementations, chosen when the project is configured: libavutil's transforms
// (ne10_fft_avtx.cpp) where that library is installed, KissFFT (ne10_fft.cpp, float build)
// otherwise.
//
// Scaling: forward transforms are unscaled; inverse transforms (c2c with inverse 1, and c2r) are
// scaled by 1/N, as Ne10 does.
// Layout: r2c writes N/2 + 1 interleaved bins; c2r reads N/2 + 1 bins (the imaginary parts of bins
// 0 and N/2 are ignored) and writes N samples; c2c takes one plan for both directions.
// Plans: each alloc function returns a plan for both directions that the caller releases with the
// matching destroy function (null is ignored). Transforms allocate nothing. The alloc functions
// return NULL for sizes they cannot serve: N < 1, a prime factor other than 2, 3 and 5, or an odd
// N for r2c. Transforms leave their input unchanged and take arrays of any alignment.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef float ne10_float32_t;
typedef int32_t ne10_int32_t;
typedef uint32_t ne10_uint32_t;

typedef int ne10_result_t;
#define NE10_OK 0
#define NE10_ERR -1

typedef struct {
  ne10_float32_t r;
  ne10_float32_t i;
} ne10_fft_cpx_float32_t;

typedef struct ne10_fft_state_float32_t ne10_fft_state_float32_t;
typedef ne10_fft_state_float32_t* ne10_fft_cfg_float32_t;

typedef struct ne10_fft_r2c_state_float32_t ne10_fft_r2c_state_float32_t;
typedef ne10_fft_r2c_state_float32_t* ne10_fft_r2c_cfg_float32_t;

// Returns NE10_OK; the stand-in has no implementation to choose.
ne10_result_t ne10_init(void);

ne10_fft_cfg_float32_t ne10_fft_alloc_c2c_float32_neon(ne10_int32_t nfft);
// fout[nfft] = DFT of fin[nfft] (inverse_fft 0) or the inverse scaled by 1/nfft (inverse_fft 1).
void ne10_fft_c2c_1d_float32_c(ne10_fft_cpx_float32_t* fout, ne10_fft_cpx_float32_t* fin,
                               ne10_fft_cfg_float32_t cfg, ne10_int32_t inverse_fft);

void ne10_fft_destroy_c2c_float32(ne10_fft_cfg_float32_t cfg);

ne10_fft_r2c_cfg_float32_t ne10_fft_alloc_r2c_float32(ne10_int32_t nfft);
void ne10_fft_destroy_r2c_float32(ne10_fft_r2c_cfg_float32_t cfg);
// fout[nfft/2 + 1] = DFT of the real fin[nfft], unscaled.
void ne10_fft_r2c_1d_float32_neon(ne10_fft_cpx_float32_t* fout, ne10_float32_t* fin,
                                  ne10_fft_r2c_cfg_float32_t cfg);
// fout[nfft] = inverse of fin[nfft/2 + 1], scaled by 1/nfft.
void ne10_fft_c2r_1d_float32_neon(ne10_float32_t* fout, ne10_fft_cpx_float32_t* fin,
                                  ne10_fft_r2c_cfg_float32_t cfg);

#ifdef __cplusplus
}
#endif
