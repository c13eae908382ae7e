// Low-delay binaural synthesis core: covariance-domain rendering of two transport spectra to two
// ear spectra, the direct-part model of the decomposition modes, and the nearest-ear selector that
// picks the transport pair for the current head orientation.
//
// Method. Per band the renderer smooths the 2x2 input covariance and a target covariance made of
// the HRTF ear energies and cross term of each direction (weighted by its direct-to-total ratio)
// plus a diffuse part with the binaural diffuse-field coherence. It then solves a 2x2 complex
// mixing matrix that gives the input covariance the target one: the stronger input channel i maps
// to output i with a phase-alignment term, output j is a phase-aligned copy of input i plus a
// residual gain g on input j that supplies the decorrelated energy (g <= 1.4); a last gain fixes
// the energy of output j. The band matrices are spread over the bins with a symmetric 7-tap
// kernel, so that gains do not step at band edges. This is optimal-mixing covariance rendering in
// the spirit of [1], restricted to 2x2 and without decorrelators.
//
// [1] J. Vilkamo, T. Backstrom, A. Kuntz, "Optimized covariance domain framework for time-
//     frequency processing of spatial audio", J. Audio Eng. Soc. 61(6), 2013.
//
//   SynthesisBinLD ld(513, upperEdgesHz);            // allocates; throws on failure
//   NearestEarSelector* s = nullptr;
//   initNearestEarSelector(&s, channels, micAz_rad, micEl_rad);   // allocates; null on failure
//   per frame (no allocation):
//     rotateDirections(meta, 32, ...);                // fills the rotated fields
//     selectNearestEars(s, yaw_deg, pitch_deg, roll_deg);
//     obtainTwoChannelsSTFT(s, &ld, transport, pair);
//     ld.Process(pair, out, meta, m, twoDirections, mode);
//   s = freeNearestEarSelector(s);
//
// Angles are RADIANS in every module call except the listener orientation of selectNearestEars,
// which is in DEGREES. Spectra are DSPSplitComplex arrays of numBins bins (STFT bins 0..fft/2) at
// 48 kHz. Nothing here allocates after construction and nothing is thread-safe per object.
#pragma once

#include <cstdint>

#include "buffers.h"
#include "hrtfinterpolator.h"
#include "spatialmetadata.h"
#include "vrprocessor/controls.h"

// Largest spectrum the renderer's fixed work storage holds (a 2048-point FFT).
constexpr int kSynthesisBinLDMaxBins = 1025;
// Bands of the renderer and of the ear selector.
constexpr int kSynthesisBinLDBands = 32;

// Order in which the bands move to a newly chosen ear pair, one entry per switch step.
extern const int32_t EAR_SWITCH_BAND_ORDER[kSynthesisBinLDBands];

class SynthesisBinLD {
 public:
  // Builds the renderer for 32 bands whose upper edges bandUpperLimitsHz[32] (Hz, 48 kHz rate)
  // are given, over spectra of numBins bins. Band b covers bins binLow[b]..binHigh[b]-1; edges
  // past 24 kHz are clamped into the spectrum. Throws std::invalid_argument when numBins is
  // outside 4..kSynthesisBinLDMaxBins or the edge table is null, std::bad_alloc when the HRTF
  // interpolator cannot be built; a constructed renderer always has its interpolator.
  SynthesisBinLD(int numBins, const float* bandUpperLimitsHz);
  virtual ~SynthesisBinLD();
  SynthesisBinLD(SynthesisBinLD const&) = delete;
  SynthesisBinLD& operator=(SynthesisBinLD const&) = delete;

  // Renders one frame. in[2] and out[2]: left/right spectra of numBins bins each (in is only
  // read; out is fully written and may be the same arrays as in). meta: the frame's record, at least 32 entries,
  // directions in RADIANS with the rotated fields already filled (rotateDirections). m: mono
  // blend amount (<= 0 none, >= 1 a fully coherent equal-level pair). twoDirections: the
  // record's second direction is valid. Allocates nothing.
  void Process(const DSPSplitComplex* in, DSPSplitComplex* out, const SpatialMetaData* meta, float m,
               bool twoDirections, vrprocessor::DecompositionMode mode);

  int32_t numBins;                   // bins per spectrum, 4..1025
  int32_t numBands;                  // 32
  int32_t binLow[kSynthesisBinLDBands];    // first bin of each band
  int32_t binHigh[kSynthesisBinLDBands];   // one past the last bin, binLow[b] <= binHigh[b] <= numBins
  float inCrossRe[kSynthesisBinLDBands];   // smoothed Re of input 0 x conj(input 1)
  float targetCrossRe[kSynthesisBinLDBands];  // smoothed Re of target left x conj(right)
  float inCrossIm[kSynthesisBinLDBands];
  float targetCrossIm[kSynthesisBinLDBands];
  float inEnergy[2][kSynthesisBinLDBands];      // smoothed energy of input channels 0 and 1
  float targetEnergy[2][kSynthesisBinLDBands];  // smoothed target energy of outputs 0 (left), 1 (right)
  HrtfInterpolator* interpolator;    // owned; frequency index b is band b's centre
  float centreFreqs[kSynthesisBinLDBands];      // Hz; band 0 at half its upper edge
  float diffuseCoherence[kSynthesisBinLDBands];  // binaural diffuse-field coherence at the centres
  float eqGains[kSynthesisBinLDBands];           // HRTF equalisation gain at the centres
  float alpha;                       // smoothing factor: 0.866025 at 513 bins, else 0.75
  float binKernel[4];                // weights of bin distances 0..3; the seven taps add up to 1

 private:
  // Frame work storage, fixed size so that Process allocates nothing.
  float workRe[2][kSynthesisBinLDMaxBins];
  float workIm[2][kSynthesisBinLDMaxBins];
  float coefRe[kSynthesisBinLDMaxBins];
  float coefIm[kSynthesisBinLDMaxBins];
  float bandMatrixRe[kSynthesisBinLDBands][2][2];  // [band][output][input]
  float bandMatrixIm[kSynthesisBinLDBands][2][2];
};

// Left and right energies ene[2] and the left x conj(right) cross term of one unit-energy direct
// sound at frequency index `band` of h, for decomposition mode `mode`. (az, el): the unrotated
// direction, (rotAz, rotEl): the listener-rotated one, all RADIANS. Mode 0 uses the HRTF pair of
// the rotated direction; mode 1 pans the unrotated direction between virtual loudspeakers at
// +-15 degrees, weighted by the front weight; mode 2 (and any other value) uses the HRTF pair of
// the unrotated direction weighted by (1 - front weight)^2.
void getDirectPartEneAndCross(HrtfInterpolator* h, int band, float az, float el, float rotAz, float rotEl,
                              float* ene, float* crossRe, float* crossIm, vrprocessor::DecompositionMode mode);

// Front weight of a direction (RADIANS): 1 within +-15 degrees of azimuth and +-70 degrees of
// elevation, falling linearly to 0 at 30 degrees of azimuth and at 85 degrees of elevation.
float getStereoWidenFrontAmplitude(float az, float el);

// Chooses which two transport channels act as left and right ear, and switches band by band.
struct NearestEarSelector {
  float (*micVectors)[3];          // [numChannels] unit vector of each microphone (x front, y left, z up)
  SpatialMetaData* micDirections;  // owned, numChannels entries: microphone azimuth/elevation (radians);
                                   // its rotated fields are scratch of selectNearestEars
  int32_t numChannels;             // transport channel count
  int32_t prevLeft, prevRight;     // the pair in force when no switch runs; start 0 and 1
  int32_t left, right;             // the pair chosen last; start -1 (none)
  int32_t switchStep;              // -1 when no switch runs, else bands already switched (0..32)
  uint8_t bandSwitched[kSynthesisBinLDBands];  // 1 when band b already reads (left, right)
};

// Builds a selector for numChannels transport channels whose microphones point at
// micAzimuths[numChannels] / micElevations[numChannels] (RADIANS). *out is null on allocation
// failure, for numChannels < 1 or for null angle tables; nothing is leaked then.
void initNearestEarSelector(NearestEarSelector** out, int numChannels, const float* micAzimuths,
                            const float* micElevations);

// Updates the chosen pair for a listener orientation yaw/pitch/roll (DEGREES): the microphone with
// the largest rotated y (leftmost) becomes left once it beats the current left by more than 0.25,
// and the most opposite microphone becomes right. Allocates nothing.
void selectNearestEars(NearestEarSelector* s, float yaw, float pitch, float roll);

// Copies the chosen pair from in[numChannels] (numBins bins each, ld->numBins) into out[0] (left)
// and out[1] (right). While a switch runs, one band per frame (513 bins) or two (otherwise) moves
// to the new pair in EAR_SWITCH_BAND_ORDER and bins outside every band are not written.
void obtainTwoChannelsSTFT(NearestEarSelector* s, const SynthesisBinLD* ld, const DSPSplitComplex* in,
                           DSPSplitComplex* out);

// Frees the selector and all it owns; null accepted. Returns null.
NearestEarSelector* freeNearestEarSelector(NearestEarSelector* s);
