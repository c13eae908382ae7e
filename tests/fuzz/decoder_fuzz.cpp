// libFuzzer target of the multi-track decoder: track kind, codec data, metadata and frames from
// the input.
#include <cstddef>
#include <cstdint>

#include "decoder_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decoderfuzz::runOne(data, size);
  return 0;
}
