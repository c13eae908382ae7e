// The ten built-in AGC parameter sets, answered by devconfig::DeviceConfig::GetAgcParameters when
// the document gives no "agc" records. Built during static initialisation (on first use), read-only
// afterwards; the pointers stay valid for the library's lifetime.
#pragma once

#include <vector>

#include "kubcapturedevice.h"

namespace devconfig {

// The default records of one AgcProcessor value, mode-0 record first: processors 0, 1, 4 and 6
// two records, 2 and 3 one (mode 4), any other value none.
std::vector<const AgcParameters*> DefaultAgcParameters(int processor);

// Record n (1 to 10) of the design's table, or null.
const AgcParameters* DefaultAgcRecord(int n);

// The four per-band frequency shapes (32 values, dB), shape 1 to 4.
const std::vector<float>& AgcFrequencyShape(int shape);
// The two direction-shape sets (3 rows of 18): directional = false gives the all-zero set.
const std::vector<std::vector<float>>& AgcDirectionShape(bool directional);

}  // namespace devconfig
