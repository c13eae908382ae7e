// The two FFT convolutions of the virtual-loudspeaker path (decorrelation and binaural conversion),
// checked against direct time-domain convolution, and the whole module chain from a mono source to
// two ears with the built-in tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <stdexcept>
#include <vector>

#include "binauralmodules.h"
#include "binauralmodules_test_util.h"
#include "processortables.h"
#include "stft.h"

namespace {

using namespace binauraltest;

constexpr double kPi = 3.14159265358979323846;

double MaxAbs(std::vector<double> const& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// ---------------------------------------------------------------------------------------------
// DecorrData

struct DecorrCase {
  char const* name;
  int hop, fftSize, count, mapFlag;
  bool builtIn;  // filters from the engine's decorrelator sets, else random taps of N - H + 1
};

// Runs `hops` hops of seeded noise through every channel and compares out[target] - its prefill
// with the direct convolution of the channel's input and the impulse response of its stored filter.
// Every other output channel keeps its prefill.
TEST(DecorrData, AddsTheDirectConvolutionOfEachFilterOntoItsTarget) {
  DecorrCase const cases[] = {
      {"random, N = 8H", 512, 4096, 3, 0, false},
      {"random, N = 2H", 32, 64, 2, 0, false},
      {"random, N = 16H", 8, 128, 2, 0, false},
      {"built-in 8, mapped", 512, 4096, 8, 1, true},
      {"built-in 12, mapped", 512, 4096, 12, 1, true},
  };
  constexpr int kHops = 6;
  constexpr int kOutputs = 36;
  for (DecorrCase const& c : cases) {
    SCOPED_TRACE(c.name);
    DecorrPtr d = MakeDecorr(c.hop, c.fftSize, c.count, c.mapFlag);
    ASSERT_NE(d, nullptr);
    int const taps = c.fftSize - c.hop + 1;
    if (c.builtIn) {
      ASSERT_TRUE(ReadDecorrFilters(d->filters, c.fftSize / 2 + 1, c.count));
    } else {
      for (int i = 0; i < c.count; ++i) {
        std::vector<float> t = Noise(static_cast<std::size_t>(taps), 100u + i);
        StoreSpectrum(std::vector<double>(t.begin(), t.end()), c.fftSize, d->filters[i]);
      }
    }
    std::size_t const length = static_cast<std::size_t>(kHops) * c.hop;
    std::vector<std::vector<float>> input;
    std::vector<std::vector<double>> expected;
    for (int i = 0; i < c.count; ++i) {
      input.push_back(Noise(length, 7u + i));
      expected.push_back(Convolve(input[i], ImpulseResponse(d->filters[i], c.fftSize)));
    }
    std::vector<float> prefill = Noise(static_cast<std::size_t>(kOutputs) * c.hop, 3);
    BufferArray<float> out(kOutputs, static_cast<std::size_t>(c.hop));
    std::vector<float const*> in(static_cast<std::size_t>(c.count));
    std::vector<double> err(static_cast<std::size_t>(c.count), 0.0);
    std::vector<int> targets(d->target, d->target + c.count);
    for (int hop = 0; hop < kHops; ++hop) {
      for (int ch = 0; ch < kOutputs; ++ch) std::copy_n(&prefill[ch * c.hop], c.hop, out.pointers[ch]);
      for (int i = 0; i < c.count; ++i) in[i] = &input[i][static_cast<std::size_t>(hop) * c.hop];
      decorrelateAndAdd(d.get(), out.pointers.data(), in.data());
      for (int ch = 0; ch < kOutputs; ++ch) {
        auto const t = std::find(targets.begin(), targets.end(), ch);
        for (int j = 0; j < c.hop; ++j) {
          double const added = static_cast<double>(out.pointers[ch][j]) - prefill[ch * c.hop + j];
          if (t == targets.end()) {
            ASSERT_EQ(added, 0.0) << "untargeted channel " << ch;
          } else {
            auto const i = static_cast<std::size_t>(t - targets.begin());
            err[i] = std::max(err[i], std::fabs(added - expected[i][hop * c.hop + j]));
          }
        }
      }
    }
    for (int i = 0; i < c.count; ++i) EXPECT_LE(err[i], 1e-5 * MaxAbs(expected[i])) << "channel " << i;
  }
}

// Hops that do not divide the transform size, with a silent stretch longer than the filter on one
// channel: the output is still the direct convolution with the filter's N - H + 1 taps, through
// the silence, its ringing out and the restart.
TEST(DecorrData, HopsThatDoNotDivideTheTransformAndSilentStretches) {
  struct {
    int hop, fftSize;
  } const cases[] = {{3, 8}, {24, 64}, {5, 32}};
  constexpr int kHops = 24, kSilentFrom = 4, kSilentTo = 16;
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.fftSize << " H " << c.hop);
    DecorrPtr d = MakeDecorr(c.hop, c.fftSize, 2, 0);
    ASSERT_NE(d, nullptr);
    int const taps = c.fftSize - c.hop + 1;
    std::size_t const length = static_cast<std::size_t>(kHops) * c.hop;
    std::vector<std::vector<float>> input;
    std::vector<std::vector<double>> expected;
    for (int i = 0; i < 2; ++i) {
      std::vector<float> t = Noise(static_cast<std::size_t>(taps), 60u + i);
      StoreSpectrum(std::vector<double>(t.begin(), t.end()), c.fftSize, d->filters[i]);
      input.push_back(Noise(length, 20u + i));
      if (i == 0) std::fill(input[0].begin() + kSilentFrom * c.hop, input[0].begin() + kSilentTo * c.hop, 0.0f);
      expected.push_back(Convolve(input[i], std::vector<double>(t.begin(), t.end())));
    }
    BufferArray<float> out(2, static_cast<std::size_t>(c.hop));
    double err = 0.0, silentPeak = 0.0;
    for (int hop = 0; hop < kHops; ++hop) {
      for (int ch = 0; ch < 2; ++ch) std::fill_n(out.pointers[ch], c.hop, 0.0f);
      float const* in[2] = {&input[0][static_cast<std::size_t>(hop) * c.hop],
                            &input[1][static_cast<std::size_t>(hop) * c.hop]};
      decorrelateAndAdd(d.get(), out.pointers.data(), in);
      // Once the filter has rung out, the silent channel gives exact zeros.
      bool const rungOut = hop * c.hop >= kSilentFrom * c.hop + taps - 1 && (hop + 1) * c.hop <= kSilentTo * c.hop;
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < c.hop; ++j) {
          double const want = expected[i][static_cast<std::size_t>(hop) * c.hop + j];
          err = std::max(err, std::fabs(out.pointers[i][j] - want));
          if (i == 0 && rungOut) silentPeak = std::max(silentPeak, std::fabs(static_cast<double>(out.pointers[0][j])));
        }
      }
    }
    EXPECT_LE(err, 1e-5 * std::max(MaxAbs(expected[0]), MaxAbs(expected[1])));
    EXPECT_EQ(silentPeak, 0.0);
  }
}

// A move flag splits one hop of a channel's output between its previous and its new target with
// the sin^2 ramp; the two parts add up to what the channel gives without a move, and the hops
// before and after are unchanged.
TEST(DecorrData, MoveCrossFadesOneHopBetweenTargets) {
  constexpr int kHop = 32, kFft = 128, kHops = 4, kMoveHop = 2;
  DecorrPtr still = MakeDecorr(kHop, kFft, 2, 0);
  DecorrPtr moving = MakeDecorr(kHop, kFft, 2, 0);
  for (DecorrData* d : {still.get(), moving.get()}) {
    for (int i = 0; i < 2; ++i) {
      std::vector<float> t = Noise(kFft - kHop + 1, 40u + i);
      StoreSpectrum(std::vector<double>(t.begin(), t.end()), kFft, d->filters[i]);
    }
  }
  // Channel 0 moves from output 3 to output 0; channel 1 stays on output 1.
  moving->previousTarget[0] = 3;
  std::vector<float> x0 = Noise(kHops * kHop, 1), x1 = Noise(kHops * kHop, 2);
  BufferArray<float> outStill(4, kHop), outMoving(4, kHop);
  for (int hop = 0; hop < kHops; ++hop) {
    SCOPED_TRACE(hop);
    moving->moveFlags[0] = hop == kMoveHop ? 1 : 0;
    float const* in[2] = {&x0[hop * kHop], &x1[hop * kHop]};
    for (int ch = 0; ch < 4; ++ch) {
      std::fill_n(outStill.pointers[ch], kHop, 0.0f);
      std::fill_n(outMoving.pointers[ch], kHop, 0.0f);
    }
    decorrelateAndAdd(still.get(), outStill.pointers.data(), in);
    decorrelateAndAdd(moving.get(), outMoving.pointers.data(), in);
    for (int j = 0; j < kHop; ++j) {
      float const y = outStill.pointers[0][j];
      float const newPart = outMoving.pointers[0][j], oldPart = outMoving.pointers[3][j];
      ASSERT_NEAR(newPart + oldPart, y, 1e-6f) << j;
      ASSERT_EQ(outMoving.pointers[1][j], outStill.pointers[1][j]) << j;
      double const ramp = std::pow(std::sin(j * kPi / (2 * kHop)), 2.0);
      if (hop == kMoveHop) {
        ASSERT_NEAR(newPart, y * ramp, 1e-6) << j;
      } else {
        ASSERT_EQ(oldPart, 0.0f) << j;
      }
    }
  }
}

TEST(DecorrData, TargetMapsAndRamps) {
  struct {
    int count, mapFlag;
    std::vector<int> target;
  } const cases[] = {
      {8, 1, {10, 8, 5, 3, 32, 30, 27, 25}},
      {12, 1, {4, 7, 10, 13, 15, 17, 19, 21, 23, 24, 27, 30}},
      {6, 1, {0, 1, 2, 3, 4, 5}},
      {8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {12, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " channels, map " << c.mapFlag);
    DecorrPtr d = MakeDecorr(512, 4096, c.count, c.mapFlag);
    EXPECT_EQ(std::vector<int>(d->target, d->target + c.count), c.target);
    EXPECT_EQ(std::vector<int>(d->previousTarget, d->previousTarget + c.count), c.target);
    EXPECT_EQ(std::count(d->moveFlags, d->moveFlags + c.count, 0), c.count);
  }
  DecorrPtr d = MakeDecorr(512, 4096, 1, 0);
  EXPECT_EQ(d->fadeIn[0], 0.0f);
  EXPECT_LT(d->fadeIn[511], 1.0f);
  EXPECT_NEAR(d->fadeIn[256], 0.5f, 1e-6f);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(d->fadeOut[i], 1.0f - d->fadeIn[i]);
}

// ---------------------------------------------------------------------------------------------
// ConvToBinData

// An impulse at sample p of the first hop into loudspeaker k gives k's left and right impulse
// responses (513 taps, the longest that does not wrap at N = 2H) from sample p on, continued in the
// second hop, then silence; nothing reaches the output before p.
TEST(ConvToBinData, ImpulseGivesThatLoudspeakersResponsesSplitOverTwoHops) {
  constexpr int kHop = 512, kFft = 1024, kTaps = kFft - kHop + 1, kCount = 36, kAt = 100;
  std::vector<std::vector<double>> left, right;
  for (int k = 0; k < kCount; ++k) {
    std::vector<float> l = Noise(kTaps, 200u + k), r = Noise(kTaps, 300u + k);
    left.emplace_back(l.begin(), l.end());
    right.emplace_back(r.begin(), r.end());
  }
  BufferArray<float> in(kCount, kHop);
  std::vector<float> outLeft(kHop), outRight(kHop);
  for (int k : {0, 12, 21, 35}) {
    SCOPED_TRACE(k);
    ConvPtr c = MakeConv(kCount, kFft, kHop);
    for (int v = 0; v < kCount; ++v) {
      StoreSpectrum(left[v], kFft, c->hrtfLeft[v]);
      StoreSpectrum(right[v], kFft, c->hrtfRight[v]);
    }
    for (int hop = 0; hop < 3; ++hop) {
      std::fill_n(in.pointers[k], kHop, 0.0f);
      if (hop == 0) in.pointers[k][kAt] = 1.0f;
      convertToBinaural(c.get(), in.pointers.data(), outLeft.data(), outRight.data());
      for (int j = 0; j < kHop; ++j) {
        int const tap = hop * kHop + j - kAt;
        double const wantL = tap >= 0 && tap < kTaps ? left[k][tap] : 0.0;
        double const wantR = tap >= 0 && tap < kTaps ? right[k][tap] : 0.0;
        ASSERT_NEAR(outLeft[j], wantL, 1e-5) << "hop " << hop << " sample " << j;
        ASSERT_NEAR(outRight[j], wantR, 1e-5) << "hop " << hop << " sample " << j;
      }
    }
  }
}

TEST(BinauralConvolutions, InitRefusesSizesTheOverlapAddCannotServe) {
  struct {
    int fftSize, hop;
    bool conv, decorr;  // accepted by initConvToBinData / initDecorrData
  } const cases[] = {
      {1024, 512, true, true}, {4096, 512, false, true}, {4, 2, true, true},     {2048, 512, false, true},
      {1023, 512, false, false}, {512, 512, false, false}, {1022, 512, false, false}, {0, 0, false, false},
      {-2, -1, false, false},  {14, 7, false, false},  // 14 = 2 * 7: no FFT for a factor of 7
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.fftSize << " H " << c.hop);
    // A stale pointer in *out must be replaced by null on a refusal.
    ConvToBinData staleConvRecord{};
    ConvToBinData* const staleConv = &staleConvRecord;
    ConvToBinData* conv = staleConv;
    if (c.conv) {
      initConvToBinData(&conv, 2, c.fftSize, c.hop);
      EXPECT_NE(conv, nullptr);
    } else {
      EXPECT_THROW(initConvToBinData(&conv, 2, c.fftSize, c.hop), std::invalid_argument);
      EXPECT_EQ(conv, nullptr);
      if (conv == staleConv) conv = nullptr;
    }
    EXPECT_EQ(freeConvToBinData(conv), nullptr);
    DecorrData staleDecorrRecord{};
    DecorrData* const staleDecorr = &staleDecorrRecord;
    DecorrData* decorr = staleDecorr;
    if (c.decorr) {
      initDecorrData(&decorr, c.hop, c.fftSize, 2, 1);
      EXPECT_NE(decorr, nullptr);
    } else {
      EXPECT_THROW(initDecorrData(&decorr, c.hop, c.fftSize, 2, 1), std::invalid_argument);
      EXPECT_EQ(decorr, nullptr);
      if (decorr == staleDecorr) decorr = nullptr;
    }
    EXPECT_EQ(freeDecorrData(decorr), nullptr);
  }
  // A negative count fails as an allocation and leaves a record that the free function releases.
  ConvToBinData* conv = nullptr;
  EXPECT_THROW(initConvToBinData(&conv, -1, 1024, 512), std::bad_alloc);
  EXPECT_EQ(freeConvToBinData(conv), nullptr);
  DecorrData* decorr = nullptr;
  EXPECT_THROW(initDecorrData(&decorr, 512, 4096, -1, 0), std::bad_alloc);
  EXPECT_EQ(freeDecorrData(decorr), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The chain: mono noise -> STFT (1024 / 512) -> panSources (built-in gain table) -> inverse STFT of
// the 36 virtual loudspeakers -> convertToBinaural (built-in HRTFs).

struct EarSpectra {
  std::vector<double> left, right;  // power per bin (513 bins), averaged over frames
  std::vector<float> leftSignal, rightSignal;
};

EarSpectra RenderNoiseAt(float azimuth_rad, float elevation_rad) {
  constexpr int kHop = 512, kFft = 1024, kBins = 513, kHops = 48, kSkip = 4;
  EarSpectra ears;
  StftData* ana = nullptr;
  StftData* syn = nullptr;
  initSTFT(&ana, kFft, kHop, 1, 0);
  initSTFT(&syn, kFft, kHop, kVirtualLoudspeakers, 1);
  PanPtr pan = MakePan(kVirtualLoudspeakers, kFft, kPanBands, kSynthNormBands, kGainTableColumns);
  ConvPtr conv = MakeConv(kVirtualLoudspeakers, kFft, kHop);
  std::vector<float> az(kVirtualLoudspeakers), el(kVirtualLoudspeakers);
  bool const tables = ana && syn && ReadGainTables(pan->gainTable, kVirtualLoudspeakers, kGainTableColumns) &&
                      ReadHrtfFilters(conv->hrtfLeft, conv->hrtfRight, kBins, kVirtualLoudspeakers, az.data(),
                                      el.data());
  EXPECT_TRUE(tables);
  if (tables) {
    std::vector<float> noise = Noise(static_cast<std::size_t>(kHops) * kHop, 11);
    SplitComplexArray source(1, kBins), virtualSpectra(kVirtualLoudspeakers, kBins);
    BufferArray<float> virtualSignals(kVirtualLoudspeakers, kHop);
    std::vector<float> left(kHop), right(kHop);
    float const gain = 1.0f;
    std::vector<float> bandGain(kPanBands, 1.0f);
    for (int hop = 0; hop < kHops; ++hop) {
      ana->input[0] = &noise[static_cast<std::size_t>(hop) * kHop];
      stft(ana, source.data.data(), 1, false, nullptr);
      panSources(pan.get(), source.data.data(), 1, virtualSpectra.data.data(), &azimuth_rad, &elevation_rad, &gain,
                 bandGain.data());
      istft(syn, virtualSpectra.data.data(), virtualSignals.pointers.data(), kVirtualLoudspeakers);
      convertToBinaural(conv.get(), virtualSignals.pointers.data(), left.data(), right.data());
      if (hop >= kSkip) {
        ears.leftSignal.insert(ears.leftSignal.end(), left.begin(), left.end());
        ears.rightSignal.insert(ears.rightSignal.end(), right.begin(), right.end());
      }
    }
    // Welch power spectra: Hann-windowed frames of 1024 with 50 % overlap.
    ears.left.assign(kBins, 0.0);
    ears.right.assign(kBins, 0.0);
    for (std::size_t start = 0; start + kFft <= ears.leftSignal.size(); start += kHop) {
      for (int ear = 0; ear < 2; ++ear) {
        std::vector<float> const& s = ear == 0 ? ears.leftSignal : ears.rightSignal;
        std::vector<std::complex<double>> x(kFft);
        for (int i = 0; i < kFft; ++i) x[i] = s[start + i] * (0.5 - 0.5 * std::cos(2.0 * kPi * i / kFft));
        micarray::Fft(x, -1);
        std::vector<double>& p = ear == 0 ? ears.left : ears.right;
        for (int k = 0; k < kBins; ++k) p[k] += std::norm(x[k]);
      }
    }
  }
  freeSTFT(ana);
  freeSTFT(syn);
  return ears;
}

double SumBins(std::vector<double> const& p, int first, int last) {
  double s = 0.0;
  for (int k = first; k <= last; ++k) s += p[k];
  return s;
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Lag (samples) at which the right ear best matches the left ear; positive when the left leads.
int RightLag(std::vector<float> const& l, std::vector<float> const& r, int maxLag) {
  int best = 0;
  double bestValue = -1.0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double acc = 0.0;
    for (std::size_t n = maxLag; n + maxLag < l.size(); ++n) acc += static_cast<double>(l[n]) * r[n + lag];
    if (acc > bestValue) {
      bestValue = acc;
      best = lag;
    }
  }
  return best;
}

constexpr int kBinOf1kHz = 21;   // 1024-point bins of 46.875 Hz
constexpr int kBinOf20kHz = 427;

TEST(BinauralChain, SourceAtTheLeftReachesTheLeftEarFirstAndLouder) {
  EarSpectra const e = RenderNoiseAt(static_cast<float>(kPi / 2), 0.0f);
  ASSERT_FALSE(e.left.empty());
  double const ild = Db(SumBins(e.left, kBinOf1kHz, kBinOf20kHz) / SumBins(e.right, kBinOf1kHz, kBinOf20kHz));
  EXPECT_GE(ild, 10.0);
  int const lag = RightLag(e.leftSignal, e.rightSignal, 60);
  EXPECT_GT(lag, 0);
  RecordProperty("ild_dB", std::to_string(ild));
  RecordProperty("itd_samples", lag);
}

// The front source is panned mostly to loudspeaker 12 at azimuth 4 degrees, so the ears agree
// closely in the critical bands up to 2.7 kHz, where the head is small against the wavelength, and
// within a few dB above. The measured head itself differs by 1.4 dB between the ears at 4 degrees
// and 2.15 kHz, which leaves 1.03 dB in the 2000..2320 Hz band after panning: the bound below
// 2.7 kHz is 1.1 dB.
TEST(BinauralChain, SourceInFrontReachesBothEarsAlike) {
  EarSpectra const e = RenderNoiseAt(0.0f, 0.0f);
  ASSERT_FALSE(e.left.empty());
  double const edgesHz[] = {0,    100,  200,  300,  400,  510,  630,  770,  920,   1080,  1270,  1480, 1720,
                            2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 20500};
  double worst[2] = {0.0, 0.0};  // up to 2.7 kHz, above
  for (std::size_t b = 0; b + 1 < std::size(edgesHz); ++b) {
    int const first = static_cast<int>(std::ceil(edgesHz[b] / 46.875));
    int const last = static_cast<int>(std::ceil(edgesHz[b + 1] / 46.875)) - 1;
    double const diff = std::fabs(Db(SumBins(e.left, first, last) / SumBins(e.right, first, last)));
    bool const low = edgesHz[b + 1] <= 2700;
    EXPECT_LE(diff, low ? 1.1 : 4.0) << "band " << edgesHz[b] << ".." << edgesHz[b + 1] << " Hz";
    worst[low ? 0 : 1] = std::max(worst[low ? 0 : 1], diff);
  }
  RecordProperty("worst_dB_to_2k7", std::to_string(worst[0]));
  RecordProperty("worst_dB_above", std::to_string(worst[1]));
}

}  // namespace
