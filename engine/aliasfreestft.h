// Alias-free STFT: a uniform filter bank of M complex bands (M = 32 .. 1024, a power of two) on a
// real FFT of 2M points, with prototype windows of L = 10 M samples that keep aliasing between bands
// low. Analysis takes M new samples per channel and call and gives M + 1 bins; synthesis inverts it
// by windowed overlap-add. A spectrum passed on unchanged gives the input delayed by 9 M samples.
//
// The optional hybrid stage splits bins 1 to 4 of each analysis spectrum into two half-bins each
// (M + 5 bins: bin 0, eight half-bins, then bins 5 .. M at positions 9 .. M + 4) with a quadrature
// filter across frames, and merges them again before synthesis; it adds 3 M samples of delay.
//
// Init allocates everything; forward and inverse allocate nothing.
#pragma once

#include "buffers.h"
#include "fft.h"

struct HybridFilterBankData {
  int inChannels;
  int outChannels;
  int bands;
  float* historyRe;  // [inChannels][7][bands + 1]: ring of the last 7 spectra per channel
  float* historyIm;  // [inChannels][7][bands + 1]
  int ringIndex;
};

struct AliasFreeStftData {
  int inChannels;
  int outChannels;
  int bands;         // M, the hop in samples
  int windowLength;  // L = 10 M
  int lowDelay;
  int analysisRing;
  int synthesisRing;
  int blockCount;  // 10
  float* analysisWindow;   // [L]
  float* synthesisWindow;  // [L]
  float** inputHistory;    // [inChannels][L], ten blocks of M used as a ring
  float* frame;            // [2M]
  float** outputOverlap;   // [outChannels][L], ten blocks of M used as a ring
  HybridFilterBankData* hybrid;
  int hybridEnabled;
  FftHandle* fft;  // real FFT of 2M points, kind 4
};

// Sets *out to a new bank, or to null for an unsupported band count, channel counts below 0,
// lowDelay != 0 (no low-delay prototype is provided) or a failed allocation.
AliasFreeStftData* aliasFreeSTFTinit(AliasFreeStftData** out, int bands, int inChannels,
                                     int outChannels, int lowDelay, int hybrid);
// Null is accepted.
void aliasFreeSTFTfree(AliasFreeStftData* s);
// Analyses M samples of each input channel in[ch] into out[ch] (M + 1 bins, or M + 5 with the
// hybrid stage).
void aliasFreeSTFTforward(AliasFreeStftData* s, float* const* in, DSPSplitComplex* out);
// Synthesises M samples per output channel into out[ch], overwriting. With the hybrid stage the
// spectra are merged in place first.
void aliasFreeSTFTinverse(AliasFreeStftData* s, DSPSplitComplex* in, float* const* out);

HybridFilterBankData* hybridFilterBankInit(HybridFilterBankData** out, int bands, int inChannels,
                                           int outChannels);
// spectra[ch] must hold M + 5 bins; bins 0 .. M are read, all M + 5 written.
void hybridFilterBankForward(HybridFilterBankData* h, DSPSplitComplex* spectra);
void hybridFilterBankInverse(HybridFilterBankData* h, DSPSplitComplex* spectra);
// Null is accepted.
void hybridFilterBankFree(HybridFilterBankData* h);

// Number of values of the 1024-band prototype.
constexpr int kProtoFilterLength = 10240;
// The plain prototype of a 1024-band bank (a bank of M bands uses every (1024/M)-th value): a
// root-raised-cosine pulse of symbol period 2048 and roll-off 0.7586, symmetric about n = 5120
// where its peak is 1.0. Scaled by kProtoFilterGain it is power-complementary over ten blocks of
// 1024. Built on first use (thread-safe), then read-only.
float const* protoFilter1024();
constexpr float kProtoFilterGain = 0.8537655f;
