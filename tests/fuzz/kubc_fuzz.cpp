// libFuzzer target of the data-stream editor, element parser and AudioSpecificConfig reader.
#include <cstddef>
#include <cstdint>

#include "kubc_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kubcfuzz::runOne(data, size);
  return 0;
}
