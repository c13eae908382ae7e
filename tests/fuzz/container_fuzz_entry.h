// One fuzz input of the container readers that `vekdemo decode` and `aac-decode` read coded AAC
// with (vekdemo::CodedReader: the MP4 box, sample-table and fragment scans, the patch layer under
// libavformat, the Matroska scan, the frame clock and the ADTS splitter). The input is a whole
// file: its bytes go to a memory file, which the reader opens by its /proc/self/fd path as it opens
// a path it is given, and every item is read to the end, each frame's bytes touched and laid out by
// the report the commands count with (decode_report.h), then every note the commands print. Inputs
// are meant to be small (the fuzz target takes at most kLargestInput bytes): a libavformat open
// costs about a millisecond. Shared by the libFuzzer target and the normal test suite's replay.
#ifndef VEK_TESTS_FUZZ_CONTAINER_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_CONTAINER_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace containerfuzz {

constexpr size_t kLargestInput = 65536;

// What one input gave.
struct Outcome {
  bool opened = false;    // Open took it
  std::string container;  // info().container once opened
  long frames = 0;        // kFrame items
  long silent = 0;        // frames of silence (kSilent items, each of its `frames`)
  long gaps = 0;          // frames of silence for gaps in the times (kGap items)
  long lost = 0;          // kLost items
  long unread = 0;        // frames announced past where reading ended (reader.unread())
  unsigned checksum = 0;  // of the frames' bytes, each read for the sanitizers to see
  std::string error;      // Open's refusal, or why Next stopped
};

Outcome runOne(const uint8_t* data, size_t size);

}  // namespace containerfuzz

#endif  // VEK_TESTS_FUZZ_CONTAINER_FUZZ_ENTRY_H_
