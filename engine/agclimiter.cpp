// Output limiter.
#include "agclimiter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "agc.h"
#include "allocation_note.h"
#include "fio_trace.h"
#include "simdlanes.h"

namespace {

constexpr int kRampSamples = 64;
constexpr float kRecovery = 0.88f;  // share of the distance to the target kept per subframe

// A product that is not finite (a NaN or infinite sample, or one that overflows) becomes 0.
void scaleChannels(float* const* channels, int count, int frameLength, float gain) {
  if (!std::isfinite(gain)) gain = 0.0f;
  for (int k = 0; k < count; ++k) {
    float* x = channels[k];
    for (int n = 0; n < frameLength; ++n) {
      float const v = x[n] * gain;
      x[n] = std::isfinite(v) ? v : 0.0f;
    }
  }
}

// The gained sample clipped to the ceiling c; a product that is not finite (a sample that is not
// finite, or a ramp gain that overflowed) becomes 0.
float clip(float x, float g, float c) {
  float const v = x * g;
  if (!std::isfinite(v)) return 0.0f;
  return std::min(c, std::max(-c, v));
}

// |x| for the peak measure; 0 for a sample that is not finite, which clip() silences.
float finiteMagnitude(float x) { return std::isfinite(x) ? std::fabs(x) : 0.0f; }

static_assert(kFloatLanes == 4, "the broadcasts below list four lanes");

typedef int32_t IntLanes __attribute__((vector_size(kFloatLanes * sizeof(int32_t))));

inline IntLanes bitsOf(FloatLanes v) {
  IntLanes b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline FloatLanes floatsOf(IntLanes b) {
  FloatLanes v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Lane by lane: a where the mask is set, b elsewhere.
inline FloatLanes select(IntLanes mask, FloatLanes a, FloatLanes b) {
  return floatsOf((bitsOf(a) & mask) | (bitsOf(b) & ~mask));
}

// Set in the lanes whose sample is finite.
inline IntLanes finiteMask(FloatLanes x) { return floatsOf(bitsOf(x) & 0x7fffffff) <= FLT_MAX; }

// finiteMagnitude of four samples.
inline FloatLanes finiteMagnitudes(FloatLanes x) {
  return floatsOf(bitsOf(x) & 0x7fffffff & finiteMask(x));
}

// The largest finiteMagnitude of n samples, 0 for none. The magnitudes are never NaN nor below 0, so
// their largest is the same in any order: four lanes at a time, then the rest.
float peakMagnitude(float const* x, int n) {
  FloatLanes peak = {};
  int i = 0;
  for (; i + kFloatLanes <= n; i += kFloatLanes) {
    FloatLanes const m = finiteMagnitudes(loadLanes(x + i));
    peak = select(m > peak, m, peak);
  }
  float result = 0.0f;
  for (int l = 0; l < kFloatLanes; ++l) result = std::max(result, peak[l]);
  for (; i < n; ++i) result = std::max(result, finiteMagnitude(x[i]));
  return result;
}

// clip() of four samples with four gains and the ceiling in every lane, to the bit.
inline FloatLanes clipLanes(FloatLanes x, FloatLanes g, FloatLanes c) {
  // std::min(c, std::max(-c, v)) lane by lane: max takes v where -c < v, min takes it where below c.
  FloatLanes const v = x * g;
  FloatLanes const low = select(v > -c, v, -c);
  FloatLanes const clamped = select(low < c, low, c);
  return floatsOf(bitsOf(clamped) & finiteMask(v));
}

// x[j] = clip(x[j], start + (j + 1) * step, c) for j < ramp, clip(x[j], end, c) after, four at a
// time.
void clipWithRamp(float* x, int length, int ramp, float start, float step, float end, float c) {
  FloatLanes const ceiling = {c, c, c, c};
  int j = 0;
  for (; j + kFloatLanes <= ramp; j += kFloatLanes) {
    FloatLanes const count = FloatLanes{1.0f, 2.0f, 3.0f, 4.0f} + static_cast<float>(j);
    storeLanes(x + j, clipLanes(loadLanes(x + j), start + count * step, ceiling));
  }
  for (; j < ramp; ++j) x[j] = clip(x[j], start + static_cast<float>(j + 1) * step, c);
  // Broadcast, not 0 + end, which would turn a gain of -0 into +0.
  FloatLanes const g = {end, end, end, end};
  for (; j + kFloatLanes <= length; j += kFloatLanes)
    storeLanes(x + j, clipLanes(loadLanes(x + j), g, ceiling));
  for (; j < length; ++j) x[j] = clip(x[j], end, c);
}

// The first gain of a subframe's ramp from `start` toward `end` over the first `ramp` samples of
// each channel: `start`, or, where the ramp falls in magnitude and a sample on it would pass the
// ceiling, the largest magnitude from which every one stays within it. `end` itself keeps every
// sample of the subframe within the ceiling (it is at most the ceiling / the subframe's peak), so
// only the samples before the ramp's last can need it. A ramp whose gain changes sign is left as it is.
float safeRampStart(AgcLimiterData const* limiter, float* const* channels, int offset, int ramp, float start,
                    float end) {
  float const c = limiter->ceiling;
  float const to = std::fabs(end);
  float from = std::fabs(start);
  if (!(from > to) || (start < 0.0f) != (end < 0.0f)) return start;
  for (int k = 0; k < limiter->channels; ++k) {
    float const* x = channels[k] + offset;
    for (int j = 0; j < std::min(ramp, kRampSamples - 1); ++j) {
      float const m = finiteMagnitude(x[j]);
      float const along = static_cast<float>(j + 1) / kRampSamples;
      if (m * (from + along * (to - from)) > c) from = std::max((c / m - along * to) / (1.0f - along), to);
    }
  }
  return std::copysign(from, start);
}

// A subframe rendered silent because its gain is not finite: every sample 0, and the state as a
// ramp to 0 leaves it, so the next subframe fades in from silence and nothing non-finite remains.
void silenceSubframe(AgcLimiterData* limiter, float* const* channels, int length, int offset) {
  for (int k = 0; k < limiter->channels; ++k) std::fill_n(channels[k] + offset, length, 0.0f);
  limiter->first = false;
  limiter->startGain = 0.0f;
  limiter->endGain = 0.0f;
}

}  // namespace

AgcLimiterData* initAgcLimiter(AgcLimiterData** out, int, int channels) {
  if (!out) return nullptr;
  *out = nullptr;
  if (channels < 0) return nullptr;
  auto* limiter = new (vrprocessor::noted) AgcLimiterData();
  if (!limiter) return nullptr;
  limiter->channels = channels;
  limiter->ceiling = kAgcLimiterCeiling;
  limiter->peaks = new (vrprocessor::noted) float[channels > 0 ? channels : 1]();
  if (!limiter->peaks) return freeAgcLimiter(limiter);
  resetAgcLimiter(limiter);
  *out = limiter;
  return limiter;
}

AgcLimiterData* freeAgcLimiter(AgcLimiterData* limiter) {
  if (limiter) {
    delete[] limiter->peaks;
    delete limiter;
  }
  return nullptr;
}

void resetAgcLimiter(AgcLimiterData* limiter) {
  if (!limiter) return;
  limiter->first = true;
  std::fill_n(limiter->peaks, limiter->channels, 0.0f);
  limiter->smoothedGain = 1.0f;
  limiter->endGain = 1.0f;
  limiter->startGain = 1.0f;
}

void setAgcLimiterCeiling(AgcLimiterData* limiter, float ceiling) {
  if (limiter) limiter->ceiling = ceiling;
}

void SaturateAgcOutput(AgcLimiterData* limiter, float* const* channels, float gain, int length,
                       int offset) {
  if (!std::isfinite(gain)) {
    silenceSubframe(limiter, channels, length, offset);
    return;
  }
  float loudest = 0.0f;
  for (int k = 0; k < limiter->channels; ++k) {
    float const peak = peakMagnitude(channels[k] + offset, length);
    // The gain's magnitude: a negative gain limits as its positive twin does. An overflowing
    // product counts as the largest float.
    float const m = std::min(std::fabs(gain) * peak, FLT_MAX);
    limiter->peaks[k] = std::max(limiter->peaks[k], m);
    loudest = std::max(loudest, m);
  }

  float const previousEnd = limiter->first ? gain : limiter->endGain;
  limiter->first = false;

  // Reduce at once, recover slowly.
  float const ceiling = limiter->ceiling;
  float const target = loudest > ceiling ? ceiling / loudest : 1.0f;
  float const previous = limiter->smoothedGain;
  float const smoothed = previous < target ? target + (previous - target) * kRecovery : target;
  limiter->smoothedGain = smoothed;
  float const end = std::min(previous, smoothed) * gain;
  limiter->endGain = end;

  int const ramp = std::min(kRampSamples, length);
  float const start = safeRampStart(limiter, channels, offset, ramp, previousEnd, end);
  limiter->startGain = start;
  float const step = (end - start) / kRampSamples;
  for (int k = 0; k < limiter->channels; ++k)
    clipWithRamp(channels[k] + offset, length, ramp, start, step, end, ceiling);
}

void LimitAgcFrame(AgcLimiterData* limiter, float* const* channels, float gain, int frameLength,
                   int subFrameSize) {
  std::fill_n(limiter->peaks, limiter->channels, 0.0f);
  if (subFrameSize <= 0) return;
  for (int offset = 0; offset + subFrameSize <= frameLength; offset += subFrameSize) {
    SaturateAgcOutput(limiter, channels, gain, subFrameSize, offset);
  }
}

void ProcessAgcLimiter(AgcLimiterData* limiter, float* const* channels, int frameLength,
                       bool enabled, float gain) {
  if (enabled) {
    LimitAgcFrame(limiter, channels, gain, frameLength, frameLength == 960 ? 240 : 256);
  } else {
    scaleChannels(channels, limiter->channels, frameLength, gain);
  }
}

void ProcessAgcLimiterAnyLength(AgcLimiterData* limiter, float* const* channels, int frameLength,
                                bool enabled, float gain) {
  if (!limiter || frameLength <= 0) return;
  if (!enabled) {
    scaleChannels(channels, limiter->channels, frameLength, gain);
    return;
  }
  int const subFrameSize = frameLength == 960 ? 240 : 256;
  LimitAgcFrame(limiter, channels, gain, frameLength, subFrameSize);
  int const tail = frameLength % subFrameSize;
  if (tail > 0) SaturateAgcOutput(limiter, channels, gain, tail, frameLength - tail);
}

float FrameOutputGain(float gain, bool mute) {
  return mute || !std::isfinite(gain) ? 0.0f : gain;
}

void ProcessAgcLimiterOutput(AgcLimiterData* limiter, float* const* channels, int frameLength,
                             bool enabled, float gain) {
  if (!limiter || frameLength <= 0) return;
  gain = FrameOutputGain(gain, false);
  if (gain == 0.0f) {
    for (int k = 0; k < limiter->channels; ++k) std::fill_n(channels[k], frameLength, 0.0f);
  }
  ProcessAgcLimiterAnyLength(limiter, channels, frameLength, enabled, gain);
}

void ProcessAgcLimiter2(AgcData* agc, float* const* channels, int frameLength, bool mute) {
  float const g = mute ? 0.0f : agc->outputGain;
  if (agc->mode == 3) {
    scaleChannels(channels, agc->limiter->channels, frameLength, g);
  } else {
    LimitAgcFrame(agc->limiter, channels, g, frameLength, agc->subFrameSize);
  }
}

void AddAgcLimiterTraces(void* limiter, FIO_TRACE* trace, int rate) {
  if (trace) trace->add(".agc", 'G', AgcLimiterTraceGroup, {limiter}, rate);
}

int AgcLimiterTraceGroup(FIO_GROUP* group) {
  auto* limiter = static_cast<AgcLimiterData*>(group->states[group->stateIndex]);
  int r = 0;
  for (int k = 0; k < limiter->channels; ++k) {
    r |= group->open('b', ".out.maxAmp.wav", &limiter->peaks[k], 1, group->rate, FIO_MODE_WRITE);
  }
  r |= group->open('b', ".out.gain.wav", &limiter->smoothedGain, 1, group->rate, FIO_MODE_WRITE);
  return r;
}
