// The ambisonic binaural renderer (type 25): interaural level and time differences of a lateral
// source, the frontal response against the frontal HRTF, identical ears for W, head tracking and
// where the focus sits in each focus mode, the latency, higher orders ignored, output gain, mute,
// AGC off and layout, host values as stored, refused configurations and calls on a processor that
// cannot process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "binauralmodules_test_util.h"
#include "buffers.h"
#include "lsbinprocessor.h"
#include "lsbinprocessorvek.h"
#include "micarray.h"
#include "processorregistry.h"
#include "processortables.h"
#include "shbinprocessor.h"
#include "support/processor_config.h"

using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrame = 512;
constexpr int kFft = 1024;
constexpr int kLatency = 1586;
constexpr double kBinHz = 48000.0 / kFft;
double const kNan = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();

ProcessorConfig Config(int inputs, int outputs = 2, DataType outType = DataType::Planar) {
  ProcessorConfig c = testsupport::PlanarConfig("", inputs, outputs, kFrame);
  c.outputType = outType;
  return c;
}

// A plane wave of signal s from (azimuth, elevation) in DEGREES, encoded by the simulator to the
// order of `channels` (4, 9, 16 or 25).
std::vector<std::vector<float>> PlaneWave(std::vector<float> const& s, double azimuthDeg, double elevationDeg,
                                          int channels = 4) {
  micarray::Simulator sim(micarray::Yr1());
  micarray::PlaneWave w;
  w.azimuthDeg = azimuthDeg;
  w.elevationDeg = elevationDeg;
  w.signal = micarray::Signal::Samples;
  w.samples = s;
  sim.AddPlaneWave(w);
  int const order = static_cast<int>(std::lround(std::sqrt(channels))) - 1;
  return sim.RenderAmbisonicPcm(order, static_cast<int>(s.size()));
}

// Runs an initialised two-output processor over planar input, frame by frame; both outputs.
std::vector<std::vector<float>> RunProcessor(vrprocessor::IProcessor& p,
                                             std::vector<std::vector<float>> const& in) {
  int const frames = static_cast<int>(in[0].size()) / kFrame;
  std::vector<std::vector<float>> out(2, std::vector<float>(in[0].size(), 0.0f));
  std::vector<float const*> ip(in.size());
  for (int f = 0; f < frames; ++f) {
    for (size_t c = 0; c < in.size(); ++c) ip[c] = in[c].data() + f * kFrame;
    float* op[2] = {out[0].data() + f * kFrame, out[1].data() + f * kFrame};
    p.SetInputBuffer(ip.data());
    p.SetOutputBuffer(op);
    EXPECT_EQ(p.Process(), 0u);
  }
  return out;
}

// A processor with its controls and host buffers; Run feeds a field frame by frame and returns both
// ears (planar) over the whole field.
struct Rig {
  std::unique_ptr<ShBinProcessor> p{new ShBinProcessor()};
  unsigned status;
  explicit Rig(int inputs, DataType outType = DataType::Planar)
      : status(p->Init(Config(inputs, 2, outType))) {}
  vrprocessor::IBeamControl* beam() { return p->GetFocusControl()->GetBeam(0); }
  vrprocessor::IListenerControl* listener() { return p->GetListenerControl(); }

  std::vector<std::vector<float>> Run(std::vector<std::vector<float>> const& field) {
    return RunProcessor(*p, field);
  }
};

// Welch band energy of x[from ..] over bins [lo, hi) of Hann-windowed 1024-point transforms.
double BandEnergy(std::vector<float> const& x, int from, int lo, int hi) {
  double e = 0.0;
  std::vector<std::complex<double>> b(kFft);
  for (int start = from; start + kFft <= static_cast<int>(x.size()); start += kFft / 2) {
    for (int n = 0; n < kFft; ++n) b[n] = x[start + n] * (0.5 - 0.5 * std::cos(2.0 * kPi * n / kFft));
    micarray::Fft(b, -1);
    for (int k = lo; k < hi; ++k) e += std::norm(b[k]);
  }
  return e;
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

struct Octave {
  double lowHz, highHz;
  int lo() const { return static_cast<int>(std::ceil(lowHz / kBinHz)); }
  int hi() const { return static_cast<int>(std::ceil(highHz / kBinHz)); }
};
Octave const kOctaves[] = {{250, 500}, {500, 1000}, {1000, 2000}, {2000, 4000}, {4000, 8000}, {8000, 16000}};

double Rms(std::vector<float> const& x, int from, int to) {
  double e = 0.0;
  for (int n = from; n < to; ++n) e += static_cast<double>(x[n]) * x[n];
  return std::sqrt(e / (to - from));
}

double MaxDiff(std::vector<float> const& a, std::vector<float> const& b, int from, int to) {
  double m = 0.0;
  for (int n = from; n < to; ++n) m = std::max(m, std::fabs(static_cast<double>(a[n]) - b[n]));
  return m;
}

std::vector<float> Scaled(std::vector<float> s, float scale) {
  for (float& v : s) v *= scale;
  return s;
}

constexpr int kSceneFrames = 48;
std::vector<float> const& SceneNoise() {
  static std::vector<float> const s = Scaled(binauraltest::Noise(kSceneFrames * kFrame, 7u), 0.1f);
  return s;
}

TEST(ShBinProcessor, LateralSourceIsLouderAndEarlierAtTheNearEar) {
  Rig rig(4);
  ASSERT_EQ(rig.status, 0u);
  std::vector<std::vector<float>> const out = rig.Run(PlaneWave(SceneNoise(), 90, 0));
  std::printf("ILD of a source at +90 degrees (dB):");
  for (Octave const& o : kOctaves) {
    double const ild =
        Db(BandEnergy(out[0], kLatency, o.lo(), o.hi()) / BandEnergy(out[1], kLatency, o.lo(), o.hi()));
    std::printf(" %.0f-%.0f Hz %.1f;", o.lowHz, o.highHz, ild);
    EXPECT_GE(ild, o.lowHz < 500 ? 2.0 : 4.0) << o.lowHz << " - " << o.highHz << " Hz";
  }
  // Interaural delay from the cross-spectrum phase slope over 94 .. 560 Hz (bins 2 .. 12).
  std::vector<std::complex<double>> cross(13);
  std::vector<std::complex<double>> l(kFft), r(kFft);
  for (int start = kLatency; start + kFft <= static_cast<int>(out[0].size()); start += kFft / 2) {
    for (int n = 0; n < kFft; ++n) {
      double const w = 0.5 - 0.5 * std::cos(2.0 * kPi * n / kFft);
      l[n] = out[0][start + n] * w;
      r[n] = out[1][start + n] * w;
    }
    micarray::Fft(l, -1);
    micarray::Fft(r, -1);
    for (int k = 2; k <= 12; ++k) cross[k] += l[k] * std::conj(r[k]);
  }
  double num = 0.0, den = 0.0, phase = 0.0, previous = 0.0;
  for (int k = 2; k <= 12; ++k) {
    double p = std::arg(cross[k]);
    while (p - previous > kPi) p -= 2.0 * kPi;
    while (p - previous < -kPi) p += 2.0 * kPi;
    previous = phase = p;
    double const omega = 2.0 * kPi * k * kBinHz;
    num += omega * phase;
    den += omega * omega;
  }
  double const itd_ms = 1000.0 * num / den;  // positive: the left ear leads
  std::printf(" interaural delay %.3f ms\n", itd_ms);
  EXPECT_GE(itd_ms, 0.35);
  EXPECT_LE(itd_ms, 0.9);
}

TEST(ShBinProcessor, FrontalSourceFollowsTheFrontalHrtf) {
  Rig rig(4);
  ASSERT_EQ(rig.status, 0u);
  std::vector<float> const& s = SceneNoise();
  std::vector<std::vector<float>> const out = rig.Run(PlaneWave(s, 0, 0));
  // The same signal through the frontal virtual loudspeaker's own HRTFs (index 12), delayed as the
  // renderer delays it.
  constexpr int kFront = 12;
  float const* re[2] = {PROCESSOR_HRTF_LEFT_RE, PROCESSOR_HRTF_RIGHT_RE};
  float const* im[2] = {PROCESSOR_HRTF_LEFT_IM, PROCESSOR_HRTF_RIGHT_IM};
  std::printf("frontal source against the frontal HRTF (dB):");
  for (int e = 0; e < 2; ++e) {
    DSPSplitComplex h{const_cast<float*>(re[e] + kFront * 513), const_cast<float*>(im[e] + kFront * 513)};
    std::vector<double> taps = binauraltest::ImpulseResponse(h, kFft);
    taps.resize(kFrame);
    std::vector<double> const refD = binauraltest::Convolve(s, taps);
    std::vector<float> ref(refD.size(), 0.0f);  // delayed as the renderer delays it
    std::copy(refD.begin(), refD.end() - kLatency, ref.begin() + kLatency);
    for (Octave const& o : kOctaves) {
      double const err =
          Db(BandEnergy(out[e], kLatency, o.lo(), o.hi()) / BandEnergy(ref, kLatency, o.lo(), o.hi()));
      if (e == 0) std::printf(" %.0f-%.0f Hz %+.1f;", o.lowHz, o.highHz, err);
      EXPECT_LT(std::fabs(err), 7.0) << "ear " << e << ", " << o.lowHz << " - " << o.highHz << " Hz";
    }
  }
  std::printf("\n");
  // The two ears of a frontal source agree, as they do for a W-only field.
  EXPECT_LT(MaxDiff(out[0], out[1], 0, kSceneFrames * kFrame),
            1e-6 * Rms(out[0], kLatency, kSceneFrames * kFrame));
  std::vector<std::vector<float>> w = PlaneWave(s, 0, 0);
  w[1].assign(s.size(), 0.0f);
  w[2] = w[1];
  w[3] = w[1];
  Rig rigW(4);
  std::vector<std::vector<float>> const outW = rigW.Run(w);
  EXPECT_GT(Rms(outW[0], kLatency, kSceneFrames * kFrame), 0.0);
  EXPECT_EQ(outW[0], outW[1]);
}

TEST(ShBinProcessor, FrontalImpulsePeaksAtTheReportedLatency) {
  Rig rig(4);
  ASSERT_EQ(rig.status, 0u);
  EXPECT_EQ(rig.p->GetLatency(), kLatency);
  std::vector<float> impulse(6 * kFrame, 0.0f);
  impulse[0] = 0.5f;
  std::vector<std::vector<float>> field(4, std::vector<float>(impulse.size(), 0.0f));
  field[0] = impulse;  // W = X = impulse: a frontal plane wave
  field[3] = impulse;
  std::vector<std::vector<float>> const out = rig.Run(field);
  for (int e = 0; e < 2; ++e) {
    int peak = 0;
    for (size_t n = 0; n < out[e].size(); ++n)
      peak = std::fabs(out[e][n]) > std::fabs(out[e][peak]) ? static_cast<int>(n) : peak;
    EXPECT_NEAR(peak, kLatency, 1) << "ear " << e;
    // The polarity of the frontal HRTF, which peaks positive.
    EXPECT_GT(out[e][peak], 0.0f) << "ear " << e;
  }
}

// Signed peak of the normalised cross-correlation of a[from_a ..] and b[from_b ..] (n samples
// each) within +-maxLag samples.
double SignedPeakCorrelation(std::vector<float> const& a, int fromA, std::vector<float> const& b, int fromB,
                             int n, int maxLag) {
  double ea = 0.0, eb = 0.0;
  for (int i = 0; i < n; ++i) {
    ea += static_cast<double>(a[fromA + i]) * a[fromA + i];
    eb += static_cast<double>(b[fromB + i]) * b[fromB + i];
  }
  double best = 0.0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double c = 0.0;
    for (int i = std::max(0, -lag); i < n && i + lag < n; ++i)
      c += static_cast<double>(a[fromA + i]) * b[fromB + i + lag];
    if (std::fabs(c) > std::fabs(best)) best = c;
  }
  return best / std::sqrt(ea * eb + 1e-300);
}

// A frontal click rendered as a first-order field (W = X) and as one frontal loudspeaker channel
// through both loudspeaker renderers (types 5 and 6): the left ears correlate positively, so the
// two renderings of one source add up in a mix instead of cancelling (they correlated at -0.6).
TEST(ShBinProcessor, FrontalClickCorrelatesWithTheLoudspeakerRenderers) {
  constexpr int kFrames = 8;
  std::vector<std::vector<float>> field(4, std::vector<float>(kFrames * kFrame, 0.0f));
  field[0][0] = field[3][0] = 0.5f;
  Rig rig(4);
  ASSERT_EQ(rig.status, 0u);
  std::vector<std::vector<float>> const ambisonic = rig.Run(field);
  struct Renderer {
    char const* name;
    std::unique_ptr<BaseProcessor> p;
  };
  Renderer renderers[] = {{"type 5", std::unique_ptr<BaseProcessor>(new LsBinProcessor())},
                          {"type 6", std::unique_ptr<BaseProcessor>(new LsBinProcessorVek())}};
  std::vector<std::vector<float>> const click(1, field[0]);
  for (Renderer& r : renderers) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.p->Init(Config(1)), 0u);
    ASSERT_EQ(r.p->GetInputSpatialControl()->SetChannelPosition(0, 0.0, 0.0, 1.0), 0);
    std::vector<std::vector<float>> const loudspeaker = RunProcessor(*r.p, click);
    int const latency = static_cast<int>(r.p->GetLatency());
    int const n = kFrames * kFrame - std::max(latency, kLatency);
    double const c = SignedPeakCorrelation(ambisonic[0], kLatency, loudspeaker[0], latency, n, 1500);
    std::printf("frontal click, ambisonic against %s: correlation %+.2f\n", r.name, c);
    EXPECT_GT(c, 0.3);
  }
}

TEST(ShBinProcessor, HeadYawTurnsTheSceneAgainstTheHead) {
  std::vector<float> const s(SceneNoise().begin(), SceneNoise().begin() + 12 * kFrame);
  int const end = 12 * kFrame;
  // A source at +90 degrees heard with the head turned +90 degrees (to the left) is in front.
  Rig frontal(4), turned(4);
  std::vector<std::vector<float>> const want = frontal.Run(PlaneWave(s, 0, 0));
  turned.listener()->SetYaw(90.0);
  std::vector<std::vector<float>> const got = turned.Run(PlaneWave(s, 90, 0));
  double const rms = Rms(want[0], kLatency, end);
  ASSERT_GT(rms, 0.0);
  for (int e = 0; e < 2; ++e) EXPECT_LT(MaxDiff(got[e], want[e], kFrame, end), 1e-5 * rms) << "ear " << e;

  // With the focus applied after the rotation (mode 0) the first frame's fade from the identity
  // reaches the ears one bank delay later; the rotation is complete for every later input frame.
  Rig frontal0(4), turned0(4);
  for (Rig* r : {&frontal0, &turned0}) r->beam()->SetFocusMode(vrprocessor::FocusMode::Mode0);
  turned0.listener()->SetYaw(90.0);
  std::vector<std::vector<float>> const want0 = frontal0.Run(PlaneWave(s, 0, 0));
  std::vector<std::vector<float>> const got0 = turned0.Run(PlaneWave(s, 90, 0));
  EXPECT_GT(MaxDiff(got0[0], want0[0], 0, 8 * kFrame), 0.1 * rms);
  EXPECT_LT(MaxDiff(got0[0], want0[0], 8 * kFrame, end), 1e-5 * rms);
}

TEST(ShBinProcessor, FocusIsHeldInTheFieldInMode1AndToTheHeadInMode0) {
  // A source at 90 degrees, the head turned 90 degrees, the focus at 90 degrees at full strength.
  std::vector<float> const s(SceneNoise().begin(), SceneNoise().begin() + 40 * kFrame);
  int const from = 20 * kFrame, to = 40 * kFrame;  // well after the focus statistics settle
  auto energy = [&](vrprocessor::FocusMode mode, float gain) {
    Rig rig(4);
    EXPECT_EQ(rig.status, 0u);
    rig.listener()->SetYaw(90.0);
    vrprocessor::FocusParams f;
    f.azimuth = 90.0f;
    f.gain = gain;
    f.mode = mode;
    rig.beam()->SetFocusParams(f);
    std::vector<std::vector<float>> const out = rig.Run(PlaneWave(s, 90, 0));
    double const l = Rms(out[0], from, to), r = Rms(out[1], from, to);
    return l * l + r * r;
  };
  double const plain = energy(vrprocessor::FocusMode::Mode1, 0.0f);
  double const inField = Db(energy(vrprocessor::FocusMode::Mode1, 5.0f) / plain);
  double const toHead = Db(energy(vrprocessor::FocusMode::Mode0, 5.0f) / plain);
  std::printf("focus at the source: %+.1f dB (mode 1), %+.1f dB (mode 0)\n", inField, toHead);
  EXPECT_NEAR(inField, 10.0, 1.0);
  EXPECT_LT(toHead, -20.0);
}

TEST(ShBinProcessor, FocusEnableIsOnForEveryStoredValueButZero) {
  std::vector<float> const s(SceneNoise().begin(), SceneNoise().begin() + 8 * kFrame);
  auto run = [&](int enable, float gain) {
    Rig rig(4);
    vrprocessor::FocusParams f;
    f.azimuth = 30.0f;
    f.gain = gain;
    f.enable = static_cast<vrprocessor::FocusEnable>(enable);
    rig.beam()->SetFocusParams(f);
    return rig.Run(PlaneWave(s, 30, 0));
  };
  std::vector<std::vector<float>> const on = run(1, 4.0f), stored2 = run(2, 4.0f), off = run(0, 4.0f),
                                        none = run(1, 0.0f);
  EXPECT_EQ(stored2, on);
  EXPECT_EQ(off, none);
  EXPECT_NE(on, off);
  // Gains stored unchecked: not a number counts as 0, anything above 5 as 5.
  EXPECT_EQ(run(1, std::numeric_limits<float>::quiet_NaN()), none);
  EXPECT_EQ(run(1, std::numeric_limits<float>::infinity()), run(1, 5.0f));
}

TEST(ShBinProcessor, HigherOrdersAreIgnored) {
  std::vector<float> const s(SceneNoise().begin(), SceneNoise().begin() + 6 * kFrame);
  Rig first(4);
  std::vector<std::vector<float>> const want = first.Run(PlaneWave(s, 40, 25, 4));
  for (int channels : {9, 16, 25}) {
    Rig rig(channels);
    ASSERT_EQ(rig.status, 0u) << channels;
    EXPECT_EQ(rig.Run(PlaneWave(s, 40, 25, channels)), want) << channels << " channels";
  }
}

TEST(ShBinProcessor, GainMuteAgcOffAndOutputLayout) {
  // Loud enough that the limiter acts at gain 3.
  std::vector<float> const s =
      Scaled(std::vector<float>(SceneNoise().begin(), SceneNoise().begin() + 8 * kFrame), 8.0f);
  std::vector<std::vector<float>> const field = PlaneWave(s, -60, 10);
  int const end = 8 * kFrame;
  Rig unity(4);
  unity.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  std::vector<std::vector<float>> const ref = unity.Run(field);

  // AGC off: the gain alone, no limiting.
  Rig off(4);
  off.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  off.p->GetOutputChannelControl()->SetGain(3.0f);
  std::vector<std::vector<float>> const gained = off.Run(field);
  double peak = 0.0;
  for (int e = 0; e < 2; ++e) {
    for (int n = 0; n < end; ++n) {
      ASSERT_NEAR(gained[e][n], 3.0f * ref[e][n], 1e-6 + 1e-6 * std::fabs(ref[e][n]));
      peak = std::max(peak, std::fabs(static_cast<double>(gained[e][n])));
    }
  }
  ASSERT_GT(peak, 1.0);
  // The limiter (the default mode) keeps every sample within full scale.
  Rig limited(4);
  limited.p->GetOutputChannelControl()->SetGain(3.0f);
  std::vector<std::vector<float>> const lim = limited.Run(field);
  for (int e = 0; e < 2; ++e) {
    for (int n = 0; n < end; ++n) ASSERT_LE(std::fabs(lim[e][n]), 1.0f);
  }

  // Mute silences the output while the state runs on: after unmuting, the output is the unmuted one.
  Rig muted(4);
  muted.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  std::vector<float const*> in(4);
  std::vector<std::vector<float>> out(2, std::vector<float>(end, 1.0f));
  for (int f = 0; f < 8; ++f) {
    muted.p->GetOutputChannelControl()->SetMute(f < 5);
    for (int c = 0; c < 4; ++c) in[c] = field[c].data() + f * kFrame;
    float* o[2] = {out[0].data() + f * kFrame, out[1].data() + f * kFrame};
    muted.p->SetInputBuffer(in.data());
    muted.p->SetOutputBuffer(o);
    ASSERT_EQ(muted.p->Process(), 0u);
  }
  for (int e = 0; e < 2; ++e) {
    for (int n = 0; n < 5 * kFrame; ++n) ASSERT_EQ(out[e][n], 0.0f);
    EXPECT_EQ(std::vector<float>(out[e].begin() + 5 * kFrame, out[e].end()),
              std::vector<float>(ref[e].begin() + 5 * kFrame, ref[e].end()));
  }

  // Interleaved output holds the planar samples, left first.
  Rig inter(4, DataType::Interleaved);
  ASSERT_EQ(inter.status, 0u);
  inter.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  std::vector<float> lr(2 * end);
  std::vector<float const*> ip(4);
  for (int f = 0; f < 8; ++f) {
    for (int c = 0; c < 4; ++c) ip[c] = field[c].data() + f * kFrame;
    float* o[1] = {lr.data() + 2 * f * kFrame};
    inter.p->SetInputBuffer(ip.data());
    inter.p->SetOutputBuffer(o);
    ASSERT_EQ(inter.p->Process(), 0u);
  }
  for (int n = 0; n < end; ++n) {
    ASSERT_EQ(lr[2 * n], ref[0][n]);
    ASSERT_EQ(lr[2 * n + 1], ref[1][n]);
  }
}

TEST(ShBinProcessor, ListenerAnglesAsTheHostStoredThem) {
  std::vector<float> const s(SceneNoise().begin(), SceneNoise().begin() + 6 * kFrame);
  std::vector<std::vector<float>> const field = PlaneWave(s, 90, 0);
  auto run = [&](double yaw, double pitch, double roll) {
    Rig rig(4);
    rig.listener()->SetYaw(yaw);
    rig.listener()->SetPitch(pitch);
    rig.listener()->SetRoll(roll);
    return rig.Run(field);
  };
  std::vector<std::vector<float>> const still = run(0, 0, 0), quarter = run(90, 0, 0);
  EXPECT_EQ(run(kNan, kInf, -kInf), still);       // non-finite angles count as 0
  EXPECT_EQ(run(450.0, 720.0, -360.0), quarter);  // whole turns change nothing
  EXPECT_NE(quarter, still);
  for (auto const& ear : run(1e300, -1e300, kNan)) {
    for (float v : ear) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(ShBinProcessor, RefusedConfigurationsAndTheRegistry) {
  vrprocessor::RegisterRenderingProcessors();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> made(
      factory.CreateProcessor(vrprocessor::ProcessorType::ShBinProcessor));
  ASSERT_NE(dynamic_cast<ShBinProcessor*>(made.get()), nullptr);
  EXPECT_EQ(made->Init(Config(4)), 0u);

  auto with = [](auto change) {
    ProcessorConfig c = Config(4);
    change(c);
    return c;
  };
  struct Case {
    char const* what;
    ProcessorConfig config;
    unsigned status;
  };
  Case const cases[] = {
      {"25 channels, interleaved out", Config(25, 2, DataType::Interleaved), 0u},
      {"3 channels", Config(3), 13u},
      {"5 channels", Config(5), 13u},
      {"1 channel", Config(1), 13u},
      {"mono out", Config(4, 1), 14u},
      {"frame 1024", with([](ProcessorConfig& c) { c.frameSize = 1024; }), 12u},
      {"44100 Hz", with([](ProcessorConfig& c) { c.sampleRate = 44100; }), 11u},
      {"a device", with([](ProcessorConfig& c) { c.device = "foa4"; }), 10u},
      {"interleaved in", with([](ProcessorConfig& c) { c.inputType = DataType::Interleaved; }), 15u},
      {"a layout", with([](ProcessorConfig& c) { c.lsConfig = vrprocessor::LoudspeakerConfig(2); }), 17u},
  };
  for (Case const& c : cases) {
    ShBinProcessor p;
    EXPECT_EQ(p.Init(c.config), c.status) << c.what;
  }
}

TEST(ShBinProcessor, CallsThatCannotProcessReturnOneAndWriteNothing) {
  std::vector<std::vector<float>> in(4, std::vector<float>(kFrame, 0.25f));
  std::vector<float const*> ip = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  std::vector<std::vector<float>> out(2, std::vector<float>(kFrame, 7.0f));
  float* op[2] = {out[0].data(), out[1].data()};

  ShBinProcessor fresh;  // never initialised
  fresh.SetInputBuffer(ip.data());
  fresh.SetOutputBuffer(op);
  EXPECT_EQ(fresh.Process(), 1u);

  ShBinProcessor refused;  // a refused configuration
  EXPECT_NE(refused.Init(Config(3)), 0u);
  refused.SetInputBuffer(ip.data());
  refused.SetOutputBuffer(op);
  EXPECT_EQ(refused.Process(), 1u);

  ShBinProcessor p;
  ASSERT_EQ(p.Init(Config(4)), 0u);
  p.SetOutputBuffer(op);
  EXPECT_EQ(p.Process(), 1u);  // no input set since Init
  std::vector<float const*> missing = ip;
  missing[2] = nullptr;
  p.SetInputBuffer(missing.data());
  EXPECT_EQ(p.Process(), 1u);
  p.SetInputBuffer(ip.data());
  float* missingOut[2] = {out[0].data(), nullptr};
  p.SetOutputBuffer(missingOut);
  EXPECT_EQ(p.Process(), 1u);
  p.SetOutputBuffer(nullptr);
  EXPECT_EQ(p.Process(), 1u);
  for (auto const& ear : out) EXPECT_EQ(ear, std::vector<float>(kFrame, 7.0f));

  p.SetOutputBuffer(op);
  EXPECT_EQ(p.Process(), 0u);
  p.Uninit();
  EXPECT_EQ(p.Process(), 1u);
  ASSERT_EQ(p.Init(Config(4)), 0u);  // a second Init starts afresh
  p.SetInputBuffer(ip.data());
  p.SetOutputBuffer(op);
  EXPECT_EQ(p.Process(), 0u);
}

}  // namespace
