// Beamforming data and beam steering.
//
// One BeamformingData record belongs to one beamformer (beamformer.h). It holds a copy of the
// device's BF_tunings, the microphones that feed each output channel (a mono beam or a stereo
// pair), the focus direction and sector, and every spectrum the per-frame beamforming
// (beamforming.h) and the MVDR kernels (mvdrkernels.h) work on.
//
// Symbols: M = focus_beam_mic_count, K = focus_beam_fft_bin_count_applied (beamformed bins),
// S = beamBinCount (values per microphone in a Beam's coefficient lists: microphone m, bin k at
// index m * S + k), B = the spectra's bin count. Spectra of the record hold K + 1 bins.
//
// Steering: the focus direction picks the tuned beam whose direction lies nearest (largest dot
// product, never more than 90 degrees away); a stereo pair is spread by stereo_beam_angle_diff
// around the focus azimuth; a tuned beam is "in the sector" of a channel when its azimuth lies
// within half the sector width of the (spread) focus azimuth. Angles are DEGREES, azimuth positive
// to the left.
//
// Everything is allocated by initBeamformingParams; the steering functions allocate nothing.
#pragma once

#include <complex>
#include <vector>

#include "../tuning/kubcapturedevice.h"
#include "mvdrkernels.h"

// The most beamformed bins a record supports: the per-frame wind beams hold 1025 bins.
constexpr int kMaxBeamformedBins = 1025;

struct BeamformingData {
  int outputMode = 0;  // 0 mono, 1 stereo, as last requested
  float azimuth = 0.0f;  // degrees
  float elevation = 0.0f;
  float sectorWidth = 0.0f;
  float sectorHeight = 0.0f;
  std::vector<std::vector<int>> inputChannels;  // [output channel][M]: microphone of position j
  std::vector<int> hfChannel;                   // [output channel]
  std::vector<std::vector<char>> directionState;  // [output channel][beam]: beam in the sector
  // Adaptive beamformer only (beamformingMethod 0); empty otherwise.
  std::vector<ComplexSpectrumMatrix> channelCovariance;  // [output channel], M x M, lower triangle
  ComplexSpectrumMatrix noiseCovariance;
  std::vector<ComplexSpectrumMatrix> directionNoiseCovariance;  // [tuned beam]
  ComplexSpectrumMatrix inverseMatrix;
  MatrixWorkMemData* work = nullptr;
  // Both beamformers.
  ComplexSpectrumList micSpectra;                    // [position] of the current channel
  std::vector<ComplexSpectrumList> steeringVectors;  // [output channel][position]
  std::vector<std::complex<float>> currentOutput;    // K + 1 bins
  std::vector<std::vector<float>> micEnergies;       // [microphone][K + 1]
  BF_tunings tunings;
  int outputChannelCount = 1;  // 1 when supported_output_mode is 1, else 2
  int activeChannelCount = 1;  // the output channels produced, 1 or 2
  bool selfie = false;
  bool rotated = false;
  std::vector<int> micCount;  // [output channel]: used length of its input channel list
  bool sameMics = false;
  bool outputModeSwitched = false;
  int bins = 0;  // B
  std::vector<Beam> const* activeBeams = nullptr;  // one of the lists of `tunings`
  std::vector<char> energyUpdated;                 // [microphone]
  std::vector<std::vector<int>> windFlags;         // [output channel][K + 1]
  // Per-frame wind beams of the two channels (cleared at the start of each frame).
  std::complex<float> windBeams[2][kMaxBeamformedBins];
};

// *out = a new record for the tunings, or null when tunings is null. Allocation failures raise
// std::bad_alloc. The tunings must satisfy checkBeamformerTunings (focuscheck.h).
void initBeamformingParams(BeamformingData** out, BF_tunings const* tunings,
                           CaptureDeviceOrientation orientation, int bins);
// Releases the record; null is accepted.
void freeBeamformingParams(BeamformingData* data);

// Stereo channel selection: the channel mappings, or all M microphones in both channels with a
// non-zero stereo_beam_angle_diff, or one channel when neither applies. The output mode reads 1
// afterwards in every case.
void initStereoInputCh(BeamformingData* data);
// One channel of the M microphones; output mode 0.
void initMonoInputCh(BeamformingData* data);
// The active beam list: beams_left_channel for the static beamformer, else beams.
void setSupportedStereoBeams(BeamformingData* data);

// Re-steers the adaptive beamformer to the stored focus direction: per active channel its tuned
// beam, HF microphone and steering vectors, and the same-microphones flag.
void setBeamformingDirectionMVDR(BeamformingData* data);

// The tuned beam of the active list nearest to (azimuth, elevation) (DEGREES, after the selfie and
// rotated corrections) for `channel`; *index is left unchanged when no beam lies within 90
// degrees. For the adaptive beamformer it also updates the channel's direction state.
void GetCurrentBeamIndex(BeamformingData* data, int* index, int channel, float azimuth,
                         float elevation);

// The focus azimuth of an output channel (DEGREES): the stored azimuth, spread by
// SteerStereoBeam when two channels are active and stereo_beam_angle_diff is not 0.
float beamformingChannelAzimuth(BeamformingData const* data, int channel);

// Spreads a stereo pair around *azimuth (DEGREES) by angleDiff: channel 0 towards larger
// azimuths, channel 1 towards smaller ones, swapped within angleDiff / 2 of the back; wrapped
// once into -180 .. 180.
void SteerStereoBeam(int channel, float* azimuth, float angleDiff);

// The absolute azimuth difference of a and b in DEGREES, 0 .. 180.
float getAbsAziDiffDeg(float a, float b);

// Sets the direction state of `beam` for `channel` when one channel is active or both low and high
// lie within half the sector width of beamAzimuth (DEGREES); otherwise leaves it.
void setBeamDirectionState(BeamformingData* data, float low, float high, float beamAzimuth,
                           int channel, unsigned long beam);
