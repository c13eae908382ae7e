// libFuzzer target of the spatial metadata readers and the quantisation maps.
#include <cstddef>
#include <cstdint>

#include "spacmeta_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  spacmetafuzz::runOne(data, size);
  return 0;
}
