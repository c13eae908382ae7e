// Binaural metadata energy corrector: per-band flattening gain for transport channels that are
// already binaural, before they are rendered again.
//
// Per band b it predicts the energy of a binaural rendering of the frame's metadata (each
// direction's mean ear energy weighted by its direct-to-total ratio, plus the diffuse remainder at
// unit energy, times the squared HRTF equalisation gain) and sets
//   eqGains[b] = min(1 / sqrt(prediction), 10).
//
//   BinMetaEneCorrectorData* d;
//   initBinMetaEneCorrectorData(&d, 32, upperEdgesHz, 513);    // allocates; null on failure
//   binMetaEneCorrector_determineEq(d, meta, twoDirections);   // per frame, no allocation
//   binMetaEneCorrector_applyEq(d, spectra);                   // per frame, in place
//   d = freeBinMetaEneCorrectorData(d);
#pragma once

#include <cstdint>

#include "buffers.h"
#include "hrtfinterpolator.h"
#include "spatialmetadata.h"

struct BinMetaEneCorrectorData {
  HrtfInterpolator* interpolator;  // owned; frequency index b is band b's centre (band 0 at 0 Hz)
  float* hrtfEqPower;              // [numBands] squared HRTF equalisation gain at the band centre
  float* eqGains;                  // [numBands] gains of the last determineEq (0 before)
  int32_t* binLow;                 // [numBands] first STFT bin of each band
  int32_t* binHigh;                // [numBands] one past the last bin, at most numBins
  int32_t numBands;
};

// Builds a record for `numBands` bands with upper edges `bandUpperLimitsHz` (Hz, 48 kHz sample
// rate) over spectra of `numBins` bins. *out is null on any failure (numBands < 1, null edges,
// allocation); nothing is leaked then. Edges past 24 kHz or non-finite ones stay inside the
// spectrum.
void initBinMetaEneCorrectorData(BinMetaEneCorrectorData** out, int numBands, const float* bandUpperLimitsHz,
                                 int numBins);

// Frees the record and everything it owns; null accepted. Returns null.
BinMetaEneCorrectorData* freeBinMetaEneCorrectorData(BinMetaEneCorrectorData* d);

// Recomputes eqGains from meta's unrotated directions and ratios (meta->count >= numBands).
// Bit 0 of `flags`: the metadata carries a second direction.
void binMetaEneCorrector_determineEq(BinMetaEneCorrectorData* d, const SpatialMetaData* meta, int flags);

// Scales bins binLow[b]..binHigh[b]-1 of spectra[0] (left) and spectra[1] (right), real and
// imaginary parts, by eqGains[b]. Bins from the last band's binHigh on are not touched.
void binMetaEneCorrector_applyEq(BinMetaEneCorrectorData* d, DSPSplitComplex* spectra);
