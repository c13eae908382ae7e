// An addition of the stand-in, not a Ne10 function: the real transforms with the spectrum as two
// rows, the real and the imaginary parts of nfft/2 + 1 bins, for callers that keep spectra so.
// Plans, scaling and the other promises are those of ne10_fft_r2c_1d_float32_neon and
// ne10_fft_c2r_1d_float32_neon (NE10.h); c2r ignores im[0] and im[nfft/2], r2c writes 0 there.
// A real Ne10 has no such call: the stand-in's library defines VEK_NE10_STANDIN for its users.
#pragma once

#include "NE10.h"

#ifdef __cplusplus
extern "C" {
#endif

void vek_ne10_fft_r2c_rows_float32(ne10_float32_t* re, ne10_float32_t* im, const ne10_float32_t* fin,
                                   ne10_fft_r2c_cfg_float32_t cfg);
void vek_ne10_fft_c2r_rows_float32(ne10_float32_t* fout, const ne10_float32_t* re, const ne10_float32_t* im,
                                   ne10_fft_r2c_cfg_float32_t cfg);

#ifdef __cplusplus
}
#endif
