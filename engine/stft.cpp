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

inline void cpxMul(float ar, float ai, float br, float bi, float* outRe, float* outIm,
                   bool conjugate) {
  if (conjugate) {
    *outRe = ar * br + ai * bi;
    *outIm = ai * br - ar * bi;
  } else {
    *outRe = ar * br - ai * bi;
    *outIm = ai * br + ar * bi;
  }
}

}  // namespace

void vek_sigv_cpxmulvectors(float const* aRe, float const* aIm, float const* bRe, float const* bIm,
                            float* outRe, float* outIm, int count, int conjugate) {
  bool const conj = conjugate == 1;
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    float re[4];
    float im[4];
    for (int l = 0; l < 4; ++l) cpxMul(aRe[k + l], aIm[k + l], bRe[k + l], bIm[k + l], &re[l], &im[l], conj);
    std::copy_n(re, 4, outRe + k);
    std::copy_n(im, 4, outIm + k);
  }
  for (; k < count; ++k) {
    float re;
    float im;
    cpxMul(aRe[k], aIm[k], bRe[k], bIm[k], &re, &im, conj);
    outRe[k] = re;
    outIm[k] = im;
  }
}

void vek_sigv_cpxmulvectors(FVecT const* aRe, FVecT const* aIm, FVecT const* bRe, FVecT const* bIm,
                            FVecT* outRe, FVecT* outIm, int count, int conjugate) {
  bool const conj = conjugate == 1;
  for (int k = 0; k < count; ++k) {
    FVecT re;
    FVecT im;
    for (int l = 0; l < 4; ++l) {
      cpxMul(aRe[k].lane[l], aIm[k].lane[l], bRe[k].lane[l], bIm[k].lane[l], &re.lane[l],
             &im.lane[l], conj);
    }
    outRe[k] = re;
    outIm[k] = im;
  }
}
