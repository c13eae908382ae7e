// Noise-microphone module.
#include "noisemic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "../engine/fio_trace.h"

namespace {

constexpr int kMaxBands = 32;  // the parameter arrays hold 32 bands
constexpr float kCeilingRatio = 1.26f;

}  // namespace

NoiseMicData* initNoiseMic(NoiseMicData** out, int fftSize, int sampleRate, int channelCount,
                           int bandCount, int const* bandLimits, NoiseMicParameters const* params,
                           float fftScale) {
  if (out) *out = nullptr;
  if (bandCount < 0 || bandCount > kMaxBands) {
    throw std::invalid_argument("initNoiseMic: band count outside 0 to 32");
  }
  if (channelCount < 0 || !params || (bandCount > 0 && !bandLimits)) {
    throw std::invalid_argument("initNoiseMic: missing channels, parameters or band limits");
  }
  for (int b = 0; b < bandCount; ++b) {
    if (bandLimits[b] <= (b == 0 ? -1 : bandLimits[b - 1])) {
      throw std::invalid_argument("initNoiseMic: band limits not strictly increasing");
    }
  }
  auto n = std::make_unique<NoiseMicData>();
  n->fftScale = fftScale;
  n->fftSize = fftSize;
  n->sampleRate = sampleRate;
  n->channelCount = channelCount;
  n->bandCount = bandCount;
  // Only the pointer is kept, and each mode change reads it again, so the parameters must outlive
  // the module.
  n->params = params;
  n->channels.resize(channelCount);
  for (NoiseMicChannel& c : n->channels) SizeNoiseMicChannel(c, bandCount);
  SetNoiseMicMode(n.get(), bandLimits, 1);
  if (out) *out = n.get();
  return n.release();
}

// Switching also reseeds, even to the same mode: the tracked noise is lost and the gains return to
// 1. In mode 1 they stay there, as the process call then leaves them alone. The FFT scale is
// squared because it applies to energies, not amplitudes.
void SetNoiseMicMode(NoiseMicData* n, int const* bandLimits, int mode) {
  n->mode = mode;
  for (NoiseMicChannel& c : n->channels) {
    SeedNoiseMicChannel(c, *n->params, n->fftSize, n->fftScale * n->fftScale, n->bandCount,
                        bandLimits);
  }
}

void SizeNoiseMicChannel(NoiseMicChannel& c, int bandCount) {
  for (auto* v : {&c.deviation, &c.norm, &c.minXi, &c.noise, &c.noiseCap, &c.posterior, &c.gain}) {
    v->assign(bandCount, 0.0f);
  }
}

void SeedNoiseMicChannel(NoiseMicChannel& c, NoiseMicParameters const& p, int fftSize,
                         float energyScale, int bandCount, int const* bandLimits) {
  bool const longFft = fftSize == 2048;
  c.ddFactor = longFft ? 0.94f : 0.9695f;
  c.noiseFactor = longFft ? 0.98f : 0.99f;
  for (int b = 0; b < bandCount; ++b) {
    // Limits 3 and 7 give two bands of four bins, 0 to 3 and 4 to 7.
    int const bins = bandLimits[b] - (b == 0 ? -1 : bandLimits[b - 1]);
    // A floor of -20 dB gives m = 0.1 and minXi = 0.1 / 0.9 = 0.111, which the gain formula turns
    // back into 0.111 / 1.111 = 0.1.
    float const m = std::pow(10.0f, p.minGain[b] / 20.0f);
    c.deviation[b] = std::pow(10.0f, p.pwDeviation[b] / 10.0f);
    // A band without bins (a repeated limit) has no power to track.
    c.norm[b] = bins > 0 ? energyScale / (0.125f * static_cast<float>(fftSize)) /
                               static_cast<float>(bins)
                         : 0.0f;
    // A floor gain of 1 or more means no suppression: xi is infinite and the gain 1.
    c.minXi[b] = m < 1.0f ? m / (1.0f - m) : std::numeric_limits<float>::infinity();
    // A seed that underflows to 0 (pwNoise below about -376 dB) would make the posterior SNR of
    // a silent band 0 / 0; the smallest normal float keeps it defined.
    c.noise[b] = std::max(std::pow(10.0f, p.pwNoise[b] / 10.0f), std::numeric_limits<float>::min());
    c.noiseCap[b] = c.noise[b];
    c.posterior[b] = 0.0f;
    c.gain[b] = 1.0f;
  }
}

void ProcessNoiseMicMobileAnalysis(NoiseMicData* n, float const* const* bandPower) {
  if (n->mode != 0) return;
  for (int ch = 0; ch < n->channelCount; ++ch) {
    for (int b = 0; b < n->bandCount; ++b) UpdateNoiseMicBand(n->channels[ch], b, bandPower[ch][b]);
  }
}

void UpdateNoiseMicBand(NoiseMicChannel& c, int b, float energy) {
  float const p = energy * c.norm[b];
  // Louder frames leave the estimate as it is, and powers up to 1e-10 are skipped so that digital
  // silence cannot drag it down.
  if (p > 1e-10f && p < c.noise[b]) {
    // With noise and cap 1, p = 0.5, factor 0.98 and deviation 1 the estimate becomes 0.98 + 0.01
    // = 0.99. The cap stays 1, since 0.99 * 1.26 is larger; it falls once the estimate is below
    // cap / 1.26.
    c.noise[b] = std::min(c.noise[b] * c.noiseFactor + p * (1.0f - c.noiseFactor) * c.deviation[b],
                          c.noiseCap[b]);
    c.noiseCap[b] = std::min(c.noise[b] * kCeilingRatio, c.noiseCap[b]);
  }
  float const gamma = p / c.noise[b];
  // gain and posterior still hold the previous frame here, so they may be overwritten only
  // afterwards. On a first frame with gamma = 5 and dd = 0.94, posterior 0 leaves xi = 0.06 * 4 =
  // 0.24 and a gain of about 0.19, if the floor is lower.
  float xi = (1.0f - c.ddFactor) * std::max(gamma - 1.0f, 0.0f) +
             c.ddFactor * c.gain[b] * c.gain[b] * c.posterior[b];
  xi = std::max(xi, c.minXi[b]);
  c.posterior[b] = gamma;
  // Infinity over infinity would be NaN.
  c.gain[b] = std::isinf(xi) ? 1.0f : xi / (xi + 1.0f);
}

void freeNoiseMic(NoiseMicData* n) { delete n; }

void AddNoiseMicTraces(NoiseMicData* n, FIO_TRACE* trace, bool triggered) {
  if (trace) trace->add_group(".nsmic", 'G', NoiseMicTraceGroup, {n}, 0, triggered);
}

int NoiseMicTraceGroup(FIO_GROUP* group) {
  auto* n = static_cast<NoiseMicData*>(group->states[group->stateIndex]);
  // Assumes a hop of half the FFT: 48000 / 1024 = 46.9 rounds to 47 frames, and 32 bands make the
  // rate 1504 values per second.
  int const framesPerSecond =
      static_cast<int>(static_cast<float>(n->sampleRate) / (static_cast<float>(n->fftSize) * 0.5f) + 0.5f);
  int const rate = framesPerSecond * n->bandCount;
  unsigned long const values = static_cast<unsigned long>(n->bandCount);
  int r = 0;
  for (NoiseMicChannel& c : n->channels) {
    // The trace gets the vectors' own storage; reseeding writes in place, so a mode change does
    // not move it.
    r |= group->open('b', ".pwNoise.wav", c.noise.data(), values, rate, FIO_MODE_WRITE);
    r |= group->open('b', ".gain.wav", c.gain.data(), values, rate, FIO_MODE_WRITE);
  }
  return r;
}
