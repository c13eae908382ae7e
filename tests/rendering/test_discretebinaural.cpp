// Discrete binaural renderer: the plain pass of a fresh renderer, the filter and send-gain ramps,
// the direct path of a lateral source against the HRTF interpolator (magnitude, level per band,
// interaural lag), channel-count handling and the build rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "agc.h"
#include "devconfig.h"
#include "discretebinaural.h"
#include "hrtfinterpolator.h"
#include "reverb.h"
#include "support/noise.h"

namespace {

constexpr int kFs = 48000;
constexpr int kFrame = 512;
constexpr int kLatency = kDiscreteBinauralLatency;  // 1152
constexpr int kReverbOnset = 1919;                   // after the direct part
constexpr double kPi = 3.14159265358979323846;

struct RendererDeleter {
  void operator()(DiscreteBinauralData* r) const { discrete_binaural_free(r); }
};
using Renderer = std::unique_ptr<DiscreteBinauralData, RendererDeleter>;
struct AgcDeleter {
  void operator()(AgcData* a) const { freeAgc(a); }
};
using Agc = std::unique_ptr<AgcData, AgcDeleter>;

Renderer MakeRenderer(int channels, int frame = kFrame) {
  DiscreteBinauralData* r = reinterpret_cast<DiscreteBinauralData*>(0x1);  // a refusal clears it
  discrete_binaural_init(&r, kFs, frame, channels);
  return Renderer(r);
}

// The renderer's AGC with the AGC off (internal mode 3): the direct spectra pass untouched.
Agc MakeAgcOff() {
  static std::unique_ptr<devconfig::DeviceConfig> device = devconfig::MakeDeviceConfig("");
  std::vector<const AgcParameters*> const params = device->GetAgcParameters(3);
  AgcData* a = nullptr;
  initAgc(&a, 256, 128, kFs, 2, 2, 0, nullptr, 1.0f, &params);
  if (a) SetAgcMode(a, 3);
  return Agc(a);
}

struct Position {
  float azimuth, elevation, direct, send;
};

// Renders whole signals frame by frame; `position`, when given, is set before every frame.
std::vector<std::vector<float>> Render(DiscreteBinauralData* r, AgcData* agc, std::vector<std::vector<float>>& in,
                                       const Position* position, int channels = -1) {
  int const frames = static_cast<int>(in[0].size()) / r->frameLength;
  int const n = channels < 0 ? static_cast<int>(in.size()) : channels;
  std::vector<std::vector<float>> out(2, std::vector<float>(in[0].size(), 0.0f));
  std::vector<float*> ptr(in.size());
  for (int f = 0; f < frames; ++f) {
    for (size_t c = 0; c < in.size(); ++c) ptr[c] = in[c].data() + f * r->frameLength;
    if (position) {
      for (int c = 0; c < n; ++c)
        discrete_binaural_set_position(r, c, position->azimuth, position->elevation, position->direct, position->send);
    }
    float* o[2] = {out[0].data() + f * r->frameLength, out[1].data() + f * r->frameLength};
    discrete_binaural_process(r, agc, ptr.data(), n, o, 0.65f, 1.0f);
  }
  return out;
}

// DFT of x[first, first + n) at frequency f (Hz).
std::complex<double> Dft(const std::vector<float>& x, int first, int n, double f) {
  std::complex<double> s = 0.0;
  for (int i = 0; i < n; ++i) s += double(x[first + i]) * std::polar(1.0, -2.0 * kPi * f * i / kFs);
  return s;
}

TEST(DiscreteBinaural, BuildRules) {
  struct Case {
    int frame, channels;
    bool builds;
  };
  const Case cases[] = {{512, 1, true},  {128, 3, true},   {1024, 6, true},  {0, 1, false},   {-512, 1, false},
                        {100, 1, false}, {200, 1, false},  {896, 1, false},  {8192, 1, false}, {512, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frame << " x " << c.channels);
    Renderer r = MakeRenderer(c.channels, c.frame);
    EXPECT_EQ(r != nullptr, c.builds);
  }
  EXPECT_EQ(discrete_binaural_free(nullptr), nullptr);
}

TEST(DiscreteBinaural, ReverbBuiltOnceByTheTaskEntry) {
  Renderer r = MakeRenderer(1);
  ASSERT_TRUE(r && r->reverb);
  ReverbData* const built = r->reverb;
  func_init_reverb(r.get());
  EXPECT_EQ(r->reverb, built);
  r->reverb = reverb_free(r->reverb);
  func_init_reverb(r.get());
  ASSERT_NE(r->reverb, nullptr);
  EXPECT_EQ(r->reverb->preDelay, 1920);
  EXPECT_EQ(r->reverb->numInputs, 1);
  EXPECT_EQ(r->reverb->numOutputs, 2);
  func_init_reverb(nullptr);
}

// Until a position is set every filter is 1 + 0i: the input reaches both ears delayed by the
// filter bank, and the reverb (send gain 1) comes only after its pre-delay.
TEST(DiscreteBinaural, FreshRendererPassesTheInput) {
  Renderer r = MakeRenderer(1);
  Agc agc = MakeAgcOff();
  ASSERT_TRUE(r && agc);
  std::vector<std::vector<float>> in(1, std::vector<float>(8 * kFrame, 0.0f));
  in[0][0] = 1.0f;
  auto const out = Render(r.get(), agc.get(), in, nullptr);
  for (int e = 0; e < 2; ++e) {
    double err = 0.0;
    for (int n = 0; n < kLatency + kReverbOnset; ++n) {
      double const want = n == kLatency ? 1.0 : 0.0;
      err += (out[e][n] - want) * (out[e][n] - want);
    }
    EXPECT_LT(std::sqrt(err), 0.005) << "ear " << e;
    // The reverb follows.
    double late = 0.0;
    for (size_t n = kLatency + kReverbOnset; n < out[e].size(); ++n) late += double(out[e][n]) * out[e][n];
    EXPECT_GT(late, 1e-8);
  }
}

// A new position is reached at the last hop of the next frame and then held; the send gain stops
// at its target even over frames without a new position.
TEST(DiscreteBinaural, FiltersAndSendGainsReachAndHoldTheirTargets) {
  Renderer r = MakeRenderer(2);
  Agc agc = MakeAgcOff();
  ASSERT_TRUE(r && agc);
  float const az = 30.0f, el = 10.0f, direct = 0.8f, send = 0.3f;
  std::vector<float> wantRe(2 * kDiscreteBinauralBins), wantIm(2 * kDiscreteBinauralBins);
  for (int k = 0; k < kDiscreteBinauralBins; ++k) {
    float lr, li, rr, ri;
    hrtfInterpolatorGetHrtf(r->hrtf, k, &lr, &li, &rr, &ri, az * float(kPi / 180.0), el * float(kPi / 180.0));
    float const g = r->eqGains[k] * direct;
    wantRe[k] = g * lr;
    wantIm[k] = k == kDiscreteBinauralBins - 1 ? 0.0f : g * li;
    wantRe[kDiscreteBinauralBins + k] = g * rr;
    wantIm[kDiscreteBinauralBins + k] = k == kDiscreteBinauralBins - 1 ? 0.0f : g * ri;
  }
  auto expectAtTarget = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int i = 0; i < 2 * kDiscreteBinauralBins; ++i) {
      ASSERT_NEAR(r->hrtfRe[i], wantRe[i], 1e-6) << i;
      ASSERT_NEAR(r->hrtfIm[i], wantIm[i], 1e-6) << i;
    }
  };
  std::vector<std::vector<float>> in(2, testsupport::UniformNoise(kFrame, 7, 0.1f));
  std::vector<float*> ptr = {in[0].data(), in[1].data()};
  std::vector<float> l(kFrame), rt(kFrame);
  float* o[2] = {l.data(), rt.data()};

  discrete_binaural_set_position(r.get(), 0, az, el, direct, send);
  EXPECT_EQ(r->hrtfRe[5], 1.0f);  // nothing moves before the frame is rendered
  discrete_binaural_process(r.get(), agc.get(), ptr.data(), 2, o, 0.65f, 1.0f);
  expectAtTarget("after one frame (4 hops)");
  EXPECT_NEAR(r->sendGains[0], send, 1e-5);
  EXPECT_EQ(r->sendGains[1], 1.0f);  // channel 1 never got a position
  EXPECT_EQ(r->hrtfRe[2 * kDiscreteBinauralBins + 5], 1.0f);
  for (int f = 0; f < 3; ++f) {
    discrete_binaural_set_position(r.get(), 0, az, el, direct, send);
    discrete_binaural_process(r.get(), agc.get(), ptr.data(), 2, o, 0.65f, 1.0f);
  }
  expectAtTarget("under repeated identical positions");
  for (int f = 0; f < 3; ++f) discrete_binaural_process(r.get(), agc.get(), ptr.data(), 2, o, 0.65f, 1.0f);
  expectAtTarget("over frames without a position");
  EXPECT_NEAR(r->sendGains[0], send, 1e-5);

  // Bad indices and non-finite values change nothing.
  float const nan = std::nanf("");
  discrete_binaural_set_position(r.get(), 2, 0.0f, 0.0f, 1.0f, 1.0f);
  discrete_binaural_set_position(r.get(), -1, 0.0f, 0.0f, 1.0f, 1.0f);
  discrete_binaural_set_position(r.get(), 0, nan, 0.0f, 1.0f, 1.0f);
  discrete_binaural_set_position(r.get(), 0, 0.0f, 0.0f, 1.0f, INFINITY);
  discrete_binaural_process(r.get(), agc.get(), ptr.data(), 2, o, 0.65f, 1.0f);
  expectAtTarget("after refused positions");
}

// Channels beyond the count given to process are not rendered.
TEST(DiscreteBinaural, RendersOnlyTheGivenChannelCount) {
  Renderer two = MakeRenderer(2);
  Renderer one = MakeRenderer(1);
  Agc agcTwo = MakeAgcOff(), agcOne = MakeAgcOff();
  ASSERT_TRUE(two && one && agcTwo && agcOne);
  std::vector<std::vector<float>> both = {testsupport::UniformNoise(4 * kFrame, 1, 0.2f),
                                          testsupport::UniformNoise(4 * kFrame, 2, 0.2f)};
  std::vector<std::vector<float>> first = {both[0]};
  Position const p{-40.0f, 0.0f, 1.0f, 1.0f};
  auto const a = Render(two.get(), agcTwo.get(), both, &p, 1);
  auto const b = Render(one.get(), agcOne.get(), first, &p);
  for (int e = 0; e < 2; ++e)
    for (size_t n = 0; n < a[e].size(); ++n) ASSERT_FLOAT_EQ(a[e][n], b[e][n]) << e << " " << n;
  EXPECT_EQ(two->filterBank->inChannels, 1);  // restored by the free function
}

// A source at +90 degrees after two settling frames: the direct part against the interpolator.
class LateralSource : public ::testing::Test {
 protected:
  void SetUp() override {
    r = MakeRenderer(1);
    agc = MakeAgcOff();
    ASSERT_TRUE(r && agc);
    std::vector<std::vector<float>> in(1, std::vector<float>(8 * kFrame, 0.0f));
    in[0][kImpulse] = 1.0f;
    Position const p{90.0f, 0.0f, kDirect, 0.5f};
    out = Render(r.get(), agc.get(), in, &p);
  }
  static constexpr int kImpulse = 2 * kFrame;
  static constexpr float kDirect = 0.7f;
  // The direct part: from the impulse to the reverb's onset, centred on the bank delay.
  static constexpr int kFirst = kImpulse + kLatency - 1024;
  static constexpr int kLength = 2048;
  Renderer r;
  Agc agc;
  std::vector<std::vector<float>> out;
};

TEST_F(LateralSource, MagnitudeFollowsTheInterpolator) {
  double worst = 0.0;
  for (int k = 6; k * 187.5 <= 16000.0; ++k) {
    float lr, li, rr, ri;
    hrtfInterpolatorGetHrtf(r->hrtf, k, &lr, &li, &rr, &ri, float(kPi / 2), 0.0f);
    double const want[2] = {r->eqGains[k] * kDirect * std::hypot(lr, li), r->eqGains[k] * kDirect * std::hypot(rr, ri)};
    for (int e = 0; e < 2; ++e) {
      double const got = std::abs(Dft(out[e], kFirst, kLength, k * 187.5));
      double const dB = 20.0 * std::log10(got / want[e]);
      worst = std::max(worst, std::fabs(dB));
      EXPECT_LT(std::fabs(dB), 0.5) << "bin " << k << " ear " << e;
    }
  }
  RecordProperty("worst_dB", std::to_string(worst));
}

TEST_F(LateralSource, LeftEarLouderInEveryThirdOctaveFromOneKilohertz) {
  for (double centre = 1000.0; centre <= 16000.0; centre *= std::pow(2.0, 1.0 / 3.0)) {
    double const lo = centre / std::pow(2.0, 1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
    double e[2] = {0.0, 0.0};
    for (int ear = 0; ear < 2; ++ear)
      for (double f = lo; f < hi; f += double(kFs) / kLength) e[ear] += std::norm(Dft(out[ear], kFirst, kLength, f));
    EXPECT_GT(e[0], e[1]) << centre << " Hz";
  }
}

// The lag of the right ear behind the left, below 1.5 kHz, is the interpolator's ITD.
TEST_F(LateralSource, InterauralLagIsTheInterpolatorItd) {
  // Low-pass both ears by zeroing DFT bins above 1.5 kHz, then cross-correlate.
  std::vector<std::vector<double>> low(2, std::vector<double>(kLength, 0.0));
  for (int ear = 0; ear < 2; ++ear) {
    for (int k = 0; double(k) * kFs / kLength <= 1500.0; ++k) {
      std::complex<double> const c = Dft(out[ear], kFirst, kLength, double(k) * kFs / kLength);
      double const w = k == 0 ? 1.0 : 2.0;
      for (int n = 0; n < kLength; ++n)
        low[ear][n] += w / kLength * std::real(c * std::polar(1.0, 2.0 * kPi * k * n / kLength));
    }
  }
  int best = 0;
  double bestValue = -1e300;
  for (int lag = -80; lag <= 80; ++lag) {
    double s = 0.0;
    for (int n = 100; n < kLength - 100; ++n) s += low[0][n] * low[1][n + lag];
    if (s > bestValue) {
      bestValue = s;
      best = lag;
    }
  }
  // The interpolator's ITD at +90 degrees: the mean of its 88 and 92 degree entries (seconds,
  // left onset minus right onset, negative on the left).
  double const itd_s = 0.5 * (r->hrtf->tables->itds[22 * kHrtfNumElevations + 18] +
                              r->hrtf->tables->itds[23 * kHrtfNumElevations + 18]);
  double const wantLag = -itd_s * kFs;  // right ear behind the left
  EXPECT_GT(wantLag, 20.0);
  EXPECT_NEAR(best, wantLag, 2.0);
  RecordProperty("lag_samples", best);
  RecordProperty("itd_samples", std::to_string(wantLag));
}

}  // namespace
