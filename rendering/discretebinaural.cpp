// Discrete binaural rendering of positioned input channels, and the direct/ambient gain rule
// shared by the loudspeaker-input binaural renderers.
#include "discretebinaural.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "agc.h"
#include "aliasfreestft.h"
#include "allocation_note.h"
#include "hrtfinterpolator.h"
#include "reverb.h"

// Renders positioned channels to two ears and, independently, derives direct and ambient gains
// from a distance or an energy ratio. Setting a position only stores increments toward new filters
// and send gains; processing a frame applies them, so positions go in before the frame they shape.
// Each frame first writes the reverb into the outputs, then adds the filtered, gain-controlled
// direct part hop by hop. Filters and send gains persist in the record between frames, so setting
// and processing must not overlap on one record.
void computeDirAmbGains(const float* energyRatios, const float* distances,
                        const uint8_t* useDistance, float* directGains, float* ambientGains,
                        int numAmbient, int count, const float* channelGains) {
  // sqrt(3 / numAmbient): 0.5 for the 12 ambient channels of the renderers.
  float const b = std::sqrt(1.0f / static_cast<float>(numAmbient)) * 1.7320508f;
  for (int i = 0; i < count; ++i) {
    float direct = 0.0f;
    float ambient = 0.0f;
    if (useDistance[i]) {
      // The lower clamp keeps the inverse finite at zero distance: d = 0 becomes 0.25, inv = 4,
      // and direct peaks near 2.5.
      float const d = std::min(std::max(distances[i], 0.25f), 100.0f);
      float const inv = 1.0f / d;
      direct = 0.8952f * std::pow(inv, 0.74f);
      if (d < 1.0f) {
        ambient = b * 0.2574f;
      } else if (d <= 10.0f) {
        // At d = 10 this gives b * 0.175, the same as the square-root branch below, so the ambient
        // gain does not jump there.
        ambient = b * 0.2574f * std::pow(inv, 0.1667f);
      } else {
        ambient = b * 0.5545f * std::sqrt(inv);
      }
    } else {
      float const r = energyRatios[i];
      // Both roots need r within 0..1, as nothing clamps it here. With r = 0.64 and 12 ambient
      // channels, direct is 0.8 and ambient is 0.5 * 0.6 = 0.3.
      direct = std::sqrt(r);
      ambient = b * std::sqrt(1.0f - r);
    }
    if (channelGains) {
      direct *= channelGains[i];
      ambient *= channelGains[i];
    }
    directGains[i] = direct;
    ambientGains[i] = ambient;
  }
}

// ---------------------------------------------------------------------------------------------
// Discrete binaural renderer.

namespace {

constexpr int kHop = kDiscreteBinauralBands;
constexpr int kBins = kDiscreteBinauralBins;
constexpr int kEars = 2;
constexpr float kPreDelayMs = 40.0f;
constexpr float kDegToRad = 3.14159265358979f / 180.0f;

float* zeroedFloats(std::size_t n) { return static_cast<float*>(vrprocessor::NotedCalloc(n, sizeof(float))); }

// Shared by init and the late reverb builder so that both use identical parameters. A null
// interpolator is fine because the equalisation gains depend on the frequencies alone.
ReverbData* makeStandardReverb(int sampleRate, int frameLength) {
  float gains[kHrtfNumFrequencies];
  hrtfInterpolatorGetEqualizationGains(nullptr, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ, gains);
  ReverbData* rev = nullptr;
  reverb_init(&rev, sampleRate, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ, REVERB_T60_SECONDS, gains, 1, 2,
              kPreDelayMs, frameLength, 1);
  return rev;
}

}  // namespace

void discrete_binaural_init(DiscreteBinauralData** out, int sampleRate, int frameLength, int numChannels) {
  if (!out) return;
  *out = nullptr;
  // A whole, non-zero number of hops per frame is relied on later: the hop loop must end exactly
  // at the frame's end, and the filter steps divide by the hop count.
  if (frameLength < kHop || frameLength % kHop != 0 || numChannels < 1 || sampleRate < 1) return;
  auto* r = static_cast<DiscreteBinauralData*>(vrprocessor::NotedCalloc(1, sizeof(DiscreteBinauralData)));
  if (!r) return;
  r->numChannels = numChannels;
  r->frameLength = frameLength;
  r->sampleRate = sampleRate;
  std::size_t const n = static_cast<std::size_t>(numChannels);
  std::size_t const filters = n * kEars * kBins;
  bool ok = aliasFreeSTFTinit(&r->filterBank, kHop, numChannels, kEars, 0, 0) != nullptr;
  // The chain stops at the first failed allocation. Members not reached must still be null,
  // because the cleanup below frees every pointer in the record.
  ok = ok && (r->hrtfRe = zeroedFloats(filters)) && (r->hrtfIm = zeroedFloats(filters)) &&
       (r->hrtfStepRe = zeroedFloats(filters)) && (r->hrtfStepIm = zeroedFloats(filters)) &&
       (r->positionChanged = static_cast<int*>(vrprocessor::NotedCalloc(n, sizeof(int)))) &&
       (r->stftInput = static_cast<float**>(vrprocessor::NotedCalloc(n, sizeof(float*)))) &&
       (r->inputs = static_cast<float**>(vrprocessor::NotedCalloc(n, sizeof(float*)))) &&
       (r->outputTime[0] = zeroedFloats(kHop)) && (r->outputTime[1] = zeroedFloats(kHop)) &&
       (r->inputSpectra =
            static_cast<DSPSplitComplex*>(vrprocessor::NotedCalloc(n, sizeof(DSPSplitComplex)))) &&
       (r->spectraStorage = zeroedFloats(2 * n * kBins + 2 * kEars * kBins)) &&
       (r->eqGains = zeroedFloats(kBins)) && (r->sendGains = zeroedFloats(n)) &&
       (r->sendGainSteps = zeroedFloats(n)) &&
       (r->sendBuffer = zeroedFloats(static_cast<std::size_t>(frameLength))) &&
       (r->hrtfCache = zeroedFloats(n * 4 * kBins)) && (r->cacheAzimuth = zeroedFloats(n)) &&
       (r->cacheElevation = zeroedFloats(n)) &&
       (r->cacheValid = static_cast<int*>(vrprocessor::NotedCalloc(n, sizeof(int))));
  if (ok) {
    // With hrtfIm left at zero, a channel that never gets a position passes unfiltered to both
    // ears; a first position ramps away from that state.
    std::fill_n(r->hrtfRe, filters, 1.0f);
    std::fill_n(r->sendGains, n, 1.0f);
    float* s = r->spectraStorage;
    // One block holds all spectra, real part then imaginary part, inputs first. The pointer s runs
    // on into the two output spectra, so only spectraStorage is ever freed.
    for (std::size_t c = 0; c < n; ++c, s += 2 * kBins) r->inputSpectra[c] = {s, s + kBins};
    for (int e = 0; e < kEars; ++e, s += 2 * kBins) r->outputSpectra[e] = {s, s + kBins};
    float frequencies[kBins];
    // Bins lie sampleRate / 256 apart, so 48000 Hz gives 187.5 Hz for bin 1. The wide product
    // avoids integer overflow at very high rates.
    for (int k = 0; k < kBins - 1; ++k) {
      frequencies[k] = static_cast<float>(static_cast<long long>(k) * sampleRate) / 256.0f;
    }
    frequencies[kBins - 1] = static_cast<float>(sampleRate) / 2.0f;
    hrtfInterpolatorInit(&r->hrtf, kBins, frequencies);
    ok = r->hrtf != nullptr;
    if (ok) hrtfInterpolatorGetEqualizationGains(r->hrtf, kBins, frequencies, r->eqGains);
  }
  if (ok) ok = (r->reverb = makeStandardReverb(sampleRate, frameLength)) != nullptr;
  if (!ok) {
    discrete_binaural_free(r);
    return;
  }
  *out = r;
}

void func_init_reverb(void* renderer) {
  auto* r = static_cast<DiscreteBinauralData*>(renderer);
  // An existing reverb is kept, so a repeated call neither leaks it nor loses its state.
  if (!r || r->reverb) return;
  r->reverb = makeStandardReverb(r->sampleRate, r->frameLength);
}

void discrete_binaural_set_position(DiscreteBinauralData* r, int channel, float azimuth, float elevation,
                                    float directGain, float sendGain) {
  if (!r || channel < 0 || channel >= r->numChannels || !r->hrtf) return;
  // Filters and gains are updated by accumulation, so a single NaN let in here would stay in the
  // channel for good.
  if (!std::isfinite(azimuth) || !std::isfinite(elevation) || !std::isfinite(directGain) ||
      !std::isfinite(sendGain)) {
    return;
  }
  r->positionChanged[channel] = 1;
  r->sendGainSteps[channel] = (sendGain - r->sendGains[channel]) / static_cast<float>(r->frameLength);
  // A 512-sample frame has 4 hops, so each step is a quarter of the remaining distance. Steps
  // start from the current filter, so of several calls before a frame the last one wins.
  float const hops = static_cast<float>(r->frameLength / kHop);
  float* cache = r->hrtfCache + static_cast<std::size_t>(channel) * 4 * kBins;
  // The cache holds the bare HRTF without gains, so a change of directGain alone costs no lookups.
  // The comparison is exact, in degrees.
  if (!r->cacheValid[channel] || r->cacheAzimuth[channel] != azimuth || r->cacheElevation[channel] != elevation) {
    float const az = azimuth * kDegToRad;
    float const el = elevation * kDegToRad;
    for (int k = 0; k < kBins; ++k) {
      hrtfInterpolatorGetHrtf(r->hrtf, k, &cache[k], &cache[kBins + k], &cache[2 * kBins + k], &cache[3 * kBins + k],
                              az, el);
    }
    r->cacheAzimuth[channel] = azimuth;
    r->cacheElevation[channel] = elevation;
    r->cacheValid[channel] = 1;
  }
  std::size_t const left = static_cast<std::size_t>(channel) * kEars * kBins;
  std::size_t const right = left + kBins;
  for (int k = 0; k < kBins; ++k) {
    float const g = r->eqGains[k] * directGain;
    r->hrtfStepRe[left + k] = (g * cache[k] - r->hrtfRe[left + k]) / hops;
    r->hrtfStepIm[left + k] = (g * cache[kBins + k] - r->hrtfIm[left + k]) / hops;
    r->hrtfStepRe[right + k] = (g * cache[2 * kBins + k] - r->hrtfRe[right + k]) / hops;
    r->hrtfStepIm[right + k] = (g * cache[3 * kBins + k] - r->hrtfIm[right + k]) / hops;
  }
  // The last bin is the Nyquist frequency, which must be real for a real signal. Its imaginary
  // part starts at zero and, with a zero step, stays there.
  r->hrtfStepIm[left + kBins - 1] = 0.0f;
  r->hrtfStepIm[right + kBins - 1] = 0.0f;
}

void discrete_binaural_process(DiscreteBinauralData* r, AgcData* agc, float** inputs, int numChannels,
                               float** outputs, float innerGain, float outputGain) {
  if (!r || !agc || !inputs || !outputs || !outputs[0] || !outputs[1] || !r->reverb) return;
  int const n = std::max(0, std::min(numChannels, r->numChannels));
  int const t = r->frameLength;
  // The filter bank handles just the channels rendered in this frame; the free function restores
  // the full count.
  r->filterBank->inChannels = n;

  // Reverb send: each channel's gain ramps linearly over the frame.
  float* __restrict send = r->sendBuffer;
  std::fill_n(send, t, 0.0f);
  for (int i = 0; i < n; ++i) {
    float const* __restrict in = inputs[i];
    float g = r->sendGains[i];
    float const step = r->sendGainSteps[i];
    for (int s = 0; s < t; ++s) {
      // The gain is used before it is stepped, so the first sample still has the old gain and the
      // value stored after the loop is the target, up to rounding.
      send[s] += in[s] * g;
      g += step;
    }
    r->sendGains[i] = g;
  }
  // This must come before the hop loop, which only adds to the outputs. The loop still reads the
  // inputs afterwards, so input and output buffers must not overlap.
  reverb_process(r->reverb, &r->sendBuffer, outputs);

  for (int offset = 0; offset < t; offset += kHop) {
    for (int i = 0; i < n; ++i) r->stftInput[i] = inputs[i] + offset;
    aliasFreeSTFTforward(r->filterBank, r->stftInput, r->inputSpectra);
    float* __restrict yl[kEars] = {r->outputSpectra[0].real, r->outputSpectra[1].real};
    float* __restrict yi[kEars] = {r->outputSpectra[0].imag, r->outputSpectra[1].imag};
    for (int e = 0; e < kEars; ++e) {
      std::fill_n(yl[e], kBins, 0.0f);
      std::fill_n(yi[e], kBins, 0.0f);
    }
    for (int i = 0; i < n; ++i) {
      std::size_t const base = static_cast<std::size_t>(i) * kEars * kBins;
      // The step is taken before filtering, so the last hop uses the target itself: from 1.0 to
      // 0.2 in 4 hops, the values are 0.8, 0.6, 0.4 and 0.2.
      if (r->positionChanged[i]) {
        float* __restrict hr = r->hrtfRe + base;
        float* __restrict hi = r->hrtfIm + base;
        float const* __restrict sr = r->hrtfStepRe + base;
        float const* __restrict si = r->hrtfStepIm + base;
        // One loop covers both ears because the right filter directly follows the left.
        for (int k = 0; k < kEars * kBins; ++k) {
          hr[k] += sr[k];
          hi[k] += si[k];
        }
      }
      float const* __restrict xr = r->inputSpectra[i].real;
      float const* __restrict xi = r->inputSpectra[i].imag;
      for (int e = 0; e < kEars; ++e) {
        float const* __restrict hr = r->hrtfRe + base + e * kBins;
        float const* __restrict hi = r->hrtfIm + base + e * kBins;
        float* __restrict outRe = yl[e];
        float* __restrict outIm = yi[e];
        for (int k = 0; k < kBins; ++k) {
          outRe[k] += hr[k] * xr[k] - hi[k] * xi[k];
          outIm[k] += hr[k] * xi[k] + hi[k] * xr[k];
        }
      }
    }
    ProcessAgcBinauralLc(agc, r->outputSpectra, innerGain, outputGain);
    aliasFreeSTFTinverse(r->filterBank, r->outputSpectra, r->outputTime);
    for (int e = 0; e < kEars; ++e) {
      float* __restrict o = outputs[e] + offset;
      float const* __restrict y = r->outputTime[e];
      for (int s = 0; s < kHop; ++s) o[s] += y[s];
    }
  }
  // Targets are reached: the filters and send gains hold until the next position.
  for (int i = 0; i < n; ++i) {
    // Without this reset the next frame would run past the targets. Channels beyond n keep their
    // pending steps until a frame includes them.
    r->positionChanged[i] = 0;
    r->sendGainSteps[i] = 0.0f;
  }
}

DiscreteBinauralData* discrete_binaural_free(DiscreteBinauralData* r) {
  if (!r) return nullptr;
  // Processing may have lowered this count, so it is put back before the filter bank is released.
  if (r->filterBank) r->filterBank->inChannels = r->numChannels;
  r->hrtf = hrtfInterpolatorFree(r->hrtf);
  std::free(r->eqGains);
  std::free(r->hrtfRe);
  std::free(r->hrtfIm);
  std::free(r->hrtfStepRe);
  std::free(r->hrtfStepIm);
  std::free(r->positionChanged);
  std::free(r->stftInput);
  std::free(r->inputs);
  std::free(r->inputSpectra);
  std::free(r->spectraStorage);
  std::free(r->outputTime[0]);
  std::free(r->outputTime[1]);
  std::free(r->sendGains);
  std::free(r->sendGainSteps);
  std::free(r->sendBuffer);
  std::free(r->hrtfCache);
  std::free(r->cacheAzimuth);
  std::free(r->cacheElevation);
  std::free(r->cacheValid);
  aliasFreeSTFTfree(r->filterBank);
  reverb_free(r->reverb);
  std::free(r);
  return nullptr;
}
