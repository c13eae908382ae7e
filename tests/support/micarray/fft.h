// In-place radix-2 complex FFT in double precision, shared by the microphone-array simulator and
// the build-time HRTF table generator (tools/hrtfgen). Header-only so that the generator, a host
// program, needs no test library.
#pragma once

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace micarray {

// In-place radix-2 complex FFT (sign -1 forward, +1 inverse, unscaled); size a power of two.
inline void Fft(std::vector<std::complex<double>>& x, int sign) {
  constexpr double kFftPi = 3.14159265358979323846;
  std::size_t const n = x.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> const w = std::polar(1.0, sign * 2.0 * kFftPi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> t(1.0, 0.0);
      for (std::size_t j = 0; j < len / 2; ++j) {
        std::complex<double> const a = x[i + j], b = x[i + j + len / 2] * t;
        x[i + j] = a + b;
        x[i + j + len / 2] = a - b;
        t *= w;
      }
    }
  }
}

}  // namespace micarray
