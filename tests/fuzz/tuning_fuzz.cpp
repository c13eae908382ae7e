// libFuzzer target of the tuning-document loader and the processors that read its devices.
#include <cstddef>
#include <cstdint>

#include "tuning_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tuningfuzz::runOne(data, size);
  return 0;
}
