// Reproducible uniform noise for the tests.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace testsupport {

// n values uniform in [-scale, scale) from a seeded generator.
inline std::vector<float> UniformNoise(std::size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

}  // namespace testsupport
