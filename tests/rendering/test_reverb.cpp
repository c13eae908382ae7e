// Frequency-domain reverb: the built-in impulse response against its generator and its measured
// shape, the partition and frame-length rules, the impulse response of the whole module (pre-delay,
// filter-bank delay, send scaling) and the decay rate of its tail per band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "fft.h"
#include "reverb.h"
#include "reverbbands.h"

namespace {

constexpr int kFs = 48000;
constexpr int kIr = kReverbIrLength;
constexpr double kPi = 3.14159265358979323846;

struct ReverbDeleter {
  void operator()(ReverbData* r) const { reverb_free(r); }
};
using Reverb = std::unique_ptr<ReverbData, ReverbDeleter>;

std::vector<float> BandGains() {
  std::vector<float> g(kHrtfNumFrequencies);
  for (int b = 0; b < kHrtfNumFrequencies; ++b) g[b] = hrtfEqualizationGainAt(HRTF_FREQUENCIES_HZ[b]);
  return g;
}

Reverb MakeReverb(int frameLength, int numInputs = 1, int numOutputs = 2, int useDefault = 1) {
  std::vector<float> const gains = BandGains();
  ReverbData* r = reinterpret_cast<ReverbData*>(0x1);  // must be cleared by a refusal
  reverb_init(&r, kFs, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ, REVERB_T60_SECONDS, gains.data(), numInputs,
              numOutputs, 40.0f, frameLength, useDefault);
  return Reverb(r);
}

double Rms(const float* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / n);
}

double Correlation(const float* a, const float* b, int n) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// The run-time generator's output, made once for the whole suite (it costs 1026 large FFTs).
class ReverbSequence : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    generated = new std::vector<float>(2 * kIr);
    std::vector<float> const gains = BandGains();
    status = generateReverbImpulseResponse(generated->data(), kFs, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ,
                                           REVERB_T60_SECONDS, gains.data(), 2);
  }
  static void TearDownTestSuite() {
    delete generated;
    generated = nullptr;
  }
  static std::vector<float>* generated;
  static int status;
};
std::vector<float>* ReverbSequence::generated = nullptr;
int ReverbSequence::status = -1;

TEST_F(ReverbSequence, BuiltInTableIsHalfTheGeneratorOutput) {
  ASSERT_EQ(status, 0);
  double worst = 0.0;
  for (int c = 0; c < 2; ++c)
    for (int n = 0; n < kIr; ++n)
      worst = std::max(worst, std::fabs(double(defaultReverbSeq[c][n]) - 0.5 * (*generated)[c * kIr + n]));
  // The generator's transform has no CPU-specific version: the same bits here as at build time.
  EXPECT_EQ(worst, 0.0);
}

TEST_F(ReverbSequence, TellingSamplesRmsAndCoherence) {
  ASSERT_EQ(status, 0);
  const float left[4] = {1.0947f, 1.2997f, -1.2190f, -1.2354f};
  const float right[4] = {1.6666f, -1.0099f, -0.9877f, -0.9195f};
  for (int n = 0; n < 4; ++n) {
    EXPECT_NEAR(defaultReverbSeq[0][n], left[n], 1e-4) << n;
    EXPECT_NEAR(defaultReverbSeq[1][n], right[n], 1e-4) << n;
    EXPECT_NEAR((*generated)[n], 2.0f * left[n], 2e-4) << n;
    EXPECT_NEAR((*generated)[kIr + n], 2.0f * right[n], 2e-4) << n;
  }
  constexpr int kBlock = 2048;
  const float* l = defaultReverbSeq[0];
  const float* r = defaultReverbSeq[1];
  for (const float* ch : {l, r}) {
    EXPECT_NEAR(Rms(ch, kBlock), 0.32, 0.032);
    EXPECT_NEAR(Rms(ch + kIr - kBlock, kBlock), 0.0017, 0.00017);
  }
  EXPECT_LE(std::fabs(Correlation(l, r, kBlock)), 0.1);
  double const late = Correlation(l + kIr - kBlock, r + kIr - kBlock, kBlock);
  EXPECT_GE(late, 0.55);
  EXPECT_LE(late, 0.85);
}

// A fresh response holds partition spectra twice those of the built-in table.
TEST_F(ReverbSequence, RunTimeResponseGivesTwiceTheBuiltInSpectra) {
  Reverb fresh = MakeReverb(512, 1, 2, 0);
  Reverb builtIn = MakeReverb(512, 1, 2, 1);
  ASSERT_TRUE(fresh && builtIn);
  ASSERT_EQ(fresh->numPartitions, 32);
  for (int row = 0; row < 32 * 2; ++row) {
    double peak = 0.0, err = 0.0;
    for (int k = 0; k <= 512; ++k) {
      double const re = 2.0 * builtIn->irSpectraRe[row][k], im = 2.0 * builtIn->irSpectraIm[row][k];
      peak = std::max(peak, std::hypot(re, im));
      err = std::max(err, std::hypot(fresh->irSpectraRe[row][k] - re, fresh->irSpectraIm[row][k] - im));
    }
    ASSERT_GT(peak, 0.0);
    EXPECT_LT(err / peak, 1e-5) << "partition row " << row;
  }
}

TEST(ReverbStructure, FrameLengthsAndPartitions) {
  struct Case {
    int t;
    bool builds;
    int partitions;
    int bins[3];  // bins of the first partition of each 4096-sample stretch (0 when none)
    int firstOfStretch[3];
  };
  const Case cases[] = {
      {512, true, 32, {512, 116, 36}, {0, 8, 16}},
      {384, true, 42, {384, 87, 27}, {0, 10, 20}},
      {128, true, 128, {128, 29, 9}, {0, 32, 64}},
      {4096, true, 4, {4096, 928, 288}, {0, 1, 2}},
      {6144, true, 2, {6144, 0, 0}, {0, -1, -1}},
      {100, false, 0, {}, {}},
      {200, false, 0, {}, {}},
      {896, false, 0, {}, {}},
      {8064, false, 0, {}, {}},
      {8192, false, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    Reverb r = MakeReverb(c.t);
    ASSERT_EQ(r != nullptr, c.builds);
    if (!c.builds) continue;
    ASSERT_EQ(r->numPartitions, c.partitions);
    // Every built length runs: a few frames of noise give finite, nonzero output once the
    // pre-delay and the bank have passed.
    std::vector<float> in(c.t, 0.25f), left(c.t), right(c.t);
    float* inputs[1] = {in.data()};
    float* outputs[2] = {left.data(), right.data()};
    double energy = 0.0;
    for (int f = 0; f * c.t < 12288; ++f) {
      reverb_process(r.get(), inputs, outputs);
      for (int n = 0; n < c.t; ++n) {
        ASSERT_TRUE(std::isfinite(left[n]) && std::isfinite(right[n]));
        energy += double(left[n]) * left[n];
      }
    }
    EXPECT_GT(energy, 0.0);
    for (int s = 0; s < 3; ++s) {
      if (c.firstOfStretch[s] < 0) continue;
      int const end = s < 2 && c.firstOfStretch[s + 1] > 0 ? c.firstOfStretch[s + 1] : c.partitions;
      for (int p = c.firstOfStretch[s]; p < end; ++p) EXPECT_EQ(r->partitionBins[p], c.bins[s]) << p;
    }
  }
  EXPECT_EQ(reverb_free(nullptr), nullptr);
}

TEST(ReverbStructure, RefusesCountsItCannotServe) {
  EXPECT_FALSE(MakeReverb(512, 0, 2));
  EXPECT_FALSE(MakeReverb(512, 1, 0));
  EXPECT_FALSE(MakeReverb(512, 1, 3, 1));  // the built-in response has two channels
}

// Runs `frames` frames of t = 512 with one or two sends; returns both outputs.
std::vector<std::vector<float>> RunReverb(ReverbData* r, const std::vector<std::vector<float>>& sends, int frames) {
  constexpr int t = 512;
  std::vector<std::vector<float>> out(2, std::vector<float>(frames * t));
  std::vector<float*> in(sends.size());
  for (int f = 0; f < frames; ++f) {
    for (size_t i = 0; i < sends.size(); ++i) in[i] = const_cast<float*>(sends[i].data()) + f * t;
    float* o[2] = {out[0].data() + f * t, out[1].data() + f * t};
    reverb_process(r, in.data(), o);
  }
  return out;
}

TEST(ReverbImpulse, PreDelayBankDelayAndScaling) {
  constexpr int kFrames = 16;
  constexpr int kStart = 1919 + 1152;  // pre-delay plus the filter bank
  Reverb r = MakeReverb(512);
  ASSERT_TRUE(r);
  std::vector<std::vector<float>> send(1, std::vector<float>(kFrames * 512, 0.0f));
  send[0][0] = 1.0f;
  auto const out = RunReverb(r.get(), send, kFrames);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    // Before the pre-delay only transform rounding of the frame that holds it may show.
    double before = 0.0;
    for (int n = 0; n < 1919; ++n) before = std::max(before, double(std::fabs(out[c][n])));
    for (int n = 0; n < 1536; ++n) ASSERT_EQ(out[c][n], 0.0f) << n;
    EXPECT_LT(before, 1e-9);
    double err = 0.0, ref = 0.0;
    for (int n = kStart; n < kStart + 4096; ++n) {
      double const want = 0.004 * defaultReverbSeq[c][n - kStart];
      err += (out[c][n] - want) * (out[c][n] - want);
      ref += want * want;
    }
    EXPECT_LT(std::sqrt(err / ref), 0.02);
  }
  // Two sends are summed before the scaling: 0.5 + 0.5 gives the single send's output.
  Reverb two = MakeReverb(512, 2);
  ASSERT_TRUE(two);
  std::vector<std::vector<float>> halves(2, std::vector<float>(kFrames * 512, 0.0f));
  halves[0][0] = 0.25f;
  halves[1][0] = 0.75f;
  auto const summed = RunReverb(two.get(), halves, kFrames);
  for (int c = 0; c < 2; ++c)
    for (int n = 0; n < kFrames * 512; ++n) ASSERT_NEAR(summed[c][n], out[c][n], 1e-7) << c << " " << n;
}

// Energy of x in the band f0 +- halfWidth (Hz), from a Hann-windowed DFT of n samples at `start`.
double BandEnergy(const std::vector<float>& x, int start, int n, double f0, double halfWidth) {
  double e = 0.0;
  double const df = double(kFs) / n;
  for (int k = int(std::ceil((f0 - halfWidth) / df)); k * df <= f0 + halfWidth; ++k) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i) {
      double const w = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / n);
      double const ph = 2.0 * kPi * k * i / n;
      re += w * x[start + i] * std::cos(ph);
      im += w * x[start + i] * std::sin(ph);
    }
    e += re * re + im * im;
  }
  return e;
}

// The module's impulse response decays by 60 dB per T60 of each band: Schroeder's backward
// integral of the band energy (both ears) falls at -60 / T60 dB per second.
TEST(ReverbImpulse, TailDecaysAtTheBandReverberationTime) {
  struct Case {
    double f0;
    double t60;  // seconds, from the band tables
    int window;  // analysis window, samples
    double halfWidth;
    int frames;
  };
  // 6 kHz (region 2) lies between the 5.8 and 7 kHz bands: 0.04545 - (0.04545 - 0.03845) / 6.
  const Case cases[] = {{1000.0, 0.3125, 2048, 150.0, 80}, {6000.0, 0.04545 - 0.0007 / 6.0, 512, 400.0, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f0);
    Reverb r = MakeReverb(512);
    ASSERT_TRUE(r);
    std::vector<std::vector<float>> send(1, std::vector<float>(c.frames * 512, 0.0f));
    send[0][0] = 1.0f;
    auto const out = RunReverb(r.get(), send, c.frames);
    int const hop = c.window / 4;
    std::vector<double> energy;
    for (int s = 1919; s + c.window <= c.frames * 512; s += hop)
      energy.push_back(BandEnergy(out[0], s, c.window, c.f0, c.halfWidth) +
                       BandEnergy(out[1], s, c.window, c.f0, c.halfWidth));
    std::vector<double> schroeder(energy.size());
    double acc = 0.0;
    for (size_t i = energy.size(); i-- > 0;) schroeder[i] = (acc += energy[i]);
    // Fit from 5 dB to 35 dB below the start.
    double const top = 10.0 * std::log10(schroeder[0]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int m = 0;
    for (size_t i = 0; i < schroeder.size(); ++i) {
      double const y = 10.0 * std::log10(schroeder[i]) - top;
      if (y > -5.0 || y < -35.0) continue;
      double const x = double(i) * hop / kFs;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
      ++m;
    }
    ASSERT_GE(m, 4);
    double const slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);  // dB per second
    double const expected = -60.0 / c.t60;
    EXPECT_NEAR(slope / expected, 1.0, 0.15) << "slope " << slope << " dB/s, expected " << expected;
    std::printf("tail %.0f Hz: %.1f dB/s (expected %.1f)\n", c.f0, slope, expected);
  }
}

// The comb feedback: with a long reverberation time every region's recirculation stands well
// above the truncated response, and in each region's band the output one ring period later is the
// output itself times that region's feedback gain, 10^(-3 period / (T60 fs)), for the 4096-,
// 8192- and 16384-sample rings above 5.6 kHz, from 1.9 to 5.6 kHz and below 1.7 kHz.
TEST(ReverbImpulse, EachRegionRecirculatesAtItsPeriodWithItsFeedbackGain) {
  constexpr double kT60 = 2.0;
  constexpr int kStart = 1919 + 1152 + 2048;  // past the response's onset and the filter bank
  constexpr int kWindow = 4096;
  constexpr int kFrames = 52;  // the last window ends 16384 + 4096 samples after kStart
  std::vector<float> const t60(kHrtfNumFrequencies, static_cast<float>(kT60));
  std::vector<float> const gains = BandGains();
  ReverbData* raw = nullptr;
  reverb_init(&raw, kFs, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ, t60.data(), gains.data(), 1, 2, 40.0f, 512, 1);
  Reverb r(raw);
  ASSERT_TRUE(r);
  std::vector<std::vector<float>> send(1, std::vector<float>(kFrames * 512, 0.0f));
  send[0][0] = 1.0f;
  auto const out = RunReverb(r.get(), send, kFrames);

  FftHandle* fft = nullptr;
  ASSERT_EQ(fftCreate(&fft, kWindow, 1, 4), 0);
  auto spectrum = [&](std::vector<float> const& x, int at, std::vector<float>& re, std::vector<float>& im) {
    std::vector<float> w(kWindow);
    for (int i = 0; i < kWindow; ++i) w[i] = float((0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / kWindow)) * x[at + i]);
    re.assign(kWindow / 2 + 1, 0.0f);
    im.assign(kWindow / 2 + 1, 0.0f);
    fftExecuteReal(fft, w.data(), re.data(), im.data());
  };
  struct Region {
    int period;
    double lowHz, highHz;
  };
  Region const regions[] = {{16384, 300.0, 1400.0}, {8192, 2300.0, 5000.0}, {4096, 6500.0, 16000.0}};
  for (Region const& g : regions) {
    double const expected = std::pow(10.0, -3.0 * g.period / (kT60 * kFs));
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(testing::Message() << "period " << g.period << " channel " << c);
      std::vector<float> aRe, aIm, bRe, bIm;
      spectrum(out[c], kStart, aRe, aIm);
      spectrum(out[c], kStart + g.period, bRe, bIm);
      double cross = 0.0, energyA = 0.0, energyB = 0.0;
      int const lo = int(std::ceil(g.lowHz * kWindow / kFs)), hi = int(g.highHz * kWindow / kFs);
      for (int k = lo; k <= hi; ++k) {
        cross += double(bRe[k]) * aRe[k] + double(bIm[k]) * aIm[k];
        energyA += double(aRe[k]) * aRe[k] + double(aIm[k]) * aIm[k];
        energyB += double(bRe[k]) * bRe[k] + double(bIm[k]) * bIm[k];
      }
      ASSERT_GT(energyA, 0.0);
      double const gain = cross / energyA;
      double residual = 0.0;
      for (int k = lo; k <= hi; ++k) {
        double const dr = bRe[k] - gain * aRe[k], di = bIm[k] - gain * aIm[k];
        residual += dr * dr + di * di;
      }
      EXPECT_NEAR(gain / expected, 1.0, 0.02) << "measured " << gain << ", expected " << expected;
      EXPECT_LT(residual / energyB, 0.02);
      std::printf("comb period %d channel %d: gain %.4f (expected %.4f), residual %.2g\n", g.period, c, gain, expected, residual / energyB);
    }
  }
  fftFree(fft);
}

}  // namespace
