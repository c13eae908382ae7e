/*
 * Holds the filter bank, the slot tables of spectra and the metadata delay line of the ambisonic
 * synthesis. Initialisation allocates everything, so the per-frame calls only move pointers and
 * values. Analysis cuts a frame into 128-sample slots and fills the input spectra, the caller
 * writes the output spectra, and the inverse call turns those into samples. Both calls use
 * channelPointers as scratch, and the filter bank carries history across slots, so frames must be
 * passed in order.
 */
#include "tftransform.h"

#include <algorithm>
#include <new>

#include "aliasfreestft.h"
#include "allocation_note.h"
#include "spatialmetadata.h"

namespace {

// Points `table[slot][ch]` at consecutive kTfBins-bin spectra of `store`; returns the next free value.
float* carveSlots(DSPSplitComplex** table, int slots, int channels, float* store) {
  for (int s = 0; s < slots; ++s) {
    for (int ch = 0; ch < channels; ++ch) {
      // One spectrum takes 266 floats: 133 real values followed by 133 imaginary ones.
      table[s][ch].real = store;
      table[s][ch].imag = store + kTfBins;
      store += 2 * kTfBins;
    }
  }
  return store;
}

DSPSplitComplex** newSlotTable(int slots, int channels) {
  DSPSplitComplex** table = new (vrprocessor::noted) DSPSplitComplex*[static_cast<size_t>(slots)]();
  if (!table) return nullptr;
  for (int s = 0; s < slots; ++s) {
    table[s] = new (vrprocessor::noted) DSPSplitComplex[static_cast<size_t>(channels)]();
    if (!table[s]) {
      // Only the slots before `s` were allocated, so only those are released.
      for (int k = 0; k < s; ++k) delete[] table[k];
      delete[] table;
      return nullptr;
    }
  }
  return table;
}

void freeSlotTable(DSPSplitComplex** table, int slots) {
  if (!table) return;
  for (int s = 0; s < slots; ++s) delete[] table[s];
  delete[] table;
}

}  // namespace

void initTfTransformData(TfTransformData** out, int frameSize, int numInputChannels, int numOutputChannels,
                         int numBands) {
  if (!out) return;
  *out = nullptr;
  if ((frameSize != 512 && frameSize != 1024) || numInputChannels < 1 || numOutputChannels < 1 ||
      numBands < 1) {
    return;
  }
  // The braces zero every field, so freeTfTransformData can release a partly built record, and
  // delaySlot starts at 0.
  TfTransformData* t = new (vrprocessor::noted) TfTransformData{};
  if (!t) return;
  t->frameSize = frameSize;
  t->numInputChannels = numInputChannels;
  t->numOutputChannels = numOutputChannels;
  t->numSlots = frameSize / kTfHop;
  t->numBands = numBands;
  // For example, 512 samples with 4 inputs and 16 outputs need 4 slots x 20 channels x 2 x 133 =
  // 21280 floats.
  size_t const values = static_cast<size_t>(t->numSlots) *
                        static_cast<size_t>(numInputChannels + numOutputChannels) * 2 * kTfBins;
  t->spectrumStore = new (vrprocessor::noted) float[values]();
  t->inputSpectra = newSlotTable(t->numSlots, numInputChannels);
  t->outputSpectra = newSlotTable(t->numSlots, numOutputChannels);
  t->channelPointers =
      new (vrprocessor::noted) float*[static_cast<size_t>(std::max(numInputChannels, numOutputChannels))]();
  aliasFreeSTFTinit(&t->filterBank, kTfHop, numInputChannels, numOutputChannels, 0, 1);
  initSpatialMetaData(&t->delayedMetadata[0], numBands);
  initSpatialMetaData(&t->delayedMetadata[1], numBands);
  if (!t->spectrumStore || !t->inputSpectra || !t->outputSpectra || !t->channelPointers || !t->filterBank ||
      !t->delayedMetadata[0] || !t->delayedMetadata[1]) {
    freeTfTransformData(t);
    return;
  }
  float* next = carveSlots(t->inputSpectra, t->numSlots, numInputChannels, t->spectrumStore);
  carveSlots(t->outputSpectra, t->numSlots, numOutputChannels, next);
  // The first frame is written to record 0 and read back from record 1, so record 1 needs neutral
  // start values.
  SpatialMetaData* first = t->delayedMetadata[1];
  std::fill_n(first->azimuth, numBands, 0.0f);
  std::fill_n(first->elevation, numBands, 0.0f);
  std::fill_n(first->energyRatio, numBands, 1.0f);
  *out = t;
}

TfTransformData* freeTfTransformData(TfTransformData* t) {
  if (!t) return nullptr;
  // The table entries only point into spectrumStore, which is deleted once on its own.
  freeSlotTable(t->inputSpectra, t->numSlots);
  freeSlotTable(t->outputSpectra, t->numSlots);
  delete[] t->spectrumStore;
  delete[] t->channelPointers;
  aliasFreeSTFTfree(t->filterBank);
  freeSpatialMetaData(t->delayedMetadata[0]);
  freeSpatialMetaData(t->delayedMetadata[1]);
  delete t;
  return nullptr;
}

void processTfTransformAndSyncMetadata(TfTransformData* t, float* const* input, SpatialMetaData* metadata) {
  if (!t || !input) return;
  for (int s = 0; s < t->numSlots; ++s) {
    // Slot 3, for instance, starts at sample 384 of each channel.
    for (int ch = 0; ch < t->numInputChannels; ++ch) t->channelPointers[ch] = input[ch] + kTfHop * s;
    aliasFreeSTFTforward(t->filterBank, t->channelPointers, t->inputSpectra[s]);
  }
  // Frames of 1024 samples keep their metadata undelayed.
  if (t->frameSize != 512 || !metadata || metadata->count < t->numBands) return;
  int const n = t->numBands;
  SpatialMetaData* in = t->delayedMetadata[t->delaySlot];
  std::copy_n(metadata->azimuth, n, in->azimuth);
  std::copy_n(metadata->elevation, n, in->elevation);
  std::copy_n(metadata->energyRatio, n, in->energyRatio);
  // Flipping after the write makes the other record the source. Frame 1 writes 0 and reads 1, the
  // start values; frame 2 writes 1 and reads 0, which is frame 1.
  t->delaySlot = 1 - t->delaySlot;
  SpatialMetaData const* back = t->delayedMetadata[t->delaySlot];
  std::copy_n(back->azimuth, n, metadata->azimuth);
  std::copy_n(back->elevation, n, metadata->elevation);
  std::copy_n(back->energyRatio, n, metadata->energyRatio);
}

void processInverseTfTransform(TfTransformData* t, float* const* output) {
  if (!t || !output) return;
  for (int s = 0; s < t->numSlots; ++s) {
    for (int ch = 0; ch < t->numOutputChannels; ++ch) t->channelPointers[ch] = output[ch] + kTfHop * s;
    aliasFreeSTFTinverse(t->filterBank, t->outputSpectra[s], t->channelPointers);
  }
}
