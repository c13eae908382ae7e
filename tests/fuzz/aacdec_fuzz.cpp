// libFuzzer target of the AAC decoder front end (see aacdec_fuzz_entry.h for the input layout).
#include <cstddef>
#include <cstdint>

#include "fuzz/aacdec_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aacdecfuzz::runOne(data, size);
  return 0;
}
