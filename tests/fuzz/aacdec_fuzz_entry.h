// One fuzz input of the AAC decoder front end. The first byte picks the form, the rest is the
// stream:
//   bits 0-1  0 ADTS (stream form of Init), 1 ADIF ("ADIF" put in front of the rest),
//             2 raw (configuration form: the next byte gives the AudioSpecificConfig length,
//             then that many bytes), 3 ADTS handed over in pieces of 1 + (bits 4-7) bytes
//   bit 2     SetOldSyntax before Init
// SeekSync, CountFrameBytes and Decode (all four output types, decimations 0 to 2, a Reset now
// and then) then walk the rest. Shared by the libFuzzer target and the normal test suite.
#ifndef VEK_TESTS_FUZZ_AACDEC_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_AACDEC_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>

namespace aacdecfuzz {

constexpr uint8_t kFormAdts = 0;
constexpr uint8_t kFormAdif = 1;
constexpr uint8_t kFormRaw = 2;
constexpr uint8_t kFormAdtsPieces = 3;
constexpr uint8_t kOldSyntax = 4;

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
void runOne(const uint8_t* data, size_t size);

}  // namespace aacdecfuzz

#endif  // VEK_TESTS_FUZZ_AACDEC_FUZZ_ENTRY_H_
