// Shared phone front end: the analysis window and the device equaliser set-up.
#include "mobilefrontend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "agc.h"
#include "bandtables.h"
#include "kubcapturedevice.h"
#include "stft.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(MobileSpacWindow, HasItsZeroRiseOnesAndMirroredFall) {
  std::vector<float> w(2048, -1.0f);
  ASSERT_TRUE(MakeMobileSpacWindow(w.data(), 2048));
  for (int j = 0; j < 32; ++j) EXPECT_EQ(w[j], 0.0f) << j;
  EXPECT_NEAR(w[32], std::sin(0.5 * kPi / 1920), 1e-7);
  EXPECT_NEAR(w[991], std::sin(959.5 * kPi / 1920), 1e-6);  // the last of 960 rising samples
  for (int j = 992; j < 1024; ++j) EXPECT_EQ(w[j], 1.0f) << j;
  for (int k = 0; k < 1024; ++k) EXPECT_EQ(w[2047 - k], w[k]) << k;
  // Short windows have no rise; the longest window is 2048.
  std::vector<float> s(100, -1.0f);
  ASSERT_TRUE(MakeMobileSpacWindow(s.data(), 100));
  for (int j = 0; j < 18; ++j) EXPECT_EQ(s[j], 0.0f);
  for (int j = 18; j < 82; ++j) EXPECT_EQ(s[j], 1.0f);
  std::vector<float> big(4096, -1.0f);
  EXPECT_FALSE(MakeMobileSpacWindow(big.data(), 4096));
  EXPECT_EQ(big[0], -1.0f);
}

// With the sine synthesis window the overlap-add of the mobile analysis window leaves a gain
// ripple of 0.12 %: the output is the input delayed by one hop within that ripple.
TEST(MobileSpacWindow, StftRoundTripIsTheDelayedInputWithinTheWindowRipple) {
  constexpr int kHop = 1024;
  StftData* analysis = nullptr;
  StftData* synthesis = nullptr;
  ASSERT_NE(initSTFT(&analysis, 2048, kHop, 1, 0), nullptr);
  ASSERT_NE(initSTFT(&synthesis, 2048, kHop, 1, 1), nullptr);
  SetMobileSpacStftWindows(analysis, 2048);
  EXPECT_EQ(analysis->window[10], 0.0f);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  std::vector<float> x(6 * kHop);
  for (float& v : x) v = noise(rng);
  std::vector<float> re(kHop + 1), im(kHop + 1), out(kHop);
  DSPSplitComplex spectrum{re.data(), im.data()};
  float* outPtr = out.data();
  double worst = 0.0;
  for (int f = 0; f < 6; ++f) {
    analysis->input[0] = x.data() + f * kHop;
    stft(analysis, &spectrum, 1, false, nullptr);
    istft(synthesis, &spectrum, &outPtr, 1);
    if (f == 0) continue;
    for (int n = 0; n < kHop; ++n) {
      double const ref = x[(f - 1) * kHop + n];
      worst = std::max(worst, std::fabs(out[n] - ref) - 0.0013 * std::fabs(ref));
    }
  }
  EXPECT_LT(worst, 1e-5);
  freeSTFT(analysis);
  freeSTFT(synthesis);
}

TEST(InitEq, GivesEveryChannelTheDeviceGainsAtTheBandCentres) {
  AP_Tunings t;
  for (int i = 0; i < 24; ++i) t.deviceEqBarkBands[i] = 1.0f + 0.1f * i;
  std::unique_ptr<algorithm::Eq> eq;
  InitEq(eq, &t, 32, 1025, 2);
  ASSERT_TRUE(eq);
  EXPECT_EQ(eq->FreqBandLimitsBins(), GetAgcFreqBandLimitsBins(1025));
  std::vector<float> const centres = GetAgcFreqBandCenterHz(1025);
  std::vector<float> const expected = getDeviceEqGains(&t, centres.data(), 32);
  ASSERT_EQ(eq->EqGains().size(), 2u);
  EXPECT_EQ(eq->EqGains()[0], expected);
  EXPECT_EQ(eq->EqGains()[1], expected);
  EXPECT_GT(expected[31], expected[0]);  // the rising table reaches the bands
  // A device without tunings gets unity gains.
  InitEq(eq, nullptr, 32, 1025, 1);
  EXPECT_EQ(eq->EqGains()[0], std::vector<float>(32, 1.0f));
}
