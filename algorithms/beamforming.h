// Beamforming per frame: the static, the adaptive (MVDR) and the wind-robust beam.
//
// - staticBeamforming: fixed per-bin coefficients of the tuned beam nearest to the focus
//   direction, out = sum_j conj(c_j) x_j by position j of the channel's microphone list. Bins
//   0 .. 8 are 0.25 x the plain sum of the first n input channels unless the wind stage runs.
// - beamforming (adaptive): bins below lowest_beaming_bin are the mean of the channel's
//   microphones; the others are the MVDR beam w = Rn^-1 d / (d^H Rn^-1 d), where Rn sums the
//   Capon-weighted rank-one covariances of the tuned directions outside the focus sector, and d is
//   the steering vector of the tuned beam picked at the last re-steering. The channel covariance
//   is a leaky sum R = v R + x x^H (no (1 - v) weight), diagonally loaded by
//   diag_max_value_portion of its largest diagonal entry before each inversion.
// - WindAdaptiveBeamforming: a minimum-variance beam whose noise covariance is the diagonal of the
//   smoothed, regularised microphone energies; a bin takes it when it has less power than the
//   beam. Microphones that pick up far more than the others (wind) get little weight.
// - HarmonizeWindBeams: a stereo pair uses the wind beam in the same bins.
//
// Input: one DSPSplitComplex per input channel (B bins). Output: re[i], im[i] of the active output
// channels, bins 0 .. K - 1 (the adaptive one clears all B bins first). Nothing allocates; the
// state lives in BeamformingData.
#pragma once

#include <complex>
#include <vector>

#include "../engine/buffers.h"
#include "beamformingdata.h"

void staticBeamforming(std::vector<float*> const& re, std::vector<float*> const& im,
                       DSPSplitComplex const* input, BeamformingData* data, bool windOn);

void beamforming(std::vector<float*> const& re, std::vector<float*> const& im,
                 DSPSplitComplex const* input, BeamformingData* data, bool windOn);

// out[low .. high - 1] = MVDR output of output channel `channel` from spectra[0 .. n - 1].
void MVDRBeamforming(BeamformingData* data, std::complex<float>* out, std::complex<float>** spectra,
                     int low, int high, int channel);

// Replaces bins of data->currentOutput by the wind-robust beam of `channel` (written to
// windBeam[0 .. K - 1]) where that has less power, and sets the channel's wind-beam flags there.
// Reads data->micSpectra and the channel's steering vectors.
void WindAdaptiveBeamforming(BeamformingData* data, std::complex<float>* windBeam, int channel);

// Where one channel's wind-beam flag is set and the other's is not, the other channel takes its
// own wind beam (data->windBeams) and its flag is set.
void HarmonizeWindBeams(BeamformingData* data, std::vector<float*> const& re, std::vector<float*> const& im);
