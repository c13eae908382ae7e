// The KissFFT engine of the Ne10 stand-in. Each plan is one malloc'ed block: the plan header, the
// KissFFT plans of both directions and the scratch, so free() releases it whole.
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ne10_backends.h"

namespace ne10kiss {

struct C2c {
  ne10_int32_t nfft;
  kiss_fft_cfg forward;
  kiss_fft_cfg inverse;
  kiss_fft_cpx* scratch;  // nfft values, so that in may equal out
};

struct R2c {
  ne10_int32_t nfft;
  kiss_fftr_cfg forward;
  kiss_fftr_cfg inverse;
  ne10_fft_cpx_float32_t* spectrum;  // nfft / 2 + 1 values: the interleaved side of the row calls
};

namespace {

constexpr std::size_t kAlign = 16;

std::size_t alignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

static_assert(sizeof(ne10_fft_cpx_float32_t) == sizeof(kiss_fft_cpx),
              "Ne10 and KissFFT complex values must share a layout");

// One malloc'ed block: the plan header, the forward and inverse KissFFT plans placed in it, and
// `scratchBytes` at its end (*scratch). Null when the block or a plan cannot be made.
template <typename State, typename KissAlloc>
State* allocPlans(ne10_int32_t nfft, KissAlloc kissAlloc, std::size_t scratchBytes, void** scratch) {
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

C2c* allocC2c(ne10_int32_t nfft) {
  std::size_t const scratch = sizeof(kiss_fft_cpx) * static_cast<std::size_t>(nfft);
  void* area = nullptr;
  auto* st = allocPlans<C2c>(nfft, kiss_fft_alloc, scratch, &area);
  if (st) st->scratch = static_cast<kiss_fft_cpx*>(area);
  return st;
}

void freeC2c(C2c* plan) { std::free(plan); }

void c2c(C2c* plan, ne10_fft_cpx_float32_t* fout, ne10_fft_cpx_float32_t const* fin, bool inverse) {
  auto const* in = reinterpret_cast<kiss_fft_cpx const*>(fin);
  auto* out = reinterpret_cast<kiss_fft_cpx*>(fout);
  std::size_t const n = static_cast<std::size_t>(plan->nfft);
  if (in == out) {
    std::memcpy(plan->scratch, in, n * sizeof(kiss_fft_cpx));
    in = plan->scratch;
  }
  if (!inverse) {
    kiss_fft(plan->forward, in, out);
    return;
  }
  kiss_fft(plan->inverse, in, out);
  float const scale = 1.0f / static_cast<float>(n);
  for (std::size_t k = 0; k < n; ++k) {
    out[k].r *= scale;
    out[k].i *= scale;
  }
}

R2c* allocR2c(ne10_int32_t nfft) {
  std::size_t const scratch = sizeof(ne10_fft_cpx_float32_t) * (static_cast<std::size_t>(nfft) / 2 + 1);
  void* area = nullptr;
  auto* st = allocPlans<R2c>(nfft, kiss_fftr_alloc, scratch, &area);
  if (st) st->spectrum = static_cast<ne10_fft_cpx_float32_t*>(area);
  return st;
}

void freeR2c(R2c* plan) { std::free(plan); }

void r2c(R2c* plan, ne10_fft_cpx_float32_t* out, float const* in) {
  kiss_fftr(plan->forward, in, reinterpret_cast<kiss_fft_cpx*>(out));
}

void c2r(R2c* plan, float* out, ne10_fft_cpx_float32_t const* in) {
  kiss_fftri(plan->inverse, reinterpret_cast<kiss_fft_cpx const*>(in), out);
  std::size_t const n = static_cast<std::size_t>(plan->nfft);
  float const scale = 1.0f / static_cast<float>(n);
  for (std::size_t k = 0; k < n; ++k) out[k] *= scale;
}

void r2cRows(R2c* plan, float* re, float* im, float const* in) {
  r2c(plan, plan->spectrum, in);
  ne10standin::deinterleave(plan->spectrum, re, im, plan->nfft / 2 + 1);
}

void c2rRows(R2c* plan, float* out, float const* re, float const* im) {
  ne10standin::interleave(re, im, plan->spectrum, plan->nfft / 2 + 1);
  c2r(plan, out, plan->spectrum);
}

}  // namespace ne10kiss
