// libFuzzer target of the container readers of vekdemo decode (see container_fuzz_entry.h).
#include <cstddef>
#include <cstdint>

#include "container_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > containerfuzz::kLargestInput) return 0;
  containerfuzz::runOne(data, size);
  return 0;
}
