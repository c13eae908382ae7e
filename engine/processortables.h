// Readers of the built-in rendering tables: HRTFs of 36 virtual loudspeakers, the panning gains of
// those loudspeakers over the VBAP direction grid, and the decorrelation filters.
//
// Each reader copies a block of its table into the caller's arrays and returns true, or returns
// false and writes nothing when a destination is null, the requested block does not fit in the
// table, or the table is not available (it could not be computed).
//
// The HRTF spectra and the decorrelation filters are data generated at build time
// (virtualloudspeakers.h, tools/decorrgen). The panning gains are computed once, on first use, in
// a thread-safe static and are read-only afterwards; any thread may read them.
#pragma once

#include "buffers.h"
#include "virtualloudspeakers.h"

// Panning-gain grid: 180 azimuth steps of 2 degrees (0 .. 358) by 37 elevation steps of 5 degrees
// (-90 .. 90); column c is azimuth 2 (c mod 180), elevation 5 (c div 180) - 90.
constexpr int kGainTableAzimuthSteps = 180;
constexpr int kGainTableElevationSteps = 37;
constexpr int kGainTableColumns = kGainTableAzimuthSteps * kGainTableElevationSteps;  // 6660

// PROCESSOR_GAINTABLE_36CH: 36 rows (loudspeakers) of 6660 columns (directions), row-major; each
// column holds the VBAP gains of the 36 loudspeakers for its direction. Computed on first use and
// read-only afterwards; null when it cannot be computed.
float const* ProcessorGainTable36ch();

// Decorrelation filters for FFT convolution on 4096 points with hop 512: impulse responses of
// 3585 taps (N - H + 1, so that no tail wraps around) with unit energy and a flat magnitude,
// stored as bins 0..2048 of their unscaled 4096-point DFT.
constexpr int kDecorrelatorFftSize = 4096;
constexpr int kDecorrelatorBins = kDecorrelatorFftSize / 2 + 1;  // 2049
constexpr int kDecorrelatorTaps = 3585;

// One set of decorrelation filters: `filters` rows of kDecorrelatorBins, row-major, in `re`/`im`.
struct DecorrelatorSet {
  int filters;
  float const* re;
  float const* im;
};
// The two sets, generated at build time (tools/decorrgen) and compiled as plain data.
extern const float PROCESSOR_DECORRELATOR_8CH_RE[8 * kDecorrelatorBins];
extern const float PROCESSOR_DECORRELATOR_8CH_IM[8 * kDecorrelatorBins];
extern const float PROCESSOR_DECORRELATOR_12CH_RE[12 * kDecorrelatorBins];
extern const float PROCESSOR_DECORRELATOR_12CH_IM[12 * kDecorrelatorBins];
DecorrelatorSet ProcessorDecorrelators8ch();
DecorrelatorSet ProcessorDecorrelators12ch();

// HRTF spectra of `directions` loudspeakers with `bins` bins each, and their directions in
// RADIANS (degrees x 3.1415927 / 180). Bin k of left filter i is element i * bins + k of
// PROCESSOR_HRTF_LEFT_RE/_IM, the right filters likewise. Refuses null arrays (the tables, their
// real or imaginary parts, the direction outputs), bins outside 1..513 and directions outside
// 1..36. Callers pass 513 and 36.
bool ReadHrtfFilters(DSPSplitComplex* left, DSPSplitComplex* right, int bins, int directions, float* azimuths,
                     float* elevations);
// Element j of row i is element i * rowLength + j of the gain table; the rowCount x rowLength
// block must lie inside the table's 36 x 6660 values. Callers pass rowLength 6660.
bool ReadGainTables(float** rows, int rowCount, int rowLength);
// Decorrelation filter spectra of `channels` channels with `bins` bins each: the 8-filter set for
// fewer than 9 channels, the 12-filter set otherwise; bin k of filter c is element c * bins + k of
// the set's tables. Refuses null arrays, bins outside 1..2049 and channels outside 1..12. Callers
// pass 2049.
bool ReadDecorrFilters(DSPSplitComplex* filters, int bins, int channels);
