// The FFT layer: every Fourier transform of the system goes through these functions.
//
// A handle serves one size N and one input kind (real or complex) on one backend:
//   kind 2  Ne10 (the platform default, see platformDefaultFftType)
//   kind 3  the own mixed-radix FFT (VEKFFTFactory, vekfft.h)
//   kind 4  platform default, stored and handled exactly as kind 2
//   other   no backend; every transform on the handle returns at once, outputs untouched
// Contract of every backend: forward transforms are unscaled DFTs, inverse transforms are scaled
// by 1/N, so forward then inverse returns the input. `forwardScale` and `inverseScale` state any
// extra normalisation a caller must apply to a forward-inverse pair; both are 1.0 here.
//
// Spectra are split-complex: separate real and imaginary float arrays. A real transform of N
// samples has N/2 + 1 bins. Handles are created at module initialisation; transforms allocate
// nothing, keep no history, and on kinds 2 and 4 accept coinciding input and output arrays.
#pragma once

#include <cstddef>

using FftType = int;

struct FftHandle {
  void* backend;  // Ne10FftState* for kind 2, VEKFFTBase<float>* for kind 3, null otherwise
  int type;       // the stored kind (4 is stored as 2)
  int size;       // N
  bool isReal;
  float forwardScale;
  float inverseScale;
};

// The kind that stands for the platform default backend: 2.
int platformDefaultFftType();

// Creates a handle for N points; bit 0 of realFlag selects a real transform. Returns 0 and sets
// *out on success. When kind 2, 3 or 4 cannot serve the size (N < 1, a prime factor other than 2,
// 3 and 5, an odd real size), frees what it made, leaves *out null and returns nonzero. Other kinds
// give a handle that does nothing.
int fftCreate(FftHandle** out, std::size_t N, unsigned realFlag, int type);

// Releases the handle and its backend; null is accepted.
void fftFree(FftHandle* h);

// Forward complex DFT of N values: reIn/imIn [N] -> reOut/imOut [N], unscaled.
void fftExecuteComplex(FftHandle* h, float const* reIn, float const* imIn, float* reOut,
                       float* imOut);
// Inverse complex DFT of N values, scaled by 1/N.
void ifftExecuteComplex(FftHandle* h, float const* reIn, float const* imIn, float* reOut,
                        float* imOut);
// Forward DFT of N real samples: in [N] -> reOut/imOut [N/2 + 1], unscaled.
void fftExecuteReal(FftHandle* h, float const* in, float* reOut, float* imOut);
// Inverse of the above: reIn/imIn [N/2 + 1] -> out [N], scaled by 1/N.
void ifftExecuteReal(FftHandle* h, float const* reIn, float const* imIn, float* out);
