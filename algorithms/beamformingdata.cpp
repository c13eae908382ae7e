// Beamforming data and beam steering.
#include "beamformingdata.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "../engine/transforms.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

// The list must hold at least M entries; the callers pass input channel lists that
// initBeamformingParams has sized to M.
void identityList(std::vector<int>& list, int M) {
  for (int j = 0; j < M; ++j) list[j] = j;
}

// Copies a mapping into a channel's input list (the list keeps its M entries).
int copyMapping(std::vector<int>& list, std::vector<int> const& mapping) {
  // The shorter length wins, so a mapping longer than the list is cut. The result becomes the
  // channel's micCount; entries past it keep their older values, and loops over the list stop
  // before them.
  int const n = static_cast<int>(std::min(mapping.size(), list.size()));
  for (int j = 0; j < n; ++j) list[j] = mapping[j];
  return n;
}

}  // namespace

void initBeamformingParams(BeamformingData** out, BF_tunings const* tunings,
                           CaptureDeviceOrientation orientation, int bins) {
  *out = nullptr;
  if (!tunings) return;
  // With freeBeamformingParams as the deleter, an allocation that throws further down releases the
  // half-built record. *out stays null until the release at the end hands the record over.
  std::unique_ptr<BeamformingData, void (*)(BeamformingData*)> data(new BeamformingData,
                                                                    freeBeamformingParams);
  data->selfie = orientation == kOrientationSelfie || orientation == kOrientationSelfieRotated ||
                 orientation == kOrientationSelfiePortrait;
  data->rotated = orientation == kOrientationRotated || orientation == kOrientationSelfieRotated;
  data->bins = bins;
  data->tunings = *tunings;
  // t names the record's own copy, not the caller's tunings. activeBeams later points into the
  // same copy, so a record copied by value would still point at the beam lists of the first one.
  BF_tunings const& t = data->tunings;
  int const M = std::max(t.focus_beam_mic_count, 0);
  int const K1 = std::max(t.focus_beam_fft_bin_count_applied, 0) + 1;
  int const C = t.supported_output_mode == 1 ? 1 : 2;
  data->outputChannelCount = C;

  // Energies are kept per microphone number; a channel mapping may name microphones beyond M.
  int micSlots = M;
  // With M = 3 and a mapping that names microphone 4, micSlots becomes 5, so index 4 is valid in
  // micEnergies and energyUpdated.
  for (int m : t.left_channel_mapping) micSlots = std::max(micSlots, m + 1);
  for (int m : t.right_channel_mapping) micSlots = std::max(micSlots, m + 1);
  data->micEnergies.assign(micSlots, std::vector<float>(K1, 0.0f));
  data->micSpectra = ComplexSpectrumList(M, K1);
  data->energyUpdated.assign(micSlots, 0);
  data->outputModeSwitched = false;
  data->hfChannel.assign(C, 0);
  data->micCount.assign(C, 0);
  data->inputChannels.assign(C, std::vector<int>(M, 0));

  // The channel setup writes into micCount and inputChannels and tests how many input lists exist,
  // so it has to follow their sizing above.
  if (t.supported_output_mode == 1) {
    initMonoInputCh(data.get());
  } else {
    initStereoInputCh(data.get());
  }

  // The direction state covers the longest list the active beam list may become.
  size_t const beamSlots = std::max({t.beams.size(), t.beams_left_channel.size(), size_t{1}});
  data->directionState.assign(C, std::vector<char>(beamSlots, 0));
  data->windFlags.assign(C, std::vector<int>(K1, 0));
  data->steeringVectors.clear();
  for (int c = 0; c < C; ++c) data->steeringVectors.emplace_back(M, K1);
  data->currentOutput.assign(K1, std::complex<float>(0.0f, 0.0f));

  if (t.beamformingMethod == 0) {
    for (int c = 0; c < C; ++c) data->channelCovariance.emplace_back(M, K1);
    for (size_t b = 0; b < t.beams.size(); ++b) data->directionNoiseCovariance.emplace_back(M, K1);
    data->inverseMatrix = ComplexSpectrumMatrix(M, K1);
    data->noiseCovariance = ComplexSpectrumMatrix(M, K1);
    initMatrixWorkMemData(&data->work, M, K1);
  }
  *out = data.release();
}

void freeBeamformingParams(BeamformingData* data) {
  if (!data) return;
  // The record holds its work memory by raw pointer, which delete would not follow. The pointer is
  // read from the record, so this step comes first.
  freeMatrixWorkMemData(data->work);
  delete data;
}

void setSupportedStereoBeams(BeamformingData* data) {
  data->activeBeams = data->tunings.beamformingMethod == 1 ? &data->tunings.beams_left_channel
                                                           : &data->tunings.beams;
}

void initStereoInputCh(BeamformingData* data) {
  BF_tunings const& t = data->tunings;
  int const M = std::max(t.focus_beam_mic_count, 0);
  data->activeChannelCount = 2;
  // Both mappings must be filled for this branch, and it wins over the angle spread. A record
  // built for mono output has one input list, fails both tests and takes the mono layout.
  if (!t.left_channel_mapping.empty() && !t.right_channel_mapping.empty() &&
      data->inputChannels.size() >= 2) {
    setSupportedStereoBeams(data);
    data->micCount[0] = copyMapping(data->inputChannels[0], t.left_channel_mapping);
    data->micCount[1] = copyMapping(data->inputChannels[1], t.right_channel_mapping);
  } else if (t.stereo_beam_angle_diff > 0.0f && data->inputChannels.size() >= 2) {
    setSupportedStereoBeams(data);
    for (int c = 0; c < 2; ++c) {
      data->micCount[c] = M;
      identityList(data->inputChannels[c], M);
    }
  } else {
    // This sets outputMode to 0; the assignment after the branches has to come later to turn it
    // into 1.
    initMonoInputCh(data);
  }
  // The request reads back as granted, so that it is not repeated.
  data->outputMode = 1;
}

void initMonoInputCh(BeamformingData* data) {
  int const M = std::max(data->tunings.focus_beam_mic_count, 0);
  data->activeChannelCount = 1;
  data->outputMode = 0;
  data->activeBeams = &data->tunings.beams;
  data->micCount[0] = M;
  identityList(data->inputChannels[0], M);
}

void SteerStereoBeam(int channel, float* azimuth, float angleDiff) {
  float const h = angleDiff / 2.0f;
  float const a = *azimuth;
  // With angleDiff 60, azimuth 0 gives 30 for channel 0 and -30 for channel 1. Azimuth 170 is
  // beyond 150, so the signs swap: channel 0 gets 140, and channel 1 gets 200, which wraps to
  // -160.
  bool const nearBack = std::fabs(a) >= 180.0f - h;
  float v;
  if (channel == 0) {
    v = nearBack ? a - h : a + h;
  } else if (channel == 1) {
    v = nearBack ? a + h : a - h;
  } else {
    v = a + h;
  }
  if (v > 180.0f) {
    v -= 360.0f;
  } else if (v < -180.0f) {
    v += 360.0f;
  }
  *azimuth = v;
}

float getAbsAziDiffDeg(float a, float b) {
  // For 170 and -170 the sum is 520, the remainder 160 and the result 20. With the arguments
  // swapped fmod returns -160, because it keeps the sign of its first operand; adding 360 gives
  // 200 and again 20.
  float r = std::fmod(a - b + 180.0f, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return std::fabs(r - 180.0f);
}

void setBeamDirectionState(BeamformingData* data, float low, float high, float beamAzimuth,
                           int channel, unsigned long beam) {
  float const w = data->sectorWidth / 2.0f;
  // With one channel the sector test already made by GetCurrentBeamIndex is enough, and low and
  // high are ignored.
  if (data->activeChannelCount == 1 ||
      (getAbsAziDiffDeg(low, beamAzimuth) <= w && getAbsAziDiffDeg(high, beamAzimuth) <= w)) {
    data->directionState[channel][beam] = 1;
  }
}

void GetCurrentBeamIndex(BeamformingData* data, int* index, int channel, float a, float e) {
  if (data->selfie) {
    // A half turn, wrapped back into range: 30 becomes 210 and then -150.
    a += 180.0f;
    if (a > 180.0f) a -= 360.0f;
  }
  if (data->rotated) {
    // 0 and +/-180 are their own mirror images, so they keep their value and sign.
    if (a != 180.0f && a != 0.0f && a != -180.0f) a = -a;
    if (e != 0.0f) e = -e;
  }
  float const w = data->sectorWidth / 2.0f;
  float tx, ty, tz;
  transforms::spherical2Cartesian(tx, ty, tz, a * kDegToRad, e * kDegToRad);

  float low = 0.0f, high = 0.0f;
  if (data->activeChannelCount == 2) {
    bool const upper = channel == 0 ? std::fabs(a) <= 90.0f
                       : channel == 1 ? std::fabs(a) > 90.0f
                                      : false;
    // The pair low, high narrows a channel's sector to one side of its azimuth. With w = 30,
    // channel 0 at 20 gets 20 and 50: a beam at 40 is within 30 of both and counts, a beam at 0 is
    // 50 from high and does not. Channel 1 takes the other side, and beyond 90 degrees the sides
    // swap.
    low = upper ? a : a - w;
    high = upper ? a + w : a;
  }

  bool const adaptive = data->tunings.beamformingMethod == 0;
  std::vector<Beam> const& beams = *data->activeBeams;
  float best = 0.0f;
  for (size_t i = 0; i < beams.size(); ++i) {
    float const beta = beams[i].azimuth;
    if (adaptive) {
      // Cleared first because setBeamDirectionState can set the entry but not clear it. The sector
      // test uses azimuth alone, whereas the search for the nearest beam also takes elevation into
      // account.
      data->directionState[channel][i] = 0;
      if (getAbsAziDiffDeg(a, beta) <= w) setBeamDirectionState(data, low, high, beta, channel, i);
    }
    float bx, by, bz;
    transforms::spherical2Cartesian(bx, by, bz, beta * kDegToRad, beams[i].elevation * kDegToRad);
    float const dot = tx * bx + ty * by + tz * bz;
    // The strict comparison keeps the earlier beam when two are equally near.
    if (dot > best) {
      best = dot;
      *index = static_cast<int>(i);
    }
  }
}

float beamformingChannelAzimuth(BeamformingData const* data, int channel) {
  float a = data->azimuth;
  if (data->activeChannelCount == 2 && data->tunings.stereo_beam_angle_diff != 0.0f) {
    SteerStereoBeam(channel, &a, data->tunings.stereo_beam_angle_diff);
  }
  return a;
}

void setBeamformingDirectionMVDR(BeamformingData* data) {
  int const S = data->tunings.beamBinCount;
  int const K = data->tunings.focus_beam_fft_bin_count_applied;
  for (int i = 0; i < data->activeChannelCount; ++i) {
    // Cleared on each pass, so the value left at the end comes from the last active channel: mono
    // ends with false, stereo with the comparison of the two lists, order included.
    data->sameMics = false;
    if (i == 1 && !data->outputModeSwitched && data->micCount[0] == data->micCount[1]) {
      bool same = true;
      for (int j = 0; j < data->micCount[0]; ++j) {
        same = same && data->inputChannels[0][j] == data->inputChannels[1][j];
      }
      data->sameMics = same;
    }
    // Beam 0 is the fallback when no beam lies within 90 degrees. The index refers to activeBeams,
    // which is the `beams` list for beamformingMethod 0, so it can be used on tunings.beams below.
    int idx = 0;
    GetCurrentBeamIndex(data, &idx, i, beamformingChannelAzimuth(data, i), data->elevation);
    Beam const& beam = data->tunings.beams[idx];
    data->hfChannel[i] = beam.hf_channel;
    for (int j = 0; j < data->micCount[i]; ++j) {
      // Tuned steering values are stored by microphone number, while d is stored by position in
      // the channel. With S = 257, microphone 2 starts at 514 whatever its position j. The stride
      // is S even though only K values are copied.
      size_t const base = static_cast<size_t>(data->inputChannels[i][j]) * S;
      std::complex<float>* d = data->steeringVectors[i][j];
      for (int k = 0; k < K; ++k) {
        d[k] = std::complex<float>(beam.steering_vectors_re[base + k], beam.steering_vectors_im[base + k]);
      }
    }
  }
}
