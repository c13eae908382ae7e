// Noise-microphone module: per-band suppression of the microphones' own noise floor with a
// decision-directed Wiener gain.
//
// Per channel and band it tracks the noise power from below (the estimate never exceeds a ceiling
// that starts at the configured noise power and falls to 1.26 times the lowest estimate reached),
// forms the a-posteriori SNR gamma = p / noise and the decision-directed a-priori SNR
//   xi = (1 - dd) max(gamma - 1, 0) + dd gain_prev^2 gamma_prev,   xi >= minXi,
// and sets gain = xi / (xi + 1). minXi = m / (1 - m) makes m = 10^(minGain / 20) the smallest
// gain; a minGain of 0 dB or more gives the band a gain of 1.0 (no suppression).
//
// initNoiseMic allocates (raising std::bad_alloc on failure); the process call allocates nothing.
#pragma once

#include <vector>

#include "../tuning/kubcapturedevice.h"

class FIO_TRACE;
struct FIO_GROUP;

struct NoiseMicChannel {
  std::vector<float> deviation;  // [bandCount]
  std::vector<float> norm;
  std::vector<float> minXi;
  float ddFactor;
  float noiseFactor;
  std::vector<float> noise;
  std::vector<float> noiseCap;
  std::vector<float> posterior;
  std::vector<float> gain;
};

struct NoiseMicData {
  float fftScale;  // forward scale of the STFT's FFT
  int fftSize;
  int sampleRate;  // Hz
  int channelCount;
  int bandCount;
  int mode;  // 0 suppression on, 1 off
  std::vector<NoiseMicChannel> channels;
  NoiseMicParameters const* params;  // not owned
};

// Sets *out to a new module with suppression off (gains 1.0) and returns it. Raises
// std::invalid_argument for more than 32 bands, negative counts, missing parameters or band
// limits that are not strictly increasing from bin 0 (every band at least one bin).
NoiseMicData* initNoiseMic(NoiseMicData** out, int fftSize, int sampleRate, int channelCount,
                           int bandCount, int const* bandLimits, NoiseMicParameters const* params,
                           float fftScale);
// Stores the mode and resets every channel's state from the parameters; bandLimits as at init.
void SetNoiseMicMode(NoiseMicData* n, int const* bandLimits, int mode);
// Updates every channel's gains from bandPower[channel][band]; nothing unless mode is 0.
void ProcessNoiseMicMobileAnalysis(NoiseMicData* n, float const* const* bandPower);
// Null is accepted.
void freeNoiseMic(NoiseMicData* n);

// One channel's part of the module, shared with algorithm::NoiseMicrophone.
// Gives every per-band vector of the channel bandCount zeros (allocates).
void SizeNoiseMicChannel(NoiseMicChannel& c, int bandCount);
// Resets the channel's first bandCount bands from the parameters (alpha and beta for an FFT of
// fftSize points, noise seeds of at least the smallest normal float, gains 1.0). bandLimits as at init; energyScale multiplies the band energies the
// channel will be given: norm[b] = energyScale / (0.125 fftSize) / (bins of band b), 0 for a band
// without bins.
void SeedNoiseMicChannel(NoiseMicChannel& c, NoiseMicParameters const& p, int fftSize,
                         float energyScale, int bandCount, int const* bandLimits);
// Advances band b by one frame from its band energy (noise tracking, then the new gain).
void UpdateNoiseMicBand(NoiseMicChannel& c, int b, float energy);

// Registers the trace group ".nsmic" (option letter 'G') of one module.
void AddNoiseMicTraces(NoiseMicData* n, FIO_TRACE* trace, bool triggered);
// Declares ".pwNoise.wav" and ".gain.wav" with one channel per microphone.
int NoiseMicTraceGroup(FIO_GROUP* group);
