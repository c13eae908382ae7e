// One fuzz input of the control-parameter reader: the input is the text itself. The entry reads
// it, checks that every event read serialises to a line that parses back to the same line,
// replays the events frame by frame into a dispatcher over the engine's control classes, jumps,
// and edits the list (add, erase, setters). Shared by the libFuzzer target and the normal suite.
#ifndef VEK_TESTS_FUZZ_CONTROLTEXT_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_CONTROLTEXT_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>

namespace controltextfuzz {

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
void runOne(const uint8_t* data, size_t size);

}  // namespace controltextfuzz

#endif  // VEK_TESTS_FUZZ_CONTROLTEXT_FUZZ_ENTRY_H_
