// Reproducible test signals for the engine tests.
#pragma once

#include <random>
#include <vector>

namespace enginetest {

// n values uniform in [-1, 1) from a seeded generator.
inline std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

}  // namespace enginetest
