// Temporal noise shaping arithmetic that an AAC encoder and decoder share (ISO/IEC 14496-3 subclause
// 4.6.9): the step-up recursion from reflection (PARCOR) to direct-form LPC coefficients, and the
// moving-average (analysis) filter.
//
// Conventions: reflection coefficients are 0-based (k[0] is the first order); lpc[0] is 1 and
// lpc[1..order] follow. direction 0 filters upward in frequency, 1 downward. Nothing allocates.
#pragma once

#include <algorithm>

constexpr int kAacTnsStepUpMaxOrder = 32;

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
