// The plain records of the camera-type spatial analysis, shared with the parametric synthesis:
// FixedSpacData (fixed per-device data), CommonSpacData (signal buffers), AnalysisData and
// AnalysisRuntimeData (the state of directionAnalysis), and the microphone selector that picks,
// for a direction, the three microphones whose coherence the analysis compares.
//
// Each record has an init function that fills an out-pointer and a free function that accepts
// null and returns null. initAnalysisData, initAnalysisRuntimeData and micSelectorInit leave the
// out-pointer null on failure (the partial record freed); initFixedSpatialData and
// initCommonSpacData raise std::bad_alloc when an allocation fails, and leave the out-pointer null
// for sizes they cannot serve.
//
// Angles are radians in the records and degrees at the selector's interface; a direction's unit
// vector is (cos az cos el, sin az cos el, sin el). AnalysisData holds the device's hook, so it is
// made with new and released only by freeAnalysisData. Everything is allocated at initialisation;
// the per-frame readers (micSelectorGetTriplet) allocate nothing.
#pragma once

#include "../engine/buffers.h"
#include "delaycorrelation.h"
#include "vrdeviceconfig.h"

struct VbapData;

constexpr int kSpacBandTableSize = 32;
constexpr int kSpacDelayCandidates = 20;  // whole-sample delays -4 .. 15
constexpr int kSpacFirstCoherenceBand = 5;
constexpr int kMicSelectorAzimuths = 360;   // 0 .. 359 degrees
constexpr int kMicSelectorElevations = 181;  // -90 .. 90 degrees

// Upper band limits (Hz) and the frequencies (Hz) of each band's reference coherence.
extern const float PROCESSOR_FREQ_BANDS_UPPER_LIMITS_HZ[kSpacBandTableSize];
extern const float PROCESSOR_FREQ_BANDS_HZ_FOR_REF_COH[kSpacBandTableSize];

// The microphone selector.
struct MicSelector {
  VbapData* vbap;       // VBAP state of the microphone layout; null in nearest-pair mode
  int* table;           // [360][181][3] best first, azimuth-major; null in nearest-pair mode
  int micCount;
  float* gains;         // [micCount] VBAP gain scratch
  float* micDirections;  // [micCount][3] unit direction vectors
  int mode;             // 1 nearest pair (fewer than eight microphones), 0 VBAP table
};

struct FixedSpacData {
  MicSelector* selector;  // owned; null until initMicSelectorForSpac
  int* bandUpperBin;      // [bandCount] last bin of each band
  float* referenceFrequency;  // [bandCount] Hz
  float* bandCenterHz;        // [bandCount] Hz
  float sampleRate;           // Hz
  float* micX;                // [micCount] metres
  float* micY;
  float* micZ;
  float* speakerAzimuth;    // [speakerCount] radians (setSpeakerAngles)
  float* speakerElevation;  // [speakerCount]
  float** delayCos;         // [20][fftSize/2 + 1]: phase of a delay of d - 4 samples
  float** delaySin;
  int* micOrder;            // [micCount] the device's microphone order
  int delayCandidateCount;  // 20
  int firstCoherenceBand;   // 5
  int speakerCount;
  int micCount;
  float azimuthOffset;  // radians, 0 at creation
  int* channelIndex;    // [micCount] 0, 1, 2, ... at creation
  int bandCount;        // entries of the per-band arrays
  int binCount;         // fftSize/2 + 1, entries of the phase tables
};

struct CommonSpacData {
  DSPSplitComplex* inputSpectra;  // [channelCount] fftSize/2 + 1 bins each
  float* bandValuesA;             // [bandCount] 0.5 at creation (synthesis)
  float* bandValuesB;             // [bandCount] 0.5 at creation (synthesis)
  float** speakerSignals;         // [speakerCount][frameSize] zeros
  float** decorrelatorSignals;    // [decorrelatorCount][frameSize] zeros
  float* scratchA;                // [frameSize] zeros
  float* scratchB;                // [frameSize] zeros
  float level;                    // 0 at creation (synthesis)
  DSPSplitComplex* speakerSpectra;       // [speakerCount] fftSize/2 + 1 bins
  DSPSplitComplex* decorrelatorSpectra;  // [decorrelatorCount] fftSize/2 + 1 bins
  int decorrelatorCount;
  int speakerCount;
  int channelCount;
  int bandCount;
};

struct AnalysisRuntimeData {
  int componentCount;
  float** shReal;  // [componentCount][filterLength]
  float** shImag;
  float* productReal;  // [filterLength]
  float* productImag;
  float* intensityX;
  float* intensityY;
  float* intensityZ;
  float* bandX;  // [bandCount]
  float* bandY;
  float* bandZ;
  float* unitX;
  float* unitY;
  float* unitZ;
  float* weightedX;
  float* weightedY;
  float* weightedZ;
  float* vectorRatio;
  float* coherenceSquared;
  float* coherenceRatio;
  float* coherenceScale;
  int filterLength;
  int bandCount;
};

struct AnalysisData {
  float* smoothX;  // [B] smoothing state, zero at creation
  float* smoothY;
  float* smoothZ;
  float* smoothVectorEnergy;
  float* smoothCoherenceRatio;
  float* smoothCoherenceEnergy;
  float const** micReal;  // [M] the current frame's spectrum parts
  float const** micImag;
  float** binEnergy;   // [M][K]
  float** bandEnergy;  // [M][B]
  float* totalBandEnergy;  // [B]
  float* cross01Re;  // [K]
  float* cross01Im;
  float* magProduct01;
  float* cross02Re;
  float* cross02Im;
  float* magProduct02;
  float* referenceCoherence;   // [B]
  float*** directionWeights;   // [componentCount][M][B]
  DSPSplitComplex** shFilters;  // [componentCount][M]: N bins each
  int channelCount;   // M
  int lowBinCount;    // N
  int lowBandCount;   // L
  int binCount;       // K
  int bandCount;      // B
  int componentCount;
  DelayCorrelationAnalysisData* delayCorrelation;  // owned; null without microphone pairs
  AnalysisRuntimeData* runtime;                    // owned
  int highBandMethod;  // 1 selects the delay-correlation method
  float* ratioBias;    // [B]
  float micSpacing;    // metres
  HfDoaAnalysisFn hfDoaAnalysis;   // the device's high-band hook; empty for devices without one
  DSPSplitComplex* hookSpectra;    // [M] the pointer pairs handed to the hook
};

// Fixed data for bandCount (1..32) bands, micCount microphones (at most the device's), speakerCount
// loudspeakers and fftSize points at sampleRate. Band upper bins are clamped to fftSize/2.
FixedSpacData* initFixedSpatialData(FixedSpacData** out, int bandCount, int micCount, int speakerCount,
                                    int fftSize, VrDeviceConfig const* device, int sampleRate);
FixedSpacData* freeFixedSpatialData(FixedSpacData* f);
// Stores speaker `index`'s direction in radians; an index outside the table is ignored.
void setSpeakerAngles(FixedSpacData* f, int index, float azimuthDegrees, float elevationDegrees);

CommonSpacData* initCommonSpacData(CommonSpacData** out, int channelCount, int speakerCount, int fftSize,
                                   int frameSize, int decorrelatorCount, int bandCount);
CommonSpacData* freeCommonSpacData(CommonSpacData* c);

// The analysis state for channelCount microphones (at most f's and the device's), bandCount bands
// (at most f's) and binCount bins (f's bin count). Null when the device tables cannot serve the
// layout (fewer than four components, no band reaching the filter length, pairs naming
// microphones beyond channelCount) or an allocation fails.
AnalysisData* initAnalysisData(AnalysisData** out, FixedSpacData const* f, int channelCount, int bandCount,
                               int binCount, VrDeviceConfig const* device);
AnalysisData* freeAnalysisData(AnalysisData* a);

AnalysisRuntimeData* initAnalysisRuntimeData(AnalysisRuntimeData** out, int componentCount, int filterLength,
                                             int bandCount);
AnalysisRuntimeData* freeAnalysisRuntimeData(AnalysisRuntimeData* r);

// 0 when f's selector was created from its microphone positions, -1 for a null f or a failure.
int initMicSelectorForSpac(FixedSpacData* f);
// Frees f's selector and clears it; null f or selector accepted.
void unInitMicSelectorForSpac(FixedSpacData* f);
// Creates the selector into f->selector (null on failure) from n microphone directions (degrees).
void micSelectorInit(FixedSpacData* f, float const* azimuthDegrees, float const* elevationDegrees, int micCount);
MicSelector* micSelectorFree(MicSelector* s);
// The three microphones for a direction (degrees), best first, and their gains. A non-finite
// direction counts as (0, 0).
void micSelectorGetTriplet(MicSelector const* s, float azimuthDegrees, float elevationDegrees, float gains[3],
                           int indices[3]);
