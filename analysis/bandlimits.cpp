/*
 * Converts upper band limits between spectrum bins and Hz and derives lower limits and band
 * centres from them. Each constructor keeps the form it was given and computes the other, so both
 * lists have equal length. Bin binCount - 1 stands for half the sampling rate.
 */
#include "bandlimits.h"

#include <cmath>

namespace algorithmUtils {
namespace {

// Casting a float outside the int range is undefined, hence the explicit ends.
int TruncToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return 2147483647;  // the largest float below 2^31
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

BandLimits::BandLimits(int samplingRate_, unsigned long binCount_, std::vector<int> const& bins)
    : samplingRate(samplingRate_), binCount(binCount_), highLimitsBins(bins), highLimitsHz(bins.size()) {
  float divisor = static_cast<float>(2 * binCount - 2);  // integer divisor, then converted
  for (size_t b = 0; b < bins.size(); ++b) {
    // The half bin puts the edge midway to the next bin: bin 10 of 257 at 16000 Hz gives 10.5 x
    // 16000 / 512 = 328.125 Hz.
    highLimitsHz[b] = (static_cast<float>(bins[b]) + 0.5f) * static_cast<float>(samplingRate) / divisor;
  }
}

BandLimits::BandLimits(int samplingRate_, unsigned long binCount_, std::vector<float> const& hz)
    : samplingRate(samplingRate_), binCount(binCount_), highLimitsBins(hz.size()), highLimitsHz(hz) {
  for (size_t b = 0; b < hz.size(); ++b) {
    // The inverse scale: 328.125 Hz gives 10.5, truncated back to bin 10.
    float v = hz[b] * static_cast<float>(binCount - 1) * 2.0f / static_cast<float>(samplingRate);
    highLimitsBins[b] = TruncToInt(v);
  }
}

std::vector<int> BandLimits::LowLimitsBins() const {
  if (highLimitsBins.empty()) return {};
  std::vector<int> low(highLimitsBins.size() + 1);
  low[0] = 0;
  // Upper bins 3 and 7 give 0, 4, 8; the last entry is one past the final band.
  for (size_t b = 0; b < highLimitsBins.size(); ++b) low[b + 1] = highLimitsBins[b] + 1;
  return low;
}

std::vector<float> BandLimits::GeometricCenterHz() const {
  std::vector<float> c(highLimitsHz.size());
  float prev = 0.0f;
  for (size_t b = 0; b < highLimitsHz.size(); ++b) {
    // Band 0 has a centre of 0, since its lower limit is 0.
    c[b] = std::sqrt(prev * highLimitsHz[b]);
    prev = highLimitsHz[b];
  }
  return c;
}

std::vector<float> BandLimits::ArithmeticCenterHz() const {
  std::vector<float> c(highLimitsHz.size());
  float prev = 0.0f;
  for (size_t b = 0; b < highLimitsHz.size(); ++b) {
    c[b] = (prev + highLimitsHz[b]) * 0.5f;
    prev = highLimitsHz[b];
  }
  return c;
}

}  // namespace algorithmUtils
