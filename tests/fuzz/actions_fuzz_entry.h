// One fuzz input of the tuning-action runners. The input is text: its first line is the encoder's
// mode name ("-" for none), every further line an action string. The lines run as a post-init
// list over a recording control (which refuses three controllers with -13, -14 and -15) and as a
// pre-init list over an encoder attribute store. The entry checks the codes, that the list behaves
// as its actions one by one, that skipped actions make no call, and that every applied call,
// written back as an action string, parses to the same call. Shared by the libFuzzer target and
// the normal suite.
#ifndef VEK_TESTS_FUZZ_ACTIONS_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_ACTIONS_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>

namespace actionsfuzz {

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
void runOne(const uint8_t* data, size_t size);

}  // namespace actionsfuzz

#endif  // VEK_TESTS_FUZZ_ACTIONS_FUZZ_ENTRY_H_
