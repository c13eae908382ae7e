// A set of frequency bands of an STFT spectrum given by each band's upper limit, with bin and Hz
// conversions. Band 0 starts at bin 0, band b at highLimitsBins[b - 1] + 1. A value class; no
// allocation after construction except in the copying getters.
#pragma once

#include <vector>

namespace algorithmUtils {

class BandLimits {
 public:
  // Keeps the bins (last bin of each band) and derives Hz[b] = (bins[b] + 0.5) samplingRate /
  // (2 binCount - 2), in single precision.
  BandLimits(int samplingRate, unsigned long binCount, std::vector<int> const& highLimitsBins);
  // Keeps the Hz limits and derives bins[b] = trunc(Hz[b] (binCount - 1) 2 / samplingRate), in
  // single precision (values beyond the int range are clamped, a NaN gives 0).
  BandLimits(int samplingRate, unsigned long binCount, std::vector<float> const& highLimitsHz);

  int SamplingRate() const { return samplingRate; }
  unsigned long BinCount() const { return binCount; }
  unsigned long HighLimitCount() const { return static_cast<unsigned long>(highLimitsBins.size()); }
  std::vector<int> HighLimitsBins() const { return highLimitsBins; }
  std::vector<float> HighLimitsHz() const { return highLimitsHz; }
  // Band count + 1 entries: 0, then every upper bin + 1; empty when there are no bands.
  std::vector<int> LowLimitsBins() const;
  // sqrt(previous upper limit x upper limit b), the previous limit 0 for band 0 (Hz).
  std::vector<float> GeometricCenterHz() const;
  // (previous upper limit + upper limit b) / 2, with 0 before band 0 (Hz).
  std::vector<float> ArithmeticCenterHz() const;

 private:
  int samplingRate;
  unsigned long binCount;
  std::vector<int> highLimitsBins;
  std::vector<float> highLimitsHz;
};

}  // namespace algorithmUtils
