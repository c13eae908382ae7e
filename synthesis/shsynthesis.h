// Ambisonic synthesis core: one frame of transport or microphone spectra (133-bin slots of
// tftransform.h) plus per-band spatial metadata to spherical-harmonic spectra of order 0..4, ACN
// order, SN3D (shencoding.h).
//
// Per band it keeps a smoothed target covariance of the ambisonic channels (diffuse part on the
// diagonal at 1/(2l + 1) per degree l, one rank-one term per direction), normalises it by its W
// entry, factorises it (Cholesky, regulariser 1e-6, entries clamped to +-2 sqrt(c)) and mixes the
// equalised omnidirectional signal and its decorrelated copies with the factor. For devices whose
// tables allow it (hfMode), the low bands come from a fixed linear transform of the microphones,
// and above them the omnidirectional signal is the microphone facing the dominant sound.
//
//   CommonSynthesisData* c;  initCommonSynthesisData(&c, inputs, 512, 32, limitsHz, 48000.0f);
//   ShSynthesisData* s;      initShSynthesisData(&s, c, ambientEq, inputs, vrDevice, order);
//   per frame:               processShSynthesis(s, c, tf->inputSpectra, tf->outputSpectra, meta, two);
//   freeShSynthesisData(s);  freeCommonSynthesisData(c);
//
// Creation allocates; processing allocates nothing. Angles of the metadata are RADIANS.
#pragma once

#include <cstdint>

#include "buffers.h"
#include "shdecorrelator.h"

struct SpatialMetaData;
struct VrDeviceConfig;

struct CommonSynthesisData {
  int32_t hopSize;    // 128
  int32_t numBins;    // 133
  int32_t frameSize;  // samples per frame
  int32_t numSlots;   // frameSize / 128
  int32_t numInputChannels;
  int32_t numBands;
  int32_t* bandFirstBin;  // [numBands]
  int32_t* bandLastBin;   // [numBands], inclusive
  float* bandCentreHz;    // [numBands] Hz: 0 for band 0, else the mean of the upper limits of b-1 and b
  float* binCentreHz;     // [133] Hz
  float sampleRate;       // Hz
};

// *out = a record, or null unless frameSize is a positive multiple of 128, numBands >= 1 and the
// limits are given (or on allocation failure). bandUpperLimitsHz: [numBands] Hz.
void initCommonSynthesisData(CommonSynthesisData** out, int numInputChannels, int frameSize, int numBands,
                             float const* bandUpperLimitsHz, float sampleRate);
// Band tables from numBands upper limits (Hz). Every bin index stays in 0..132 whatever the limits.
void updateCommonSynthesisDataFreqBandLimitsHz(CommonSynthesisData* c, float const* bandUpperLimitsHz);
// Null accepted. Returns null.
CommonSynthesisData* freeCommonSynthesisData(CommonSynthesisData* c);

struct ShSynthesisData {
  int32_t numBands;
  int32_t numInputChannels;
  int32_t numSlots;
  DecorrelatorData* decorrelator;  // numShChannels - 1 copies into channels 1..
  float* smoothing;                // [numBands]
  float* ambientEq;                // [numBands]
  float* eqGain;                   // [numBands] omnidirectional gain in force
  float* omniEnergy;               // [numBands]
  float* targetEnergy;             // [numBands]
  float* targetCov;                // [numBands][n][n], upper triangle and diagonal used (n = numShChannels)
  float* mixGains;                 // [numBands][n][n], lower triangle and diagonal used
  DSPSplitComplex** workSpectra;   // [numSlots][n]: W equalised, then its decorrelated copies
  float* factor;                   // [n][n]
  float* factorDiag;               // [n]
  int32_t hfMic;
  int32_t hfNextMic;
  bool hfSwitching;
  int32_t hfSwitchBand;
  float directionX, directionY, directionZ;
  float* slotFadeIn;      // [numSlots]
  float* slotFadeOut;     // [numSlots]
  int32_t order;          // 0..4
  int32_t numShChannels;  // (order + 1)^2
  float* shCoeffs;        // [n]
  int32_t* bandMode;      // [numBands] 1, or 4 in linear bands
  int32_t numLinearBands;
  bool hfMode;
  int32_t foaFilterBins;  // bins 0 .. L of the linear bands (0 without)
  struct {
    float* real;  // [4][numInputChannels][foaFilterBins]
    float* imag;
  } foaFilters;  // microphones -> the four first-order channels, over the linear bands' bins
  struct {
    float* x;  // [numInputChannels] microphone position vectors
    float* y;
    float* z;
  } micPositions;
  float* micWeights;  // [numInputChannels]
  bool binMetaEqActive;
  float* binMetaEq;  // [numBands]
  float* store;      // backing store of the work spectra
};

// *out = a record for common's layout, numInputChannels (>= 1, equal to common's), order 0..4 and
// ambientEq [numBands]; device may be null (no high-frequency microphone mode, equal weights).
// hfMode is on only when the device's flag is set, the input count equals its microphone count
// and the linear bands fit its table rows; otherwise a log line says why. Null on any failure.
void initShSynthesisData(ShSynthesisData** out, CommonSynthesisData const* common, float const* ambientEq,
                         int numInputChannels, VrDeviceConfig const* device, int order);
// Null accepted. Returns null.
ShSynthesisData* freeShSynthesisData(ShSynthesisData* s);
// Copies numInputChannels positions from each array.
void shSynthesis_SetMicPositions(ShSynthesisData* s, float const* x, float const* y, float const* z);
// Copies numBands gains; from now on they multiply the omnidirectional equalisation.
void shSynthesis_SetBinMetaEqForCurrentFrame(ShSynthesisData* s, float const* eq);
// Renders one frame: input [numSlots][numInputChannels], output [numSlots][numShChannels] (fully
// rewritten). metadata holds numBands entries; twoDirections adds its second direction.
void processShSynthesis(ShSynthesisData* s, CommonSynthesisData const* common, DSPSplitComplex* const* input,
                        DSPSplitComplex* const* output, SpatialMetaData const* metadata, bool twoDirections);

// Steps of one band b of one frame.
float shSynthesis_LinearTransform(ShSynthesisData* s, CommonSynthesisData const* c,
                                  DSPSplitComplex* const* input, DSPSplitComplex* const* output, int b);
void shSynthesis_FoaEnergyLimiter(ShSynthesisData* s, CommonSynthesisData const* c,
                                  DSPSplitComplex* const* output, int b, float omniEnergy, float foaEnergy);
void shSynthesis_PreProcessOmniComponentSphericalHF(ShSynthesisData* s, CommonSynthesisData const* c,
                                                    DSPSplitComplex* const* input, int b);
float shSynthesis_EqualizeOmniComponentAndDetermineEnergy(ShSynthesisData* s, CommonSynthesisData const* c,
                                                          DSPSplitComplex* const* input,
                                                          DSPSplitComplex* const* source, int sourceChannel,
                                                          DSPSplitComplex* const* destination, int b);
void shSynthesis_FormulateTargetCov(ShSynthesisData* s, SpatialMetaData const* m, bool twoDirections, int b,
                                    float energy);
void shSynthesis_MixOutput(ShSynthesisData* s, CommonSynthesisData const* c, DSPSplitComplex* const* output,
                           int b);
void shSynthesis_HfMicChannelUpdateCheck(ShSynthesisData* s);
// In-place Cholesky factorisation of the n x n matrix a (row-major; upper triangle and diagonal
// read), lower triangle and diagonal written; diag [n] receives the diagonal. Off-diagonal entries
// are limited to +-2 sqrt(a[0][0]).
void shSynthesis_Cholesky(float* a, float* diag, int n);
