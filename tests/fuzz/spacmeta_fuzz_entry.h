// One fuzz input of the spatial metadata readers and the quantisation maps. The first byte picks
// the operation (modulo kOpCount); the rest is a list of chunks, each a 16-bit big-endian length
// and that many bytes (a length past the end takes what is left):
//   0  version 0 facade: chunk 0 configuration (peek, records sized by the peek, read), then one
//      sample per chunk
//   1  version 1 facade: chunk 0 peeked, then one group buffer per chunk, read frame by frame
//   2  layout readers of both versions on records of fixed counts (the first chunk's first bytes
//      pick them): configuration sizes, configuration and sample, each must leave the records
//      unchanged when it refuses
//   3  quantiser and maps on the bytes taken as floats (NaN and infinities included)
// Shared by the libFuzzer target, its seed generator and the normal test suite.
#ifndef VEK_TESTS_FUZZ_SPACMETA_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_SPACMETA_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spacmetafuzz {

constexpr uint8_t kOpVersion0 = 0;
constexpr uint8_t kOpVersion1 = 1;
constexpr uint8_t kOpLayoutReaders = 2;
constexpr uint8_t kOpQuantiser = 3;
constexpr uint8_t kOpCount = 4;

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
void runOne(const uint8_t* data, size_t size);

// The input of an operation over chunks.
std::vector<uint8_t> makeInput(uint8_t op, std::vector<std::vector<uint8_t>> const& chunks);

}  // namespace spacmetafuzz

#endif  // VEK_TESTS_FUZZ_SPACMETA_FUZZ_ENTRY_H_
