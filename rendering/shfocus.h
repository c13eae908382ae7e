// Ambisonic focus: emphasises the sound from one direction of a first-order SH field.
//
// Input and output are four time-domain channels W, Y, Z, X (ACN order, SN3D). Each 128-sample
// block is analysed by a 128-band alias-free filter bank with its hybrid stage (133 bins). Per
// focus band the module tracks the smoothed energies of W and of the focus-direction dipole
// D = u_Y Y + u_Z Z + u_X X, and their cross term, and forms a beam
//   B = gain * s * 3.1623 * (alpha W + (1 - alpha) D),
// where alpha is the mix of W and D of least energy (an adaptive first-order pattern with unit
// response toward the focus) and gain = sqrt(q) follows how much of W is coherent with the dipole.
// The field is turned down by (1 - s) and the beam is added back as a plane wave from the focus
// direction (W += B, Y/Z/X += u * B); the factor 3.1623 lifts the beam by 10 dB. Band 0 (DC) gets
// no beam. With strength 0 the field passes unchanged through the filter bank, delayed by
// kShFocusDelaySamples.
//
// Usage:
//   ShFocusData* f = nullptr;
//   initShFocusData(&f, 512);                        // null on failure
//   per frame: processShFocus(f, in, s, azDeg, elDeg); // result in f->output[0..3]
//   f = freeShFocusData(f);
//
// initShFocusData allocates; nothing else does. A record serves one thread.
#pragma once

#include "aliasfreestft.h"
#include "buffers.h"

// Samples per filter-bank block (the bank's band count).
constexpr int kShFocusBlockSize = 128;
// Bins of one hybrid spectrum: DC, eight half-bins, then bank bins 5..128.
constexpr int kShFocusBins = 133;
// Number of focus bands.
constexpr int kShFocusBands = 24;
// Delay of the filter bank in samples: 9 blocks of the alias-free STFT plus 3 of the hybrid stage.
constexpr int kShFocusDelaySamples = 1536;

// Exclusive upper bin of each focus band; band b covers bins [entry b-1, entry b), band 0 starts
// at bin 0 and holds the DC bin alone, band 23 covers bins 68..132.
extern const int SH_FOCUS_BAND_UPPER_BINS[kShFocusBands];

struct ShFocusData {
  int frameLength;                     // N, samples per channel and frame (a multiple of 128)
  float energyW[kShFocusBands];        // smoothed energy of W per band
  float energyDipole[kShFocusBands];   // smoothed energy of the focus dipole per band
  float crossWDipole[kShFocusBands];   // smoothed Re(W conj(D)) per band
  float smoothing[kShFocusBands];      // per-band smoothing factor c_b, fixed at init
  AliasFreeStftData* stft;             // 128 bands, 4 in, 4 out, hybrid stage on
  DSPSplitComplex spectra[4];          // [4][133] W, Y, Z, X
  DSPSplitComplex dipole;              // [133]
  float* channelTable[4];              // work: block pointers for the filter-bank calls
  float* output[4];                    // [4][N] W, Y, Z, X: the focused field
};

// Sets *out to a new record for frames of `frameLength` samples, or to null when the frame length
// is not a positive multiple of 128 or an allocation fails (nothing leaked). `out` may be null.
void initShFocusData(ShFocusData** out, int frameLength);

// Frees the filter bank, every array and the record; null accepted. Returns null.
ShFocusData* freeShFocusData(ShFocusData* data);

// Focuses input[0..3] (W, Y, Z, X; N samples each; further channels are not read) toward
// (azimuthDeg, elevationDeg) DEGREES with strength 0..1 (clamped; NaN counts as 0, and so does a
// non-finite direction). The result is in data->output[0..3]. Allocates nothing.
void processShFocus(ShFocusData* data, float const* const* input, float strength,
                    float azimuthDeg, float elevationDeg);

// Builds the dipole spectrum D = u[0] Y + u[1] Z + u[2] X over all 133 bins; u = (u_Y, u_Z, u_X).
void processShFocus_generateFocusDirectionDipole(ShFocusData* data, float const u[3]);

// Updates the smoothed energies of W and D and their cross term in every band from the current
// spectra. A band whose smoothed values are not finite afterwards has its three values reset to 0.
void processShFocus_estimateStochasticData(ShFocusData* data);

// Per-band coefficients from the smoothed values: alpha in 0..1, the W/D mix of least energy,
// and gain = sqrt(q), q clamped to 0.35..1; band 0 always gets gain 0.
void processShFocus_determineFocusProcessingCoefficients(ShFocusData const* data, int band,
                                                         float* alpha, float* gain);

// Scales the band's bins of all four spectra by (1 - strength) and adds the beam
// gain * strength * 3.1623 * (alpha W + (1 - alpha) D) re-encoded from direction u. strength
// must already be in 0..1.
void processShFocus_applyFocus(ShFocusData* data, int band, float const u[3], float alpha,
                               float gain, float strength);
