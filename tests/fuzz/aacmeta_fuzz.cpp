// libFuzzer target of the metadata carriage in AAC: extraction, configuration checks, injection and
// configuration rewriting.
#include <cstddef>
#include <cstdint>

#include "aacmeta_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aacmetafuzz::runOne(data, size);
  return 0;
}
