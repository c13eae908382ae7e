#include "stft.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "allocation_note.h"
#include "simdlanes.h"

namespace {

float* allocFloats(std::size_t n) { return static_cast<float*>(vrprocessor::NotedCalloc(n, sizeof(float))); }

}  // namespace

StftData* initSTFT(StftData** out, int fftSize, int hop, int channels, int scaleWindow) {
  if (!out) return nullptr;
  *out = nullptr;
  bool const validPair = (hop > 0 && fftSize == 2 * hop) || (fftSize == 2048 && hop == 960);
  if (!validPair || channels < 1) return nullptr;

  auto* s = static_cast<StftData*>(vrprocessor::NotedCalloc(1, sizeof(StftData)));
  if (!s) return nullptr;
  s->hop = hop;
  s->channels = channels;
  std::size_t const nch = static_cast<std::size_t>(channels);
  s->input = static_cast<float**>(vrprocessor::NotedCalloc(nch, sizeof(float*)));
  s->history = static_cast<float**>(vrprocessor::NotedCalloc(nch, sizeof(float*)));
  bool ok = s->input && s->history;
  for (int ch = 0; ok && ch < channels; ++ch) {
    s->history[ch] = allocFloats(static_cast<std::size_t>(hop));
    ok = s->history[ch] != nullptr;
  }
  ok = ok && (s->frame = allocAlignedFloats(static_cast<std::size_t>(fftSize))) != nullptr;
  ok = ok && (s->window = allocFloats(2 * static_cast<std::size_t>(hop))) != nullptr;
  ok = ok && fftCreate(&s->fft, static_cast<std::size_t>(fftSize), 1, 4) == 0;
  if (!ok) {
    freeSTFT(s);
    return nullptr;
  }

  // Sine window, in single precision: its square sums to 1 at 50 % overlap.
  float const pi = 3.14159265358979f;
  float const len = static_cast<float>(2 * hop);
  for (int i = 0; i < 2 * hop; ++i) s->window[i] = std::sin(static_cast<float>(i) * pi / len);
  if (scaleWindow == 1) {
    float const scale = s->fft->forwardScale * s->fft->inverseScale;
    for (int i = 0; i < 2 * hop; ++i) s->window[i] *= scale;
  }
  *out = s;
  return s;
}

void setSTFTWindow(StftData* s, float const* window, int length) {
  if (!s || !window || length != 2 * s->hop) return;
  std::copy_n(window, length, s->window);
}

StftData* freeSTFT(StftData* s) {
  if (!s) return nullptr;
  if (s->history) {
    for (int ch = 0; ch < s->channels; ++ch) std::free(s->history[ch]);
  }
  std::free(s->history);
  std::free(s->input);
  std::free(s->window);
  std::free(s->frame);
  fftFree(s->fft);
  std::free(s);
  return nullptr;
}

void bypassChannel(int channel, int hop, StftData* s, int bins, DSPSplitComplex* out) {
  std::copy_n(s->input[channel], hop, s->history[channel]);
  std::fill_n(out[channel].real, bins, 0.0f);
  std::fill_n(out[channel].imag, bins, 0.0f);
}

void stft(StftData* s, DSPSplitComplex* out, int channels, bool bypassAll,
          float const* channelEnable) {
  int const hop = s->hop;
  int const fftSize = s->fft->size;
  int const count = std::min(channels, s->channels);
  float const* window = s->window;
  float* frame = s->frame;
  for (int ch = 0; ch < count; ++ch) {
    if (bypassAll || (channelEnable && channelEnable[ch] == 0.0f)) {
      bypassChannel(ch, hop, s, fftSize / 2 + 1, out);
      continue;
    }
    float const* in = s->input[ch];
    float* history = s->history[ch];
    for (int i = 0; i < hop; ++i) frame[i] = history[i] * window[i];
    for (int i = 0; i < hop; ++i) frame[hop + i] = in[i] * window[hop + i];
    std::fill(frame + 2 * hop, frame + fftSize, 0.0f);
    std::copy_n(in, hop, history);
    fftExecuteReal(s->fft, frame, out[ch].real, out[ch].imag);
  }
}

namespace {

// One windowed overlap-add: out = frame * window + tail over the first hop, and the second hop of
// the windowed frame becomes the tail. Samples beyond 2 * hop (fftSize 2048 with hop 960) are
// ignored.
VEK_KERNEL_BODY void overlapAddBody(float const* __restrict frame, float const* __restrict window, float* __restrict tail,
                float* __restrict out, int hop) {
  for (int i = 0; i < hop; ++i) out[i] = frame[i] * window[i] + tail[i];
  for (int i = 0; i < hop; ++i) tail[i] = frame[hop + i] * window[hop + i];
}
constexpr vekkernels::Wide<overlapAddBody> overlapAdd{};

}  // namespace

void istft(StftData* s, DSPSplitComplex const* in, float* const* out, int channels) {
  istftLive(s, in, out, channels, nullptr);
}

void istftLive(StftData* s, DSPSplitComplex const* in, float* const* out, int channels, uint8_t const* live) {
  int const hop = s->hop;
  int const count = std::min(channels, s->channels);
  float const* window = s->window;
  float* frame = s->frame;
  int const bins = s->fft->size / 2 + 1;
  for (int ch = 0; ch < count; ++ch) {
    if (live && live[ch] == kStftSilent) continue;
    float* history = s->history[ch];
    float* dst = out[ch];
    // A zero spectrum over a zero tail synthesises silence and leaves a zero tail: no transform.
    bool const zeroSpectrum =
        (live && live[ch] == 0) || (allSamplesZero(in[ch].real, bins) && allSamplesZero(in[ch].imag, bins));
    if (zeroSpectrum && allSamplesZero(history, hop)) {
      std::fill_n(dst, hop, 0.0f);
      continue;
    }
    ifftExecuteReal(s->fft, in[ch].real, in[ch].imag, frame);
    overlapAdd(frame, window, history, dst, hop);
  }
}

namespace {

// out = a * b, or a * conj(b), over count values: the choice is made once, outside the loop, and
// the loop body has no branch and no temporaries, so that the compiler vectorises it.
template <bool kConjugate>
void cpxMulLoop(float const* __restrict aRe, float const* __restrict aIm, float const* __restrict bRe,
                float const* __restrict bIm, float* __restrict outRe, float* __restrict outIm, int count) {
  for (int k = 0; k < count; ++k) {
    if constexpr (kConjugate) {
      outRe[k] = aRe[k] * bRe[k] + aIm[k] * bIm[k];
      outIm[k] = aIm[k] * bRe[k] - aRe[k] * bIm[k];
    } else {
      outRe[k] = aRe[k] * bRe[k] - aIm[k] * bIm[k];
      outIm[k] = aIm[k] * bRe[k] + aRe[k] * bIm[k];
    }
  }
}

}  // namespace

void vek_sigv_cpxmulvectors(float const* aRe, float const* aIm, float const* bRe, float const* bIm,
                            float* outRe, float* outIm, int count, int conjugate) {
  if (conjugate == 1) {
    cpxMulLoop<true>(aRe, aIm, bRe, bIm, outRe, outIm, count);
  } else {
    cpxMulLoop<false>(aRe, aIm, bRe, bIm, outRe, outIm, count);
  }
}

namespace {

// cpx_multiply_add_pairs over the bins from k, as many as Lanes holds (a vector of lanes, or one
// float). The accumulators stay in registers over all terms; every product is rounded before its
// sum, in increasing term order, as a multiply into a temporary followed by an add would round.
template <typename Lanes>
__attribute__((always_inline)) inline void multiplyAddPairsAt(DSPSplitComplex const* a, DSPSplitComplex const* left,
                                                              DSPSplitComplex const* right, int terms,
                                                              DSPSplitComplex const& accLeft,
                                                              DSPSplitComplex const& accRight, int k) {
  Lanes lRe, lIm, rRe, rIm;
  loadAnyLanes(lRe, accLeft.real + k);
  loadAnyLanes(lIm, accLeft.imag + k);
  loadAnyLanes(rRe, accRight.real + k);
  loadAnyLanes(rIm, accRight.imag + k);
  for (int p = 0; p < terms; ++p) {
    Lanes xRe, xIm, fRe, fIm, gRe, gIm;
    loadAnyLanes(xRe, a[p].real + k);
    loadAnyLanes(xIm, a[p].imag + k);
    loadAnyLanes(fRe, left[p].real + k);
    loadAnyLanes(fIm, left[p].imag + k);
    loadAnyLanes(gRe, right[p].real + k);
    loadAnyLanes(gIm, right[p].imag + k);
    lRe = lRe + (xRe * fRe - xIm * fIm);
    lIm = lIm + (xIm * fRe + xRe * fIm);
    rRe = rRe + (xRe * gRe - xIm * gIm);
    rIm = rIm + (xIm * gRe + xRe * gIm);
  }
  storeAnyLanes(accLeft.real + k, lRe);
  storeAnyLanes(accLeft.imag + k, lIm);
  storeAnyLanes(accRight.real + k, rRe);
  storeAnyLanes(accRight.imag + k, rIm);
}

// Eight bins at a time, then four, then one by one: every bin gets the same sums whatever the width.
__attribute__((always_inline)) inline void multiplyAddPairsBins(DSPSplitComplex const* a,
                                                                DSPSplitComplex const* left,
                                                                DSPSplitComplex const* right, int terms,
                                                                DSPSplitComplex const& accLeft,
                                                                DSPSplitComplex const& accRight, int count) {
  int k = 0;
  for (; k + kWideFloatLanes <= count; k += kWideFloatLanes) {
    multiplyAddPairsAt<WideFloatLanes>(a, left, right, terms, accLeft, accRight, k);
  }
  for (; k + kFloatLanes <= count; k += kFloatLanes) {
    multiplyAddPairsAt<FloatLanes>(a, left, right, terms, accLeft, accRight, k);
  }
  for (; k < count; ++k) multiplyAddPairsAt<float>(a, left, right, terms, accLeft, accRight, k);
}

// cpx_multiply_add_pairs; its own function, since only a function of this file can be built for
// two targets (clang names the versions after the declaration that carries the attribute). A single
// term runs on local copies of the row pointers, which the stores into the sums cannot change, so
// they stay in registers.
VEK_KERNEL_BODY void multiplyAddPairsBody(DSPSplitComplex const* a, DSPSplitComplex const* left,
                                          DSPSplitComplex const* right, int terms,
                                          DSPSplitComplex const& accLeft, DSPSplitComplex const& accRight,
                                          int count) {
  if (terms == 1) {
    DSPSplitComplex const x = *a, l = *left, r = *right, sumLeft = accLeft, sumRight = accRight;
    multiplyAddPairsBins(&x, &l, &r, 1, sumLeft, sumRight, count);
    return;
  }
  multiplyAddPairsBins(a, left, right, terms, accLeft, accRight, count);
}
constexpr vekkernels::Wide<multiplyAddPairsBody> multiplyAddPairs{};

}  // namespace

void cpx_multiply_add_pairs(DSPSplitComplex const* a, DSPSplitComplex const* left, DSPSplitComplex const* right,
                            int terms, DSPSplitComplex const& accLeft, DSPSplitComplex const& accRight, int count) {
  multiplyAddPairs(a, left, right, terms, accLeft, accRight, count);
}

void vek_sigv_cpxmulvectors(FVecT const* aRe, FVecT const* aIm, FVecT const* bRe, FVecT const* bIm,
                            FVecT* outRe, FVecT* outIm, int count, int conjugate) {
  for (int k = 0; k < count; ++k) {
    vek_sigv_cpxmulvectors(aRe[k].lane, aIm[k].lane, bRe[k].lane, bIm[k].lane, outRe[k].lane, outIm[k].lane, 4,
                           conjugate);
  }
}

VEK_KERNEL_VERSIONS(stftOverlapAdd, overlapAdd)
VEK_KERNEL_VERSIONS(stftMultiplyAddPairs, multiplyAddPairs)
