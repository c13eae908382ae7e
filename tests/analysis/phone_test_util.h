// Helpers shared by the tests of the phone capture processors.
#pragma once

#include <vector>

#include "hpfilter.h"

namespace phonetest {

// The inputs through the high-pass filter at its lowest cutoff (50 Hz), with unity gains, in
// frames of `frame` samples.
inline std::vector<std::vector<float>> HighPassed(std::vector<std::vector<float>> const& x,
                                                  int frame = 1024) {
  int const channels = static_cast<int>(x.size());
  int const frames = static_cast<int>(x[0].size()) / frame;
  HpFilterData* hp = nullptr;
  initHpFilter(&hp, frame, channels, nullptr);
  std::vector<std::vector<float>> y = x;
  std::vector<float const*> in(channels);
  std::vector<float*> out(channels);
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < channels; ++ch) {
      in[ch] = x[ch].data() + f * frame;
      out[ch] = y[ch].data() + f * frame;
    }
    ProcessHpFilter(hp, in.data(), out.data());
  }
  freeHpFilter(hp);
  return y;
}

}  // namespace phonetest
