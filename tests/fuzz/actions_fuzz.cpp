// libFuzzer target of the tuning-action runners.
#include <cstddef>
#include <cstdint>

#include "actions_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  actionsfuzz::runOne(data, size);
  return 0;
}
