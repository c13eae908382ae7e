// Time-frequency transform of the ambisonic synthesis: planar time signals to spectra of 133 bins
// per 128-sample slot (alias-free filter bank, 128 bands, hybrid stage on, plain prototype) and
// back, with a one-frame delay of the first direction's metadata at 512-sample frames.
//
// A slot array is, for one slot, the table of per-channel spectra (real, imaginary; 133 bins
// each). Analysis then synthesis of an unchanged spectrum delays by 1152 + 384 = 1536 samples.
//
//   TfTransformData* t;
//   initTfTransformData(&t, 512, inputs, outputs, 32);      // allocates; null on failure
//   processTfTransformAndSyncMetadata(t, in, meta);         // per frame, no allocation
//   ... write t->outputSpectra ...
//   processInverseTfTransform(t, out);                      // per frame, no allocation
//   freeTfTransformData(t);
#pragma once

#include <cstdint>

#include "buffers.h"

struct AliasFreeStftData;
struct SpatialMetaData;

// Slot length in samples and bins per slot spectrum.
constexpr int kTfHop = 128;
constexpr int kTfBins = 133;

struct TfTransformData {
  DSPSplitComplex** inputSpectra;   // [numSlots][numInputChannels] spectra of kTfBins bins
  DSPSplitComplex** outputSpectra;  // [numSlots][numOutputChannels] spectra of kTfBins bins
  int32_t frameSize;                // 512 or 1024 samples
  int32_t numInputChannels;
  int32_t numOutputChannels;
  int32_t numSlots;                     // frameSize / 128
  AliasFreeStftData* filterBank;        // owned
  float** channelPointers;              // [max(inputs, outputs)] per-slot views into the caller's buffers
  SpatialMetaData* delayedMetadata[2];  // the one-frame delay line of the first direction
  int32_t delaySlot;                    // record that receives the current frame; 0 at creation
  int32_t numBands;                     // entries per metadata array
  float* spectrumStore;                 // backing store of every spectrum
};

// Sets *out to null, then builds a record for frameSize 512 or 1024, at least one input and one
// output channel and numBands >= 1. Other values or any failure leave *out null, nothing leaked.
void initTfTransformData(TfTransformData** out, int frameSize, int numInputChannels, int numOutputChannels,
                         int numBands);
// Frees everything; null accepted. Returns null.
TfTransformData* freeTfTransformData(TfTransformData* t);
// Analyses frameSize samples of each input[ch] (ch < numInputChannels) into inputSpectra. For
// 512-sample frames the first direction (azimuth, elevation, energyRatio; numBands values, meta
// must hold that many) of `metadata` is replaced by the previous frame's, in place; the first frame
// reads azimuth 0, elevation 0, ratio 1. A null metadata is skipped.
void processTfTransformAndSyncMetadata(TfTransformData* t, float* const* input, SpatialMetaData* metadata);
// Synthesises outputSpectra into frameSize samples of each output[ch], overwriting. The spectra
// are merged in place by the hybrid stage (they are consumed).
void processInverseTfTransform(TfTransformData* t, float* const* output);
