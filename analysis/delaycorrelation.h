// Delay-correlation analysis: per microphone pair and frequency band, the normalised time delay
// between the pair's two microphones.
//
// Each pair's cross-spectrum is accumulated over the two most recent frames and a fixed set of
// delay candidates is scored per band. A candidate's normalised delay runs from -1 to 1, where 1 is
// the delay of a wave that travels along the pair's axis from the first microphone to the second
// (a delay of distance / 343.2 s): a value v means the first microphone leads by
// v * distance / 343.2 seconds. The candidates span 20 % beyond that range and are clamped to it.
//
// Spectra are split-complex with maxBin + 1 bins per microphone, in analysis order. Everything is
// allocated by initDelayCorrelationAnalysis; adding a frame and choosing delays allocate nothing.
#pragma once

#include "../engine/buffers.h"

// At most this many bands (the peak search keeps its scores on the stack).
constexpr int kDelayCorrelationMaxBands = 32;

// cos and sin of one candidate's phase at every bin (entry 0 of each is 0).
struct DelayCandidateTable {
  float* cosTheta;
  float* sinTheta;
};

struct DelayCorrelationAnalysisData {
  int maxBin;                              // highest bin analysed (bin count - 1)
  int pairCount;
  int (*pairMics)[2];                      // [pairCount]: first and second microphone
  DelayCandidateTable** candidateTables;   // [pairCount][candidateCount[pair]]
  int* candidateCount;                     // [pairCount], at least 20
  float** candidateDelay;                  // [pairCount][candidateCount]: normalised, -1 .. 1
  DSPSplitComplex (*crossSpectra)[2];      // [pairCount][frame]: maxBin + 1 bins
  float* work;                             // [maxBin + 1]
  float*** micBandEnergy;                  // [frame 2][maxMic + 1][bandCount]
  int maxMic;                              // largest microphone index of any pair
  float* sumReal;                          // [maxBin + 1]: both frames' cross-spectra added
  float* sumImag;
  int frame;                               // 0 or 1: the frame written last
  int* bandLow;                            // [bandCount]: first bin of each band
  int* bandHigh;                           // [bandCount]: last bin of each band
  int bandCount;
  float** normDelay;                       // [pairCount][bandCount]: chosen normalised delay
  float** correlation;                     // [pairCount][bandCount]: correlation at that delay
  int wideLowBand;                         // bands from band 1 on whose lower edge is below 300 Hz
  int wideHighBand;                        // ... below 4000 Hz
};

// Builds the record. pairMics[i] holds the two microphone indices of pair i, pairDistances[i] its
// distance in metres; bandUpperBins[b] is the last bin of band b (non-decreasing, at most
// maxBin). *out is null when an argument is unusable (a count below 1 or above the limits, a
// negative index or distance, a band edge outside 0 .. maxBin) or an allocation fails.
DelayCorrelationAnalysisData* initDelayCorrelationAnalysis(DelayCorrelationAnalysisData** out, int maxBin,
                                                           int pairCount, int const* const* pairMics,
                                                           float const* pairDistances, int bandCount,
                                                           int const* bandUpperBins, float sampleRate);

// Frees every array and the record; null accepted. Returns null.
DelayCorrelationAnalysisData* freeDelayCorrelationAnalysis(DelayCorrelationAnalysisData* d);

// Adds one frame: spectra must hold at least maxMic + 1 microphones of maxBin + 1 bins.
void delayCorrelationAnalysisAddFrame(DelayCorrelationAnalysisData* d, DSPSplitComplex const* spectra);

// Chooses, per pair and band, the best delay candidate over the last two frames: normDelay and
// correlation. Every band takes its best-scoring candidate.
void delayCorrelationAnalysisProcessNormDelays(DelayCorrelationAnalysisData* d);
