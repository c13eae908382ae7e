/*
 * Prepares the equaliser and the STFT window for phone capture. Gains are worked out at the AGC
 * band centres and given alike to every channel; the window is built in a stack buffer and then
 * handed to the STFT.
 */
#include "mobilefrontend.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "agc.h"
#include "bandtables.h"

namespace {
constexpr int kMaxWindow = 2048;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void InitEq(std::unique_ptr<algorithm::Eq>& eq, AP_Tunings const* tunings, int bands, int bins, int channels) {
  std::vector<float> const centres = GetAgcFreqBandCenterHz(bins);
  int const count = std::min(bands, static_cast<int>(centres.size()));
  std::vector<float> gains = getDeviceEqGains(tunings, centres.data(), count);
  // Bands without a centre frequency get a gain of 1.
  gains.resize(bands, 1.0f);
  eq = std::make_unique<algorithm::Eq>(channels, bands, GetAgcFreqBandLimitsBins(bins));
  for (int ch = 0; ch < channels; ++ch) eq->SetChannelEq(ch, gains);
}

bool MakeMobileSpacWindow(float* w, int length) {
  if (!w || length < 1 || length > kMaxWindow) return false;
  int const half = length / 2;
  std::fill(w, w + length, 0.0f);
  // A rise exists from half = 65, length 130, where the divisor length - 128 is still positive at
  // 2.
  if (half - 32 >= 33) {
    for (int j = 32; j < half - 32; ++j) w[j] = static_cast<float>(std::sin((j - 31.5) * kPi / (length - 128)));
  }
  for (int j = std::max(half - 32, 0); j < half; ++j) w[j] = 1.0f;
  for (int k = 0; k < half; ++k) w[length - 1 - k] = w[k];
  return true;
}

void SetMobileSpacStftWindows(StftData* stft, int length) {
  float w[kMaxWindow];
  if (!MakeMobileSpacWindow(w, length)) return;
  setSTFTWindow(stft, w, length);
}
