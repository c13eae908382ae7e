// One fuzz input of a spatial engine track. The first byte's low bit picks the metadata version
// (0 or 1), its bits 1-3 the output: all clear binaural (two channels), else the cheaper ambisonic
// output (four channels). The rest is a list of chunks, each a 16-bit big-endian length and that
// many bytes (a length past the end takes what is left):
//   chunk 0        the metadata configuration item of the track record
//   chunks 1 .. 8  metadata items, consumed by up to two input frames of 1024 samples:
//                  version 1 gives each frame one item (the group), shared by its engine frames;
//                  version 0 gives each engine frame an item of its own. Missing items reach the
//                  track as empty items.
// The track is a raw two-channel spatial track with head tracking; addTrack, init and decode run
// on it over a fixed white-noise transport. A track the decoder accepts must have an engine frame
// size that divides 1024, and every decoded sample must be finite.
// Shared by the libFuzzer target, its seed generator and the normal test suite.
#ifndef VEK_TESTS_FUZZ_SPAC_TRACK_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_SPAC_TRACK_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace spactrackfuzz {

constexpr int kFrameLength = 1024;  // samples per channel of an input frame
constexpr int kMaxFrames = 2;
constexpr int kMaxItems = 8;

// What one input did: the first non-zero result of addTrack, init or decode (0 when every call
// succeeded), the engine frames decoded without error and the energy of each output channel
// (left, right; for ambisonic output its first two) over them.
struct Outcome {
  int status = 0;
  int framesDecoded = 0;
  double energy[2] = {0.0, 0.0};
};

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
Outcome runOne(const uint8_t* data, size_t size);

// The input of a version over its configuration and frame items.
std::vector<uint8_t> makeInput(unsigned long version, std::vector<uint8_t> const& config,
                               std::vector<std::vector<uint8_t>> const& items);

// Inputs made from spatial tracks of the test support's maker, each rendered binaurally and to the
// ambisonic output ("<name>_ambisonics"), with the outcome each must give.
struct Seed {
  std::string name;
  std::vector<uint8_t> input;
  Outcome expected;
};
std::vector<Seed> trackSeeds();

}  // namespace spactrackfuzz

#endif  // VEK_TESTS_FUZZ_SPAC_TRACK_FUZZ_ENTRY_H_
