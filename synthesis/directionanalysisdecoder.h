// Playback-side direction analysis: per-band energies of a block's input channels and, per band,
// the whole-sample delays that line the second and third microphone of the band's triplet up with
// the first, so that the synthesis can sum the triplet coherently.
//
// Per band b (bins u..e: band 0 starts at bin 0, band b at bandUpperBin[b - 1] + 1, and ends at
// bandUpperBin[b], inclusive) and microphone pair (A, X):
//   score(t) = sum_k Re(P_t[k] conj(A[k]) X[k]) / (1.17549435e-35 + sum_k |A[k]| |X[k]|),
// with P_t[k] = exp(+j 2 pi (t - 4) k / fftSize) the delay template t of the FixedSpacData, a
// normalised cross-correlation in [-1, 1] that peaks at t = d + 4 when X is A delayed by d
// samples. The chosen template is the first t with the largest score: the search starts from a
// best score of -2 at template 0 and only a strictly larger score replaces it, so a silent band
// chooses template 0 and a band whose scores are all negative (opposite polarity) still chooses
// its largest.
//
// Band 0 and bands of a single bin get templates 0 and 0 without a search. The last band has no
// search of its own and repeats the pair of the band before it (with a single band, it gets 0
// and 0).
//
//   AnalysisData* a;                                     // from initAnalysisData (spacdata.h)
//   directionAnalysisDecoder(a, meta, fixed, spectra);   // per block, no allocation
//
// The band count is the smallest of the AnalysisData's, the FixedSpacData's and the metadata's.
// Band limits and directions may come from decoded metadata: limits are clamped into the
// spectrum (a band that ends before it starts is empty and has energy 0), non-finite directions
// count as (0, 0), and a triplet that names a channel beyond the AnalysisData's gets 0 and 0.
// Nothing here allocates.
#pragma once

#include <cstdint>

#include "buffers.h"
#include "spacdata.h"
#include "spatialmetadata.h"

// Analyses one block.
// analysis [in,out]: work record of channelCount M and binCount K (fftSize/2 + 1); overwritten:
//                    micReal/micImag (the input's pointers), binEnergy [M][K], bandEnergy [M][B],
//                    totalBandEnergy [B] and the six cross-spectrum arrays (bins of searched bands).
// meta [in,out]: reads azimuth/elevation [B] (RADIANS); writes energy [B] (sum over the channels
//                of each band's bin powers), delayIndex [B] (pair m0-m1) and delayIndex2 [B]
//                (pair m0-m2), templates 0..19 (delays -4..15 samples).
// fixed [in]: bandUpperBin [B], the microphone selector (null selector: microphones 0, 0, 0) and
//             delayCos/delaySin [delayCandidateCount][K].
// inputSpectra [in]: M spectra of K bins; borrowed for the call (the record keeps the pointers).
// A null argument makes the call do nothing.
void directionAnalysisDecoder(AnalysisData* analysis, SpatialMetaData* meta, FixedSpacData const* fixed,
                              DSPSplitComplex const* inputSpectra);

// A stand-alone work record of the same shape as the arrays of AnalysisData that
// directionAnalysisDecoder uses, plus six band tables of its own. The processors pass an
// AnalysisData instead; this record serves callers that have no capture-analysis state.
struct AnalysisDecoderData {
  int32_t* bandTable[6];   // [bands] each, zero at creation
  float const** micReal;   // [channels] spectrum pointers, null at creation
  float const** micImag;   // [channels]
  float** binEnergy;       // [channels][bins]
  float** bandEnergy;      // [channels][bands]
  float* totalBandEnergy;  // [bands]
  float* cross01Re;        // [bins] each
  float* cross01Im;
  float* magProduct01;
  float* cross02Re;
  float* cross02Im;
  float* magProduct02;
  int channels;
  int value;  // stored as given; read by nothing here
  int bins;
  int bands;
  HfDoaAnalysisFn hook;  // empty at creation
};

// Creates a zero-filled record for `channels` (>= 1) channels, `bands` (>= 1) bands and `bins`
// (>= 1) bins, and stores `value`. Allocates; *out and the result are null on failure (a count
// below 1 or an allocation), with nothing leaked. A null `out` gives null.
AnalysisDecoderData* initAnalysisDecoderData(AnalysisDecoderData** out, int channels, int bands, int bins,
                                             int value);

// Frees every array, the hook and the record; null accepted. Returns null.
AnalysisDecoderData* freeAnalysisDecoderData(AnalysisDecoderData* record);
