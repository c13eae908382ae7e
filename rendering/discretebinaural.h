// Discrete binaural rendering of positioned input channels, and the direct/ambient gain rule
// shared by the loudspeaker-input binaural renderers.
//
// The renderer filters every positioned input channel, in a 128-band alias-free STFT, by its own
// HRTF pair (HRTF x equalisation x direct gain) and adds a reverberant part from a per-channel
// send into the frequency-domain reverb (reverb.h, 40 ms pre-delay). The direct part passes the
// binaural AGC before the reverb output is added. A new position moves each filter linearly to
// its target over the hops of one frame, and each send gain over the samples of one frame.
//
//   DiscreteBinauralData* r;
//   discrete_binaural_init(&r, 48000, 512, channels);          // allocates; null on failure
//   per frame: discrete_binaural_set_position(r, c, ...) for each channel, then
//              discrete_binaural_process(r, agc, inputs, channels, outputs, innerGain, gain);
//   r = discrete_binaural_free(r);
//
// Latency of the direct part: 1152 samples (the filter bank's 9 x 128). The reverb starts
// 1919 samples after that. Nothing allocates per frame; one thread at a time per record.
#pragma once

#include <cstdint>

#include "buffers.h"
#include "reverbbands.h"

struct AgcData;
struct AliasFreeStftData;
struct HrtfInterpolator;
struct ReverbData;

constexpr int kDiscreteBinauralBands = 128;  // STFT hop in samples
constexpr int kDiscreteBinauralBins = 129;
// Samples from an input sample to its direct part in the output.
constexpr int kDiscreteBinauralLatency = 9 * kDiscreteBinauralBands;

// Filters are stored per channel c, ear e (0 left, 1 right) and bin k at
// [(c * 2 + e) * kDiscreteBinauralBins + k].
struct DiscreteBinauralData {
  int numChannels;  // channels given at init
  int frameLength;  // samples per frame, a positive multiple of 128
  int sampleRate;   // Hz
  float* hrtfRe;      // current filter (HRTF x equalisation x direct gain); starts at 1 + 0i
  float* hrtfIm;
  float* hrtfStepRe;  // per-hop increment toward the target filter
  float* hrtfStepIm;
  int* positionChanged;            // [numChannels] 1 while a new target is being reached
  AliasFreeStftData* filterBank;   // 128 bands, numChannels inputs, 2 outputs
  float** stftInput;               // [numChannels] input pointers at the current hop
  float* outputTime[2];            // [128] inverse-STFT output of one hop per ear
  DSPSplitComplex* inputSpectra;   // [numChannels] of 129 bins
  DSPSplitComplex outputSpectra[2];  // left and right spectra of one hop
  ReverbData* reverb;              // 1 send, 2 outputs
  HrtfInterpolator* hrtf;          // built for the 129 bin frequencies
  float* eqGains;                  // [129] HRTF equalisation gain per bin
  float** inputs;                  // [numChannels] the owner's input pointers for the frame
  float* sendGains;                // [numChannels] current reverb send gain; starts at 1
  float* sendGainSteps;            // [numChannels] per-sample increment of the send gain
  float* sendBuffer;               // [frameLength] the frame's reverb send
  float* spectraStorage;           // storage behind inputSpectra
  // The interpolator's HRTF pair at each channel's last direction, [numChannels][4][129] (left re,
  // left im, right re, right im), so that a repeated direction needs no new lookups.
  float* hrtfCache;
  float* cacheAzimuth;             // [numChannels] DEGREES of the cached pair
  float* cacheElevation;           // [numChannels]
  int* cacheValid;                 // [numChannels]
};

// Builds a renderer into *out (null first). *out stays null when frameLength is not a positive
// multiple of 128 the reverb can serve, numChannels < 1, sampleRate < 1, or any member (filter
// bank, interpolator, reverb, arrays) cannot be made; what was made is freed.
// sampleRate in Hz; frameLength in samples.
void discrete_binaural_init(DiscreteBinauralData** out, int sampleRate, int frameLength, int numChannels);

// Sets channel c's target for the next frame: the filter eqGains x directGain x HRTF(azimuth,
// elevation) (DEGREES) and the send gain (linear). The filter is reached at the last hop of the
// next frame, the send gain at its last sample. A bad channel index or a non-finite value
// changes nothing.
void discrete_binaural_set_position(DiscreteBinauralData* r, int channel, float azimuth, float elevation,
                                    float directGain, float sendGain);

// Renders one frame of min(numChannels, init count) channels.
// @param[in]     agc         the owner's AGC state (initAgc with FFT 256 and hop 128, 2 channels)
// @param[in]     inputs      [numChannels][frameLength]
// @param[out]    outputs     [2][frameLength], left then right, overwritten
// @param[in]     innerGain, outputGain  passed to the binaural AGC (ProcessAgcBinauralLc)
// Does nothing for a null record, AGC state or pointer table. Allocates nothing.
void discrete_binaural_process(DiscreteBinauralData* r, AgcData* agc, float** inputs, int numChannels,
                               float** outputs, float innerGain, float outputGain);

// Releases everything; null accepted. Returns null.
DiscreteBinauralData* discrete_binaural_free(DiscreteBinauralData* r);

// Builds the renderer's reverb with the standard parameters (24 bands of reverbbands.h, the HRTF
// equalisation gains, 1 send, 2 outputs, 40 ms pre-delay, the built-in response) for a record
// (a DiscreteBinauralData*) whose reverb is not built yet; does nothing otherwise. Its untyped
// argument suits a thread or task entry.
void func_init_reverb(void* renderer);

// Direct and ambient gains of `count` channels.
//
// @param[in]  energyRatios  [count] direct-to-total energy ratio per channel, 0..1 (read where
//                           useDistance is 0)
// @param[in]  distances     [count] source distance per channel, metres (read where useDistance
//                           is set); clamped to 0.25..100
// @param[in]  useDistance   [count] 1 where the gains follow the distance, 0 where they follow
//                           the energy ratio
// @param[out] directGains   [count]
// @param[out] ambientGains  [count]
// @param[in]  numAmbient    ambient (decorrelated) channel count the ambient gain is spread over
//                           (> 0); the ambient gain carries b = sqrt(3 / numAmbient)
// @param[in]  count         channels
// @param[in]  channelGains  [count] linear gain multiplied into both results, or null for 1
//
// Distance rule: direct = 0.8952 (1/d)^0.74; ambient = b 0.2574 for d < 1,
// b 0.2574 (1/d)^0.1667 for 1 <= d <= 10 and b 0.5545 sqrt(1/d) beyond (the two upper branches
// meet at d = 10). Ratio rule: direct = sqrt(r), ambient = b sqrt(1 - r).
// Allocates nothing.
void computeDirAmbGains(const float* energyRatios, const float* distances,
                        const uint8_t* useDistance, float* directGains, float* ambientGains,
                        int numAmbient, int count, const float* channelGains);
