// Temporal noise shaping arithmetic that an AAC encoder and decoder share (ISO/IEC 14496-3 subclause
// 4.6.9): the inverse quantisation of a reflection-coefficient code, the step-up recursion from
// reflection (PARCOR) to direct-form LPC coefficients, and the moving-average (analysis) filter.
//
// Conventions: reflection coefficients are 0-based (k[0] is the first order); lpc[0] is 1 and
// lpc[1..order] follow. direction 0 filters upward in frequency, 1 downward. Nothing allocates.
#pragma once

#include <algorithm>
#include <cmath>

constexpr int kAacTnsStepUpMaxOrder = 32;

// sin(code x pi/2 / (2^(r-1) - 0.5)) for code >= 0, with 2^(r-1) + 0.5 for negative codes; r is 3 or 4
// (any other value is read as 3) and the code is clamped to the r-bit range.
inline float AacTnsCoefficient(int resolutionBits, int code) {
  const int r = resolutionBits == 4 ? 4 : 3;
  const int range = 1 << (r - 1);
  code = std::clamp(code, -range, range - 1);
  const double step = code >= 0 ? range - 0.5 : range + 0.5;
  return static_cast<float>(std::sin(code * (std::acos(-1.0) / 2.0) / step));
}

// a_m[i] = a_(m-1)[i] + k_m a_(m-1)[m - i], a_m[m] = k_m, for m = 1 .. order (at most 32).
inline void AacTnsStepUp(const float* reflection, int order, float* lpc) {
  float previous[kAacTnsStepUpMaxOrder + 1];
  order = std::clamp(order, 0, kAacTnsStepUpMaxOrder);
  lpc[0] = 1.0f;
  for (int m = 1; m <= order; ++m) {
    std::copy_n(lpc, m, previous);
    const float k = reflection[m - 1];
    for (int i = 1; i < m; ++i) lpc[i] = previous[i] + k * previous[m - i];
    lpc[m] = k;
  }
}

// In place, along the direction: y[n] = x[n] + sum_(i=1..order) lpc[i] x[n - i], zero history.
inline void AacTnsMaFilter(float* lines, int count, int direction, const float* lpc, int order) {
  const int step = direction ? -1 : 1;
  float* x = direction ? lines + count - 1 : lines;
  // Backwards along the direction, so that every tap still reads an unfiltered line.
  for (int n = count - 1; n >= 0; --n) {
    float y = x[n * step];
    const int taps = std::min(n, order);
    for (int i = 1; i <= taps; ++i) y += lpc[i] * x[(n - i) * step];
    x[n * step] = y;
  }
}
