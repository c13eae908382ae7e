// libFuzzer target of a spatial engine track: configuration and frame metadata from the input.
#include <cstddef>
#include <cstdint>

#include "spac_track_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  spactrackfuzz::runOne(data, size);
  return 0;
}
