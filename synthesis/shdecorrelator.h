// Slot-delay decorrelator of the ambisonic synthesis: copies of one spectrum in which every band
// of every copy is delayed by its own whole number of 128-sample slots (2 to 8 at 48 kHz), drawn
// once at creation from MT19937 seeded with 12345. Two records of the same band layout and copy
// count have identical delays. It only copies memory.
//
//   DecorrelatorData* d;
//   initDecorrelatorData(&d, common, copies, 1);   // allocates; null on failure
//   processDecorrelator(d, common, in, out);       // per frame, no allocation
//   freeDecorrelatorData(d);
#pragma once

#include <cstdint>

#include "buffers.h"

struct CommonSynthesisData;

// Ring entries of the decorrelator: every delay stays at or below kDecorrelatorRing - 1 slots.
constexpr int kDecorrelatorRing = 10;

struct DecorrelatorData {
  DSPSplitComplex history[kDecorrelatorRing];  // last ten channel-0 spectra (133 bins each)
  int32_t* delays;     // [numChannels][numBands] delay in slots of band k of copy c: delays[c * numBands + k]
  int32_t writeIndex;  // ring entry of the next slot, 0..9
  int32_t numChannels;   // decorrelated copies
  int32_t firstChannel;  // output channel of copy 0
  int32_t numBands;      // rows are this long
  float* store;          // backing store of the ring
};

// Sets *out to null, then builds a record of numChannels (>= 0) copies written from channel
// firstChannel (>= 0) on, over common's band layout. On failure *out stays null, nothing leaked.
void initDecorrelatorData(DecorrelatorData** out, CommonSynthesisData const* common, int numChannels,
                          int firstChannel);
// Null accepted. Returns null.
DecorrelatorData* freeDecorrelatorData(DecorrelatorData* d);
// For each of common->numSlots slots: feeds channel 0 of input[slot] into the ring and writes the
// delayed bands into channels firstChannel .. firstChannel + numChannels - 1 of output[slot] (bins
// outside every band are not written). input and output may be the same slot arrays.
void processDecorrelator(DecorrelatorData* d, CommonSynthesisData const* common,
                         DSPSplitComplex* const* input, DSPSplitComplex* const* output);
