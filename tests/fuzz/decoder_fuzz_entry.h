// One fuzz input of the multi-track decoder: one or two tracks over up to four frames, decoded by
// a host that copies each frame's data and items into heap buffers of their own and frees them
// when the decode call returns (a decoder that reads an item after its call shows as a
// heap-use-after-free). Three leading bytes choose the tracks:
//   byte 0  kind of track 0, modulo 6: 0 raw spatial, configuration in-band (one version-1 item
//           per frame); 1 raw spatial, configuration up front, version 0; 2 the same, version 1;
//           3 raw loudspeaker; 4 raw first-order ambisonic; 5 coded spatial over the AAC decoder
//           adapter, configuration in-band, with a valid AudioSpecificConfig announcing the
//           metadata. (byte 0 / 6) odd: a second track, of kind (byte 0 / 12) modulo 6.
//   byte 1  raw PCM format of both tracks, modulo 3, plus 1 (16-bit, 24-bit, float)
//   byte 2  output. Bits 2-4 clear: the render mode of the value modulo 4: binaural (2 channels),
//           loudspeakers "5.0", decomposition (4), ambisonics (4). Otherwise the cheapest output
//           that takes every track: ambisonics, or binaural when a track is first-order ambisonic
//           (the only output of that kind). The costlier outputs thus run for one value in eight.
// The rest is a list of chunks, each a 16-bit big-endian length and that many bytes (a length
// past the end takes what is left):
//   per track: the raw track's codec-specific data (the 6-byte PCM description; ignored for
//           AAC), then the up-front metadata configuration item (up-front kinds only; other
//           kinds skip it)
//   then per frame (at most four), per track: the frame chunk, one byte m (metadata items,
//           modulo 5) and m item chunks. An empty raw frame chunk stands for white-noise PCM of
//           exactly the length the track takes.
// It runs addTrack, init and decode. A decoded frame must report a sample count within the
// decoder's output and, for float output, finite samples. Shared by the libFuzzer target, its
// seed generator and the normal test suite.
#ifndef VEK_TESTS_FUZZ_DECODER_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_DECODER_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace decoderfuzz {

enum Kind : uint8_t {
  kRawInBand = 0,
  kRawUpFrontV0 = 1,
  kRawUpFrontV1 = 2,
  kRawLoudspeaker = 3,
  kRawAmbisonic = 4,
  kCodedInBand = 5,
};
constexpr int kMaxFrames = 4;
constexpr int kMaxTracks = 2;

// What one input did: the results of addTrack (the first failure, or 0) and init, and of each
// decode (in order).
struct Outcome {
  int addTrack = -99;
  int init = -99;
  std::vector<int> decodes;
  int framesWithSound = 0;  // decoded frames with a non-zero sample
  int channels = 0;         // output channels of the chosen output
};

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
Outcome runOne(const uint8_t* data, size_t size);

struct Frame {
  std::vector<uint8_t> data;  // empty for a raw track: white noise of the right length
  std::vector<std::vector<uint8_t>> items;
};
// One track's part of an input.
struct TrackInput {
  Kind kind;
  std::vector<uint8_t> csd;
  std::vector<uint8_t> config;
  std::vector<Frame> frames;
};
// The input for a track of `kind` from its parts.
std::vector<uint8_t> makeInput(Kind kind, int formatIndex, int renderIndex, const std::vector<uint8_t>& csd,
                               const std::vector<uint8_t>& config, const std::vector<Frame>& frames);
// The input for two tracks (frames decoded as far as both have them).
std::vector<uint8_t> makeInput(const TrackInput& first, const TrackInput& second, int formatIndex, int renderIndex);

// Inputs for every kind, made with the spatial-track maker and our AAC encoder, and multi-frame
// inputs of two version 1 tracks with one damaged group, with the outcome each must give.
struct Seed {
  std::string name;
  std::vector<uint8_t> input;
  Outcome expected;
};
std::vector<Seed> makeSeeds();

// The fuzz corpus: the inputs of makeSeeds and, for each one whose output is not already the
// cheapest, the same input rendered to the cheapest output (named "<seed>_cheapest").
std::vector<Seed> corpusSeeds();

}  // namespace decoderfuzz

#endif  // VEK_TESTS_FUZZ_DECODER_FUZZ_ENTRY_H_
