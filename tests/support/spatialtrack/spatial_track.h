// Spatial tracks for the decoder tests, benchmarks and fuzz seeds: the metadata items of a
// spatial track, made with the encoder's metadata writers, and matching transport PCM.
//
// A track is described by its shape (metadata version, band count, band-table row, directions,
// microphones and their position indices, frames per group, engine frame length) and by one scene
// per engine frame: per direction and band an azimuth and elevation in DEGREES (azimuth positive
// to the left, 0 in front) and a direct-to-total ratio in 0..1.
//
// Items (vekaudiocodec::CodecData views into the SpatialTrack, valid while it lives):
//   config     the configuration item, with the metadata version in its version field.
//              Version 0: the configuration box (frame length = the engine frame length, the band
//              limits of the band-table row for frameLength + 1 bins, unit equalisation, the
//              microphone positions of the indices). Version 1: the configuration alone, padded
//              to a byte (it also heads every group).
//   frames[k]  the item of engine frame k. Version 0: that frame's sample. Version 1: the bytes
//              of the group holding frame k (configuration, `subframes` samples, padding); every
//              frame of a group carries the same bytes, as the reader takes the whole group at
//              the group's first frame and reads on in it for the others.
// A host frame of engine frame length x subframes samples thus goes with `subframes` items.
//
// Transport PCM is interleaved float, samplesPerChannel x channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vekaudiocodec/codec_types.h"

namespace spatialtrack {

using Bytes = std::vector<uint8_t>;

struct BandDirection {
  float azimuthDeg = 0.0f;    // degrees, positive to the left
  float elevationDeg = 0.0f;  // degrees, positive up
  float ratio = 1.0f;         // direct-to-total energy ratio, 0..1
};

// One engine frame: directions x bands entries, index [direction * bands + band].
using Scene = std::vector<BandDirection>;

struct TrackShape {
  unsigned long version = 1;  // metadata version: 0 or 1
  int bands = 32;             // 1..32 in version 1 (the synthesis processors need 32)
  int directions = 1;         // 1 or 2
  int row = 16;               // band-table row; version 1 groups of 2 or more need 15 or 16
  int mics = 2;               // transport channels the metadata describes
  // Microphone position indices. Two microphones: one entry, the two-microphone table row
  // (12 is the pair at +90 and -90 degrees). Otherwise one single-microphone row per microphone.
  std::vector<unsigned char> micIndices = {12};
  int subframes = 2;          // engine frames per group (version 1, 1..4); kept in the box for version 0
  int frameLength = 512;      // engine frame length in samples
  bool binaural = false;      // binaural (stereo) transport mode of the metadata
};

// The shape used throughout: version 1, 32 bands of row 16, one direction, the +-90 degree
// microphone pair, groups of 2 frames of 512 samples. version 0 gives the same with the
// version 0 layout.
TrackShape DefaultShape(unsigned long version = 1);

// Every band of every direction at one direction and ratio.
Scene UniformScene(const TrackShape& shape, float azimuthDeg, float elevationDeg = 0.0f, float ratio = 1.0f);

struct SpatialTrack {
  unsigned long version = 0;
  Bytes config;
  std::vector<Bytes> frames;  // one per engine frame

  vekaudiocodec::CodecData configItem() const;
  // Frame k's item; an empty item (null, size 0) for k past the end.
  vekaudiocodec::CodecData frameItem(std::size_t k) const;
};

// Writes the items of `engineFrames` frames. scenes holds one scene per engine frame, or a single
// scene used for every frame; each scene holds directions x bands entries. Version 1 needs a
// whole number of groups (engineFrames a multiple of subframes). Returns false, with a message in
// *error when given, for a shape or scene the writers refuse.
bool MakeSpatialTrack(const TrackShape& shape, const std::vector<Scene>& scenes, int engineFrames, SpatialTrack& out,
                      std::string* error = nullptr);

// Interleaved white noise, uniform in [-scale, scale), independent per channel.
std::vector<float> WhiteNoise(int channels, int samplesPerChannel, unsigned seed, float scale = 1.0f);

// A transport of shape.mics channels consistent with the scene: each band of a white-noise source
// is picked up by microphone m with the gain p + (1 - p) cos(angle between the band's direction and
// microphone m's direction), scaled by sqrt(ratio) and summed over the directions, plus a diffuse
// part of gain sqrt((1 - ratio) / 3) from noise independent per channel. Band edges are those of
// shape.row at frameLength + 1 bins; the gains are zero-phase over the whole signal (one FFT of
// the next power of two). p = 0.5 is a cardioid; 1 is omnidirectional. Output peak is about
// `scale`.
std::vector<float> Transport(const TrackShape& shape, const Scene& scene, int samplesPerChannel, unsigned seed,
                             float scale = 0.5f, float pattern = 0.5f);

// The 6-byte description of a raw PCM track: sample rate (big-endian uint32), channels
// (big-endian uint16).
Bytes RawPcmDescription(uint32_t sampleRate, uint16_t channels);

}  // namespace spatialtrack
