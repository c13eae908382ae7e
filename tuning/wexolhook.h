// The high-band direction hook of the wexol360p1 device.
//
// For each band from the first band on, the direction comes from the normalised delays of the
// device's six microphone pairs (a fixed linear map to x, y and z), then azimuth and elevation are
// corrected by five harmonics per band, and the band's microphone spectra are equalised by a
// direction-dependent energy correction (an order-8 spherical-harmonic expansion in dB), weighted
// by the band's direct-to-total ratio. The built-in hook uses the device's own correction tables;
// fDoaHfAnalysisWithTables takes any tables of the same layout.
#pragma once

#include "vrdeviceconfig.h"

constexpr int kWexolHookPairs = 6;
constexpr int kWexolHookBands = 32;
constexpr int kWexolHookHarmonics = 5;
constexpr int kWexolHookShCoefficients = 81;  // order 8

// aziSin and eleCos: [5 harmonics][32 bands]; eneDb: [32 bands][81]. The spectra are the four
// microphones, 513 bins each; m->count, d's band count and 32 must cover bandCount, and d must hold
// six pairs. Nothing happens otherwise, or when firstBand >= bandCount. A first band of 0 takes
// bin 0 as its lower edge.
void fDoaHfAnalysisWithTables(float const* aziSin, float const* eleCos, float const* eneDb,
                              DelayCorrelationAnalysisData* d, SpatialMetaData* m, DSPSplitComplex* spectra,
                              int firstBand, int bandCount);

// The built-in hook of the wexol360p1 entry: the function above with the device's tables.
void fDoaHfAnalysisWexol360p1(DelayCorrelationAnalysisData* d, SpatialMetaData* m, DSPSplitComplex* spectra,
                              int firstBand, int bandCount);
