// The libavutil engine of the Ne10 stand-in (av_tx). A plan holds the contexts of both directions
// and aligned scratch. Arrays that are not aligned as the transforms need pass through the scratch,
// and so does the input of every inverse (the inverse real transform overwrites its input) and of
// the complex transforms (which may not run in place).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/tx.h>
}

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

// Fills `p` for `type` at `nfft` points with scratch arrays of `scratchFloats`; false (and nothing
// held) when a context or an array cannot be made. `inverseScale` scales the inverse where the type
// takes a scale.
bool makePlans(Plans& p, AVTXType type, ne10_int32_t nfft, std::size_t scratchFloats, float inverseScale) {
  p.nfft = nfft;
  float const one = 1.0f;
  bool ok = av_tx_init(&p.forward, &p.forwardFn, type, 0, nfft, &one, 0) == 0 &&
            av_tx_init(&p.inverse, &p.inverseFn, type, 1, nfft, &inverseScale, 0) == 0;
  if (ok) {
    p.in = allocFloats(scratchFloats);
    p.out = allocFloats(scratchFloats);
    ok = p.in && p.out;
  }
  if (!ok) releasePlans(p);
  return ok;
}

template <typename Plan>
Plan* newPlan(AVTXType type, ne10_int32_t nfft, std::size_t scratchFloats, float inverseScale) {
  auto* plan = new (std::nothrow) Plan;
  if (plan && !makePlans(plan->plans, type, nfft, scratchFloats, inverseScale)) {
    delete plan;
    return nullptr;
  }
  return plan;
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

struct R2c {
  Plans plans;
};

C2c* allocC2c(ne10_int32_t nfft) {
  // The complex transforms take no scale: the inverse is scaled here.
  return newPlan<C2c>(AV_TX_FLOAT_FFT, nfft, 2 * static_cast<std::size_t>(nfft), 1.0f);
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

R2c* allocR2c(ne10_int32_t nfft) {
  // nfft samples one way, nfft / 2 + 1 interleaved bins the other.
  return newPlan<R2c>(AV_TX_FLOAT_RDFT, nfft, static_cast<std::size_t>(nfft) + 2, 1.0f / static_cast<float>(nfft));
}

void freeR2c(R2c* plan) {
  if (!plan) return;
  releasePlans(plan->plans);
  delete plan;
}

void r2c(R2c* plan, ne10_fft_cpx_float32_t* fout, float const* fin) {
  Plans& p = plan->plans;
  std::size_t const n = static_cast<std::size_t>(p.nfft);
  // The forward real transform leaves its input as it is.
  float* in = const_cast<float*>(fin);
  if (!aligned(fin)) {
    std::memcpy(p.in, fin, n * sizeof(float));
    in = p.in;
  }
  float* const out = target(fout, in, p);
  p.forwardFn(p.forward, out, in, sizeof(float));
  out[n + 1] = 0.0f;  // the imaginary part of the last bin, which the transform leaves unwritten
  deliver(out, fout, n + 2);
}

void c2r(R2c* plan, float* fout, ne10_fft_cpx_float32_t const* fin) {
  Plans& p = plan->plans;
  std::size_t const n = static_cast<std::size_t>(p.nfft);
  std::memcpy(p.in, fin, (n + 2) * sizeof(float));
  // The imaginary parts of the first and the last bin are ignored.
  p.in[1] = 0.0f;
  p.in[n + 1] = 0.0f;
  float* const out = target(fout, p.in, p);
  p.inverseFn(p.inverse, out, p.in, sizeof(AVComplexFloat));
  deliver(out, fout, n);
}

}  // namespace ne10avtx
