// Consistency checks of the focus tunings against the device and the spectra.
//
// BF_tunings, its Beam lists and SF_tunings come from the tuning document. The beamformers and the
// spatial filter index microphones, coefficient lists and bands with their values, so every such
// index, length and divisor is checked here before any beam is built. The phone processor calls
// checkFocusTunings when it initialises and fails with the reason; the beamformer and spatial
// filter constructors run the same checks (without the input channel count) and refuse a tuning
// that fails them.
//
// Each function returns true when the tuning is usable; otherwise false with a one-line reason in
// *reason (when reason is not null). They allocate only for the reason text.
#pragma once

#include <string>

#include "../tuning/kubcapturedevice.h"

// The beamforming tunings for spectra of `bins` bins. inputChannels is the device's input channel
// count; 0 or less skips the checks that need it (the constructors know no channel count).
// Nothing is checked but the sign of max_active_beam_count when it is 0 (no focus beams).
bool checkBeamformingTunings(BF_tunings const& tunings, int inputChannels, int bins,
                             std::string* reason);

// The same checks whatever max_active_beam_count says: what a beamformer needs to be built.
bool checkBeamformerTunings(BF_tunings const& tunings, int inputChannels, int bins,
                            std::string* reason);

// The spatial-filter tunings: number_of_history_frames >= 1, highest_filter_band 1 .. 30 and
// lowest_filter_band 0 .. highest_filter_band.
bool checkSpatialFilterTunings(SF_tunings const& tunings, std::string* reason);

// Both records of a device (null records are refused). The spatial-filter record is checked when
// the device has focus beams (max_active_beam_count >= 1).
bool checkFocusTunings(BF_tunings const* bf, SF_tunings const* sf, int inputChannels, int bins,
                       std::string* reason);
