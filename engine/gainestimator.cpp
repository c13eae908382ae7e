/*
 * Keeps a running record of how loud a signal has been and derives a gain from it. The caller
 * creates the state, stores its channel pointers there and calls estimateGain once per block. Each
 * call advances the smoothed level, so even a repeated block can change the result.
 */
#include "gainestimator.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "allocation_note.h"

GainEstimatorData* initGainEstimatorData(GainEstimatorData** out, int frameSize, int channels) {
  if (!out) return nullptr;
  *out = nullptr;
  if (frameSize < 0 || channels < 0) return nullptr;
  auto* d = new (vrprocessor::noted) GainEstimatorData();
  if (!d) return nullptr;
  d->channelPointers = new (vrprocessor::noted) float const*[channels > 0 ? channels : 1]();
  if (!d->channelPointers) return freeGainEstimatorData(d);
  d->frameSize = frameSize;
  d->channels = channels;
  d->maxGain = 10.0f;
  d->peakHeadroom = 1.0f;
  d->levelHeadroom = 1.4125375f;
  d->smoothedHeadroom = 3.1622777f;
  *out = d;
  return d;
}

void setMode(GainEstimatorData* data, int mode) {
  if (data) data->mode = mode;
}

float estimateGain(GainEstimatorData* d) {
  if (!d) return 0.0f;
  float level = 0.0f;
  if (d->channels > 0) {
    float peak = 0.0f;
    float powerSum = 0.0f;
    float loudest = 0.0f;
    int const n = d->frameSize;
    for (int k = 0; k < d->channels; ++k) {
      float const* x = d->channelPointers[k];
      float sumSquares = 0.0f;
      for (int i = 0; x && i < n; ++i) {
        peak = std::max(peak, std::fabs(x[i]));
        sumSquares += x[i] * x[i];
      }
      float meanSquare = n > 0 ? sumSquares / static_cast<float>(n) : 0.0f;
      powerSum += meanSquare;
      loudest = std::max(loudest, std::sqrt(meanSquare));
    }
    d->peakMax = std::max(d->peakMax, peak);
    // With two channels of RMS 0.3 and 0.4, mode 0 gives sqrt(0.09 + 0.16) = 0.5 and the other
    // modes give 0.4.
    level = d->mode == 0 ? std::sqrt(powerSum) : loudest;
  }
  d->levelMax = std::max(d->levelMax, level);
  d->smoothedLevel = 0.1f * level + 0.9f * d->smoothedLevel;
  d->smoothedMax = std::max(d->smoothedMax, d->smoothedLevel);

  // Keeps the divisions finite while all maxima are zero; maxGain then decides the result.
  float const eps = 1.1754944e-35f;
  float g1 = 1.0f / (d->peakMax * d->peakHeadroom + eps);
  float g2 = 1.0f / (d->levelMax * d->levelHeadroom + eps);
  float g3 = 1.0f / (d->smoothedMax * d->smoothedHeadroom + eps);
  // A first block of constant 0.5 in one channel gives g1 = 2, g2 = 1.416 and, from a smoothed
  // level of 0.05, g3 = 6.32, so 1.416 is returned.
  return std::min({g1, g2, g3, d->maxGain});
}

GainEstimatorData* freeGainEstimatorData(GainEstimatorData* data) {
  if (data) {
    delete[] data->channelPointers;
    delete data;
  }
  return nullptr;
}
