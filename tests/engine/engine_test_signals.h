// Reproducible test signals for the engine tests.
#pragma once

#include "support/noise.h"

namespace enginetest {

// n values uniform in [-1, 1) from a seeded generator.
inline std::vector<float> noise(std::size_t n, unsigned seed) { return testsupport::UniformNoise(n, seed); }

}  // namespace enginetest
