// libFuzzer target of the capture container, its control collection and the control-parameter
// reader over its versions.
#include <cstddef>
#include <cstdint>

#include "capture_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  capturefuzz::runOne(data, size);
  return 0;
}
