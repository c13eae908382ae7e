// HRTF interpolator: complex left/right ear gains for any direction at a frequency list fixed
// when the interpolator is built, from the built-in HRTF set (hrtftables.h).
//
// Directions are in RADIANS (azimuth counter-clockwise from the front, +pi/2 left; elevation
// up). Frequencies in Hz. All arithmetic is single-precision float.
//
//   HrtfInterpolator* h;
//   hrtfInterpolatorInit(&h, n, freqs);           // allocates; null on failure
//   hrtfInterpolatorGetHrtf(h, k, &lr, &li, &rr, &ri, az, el);
//   h = hrtfInterpolatorFree(h);
//
// Building allocates only what depends on the frequency list (where each listed frequency falls
// between the table's frequencies), so it is cheap: a lookup mixes the magnitudes of the table's
// two frequencies around its listed frequency. The built-in magnitudes and ITDs are laid out for
// that once per process (a static table, made on first use, read-only afterwards) and shared by
// every record. The lookups allocate nothing and only read the record and its tables, so several
// threads may look up in one record at once.
#pragma once

#include "hrtftables.h"

// Where one frequency falls on the table's frequency grid: between entries lo and hi = lo + 1,
// hi weighted w; below the first or above the last entry, that entry alone (hi = lo, w = 0).
struct HrtfGridPoint {
  int lo, hi;
  float w;
};

// The magnitudes and ITDs a record reads, by direction d = a * 37 + e, so that the magnitudes of
// all table frequencies of one direction lie side by side.
struct HrtfTables {
  float magnitudes[kHrtfNumDirections][kHrtfNumFrequencies];  // left ear, linear
  float itds[kHrtfNumDirections];                             // seconds, widened by 1.3
};

struct HrtfInterpolator {
  float* frequencies;         // [numFrequencies] copy (Hz), non-finite ones as 0
  HrtfGridPoint* gridPoints;  // [numFrequencies] of the frequencies, truncated to whole Hz
  const HrtfTables* tables;   // the built-in set's, or ownTables
  HrtfTables* ownTables;      // the tables given to the build, laid out; null for the built-in set
  float azimuthStep;          // 4 (degrees per azimuth index)
  float elevationStep;        // 5 (degrees per elevation index)
};

// Builds a record for `numFrequencies` frequencies (Hz) from the built-in tables and stores it
// in *out. *out is null when numFrequencies < 1, frequencies is null or an allocation fails;
// nothing is leaked then. A non-finite frequency counts as 0 Hz.
void hrtfInterpolatorInit(HrtfInterpolator** out, int numFrequencies, const float* frequencies);

// As hrtfInterpolatorInit, from the given tables: amplitude[b][a * 37 + e] (left-ear linear
// magnitude at HRTF_FREQUENCIES_HZ[b]) and itdMs[a * 37 + e] (milliseconds). The record keeps a
// copy of them: the tables are read while building only.
void hrtfInterpolatorInitWithTables(HrtfInterpolator** out, int numFrequencies, const float* frequencies,
                                    const float (*amplitude)[kHrtfNumDirections], const float* itdMs);

// Complex ear gains at listed frequency `frequencyIndex` (0..numFrequencies-1) for one direction
// (RADIANS). A non-finite azimuth or elevation counts as 0; elevations beyond +-pi/2 clamp.
void hrtfInterpolatorGetHrtf(const HrtfInterpolator* hrtf, int frequencyIndex, float* leftRe, float* leftIm,
                             float* rightRe, float* rightIm, float azimuth, float elevation);

// Ear energies energies[0] = |L|^2, energies[1] = |R|^2 and the cross term L * conj(R).
void hrtfInterpolatorGetEneAndCross(const HrtfInterpolator* hrtf, int frequencyIndex, float* energies,
                                    float* crossRe, float* crossIm, float azimuth, float elevation);

// Equalisation gain per frequency (Hz, [count] in and out). `hrtf` is not read and may be null.
void hrtfInterpolatorGetEqualizationGains(const HrtfInterpolator* hrtf, int count, const float* frequencies,
                                          float* gains);

// Binaural coherence of a diffuse field per frequency (Hz, [count] in and out): 1 below 0.001 Hz,
// sinc(pi f / 550) * max(0, 1 - f / 2700) above. A non-finite frequency counts as 0 Hz.
void hrtfInterpolatorGetDiffuseFieldCoherence(int count, const float* frequencies, float* coherence);

// Frees the record and all it owns; accepts null. Returns null.
HrtfInterpolator* hrtfInterpolatorFree(HrtfInterpolator* hrtf);
