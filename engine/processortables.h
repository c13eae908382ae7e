// Readers of the built-in rendering tables: HRTFs of 36 virtual loudspeakers, the panning gains of
// those loudspeakers over the VBAP direction grid, and the decorrelation filters.
//
// Each reader copies a block of its table into the caller's arrays and returns true, or returns
// false and writes nothing when the table is not available or the requested block does not fit
// in it. The HRTF and decorrelator sets are not built in yet, so their readers return false and a
// renderer fails its set-up rather than rendering from empty tables.
#pragma once

#include "buffers.h"

// The 36 virtual loudspeakers (degrees), in the row order of the HRTF and gain tables.
constexpr int kVirtualLoudspeakers = 36;
extern const float PROCESSOR_HRTF_AZIMUTH[kVirtualLoudspeakers];
extern const float PROCESSOR_HRTF_ELEVATION[kVirtualLoudspeakers];

// Panning-gain grid: 180 azimuth steps of 2 degrees (0 .. 358) by 37 elevation steps of 5 degrees
// (-90 .. 90); column c is azimuth 2 (c mod 180), elevation 5 (c div 180) - 90.
constexpr int kGainTableAzimuthSteps = 180;
constexpr int kGainTableElevationSteps = 37;
constexpr int kGainTableColumns = kGainTableAzimuthSteps * kGainTableElevationSteps;  // 6660

// PROCESSOR_GAINTABLE_36CH: 36 rows (loudspeakers) of 6660 columns (directions), row-major; each
// column holds the VBAP gains of the 36 loudspeakers for its direction. Computed on first use and
// read-only afterwards; null when it cannot be computed.
float const* ProcessorGainTable36ch();

// HRTF spectra of `directions` loudspeakers with `bins` bins each, and their directions in
// radians. Not built in yet: returns false.
bool ReadHrtfFilters(DSPSplitComplex* left, DSPSplitComplex* right, int bins, int directions, float* azimuths,
                     float* elevations);
// Element j of row i is element i * rowLength + j of the gain table; the rowCount x rowLength
// block must lie inside the table's 36 x 6660 values. Callers pass rowLength 6660.
bool ReadGainTables(float** rows, int rowCount, int rowLength);
// Decorrelation filter spectra of `channels` channels with `bins` bins each. Not built in yet:
// returns false.
bool ReadDecorrFilters(DSPSplitComplex* filters, int bins, int channels);
