// CommonBinauralData: the work record shared by the two loudspeaker-input binaural renderers
// (per-channel gains, the channel, virtual-loudspeaker and ambient spectra, and the time buffers).
//
// Every array is owned by the record and allocated once by initCommonBinauralData; nothing is
// allocated per frame. Spectra hold fftSize / 2 + 1 bins and start zeroed (the renderers write
// them before reading); time buffers hold frameSize samples, zeroed.
#pragma once

#include <cstdint>
#include <vector>

#include "buffers.h"

struct CommonBinauralData {
  DSPSplitComplex* channelSpectra;  // [numChannels] spectra of the input channels
  float listenerYaw;                // listener yaw of the last rotation, RADIANS
  uint8_t* useDistance;             // [numChannels] 1: gains follow the distance; 0: the ratio
  float* directGains;               // [numChannels] gain of the direct (HRTF) path, 0 at start
  float* ambientGains;              // [numChannels] gain of the ambient path, 0 at start
  DSPSplitComplex* virtualSpectra;  // [numVirtual] spectra of the virtual loudspeakers
  DSPSplitComplex* ambientSpectra;  // [numAmbient] spectra of the ambient channels
  float** virtualSignals;           // [numVirtual][frameSize] virtual loudspeaker signals
  float** ambientSignals;           // [numAmbient][frameSize] ambient channel signals
  float* outputLeft;                // [frameSize] left ear output of the frame
  float* outputRight;               // [frameSize] right ear output of the frame
  int numAmbient;
  int numVirtual;
  int numChannels;
  int numBins;    // fftSize / 2 + 1, the length of every spectrum
  int frameSize;  // the length of every time buffer

  // Storage behind the pointers above; use initCommonBinauralData, not these directly.
  struct Storage {
    SplitComplexArray channelSpectra, virtualSpectra, ambientSpectra;
    BufferArray<float> virtualSignals, ambientSignals, outputs;
    std::vector<uint8_t> useDistance;
    std::vector<float> directGains, ambientGains;
  };
  Storage* storage;
};

// Builds the whole record with the throwing allocator and only then stores it in *out. An
// exhausted heap, or a negative size, raises std::bad_alloc (or a subclass) after freeing what
// was made; *out is then left unchanged. fftSize: the transform length (spectra of fftSize/2 + 1
// bins); frameSize: samples per frame. The renderers use (n, 0, 1024, 512, 12) and
// (n, 36, 1024, 512, 12).
void initCommonBinauralData(CommonBinauralData** out, int numChannels, int numVirtual, int fftSize,
                            int frameSize, int numAmbient);

// Releases every array and the record; null accepted. Returns null.
CommonBinauralData* freeCommonBinauralData(CommonBinauralData* data);
