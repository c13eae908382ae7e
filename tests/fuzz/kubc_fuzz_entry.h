// One fuzz input of the data-stream editor and AudioSpecificConfig reader. The first byte picks the
// operation, the rest is the data:
//   0..15   KUBC_aac_Parse with sampling frequency index (byte & 15)
//   16      KUBC_aac_ParseADTSFrame
//   17..20  insert, get, remove or convert with fixed small items (ADTS input)
//   21..24  the same with raw input at 44.1 kHz
//   25      ReadMP4AudioConfig
// Other values wrap around. Shared by the libFuzzer target and the normal test suite.
#ifndef VEK_TESTS_FUZZ_KUBC_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_KUBC_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>

namespace kubcfuzz {

constexpr uint8_t kOpParse = 0;
constexpr uint8_t kOpParseAdts = 16;
constexpr uint8_t kOpEditAdts = 17;
constexpr uint8_t kOpEditRaw = 21;
constexpr uint8_t kOpAudioConfig = 25;
constexpr uint8_t kOpCount = 26;

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
void runOne(const uint8_t* data, size_t size);

}  // namespace kubcfuzz

#endif  // VEK_TESTS_FUZZ_KUBC_FUZZ_ENTRY_H_
