#include "stft.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

float* allocFloats(std::size_t n) { return static_cast<float*>(std::calloc(n, sizeof(float))); }

}  // namespace

StftData* initSTFT(StftData** out, int fftSize, int hop, int channels, int scaleWindow) {
  if (!out) return nullptr;
  *out = nullptr;
  bool const validPair = (hop > 0 && fftSize == 2 * hop) || (fftSize == 2048 && hop == 960);
  if (!validPair || channels < 1) return nullptr;

  auto* s = static_cast<StftData*>(std::calloc(1, sizeof(StftData)));
  if (!s) return nullptr;
  s->hop = hop;
  s->channels = channels;
  std::size_t const nch = static_cast<std::size_t>(channels);
  s->input = static_cast<float**>(std::calloc(nch, sizeof(float*)));
  s->history = static_cast<float**>(std::calloc(nch, sizeof(float*)));
  bool ok = s->input && s->history;
  for (int ch = 0; ok && ch < channels; ++ch) {
    s->history[ch] = allocFloats(static_cast<std::size_t>(hop));
    ok = s->history[ch] != nullptr;
  }
  ok = ok && (s->frame = allocFloats(static_cast<std::size_t>(fftSize))) != nullptr;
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

void istft(StftData* s, DSPSplitComplex const* in, float* const* out, int channels) {
  int const hop = s->hop;
  int const count = std::min(channels, s->channels);
  float const* window = s->window;
  float* frame = s->frame;
  int const bins = s->fft->size / 2 + 1;
  for (int ch = 0; ch < count; ++ch) {
    float* history = s->history[ch];
    float* dst = out[ch];
    // A zero spectrum over a zero tail synthesises silence and leaves a zero tail: no transform.
    if (allSamplesZero(in[ch].real, bins) && allSamplesZero(in[ch].imag, bins) &&
        allSamplesZero(history, hop)) {
      std::fill_n(dst, hop, 0.0f);
      continue;
    }
    ifftExecuteReal(s->fft, in[ch].real, in[ch].imag, frame);
    // Samples beyond 2 * hop (fftSize 2048 with hop 960) are ignored.
    for (int i = 0; i < 2 * hop; ++i) frame[i] *= window[i];
    for (int i = 0; i < hop; ++i) dst[i] = frame[i] + history[i];
    std::copy_n(frame + hop, hop, history);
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

void vek_sigv_cpxmulvectors(FVecT const* aRe, FVecT const* aIm, FVecT const* bRe, FVecT const* bIm,
                            FVecT* outRe, FVecT* outIm, int count, int conjugate) {
  for (int k = 0; k < count; ++k) {
    vek_sigv_cpxmulvectors(aRe[k].lane, aIm[k].lane, bRe[k].lane, bIm[k].lane, outRe[k].lane, outIm[k].lane, 4,
                           conjugate);
  }
}
