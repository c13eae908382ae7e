/*
 * Runs split-complex transforms on either Ne10 or the in-house mixed-radix FFT. fftCreate fixes
 * the backend, size and input kind in a handle; each transform then asks ne10Of or ownOf for the
 * state, which is null unless backend and input kind match, so a mismatched call leaves the
 * outputs alone. Ne10 wants interleaved complex values, so its complex path copies through buffers
 * kept in the handle's state. Successive calls share those buffers, so two threads must not use
 * one such handle at the same time.
 */
#include "fft.h"

#include <cstdlib>
#include <new>

#include "NE10.h"
#include "allocation_note.h"
#ifdef VEK_NE10_STANDIN
#include "ne10_rows.h"
#endif
#include "buffers.h"
#include "simdlanes.h"
#include "vekfft.h"

// Kind 2 state: the Ne10 plan and the interleaved buffers every transform is copied through, so
// input and output arrays may coincide.
struct Ne10FftState {
  float* input;   // [2N], complex handles only
  float* output;  // [2N]: the interleaved complex result, or N/2 + 1 interleaved bins
  ne10_fft_r2c_cfg_float32_t realPlan;
  ne10_fft_cfg_float32_t complexPlan;
  bool isReal;
};

namespace {

constexpr int kKindNe10 = 2;
constexpr int kKindOwn = 3;
constexpr int kKindDefault = 4;

// Also takes a half-built state: makeNe10State starts from zeroed memory, so members it has not
// reached yet are null.
void freeNe10State(Ne10FftState* st) {
  if (!st) return;
  std::free(st->input);
  std::free(st->output);
  ne10_fft_destroy_r2c_float32(st->realPlan);
  ne10_fft_destroy_c2c_float32(st->complexPlan);
  std::free(st);
}

// Whether Ne10 plans transforms of n points (a product of powers of 2, 3 and 5, even for a real
// transform), so that a missing plan of such a size means memory ran out.
bool ne10PlansSize(int n, bool real) {
  if (n < 1 || (real && n % 2 != 0)) return false;
  for (int p : {2, 3, 5}) {
    while (n % p == 0) n /= p;
  }
  // 480 is divided down to 1 by five 2s, one 3 and one 5, so it can be planned; 14 leaves 7 and
  // cannot.
  return n == 1;
}

Ne10FftState* makeNe10State(int n, bool real) {
  auto* st = static_cast<Ne10FftState*>(vrprocessor::NotedCalloc(1, sizeof(Ne10FftState)));
  if (!st) return nullptr;
  st->isReal = real;
  // Two floats per complex point. A real transform needs only N/2 + 1 bins, which is N + 2 floats,
  // so this is enough for it too from N = 2 on.
  std::size_t const floats = 2 * static_cast<std::size_t>(n);
  st->output = allocAlignedFloats(floats);
  bool ok = st->output != nullptr;
  if (ok && real) {
    st->realPlan = ne10_fft_alloc_r2c_float32(n);
    ok = st->realPlan != nullptr;
  } else if (ok) {
    st->input = allocAlignedFloats(floats);
    st->complexPlan = ok && st->input ? ne10_fft_alloc_c2c_float32_neon(n) : nullptr;
    ok = st->complexPlan != nullptr;
  }
  if (!ok) {
    // An unsupported size is an ordinary refusal; only a size Ne10 should have planned is noted as
    // an allocation failure.
    if (ne10PlansSize(n, real)) vrprocessor::NoteAllocationFailure();
    freeNe10State(st);
    return nullptr;
  }
  return st;
}

// Interleaved complex values to separate real and imaginary rows, and back.
VEK_KERNEL_BODY void deinterleaveBody(float const* __restrict from, float* __restrict re, float* __restrict im, int n) {
  // The rows must not overlap the interleaved side, as __restrict promises. The transforms here
  // keep to this by having one side in the state's own buffers.
  for (int k = 0; k < n; ++k) {
    re[k] = from[2 * k];
    im[k] = from[2 * k + 1];
  }
}
constexpr vekkernels::Wide<deinterleaveBody> deinterleave{};

VEK_KERNEL_BODY void interleaveBody(float const* __restrict re, float const* __restrict im, float* __restrict to, int n) {
  for (int k = 0; k < n; ++k) {
    to[2 * k] = re[k];
    to[2 * k + 1] = im[k];
  }
}
constexpr vekkernels::Wide<interleaveBody> interleave{};

void ne10Complex(Ne10FftState* st, int n, float const* reIn, float const* imIn, float* reOut,
                 float* imOut, int inverse) {
  interleave(reIn, imIn, st->input, n);
  ne10_fft_c2c_1d_float32_c(reinterpret_cast<ne10_fft_cpx_float32_t*>(st->output),
                            reinterpret_cast<ne10_fft_cpx_float32_t*>(st->input), st->complexPlan,
                            inverse);
  deinterleave(st->output, reOut, imOut, n);
}

// The backend pointer is untyped, so the kind is checked before the cast. A real handle passed to
// a complex transform gives null.
Ne10FftState* ne10Of(FftHandle* h, bool real) {
  if (!h || h->type != kKindNe10 || h->isReal != real) return nullptr;
  return static_cast<Ne10FftState*>(h->backend);
}

VEKFFTBase<float>* ownOf(FftHandle* h, bool real) {
  if (!h || h->type != kKindOwn || h->isReal != real) return nullptr;
  return static_cast<VEKFFTBase<float>*>(h->backend);
}

}  // namespace

int platformDefaultFftType() { return kKindNe10; }

int fftCreate(FftHandle** out, std::size_t N, unsigned realFlag, int type) {
  if (!out) return 1;
  *out = nullptr;
  auto* h = static_cast<FftHandle*>(vrprocessor::NotedCalloc(1, sizeof(FftHandle)));
  if (!h) return 1;
  h->type = type == kKindDefault ? kKindNe10 : type;
  h->size = static_cast<int>(N);
  h->isReal = (realFlag & 1u) != 0;
  h->forwardScale = 1.0f;
  h->inverseScale = 1.0f;
  // The upper limit of 2^30 keeps the int index 2 * k + 1 in the interleaving loops at or below
  // 2^31 - 1.
  bool const sizeFits = N >= 1 && N <= static_cast<std::size_t>(1) << 30;
  if (h->type == kKindOwn) {
    try {
      h->backend = sizeFits ? VEKFFTFactory::createFft(static_cast<int>(N), h->isReal) : nullptr;
    } catch (std::bad_alloc const&) {
      vrprocessor::NoteAllocationFailure();
      h->backend = nullptr;
    }
  } else if (h->type == kKindNe10) {
    h->backend = sizeFits ? makeNe10State(static_cast<int>(N), h->isReal) : nullptr;
  } else {
    *out = h;  // no backend: every transform does nothing
    return 0;
  }
  if (!h->backend) {
    // The handle owns nothing else at this point, so freeing it alone is enough.
    std::free(h);
    return 1;
  }
  *out = h;
  return 0;
}

void fftFree(FftHandle* h) {
  if (!h) return;
  if (h->type == kKindOwn) {
    // Each kind is released the way it was made, so type must not change after fftCreate.
    delete static_cast<VEKFFTBase<float>*>(h->backend);
  } else if (h->type == kKindNe10) {
    freeNe10State(static_cast<Ne10FftState*>(h->backend));
  }
  std::free(h);
}

namespace {

void executeComplex(FftHandle* h, float const* reIn, float const* imIn, float* reOut,
                    float* imOut, bool inverse) {
  if (Ne10FftState* st = ne10Of(h, false)) {
    ne10Complex(st, h->size, reIn, imIn, reOut, imOut, inverse ? 1 : 0);
  } else if (VEKFFTBase<float>* own = ownOf(h, false)) {
    if (inverse) {
      own->ifft(reIn, imIn, reOut, imOut);
    } else {
      own->fft(reIn, imIn, reOut, imOut);
    }
  }
}

}  // namespace

void fftExecuteComplex(FftHandle* h, float const* reIn, float const* imIn, float* reOut,
                       float* imOut) {
  executeComplex(h, reIn, imIn, reOut, imOut, false);
}

void ifftExecuteComplex(FftHandle* h, float const* reIn, float const* imIn, float* reOut,
                        float* imOut) {
  executeComplex(h, reIn, imIn, reOut, imOut, true);
}

void fftExecuteReal(FftHandle* h, float const* in, float* reOut, float* imOut) {
  if (Ne10FftState* st = ne10Of(h, true)) {
#ifdef VEK_NE10_STANDIN
    // The stand-in writes the rows itself.
    vek_ne10_fft_r2c_rows_float32(reOut, imOut, in, st->realPlan);
#else
    ne10_fft_r2c_1d_float32_neon(reinterpret_cast<ne10_fft_cpx_float32_t*>(st->output),
                                 const_cast<float*>(in), st->realPlan);
    // For N = 512 this unpacks bins 0 to 256. The remaining bins of a real signal are conjugates
    // of these and are not stored.
    deinterleave(st->output, reOut, imOut, h->size / 2 + 1);
#endif
  } else if (VEKFFTBase<float>* own = ownOf(h, true)) {
    own->realfft(in, reOut, imOut);
  }
}

void ifftExecuteReal(FftHandle* h, float const* reIn, float const* imIn, float* out) {
  if (Ne10FftState* st = ne10Of(h, true)) {
#ifdef VEK_NE10_STANDIN
    vek_ne10_fft_c2r_rows_float32(out, reIn, imIn, st->realPlan);
#else
    // A real handle has no input buffer, so the output buffer carries the packed bins into the
    // inverse.
    interleave(reIn, imIn, st->output, h->size / 2 + 1);
    ne10_fft_c2r_1d_float32_neon(out, reinterpret_cast<ne10_fft_cpx_float32_t*>(st->output),
                                 st->realPlan);
#endif
  } else if (VEKFFTBase<float>* own = ownOf(h, true)) {
    own->realifft(reIn, imIn, out);
  }
}

VEK_KERNEL_VERSIONS(fftDeinterleave, deinterleave)
VEK_KERNEL_VERSIONS(fftInterleave, interleave)
