// One fuzz input of the capture container: the input is the bytes of a container file. The entry
// opens it, reads the microphone audio and every control version line by line, hands each version
// to the control-parameter reader, and saves a collection that parsed to read it back equal.
// Shared by the libFuzzer target and the normal suite.
#ifndef VEK_TESTS_FUZZ_CAPTURE_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_CAPTURE_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>

namespace capturefuzz {

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
void runOne(const uint8_t* data, size_t size);

}  // namespace capturefuzz

#endif  // VEK_TESTS_FUZZ_CAPTURE_FUZZ_ENTRY_H_
