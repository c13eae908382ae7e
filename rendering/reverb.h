// Frequency-domain late reverberation: a pre-delay, a recirculating comb per frequency bin in a
// 128-band alias-free STFT, and a uniformly partitioned FFT convolution with a two-channel,
// 16384-sample decaying-noise impulse response (reverbir.h).
//
// The comb repeats each bin's signal every 16384 (bins 0..9), 8192 (bins 10..29) or 4096 samples
// (bins 30..128) with a feedback gain that gives a 60 dB decay in the band's reverberation time.
// The convolution of the comb output with the response is band-limited with time: partitions in
// the response's first 4096 samples take every bin, those up to 8192 samples take the bins below
// 29/128 of the band, and later ones the bins below 9/128. The comb continues each band's tail past
// the point where the response stops taking part.
//
//   ReverbData* rev;
//   reverb_init(&rev, 48000, 24, freqs, t60, gains, 1, 2, 40.0f, 512, 1);  // allocates
//   reverb_process(rev, sends, outs);                                     // per frame, no allocation
//   rev = reverb_free(rev);
//
// One thread at a time per record.
#pragma once

#include "aliasfreestft.h"
#include "buffers.h"
#include "fft.h"
#include "reverbir.h"

constexpr int kReverbBands = 128;      // alias-free STFT bands (hop in samples)
constexpr int kReverbBins = 129;       // bins per STFT hop
constexpr int kReverbRingSlots = 128;  // comb slots shared by the three bin regions
constexpr int kReverbRegions = 3;

struct ReverbData {
  AliasFreeStftData* filterBank;  // 128 bands, 1 input, 1 output
  int baseRingFrames;             // 32
  DSPSplitComplex combRing[kReverbRingSlots];  // slot s: 129 bins (s < 32), 30 (s < 64), else 10
  DSPSplitComplex stftSpectrum;                // [129] spectrum of the current hop
  int combIndex[kReverbRegions];               // current slot of each bin region
  float* stftInput[1];                         // points into sendBuffer at the current hop
  int ringMultipliers[kReverbRegions];         // {4, 2, 1}: region ring = 32 x multiplier hops
  int regionLastBin[kReverbRegions];           // {9, 29, 128}
  float combGains[kReverbBins];                // feedback gain per STFT bin
  int sampleRate;                              // Hz
  int frameLength;                             // t, samples per frame
  int numInputs;                               // sends summed per frame
  int numOutputs;
  float* sendBuffer;     // [t] mixed, pre-delayed send
  float* preDelayLine;   // [preDelay]
  int preDelay;          // ring length in samples, >= 1; the delay is preDelay - 1 samples
  int preDelayIndex;
  FftHandle* fft;        // real FFT of 2t points
  float* blockBuffer;    // [2t] comb output of the frame, then the inverse-FFT result
  float* accumRe;        // [t + 1]
  float* accumIm;        // [t + 1]
  float** irSpectraRe;   // [numPartitions * numOutputs][t + 1], partition-major
  float** irSpectraIm;
  float** inputSpectraRe;  // [numPartitions][t + 1] ring of the last input-block spectra
  float** inputSpectraIm;
  int currentPartition;    // ring position of the newest input spectrum
  int numPartitions;       // P = 16384 / t
  int* partitionBins;      // [P] bins partition p is convolved over (t means all t + 1)
  float outputScale;       // product of the 2t-point transform's two scale factors
  float** overlap;         // [numOutputs][t] overlap-add tail
};

// Builds a reverb and stores it in *out, which is set to null first and stays null when nothing
// can be built: frameLength outside 128..8191 or not a multiple of 128, a 2t-point FFT the FFT
// layer cannot make (prime factors other than 2, 3 and 5), numInputs or numOutputs below 1,
// useDefaultSequence with numOutputs above 2, missing band tables, numBands below 1, sampleRate
// below 1, or a failed allocation, FFT or filter bank (what was made is freed).
//
// @param[in] sampleRate       Hz
// @param[in] numBands         entries of the three band tables
// @param[in] bandFrequencies  [numBands] Hz, ascending
// @param[in] bandT60          [numBands] reverberation time, seconds (60 dB decay)
// @param[in] bandGains        [numBands] linear level gain of the response
// @param[in] numInputs        send channels summed per frame
// @param[in] numOutputs       output channels (one response channel each)
// @param[in] preDelayMs       pre-delay line length, ms (above 1000 means one second); the delay
//                             is one sample less (40 ms at 48 kHz: 1919 samples)
// @param[in] frameLength      t, samples per reverb_process call
// @param[in] useDefaultSequence  nonzero: the built-in response (defaultReverbSeq); zero:
//                             generateReverbImpulseResponse at run time (513 inverse 16384-point
//                             FFTs per channel)
// Output level: each output is 0.004 x the sum of the sends, delayed by the pre-delay and the
// filter bank (1152 samples), convolved with the comb and the response. Latency of the first
// response sample: preDelay - 1 + 1152 samples.
ReverbData* reverb_init(ReverbData** out, int sampleRate, int numBands, const float* bandFrequencies,
                        const float* bandT60, const float* bandGains, int numInputs, int numOutputs,
                        float preDelayMs, int frameLength, int useDefaultSequence);

// One frame: inputs[numInputs][frameLength] in, outputs[numOutputs][frameLength] overwritten.
// Does nothing for a null record or null tables. Allocates nothing.
void reverb_process(ReverbData* rev, float** inputs, float** outputs);

// Releases everything; null accepted. Returns null.
ReverbData* reverb_free(ReverbData* rev);
