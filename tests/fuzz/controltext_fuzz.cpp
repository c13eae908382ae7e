// libFuzzer target of the control-parameter reader, its event list and the replay into the codec
// control dispatcher.
#include <cstddef>
#include <cstdint>

#include "controltext_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  controltextfuzz::runOne(data, size);
  return 0;
}
