// Spatial synthesis core of the parametric loudspeaker renderers.
//
// One call of spatialSynth turns a block of input spectra (transport channels or a capture
// device's microphones, numBins bins each) and per-band spatial metadata into loudspeaker spectra
// and decorrelator input spectra. Per band it
//   1. estimates the direct sound by summing the microphone triplet that the selector picks for the
//      band's direction, the second and third microphone delay-aligned to the first with the
//      band's delay templates (plain sum in the first and last band and in one-bin bands);
//   2. pans it with gains from VBAP (VBAP mode) or from a 2 x 5 degree direction grid (table mode),
//      smoothed over time with the block's coefficients and normalised with a per-band norm that
//      goes from nearly amplitude (p ~ 1) in the lowest band to energy normalisation (p = 2) from
//      band numNormBands on;
//   3. scales direct and ambient parts with sqrt(r) and sqrt(max(1 - r, 0)) of the band's
//      direct-to-total ratio r, the EQs and the band gain;
//   4. feeds the ambient part of one input channel into each decorrelator, and moves the onsets of
//      that ambience (energy above its slow mean) straight into the decorrelator's target
//      loudspeaker, where a decorrelator would smear them.
// The caller inverse-transforms both sets of spectra and adds each decorrelator's filtered output
// to its target loudspeaker.
//
// Angles: RADIANS in the metadata and the loudspeaker table; DEGREES at the VBAP and selector
// interfaces (converted with the single-precision pi 3.1415927). Spectra are DSPSplitComplex,
// one per channel, of numBins bins.
//
// Allocation: initSpatialSynthData and initVbapForSynth allocate (set-up only); spatialSynth,
// spatialSynthPostProcessStereoLS and performGainModification allocate nothing. A record belongs
// to one processor and is used from its processing thread only.
//
//   SynthesisData* s = nullptr;
//   initSpatialSynthData(&s, L, K, M, 32, 15, 513, false);   // null for unusable sizes
//   if (initVbapForSynth(s, fixed) != 0) { ... }             // layout from setSpeakerAngles
//   ... owner fills directEq / ambientEq, sets decorrelatorSource ...
//   per block: owner writes bandGain, then
//   spatialSynth(s, meta, fixed, focus, inSpectra, coefIn, coefFb, lsSpectra, decSpectra, target);
//   if (two outputs) spatialSynthPostProcessStereoLS(s, 48000, 1024, lsSpectra, decSpectra);
//   unInitVbapForSynth(s);
//   s = freeSpatialSynthData(s);
#pragma once

#include <cstdint>

#include "buffers.h"

struct FixedSpacData;
struct SpatialFilteringData;
struct SpatialMetaData;
struct VbapData;

// Most bands one record serves: the per-block direct and ambient gains live in arrays of this
// size, and the playback focus always walks this many bands.
constexpr int kSynthMaxBands = 32;
// Most bands with the low-band panning norm (entries of SYNTH_NORM_EXPONENTS).
constexpr int kSynthMaxNormBands = 15;
// Direction grid of table mode: 180 azimuth steps of 2 degrees by 37 elevation steps of 5 degrees
// (-90 .. +90); index = azimuthIndex + 180 x elevationIndex.
constexpr int kSynthGridAzimuths = 180;
constexpr int kSynthGridElevations = 37;
constexpr int kSynthGainTableSize = kSynthGridAzimuths * kSynthGridElevations;  // 6660

struct SynthesisData {
  float directAmbientBalance;  // b: direct gains x b, ambient gains x (2 - b); 1 at creation
  const float** inputReal;     // [numInputChannels] real parts of this block's input spectra
  const float** inputImag;     // [numInputChannels] imaginary parts; refreshed by every spatialSynth
  float** gainTable;           // table mode: [numLoudspeakers][gainTableSize] grid gains, filled by
                               // the owner; null in VBAP mode
  VbapData* vbap;              // VBAP mode: made by initVbapForSynth, freed by unInitVbapForSynth
  float** smoothedGains;       // [numBands][numLoudspeakers] smoothed raw panning gains; 0 at creation
  float* vbapGains;            // [numLoudspeakers] scratch of one VBAP lookup
  float ambientNorm;           // sqrt(1 / numDecorrelators)
  float* directEq;             // [numBands] direct EQ gain per band; 0 at creation, set by the owner
  float* ambientEq;            // [numBands] ambient EQ gain per band; 0 at creation, set by the owner
  float* bandGain;             // [numBands] overall gain per band, set by the owner's AGC each block; 1 at creation
  float* normExponent;         // [numNormBands] p of the low-band norm
  float* normInverseExponent;  // [numNormBands] root exponent of the low-band norm (stored, not 1 / p)
  float** panGains;            // [numLoudspeakers][numBands] normalised gains of the last block; 1 at creation
  float* directReal;           // [numBins] direct-sound estimate of the block
  float* directImag;           // [numBins]
  int32_t* decorrelatorSource;  // [numDecorrelators] input channel feeding each decorrelator; 0, 1, 2 ... at creation
  float** onsetPeak;           // [numDecorrelators][numBins] onset peak tracker (energy); 0 at creation
  float** onsetMean;           // [numDecorrelators][numBins] onset mean tracker (energy); 0 at creation
  float onsetScale;            // 16 in table mode, 4 in VBAP mode
  float onsetCap;              // 1 in table mode, 0.8 in VBAP mode: at least 1 - cap bypasses the decorrelator
  bool useGainTable;           // table mode
  int32_t numLoudspeakers;     // L >= 1
  int32_t numDecorrelators;    // K >= 1
  int32_t numBands;            // 1 .. 32
  int32_t numInputChannels;    // M >= 1
  int32_t numBins;             // bins of every spectrum, >= 1
  int32_t numNormBands;        // 0 .. 15
  bool horizontalLayout;       // set by initVbapForSynth: every |elevation| <= 1 degree (or no loudspeakers)
  int32_t gainTableSize;       // 6660 in table mode, 0 in VBAP mode
};

// Allocates and fills a record and stores it in *out; returns *out. Sizes: numLoudspeakers,
// numDecorrelators, numInputChannels and numBins at least 1, numBands 1..32, numNormBands 0..15
// (bands from numNormBands on use the energy norm). Other sizes or a null `out` give null (and
// *out = null when `out` is given). useGainTable selects table mode (a zeroed [6660] gain row per
// loudspeaker, onset scale 16 and cap 1) over VBAP mode (onset scale 4, cap 0.8). Throws
// std::bad_alloc, with nothing leaked and *out null, when memory runs out.
SynthesisData* initSpatialSynthData(SynthesisData** out, int numLoudspeakers, int numDecorrelators,
                                    int numInputChannels, int numBands, int numNormBands, int numBins,
                                    bool useGainTable);

// Frees every array and the record; null accepted. Returns null. The VBAP state is not freed
// here: the owner calls unInitVbapForSynth first.
SynthesisData* freeSpatialSynthData(SynthesisData* data);

// VBAP mode set-up from the loudspeaker directions of `fixed` (speakerAzimuth/Elevation, RADIANS,
// speakerCount entries, filled by setSpeakerAngles): VBAPinit mode 1 over the directions in
// DEGREES, replacing any earlier state. Sets horizontalLayout. Returns 0 when a VBAP state exists
// afterwards, 1 when not (null arguments, a loudspeaker count other than numLoudspeakers, a
// layout VBAP cannot serve).
int initVbapForSynth(SynthesisData* data, const FixedSpacData* fixed);

// Frees the VBAP state and clears the pointer; null record accepted.
void unInitVbapForSynth(SynthesisData* data);

// One block.
//   meta           [in] per band b < numBands: azimuth/elevation (RADIANS, selector), rotatedAzimuth/
//                       rotatedElevation (RADIANS, panning), energyRatio (0..1), delayIndex/
//                       delayIndex2 (delay templates); meta->count >= numBands.
//   fixed          [in] band upper-limit bins (bandCount >= numBands), microphone selector, delay
//                       phasor tables.
//   focus          [in,out] playback focus; null or a zero half-width and half-height: inactive.
//                       Only VBAP mode uses it.
//   inputSpectra   [in] [numInputChannels] spectra.
//   coefIn, coefFb [in] [numBands] smoothing coefficients of this block (setGainSmoothing).
//   lsSpectra      [out] [numLoudspeakers] spectra: every bin up to the last band limit is overwritten,
//                       then onset parts are added.
//   decorrSpectra  [out] [numDecorrelators] spectra, overwritten up to the last band limit.
//   decorrTarget   [in] [numDecorrelators] loudspeaker each decorrelator feeds.
// Band limits are clamped into 0..numBins-1 and made non-decreasing; delay indices outside the
// tables count as no delay; microphones, sources and targets outside the channel tables contribute
// or receive nothing. Returns 0, or -1 (nothing written) for null arguments, metadata shorter than
// numBands, a band table shorter than numBands, or VBAP mode without a VBAP state.
int spatialSynth(SynthesisData* data, const SpatialMetaData* meta, const FixedSpacData* fixed,
                 SpatialFilteringData* focus, const DSPSplitComplex* inputSpectra, const float* coefIn,
                 const float* coefFb, DSPSplitComplex* lsSpectra, DSPSplitComplex* decorrSpectra,
                 const int32_t* decorrTarget);

// Low-frequency step for a two-loudspeaker output, after spatialSynth: bins k = 0 .. K with
// K = trunc(200 / sampleRate_Hz x fftLength) (capped at numBins - 1) get the coherent sum
// 0.35355338 x (C0 + C1) of the first two decorrelator inputs added to both loudspeakers, the
// decorrelator bins cleared, and both loudspeakers rescaled to the energy the four bins had before
// (gain at most 4). With one decorrelator C1 counts as 0; with fewer than two loudspeakers nothing
// is done. lsSpectra [in,out] [numLoudspeakers], decorrSpectra [in,out] [numDecorrelators].
void spatialSynthPostProcessStereoLS(const SynthesisData* data, float sampleRate_Hz, int fftLength,
                                     DSPSplitComplex* lsSpectra, DSPSplitComplex* decorrSpectra);

// Playback focus of one band's direct gain, as spatialSynth applies it: nothing when the focus is
// inactive (null, or zero half-width and half-height), the band lies outside 6..28 or `skip` is
// set; a ratio of 0 clears the band's out-of-sector flag; otherwise modifyDirectGain rescales
// *gain. meta->count must exceed `band`.
void performGainModification(SpatialFilteringData* focus, const SpatialMetaData* meta, float* gain, bool skip,
                             int band);
