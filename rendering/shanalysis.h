// First-order ambisonic analysis into two transport channels and per-band spatial metadata.
//
// Input: STFT spectra (N + 1 bins) of W, Y, Z, X (ACN order, SN3D). Per bin the active intensity
// vector is I_V = Re(W conj(V)) for the dipoles V = Y, Z, X, and the energy is the summed power of
// the four channels. Per band both are accumulated in leaky sums (the new frame at full weight on
// top of the decayed state). A band's direction is that of this frame's unsmoothed intensity sum,
// its direct-to-total ratio 2 |I_s| / E_s from the smoothed sums: for one plane wave in SN3D the
// intensity length is half the summed energy, so the ratio is 1; in a diffuse field it averages
// out towards 0. See e.g. V. Pulkki, "Spatial sound reproduction with directional audio coding",
// J. Audio Eng. Soc. 55(6), 2007.
//
// The two transport channels are a left/right pair W gain * W +- Y gain * Y. The Y weight g sets
// the pair's coherence to a target rho: the diffuse-field coherence sin(x)/x of a spaced pair,
// x = pi f / 550 Hz, tapered linearly to 0 at 2700 Hz, with g = sqrt(2 (1 - rho) / (1 + rho))
// capped at 0.8 (reached near 330 Hz). Both gains are normalised by h = sqrt((g^2 / 2 + 1) / 2).
//
// initShAnalysisData allocates; ShAnalysis and ShAnalysis_ProcessStereo allocate nothing.
#pragma once

#include "buffers.h"

struct SpatialMetaData;

// Number of analysis bands.
constexpr int kShAnalysisBands = 32;

// Upper edge of each analysis band in Hz (a Bark-like scale; bands 27-30 are empty at 48 kHz).
extern const float PROCESSOR_BARK_BANDS_UPPER_LIMITS_HZ[kShAnalysisBands];

struct ShAnalysisData {
  int bandCount;                                 // 32
  int binCount;                                  // N + 1
  int frameLength;                               // N
  float bandUpperLimitsHz[kShAnalysisBands];     // copy of PROCESSOR_BARK_BANDS_UPPER_LIMITS_HZ
  int bandFirstBin[kShAnalysisBands];            // first bin of each band
  int bandWidth[kShAnalysisBands];               // bins per band (0 allowed)
  float smoothing[kShAnalysisBands];             // decay factor of the leaky sums per band
  float* binEnergy;                              // [N + 1] work: summed power of W, Y, Z, X
  float bandEnergy[kShAnalysisBands];            // leaky band energy
  float* binIntensity[3];                        // [3][N + 1] work: intensity Y, Z, X per bin
  float bandIntensity[3][kShAnalysisBands];      // leaky band intensity Y, Z, X
  float* gainW;                                  // [N + 1] transport gain of W
  float* gainY;                                  // [N + 1] transport gain of Y
};

// Sets *out to a new record for frames of N = frameLength samples at sampleRate Hz, or to null on
// a frame length or rate of 0 or less or a failed allocation. `out` may be null.
void initShAnalysisData(ShAnalysisData** out, int frameLength, int sampleRate);

// Frees every array and the record; null accepted. Returns null.
ShAnalysisData* freeShAnalysisData(ShAnalysisData* data);

// Analyses shSpectra[0..3] (W, Y, Z, X; N + 1 bins) into metadata->azimuth, elevation (RADIANS)
// and energyRatio (0..1) of bands 0..31. A band whose leaky sums are not finite after the update
// restarts from 0.
void ShAnalysis(ShAnalysisData* data, DSPSplitComplex const* shSpectra, SpatialMetaData* metadata);

// Writes transport[0] = W gain W + Y gain Y (the +Y, left side) and transport[1] = W gain W -
// Y gain Y, N + 1 bins each.
void ShAnalysis_ProcessStereo(ShAnalysisData const* data, DSPSplitComplex const* shSpectra,
                              DSPSplitComplex* transport);
