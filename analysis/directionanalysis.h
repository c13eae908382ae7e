// Direction analysis of camera-type microphone arrays: one STFT frame of microphone spectra in,
// per band a direction (radians), a direct-to-total energy ratio, band energies and the best delay
// candidates of two microphone pairs out (SpatialMetaData).
//
// Low bands take their direction from the active intensity of four spherical-harmonic signals
// (omni, x, y, z) built by the device's encoding filters. High bands use the device's hook when it
// has one; otherwise, for high-band method 1 with microphone pairs, azimuth from energy-weighted
// microphone direction weights and elevation from the pairs' delay correlation; otherwise azimuth
// and elevation from the weights alone. The ratio is the smaller of a smoothed direction-vector
// estimate and the coherence at the best whole-sample delay within the microphone triplet the
// selector picks for the band's direction.
//
// The spectra are the microphones in analysis order, the AnalysisData's channel count of them,
// with its bin count each. A device hook may rescale the spectra's samples (the pointer pairs are
// what the caller keeps constant). Allocates nothing.
#pragma once

#include "../engine/buffers.h"
#include "spacdata.h"
#include "spatialmetadata.h"

// Analyses one frame into m (whose count must be at least a->bandCount; otherwise nothing is
// written). f is the FixedSpacData the AnalysisData was made from, with its selector in place.
void directionAnalysis(AnalysisData* a, SpatialMetaData* m, FixedSpacData const* f, DSPSplitComplex const* spectra);
