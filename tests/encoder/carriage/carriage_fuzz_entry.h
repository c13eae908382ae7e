// One fuzz input through the encoder side of the metadata carriage. The first byte picks the call,
// the rest is the data:
//   0  inject a fixed 300-byte payload into the data as a raw 48 kHz frame
//   1  rewrite the data as the host's AudioSpecificConfig, channel-configuration form
//   2  the same, program-config form
//   3  the wrapper's init with the data as the host's configuration, then one encode
#pragma once

#include <cstddef>
#include <cstdint>

namespace carriagefuzz {

constexpr int kOpCount = 4;

// Returns the code of the call (never reads outside data[0 .. size-1]).
int runOne(const uint8_t* data, size_t size);

}  // namespace carriagefuzz
