// Ne10 FFT stand-in on KissFFT. Each plan is one malloc'ed block: the plan header, the KissFFT
// plans of both directions and the scratch, so free() releases it whole.
#include "NE10.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

struct ne10_fft_state_float32_t {
  ne10_int32_t nfft;
  kiss_fft_cfg forward;
  kiss_fft_cfg inverse;
  kiss_fft_cpx* scratch;  // nfft values, so that fin may equal fout
};

struct ne10_fft_r2c_state_float32_t {
  ne10_int32_t nfft;
  kiss_fftr_cfg forward;
  kiss_fftr_cfg inverse;
};

namespace {

constexpr std::size_t kAlign = 16;

std::size_t alignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// True when n >= 1 has no prime factor other than 2, 3 and 5.
bool isSmoothSize(ne10_int32_t n) {
  if (n < 1) return false;
  for (ne10_int32_t p : {2, 3, 5}) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

static_assert(sizeof(ne10_fft_cpx_float32_t) == sizeof(kiss_fft_cpx),
              "Ne10 and KissFFT complex values must share a layout");

// One malloc'ed block: the plan header, the forward and inverse KissFFT plans placed in it, and
// `scratchBytes` at its end (*scratch). Null when the block or a plan cannot be made.
template <typename State, typename KissAlloc>
State* allocPlans(ne10_int32_t nfft, KissAlloc kissAlloc, std::size_t scratchBytes,
                  void** scratch) {
  std::size_t planBytes = 0;
  kissAlloc(nfft, 0, nullptr, &planBytes);
  std::size_t const header = alignUp(sizeof(State));
  std::size_t const plan = alignUp(planBytes);
  auto* block = static_cast<unsigned char*>(std::malloc(header + 2 * plan + scratchBytes));
  if (!block) return nullptr;
  auto* st = reinterpret_cast<State*>(block);
  st->nfft = nfft;
  std::size_t len = planBytes;
  st->forward = kissAlloc(nfft, 0, block + header, &len);
  len = planBytes;
  st->inverse = kissAlloc(nfft, 1, block + header + plan, &len);
  if (!st->forward || !st->inverse) {
    std::free(block);
    return nullptr;
  }
  *scratch = block + header + 2 * plan;
  return st;
}

}  // namespace

extern "C" {

ne10_result_t ne10_init(void) { return NE10_OK; }

ne10_fft_cfg_float32_t ne10_fft_alloc_c2c_float32_neon(ne10_int32_t nfft) {
  if (!isSmoothSize(nfft)) return nullptr;
  std::size_t const scratch = sizeof(kiss_fft_cpx) * static_cast<std::size_t>(nfft);
  void* area = nullptr;
  auto* st = allocPlans<ne10_fft_state_float32_t>(nfft, kiss_fft_alloc, scratch, &area);
  if (st) st->scratch = static_cast<kiss_fft_cpx*>(area);
  return st;
}

void ne10_fft_c2c_1d_float32_c(ne10_fft_cpx_float32_t* fout, ne10_fft_cpx_float32_t* fin,
                               ne10_fft_cfg_float32_t cfg, ne10_int32_t inverse_fft) {
  auto const* in = reinterpret_cast<kiss_fft_cpx const*>(fin);
  auto* out = reinterpret_cast<kiss_fft_cpx*>(fout);
  std::size_t const n = static_cast<std::size_t>(cfg->nfft);
  if (in == out) {
    std::memcpy(cfg->scratch, in, n * sizeof(kiss_fft_cpx));
    in = cfg->scratch;
  }
  if (!inverse_fft) {
    kiss_fft(cfg->forward, in, out);
    return;
  }
  kiss_fft(cfg->inverse, in, out);
  float const scale = 1.0f / static_cast<float>(n);
  for (std::size_t k = 0; k < n; ++k) {
    out[k].r *= scale;
    out[k].i *= scale;
  }
}

ne10_fft_r2c_cfg_float32_t ne10_fft_alloc_r2c_float32(ne10_int32_t nfft) {
  if (!isSmoothSize(nfft) || nfft % 2 != 0) return nullptr;
  void* unused = nullptr;
  return allocPlans<ne10_fft_r2c_state_float32_t>(nfft, kiss_fftr_alloc, 0, &unused);
}

void ne10_fft_r2c_1d_float32_neon(ne10_fft_cpx_float32_t* fout, ne10_float32_t* fin,
                                  ne10_fft_r2c_cfg_float32_t cfg) {
  kiss_fftr(cfg->forward, fin, reinterpret_cast<kiss_fft_cpx*>(fout));
}

void ne10_fft_c2r_1d_float32_neon(ne10_float32_t* fout, ne10_fft_cpx_float32_t* fin,
                                  ne10_fft_r2c_cfg_float32_t cfg) {
  kiss_fftri(cfg->inverse, reinterpret_cast<kiss_fft_cpx const*>(fin), fout);
  std::size_t const n = static_cast<std::size_t>(cfg->nfft);
  float const scale = 1.0f / static_cast<float>(n);
  for (std::size_t k = 0; k < n; ++k) fout[k] *= scale;
}

}  // extern "C"
