// ShAnalysisProcessor (type 23) on simulated ambisonic scenes: directions and ratios of a plane
// wave one frame late, a diffuse field, W only, higher orders ignored, the latency of an
// impulse, the focus beam's 10 dB and its enable rule, mute, the published static metadata, the
// device and configuration rules, calls that cannot process, and recovery from a NaN frame.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "buffers.h"
#include "micarray.h"
#include "sh_scene_test_util.h"
#include "shanalysisprocessor.h"
#include "support/alloc_count.h"
#include "tuningparametermanager.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/metadata.h"

namespace {

using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;

constexpr int kFrame = 512;
// Four frames of 512 samples.
constexpr int kLatency = 2048;
constexpr float kRadToDeg = 180.0f / 3.14159265f;

// The defaults form a configuration that Init accepts with no device named; the rule tests change
// one setting at a time from here.
ProcessorConfig Config(int inputs, std::string device = "") {
  ProcessorConfig c;
  c.inputChannels = inputs;
  c.outputChannels = 2;
  c.frameSize = kFrame;
  c.sampleRate = 48000;
  c.device = std::move(device);
  return c;
}

// Scene of `frames` frames at `order`: a white plane wave of RMS `level` from (az, el) plus an
// optional diffuse field.
std::vector<std::vector<float>> Scene(int order, int frames, double az, double el, double level,
                                      double diffuse = 0.0, uint32_t seed = 11) {
  return shscenetest::PlaneWaveScene(order, frames * kFrame, az, el, level, diffuse, 128, seed);
}

struct Frame {
  std::vector<float> az, el, ratio;  // published direction record 0 (radians)
};

// One processor fed a scene frame by frame.
struct Harness {
  // A gtest ASSERT cannot be used in a constructor, so the result of Init is kept in status and
  // each test asserts it. Automatic gain control is switched off by default so that level
  // comparisons see the processor's own gains.
  explicit Harness(int inputs, bool agcOff = true) : p(new ShAnalysisProcessor()), out(2, kFrame) {
    status = p->Init(Config(inputs));
    if (status == 0 && agcOff) p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  }
  // Runs every frame of `scene`; returns the transport output and the metadata after each frame.
  void Run(std::vector<std::vector<float>> const& scene) {
    // Samples after the last whole frame are dropped.
    int const frames = static_cast<int>(scene[0].size()) / kFrame;
    // The output restarts with each Run, while metadata keeps growing and the processor keeps its
    // state. A test that runs twice on one Harness must clear metadata itself to look at the
    // second run alone.
    output.assign(2, {});
    for (int i = 0; i < frames; ++i) {
      std::vector<float const*> in;
      for (auto const& ch : scene) in.push_back(ch.data() + i * kFrame);
      p->SetInputBuffer(in.data());
      p->SetOutputBuffer(out.pointers.data());
      // A failure here leaves Run but not the calling test, which then continues with fewer
      // metadata entries.
      ASSERT_EQ(p->Process(), 0u);
      for (int c = 0; c < 2; ++c) output[c].insert(output[c].end(), out.pointers[c], out.pointers[c] + kFrame);
      auto const* d = p->GetAnalysisMetadataControl()->GetDynamicMetadata()->GetDirectionMetadata(0);
      // The values are copied, because the processor's record is read again after the next frame.
      metadata.push_back({d->azimuth, d->elevation, d->ratio});
    }
  }
  // Angles are in degrees. The enable value is an int so that a test can pass numbers with no
  // special meaning, such as 2.
  void SetBeam(float az, float el, float gain, int enable, vrprocessor::FocusMode mode = vrprocessor::FocusMode::Mode1) {
    vrprocessor::FocusParams f;
    f.azimuth = az;
    f.elevation = el;
    f.gain = gain;
    f.mode = mode;
    f.enable = static_cast<vrprocessor::FocusEnable>(enable);
    p->GetFocusControl()->GetBeam(0)->SetFocusParams(f);
  }
  std::unique_ptr<ShAnalysisProcessor> p;
  BufferArray<float> out;
  unsigned int status = 1;
  std::vector<std::vector<float>> output;
  std::vector<Frame> metadata;
};

// The sum starts at `from` so that callers can leave out the start-up samples.
double Energy(std::vector<float> const& x, size_t from) {
  double e = 0.0;
  for (size_t n = from; n < x.size(); ++n) e += double(x[n]) * x[n];
  return e;
}

// Energy above `hz` of x[from..], from a plain DFT of consecutive 1024-sample blocks.
double EnergyAbove(std::vector<float> const& x, size_t from, double hz) {
  // Bins are 48000 / 1024 = 46.875 Hz apart. For hz = 200 the first bin is ceil(4.27) = 5, at
  // about 234 Hz. The sum is not normalised, so it is meaningful as a ratio between equally long
  // signals.
  int const n = 1024;
  int const k0 = static_cast<int>(std::ceil(hz * n / 48000.0));
  double e = 0.0;
  std::vector<double> c(n), s(n);
  for (int i = 0; i < n; ++i) {
    c[i] = std::cos(2.0 * 3.14159265358979 * i / n);
    s[i] = std::sin(2.0 * 3.14159265358979 * i / n);
  }
  // A last block shorter than 1024 samples is left out.
  for (size_t start = from; start + n <= x.size(); start += n) {
    for (int k = k0; k <= n / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < n; ++i) {
        // Sine and cosine repeat after n steps, so one table of n values serves all bins. The
        // largest product, 512 * 1023, fits easily in an int.
        int const idx = (k * i) % n;
        re += x[start + i] * c[idx];
        im -= x[start + i] * s[idx];
      }
      e += re * re + im * im;
    }
  }
  return e;
}

TEST(ShAnalysisProcessor, PlaneWaveIsReportedOneFrameLate) {
  Harness h(4);
  ASSERT_EQ(h.status, 0u);
  EXPECT_EQ(h.p->GetLatency(), kLatency);
  h.Run(Scene(1, 10, 30.0, 0.0, 0.2));
  ASSERT_EQ(h.metadata.size(), 10u);
  for (int b = 0; b < 32; ++b) {  // the record's initial values
    EXPECT_EQ(h.metadata[0].az[b], 0.0f);
    EXPECT_EQ(h.metadata[0].el[b], 0.0f);
    EXPECT_FLOAT_EQ(h.metadata[0].ratio[b], 0.83f);
  }
  // Checks begin at frame 4, once the start of the signal has passed through.
  for (size_t f = 4; f < h.metadata.size(); ++f) {
    SCOPED_TRACE(f);
    Frame const& m = h.metadata[f];
    for (int b = 0; b < 32; ++b) {
      // Bands 27 to 30 contain no bins at this frame size, so they report zeros even for a perfect
      // plane wave.
      if (b >= 27 && b <= 30) {
        EXPECT_EQ(m.az[b], 0.0f);
        EXPECT_EQ(m.el[b], 0.0f);
        EXPECT_EQ(m.ratio[b], 0.0f);
        continue;
      }
      EXPECT_NEAR(m.az[b] * kRadToDeg, 30.0f, 0.5f) << "band " << b;
      EXPECT_NEAR(m.el[b] * kRadToDeg, 0.0f, 0.5f) << "band " << b;
      EXPECT_GE(m.ratio[b], 0.99f) << "band " << b;
    }
  }
}

TEST(ShAnalysisProcessor, DiffuseFieldHasLowRatios) {
  Harness h(4);
  ASSERT_EQ(h.status, 0u);
  int const frames = 40;
  // The plane wave has level 0, leaving the diffuse part alone.
  h.Run(Scene(1, frames, 0.0, 0.0, 0.0, 0.3));
  std::vector<double> mean(32, 0.0);
  // The ratio of a single frame fluctuates, so each band is averaged over frames 6 to 39, which
  // are 34 frames.
  for (int f = 6; f < frames; ++f)
    for (int b = 0; b < 32; ++b) mean[b] += h.metadata[f].ratio[b] / (frames - 6);
  double low = 0.0;
  for (int b = 0; b < 32; ++b) {
    if (b >= 27 && b <= 30) continue;
    EXPECT_LE(mean[b], 0.35) << "band " << b;
    // The average over bands 0 to 26 gets the tighter limit of 0.25, since averaging evens out
    // single bands. Band 31 is held to the per-band limit alone.
    if (b <= 26) low += mean[b] / 27.0;
  }
  EXPECT_LE(low, 0.25);
  RecordProperty("mean_ratio_bands_0_26", std::to_string(low));
}

TEST(ShAnalysisProcessor, WOnlyGivesRatioZeroAndEqualChannels) {
  auto scene = Scene(1, 8, 50.0, 20.0, 0.2);
  // Without the three directional channels there is no intensity, so the ratio is zero, and the
  // left and right transport signals differ by nothing.
  for (int c = 1; c < 4; ++c) std::fill(scene[c].begin(), scene[c].end(), 0.0f);
  Harness h(4);
  ASSERT_EQ(h.status, 0u);
  h.Run(scene);
  // Frame 0 is skipped because it still publishes the record's initial ratio of 0.83.
  for (size_t f = 1; f < h.metadata.size(); ++f)
    for (int b = 0; b < 32; ++b) ASSERT_EQ(h.metadata[f].ratio[b], 0.0f) << f << " " << b;
  EXPECT_EQ(h.output[0], h.output[1]);
  EXPECT_GT(Energy(h.output[0], kLatency), 0.0);
}

TEST(ShAnalysisProcessor, HigherOrdersAreIgnored) {
  Harness first(4);
  ASSERT_EQ(first.status, 0u);
  auto const scene4 = Scene(4, 8, -100.0, 30.0, 0.2, 0.1);
  // The reference run takes the first four channels of the same order 4 scene, so all runs share
  // identical first-order input and can be compared bit for bit.
  first.Run({scene4.begin(), scene4.begin() + 4});
  for (int order : {2, 3, 4}) {
    SCOPED_TRACE(order);
    int const channels = (order + 1) * (order + 1);
    Harness h(channels);
    ASSERT_EQ(h.status, 0u);
    // The beam is enabled towards the source but with gain 0, and must leave the output equal to
    // the reference run, which sets no beam.
    h.SetBeam(-100.0f, 30.0f, 0.0f, 1);
    h.Run({scene4.begin(), scene4.begin() + channels});
    EXPECT_EQ(h.output, first.output);
    for (size_t f = 0; f < h.metadata.size(); ++f) {
      EXPECT_EQ(h.metadata[f].az, first.metadata[f].az);
      EXPECT_EQ(h.metadata[f].el, first.metadata[f].el);
      EXPECT_EQ(h.metadata[f].ratio, first.metadata[f].ratio);
    }
  }
}

TEST(ShAnalysisProcessor, ImpulseInWPeaksAtTheLatency) {
  std::vector<std::vector<float>> scene(4, std::vector<float>(6 * kFrame, 0.0f));
  scene[0][0] = 0.5f;
  // The delay must be the same with gain control on and off. Six frames give 3072 samples, enough
  // to hold the peak at 2048.
  for (bool agcOff : {true, false}) {
    Harness h(4, agcOff);
    ASSERT_EQ(h.status, 0u);
    h.Run(scene);
    for (int c = 0; c < 2; ++c) {
      // The strict comparison keeps the earliest of equal peaks. A silent output would leave peak
      // at 0 and fail the check.
      size_t peak = 0;
      for (size_t n = 0; n < h.output[c].size(); ++n)
        if (std::fabs(h.output[c][n]) > std::fabs(h.output[c][peak])) peak = n;
      EXPECT_EQ(peak, static_cast<size_t>(kLatency)) << "channel " << c;
    }
  }
}

TEST(ShAnalysisProcessor, FocusBeamLiftsTheSourceBy10dB) {
  auto const scene = Scene(1, 40, 30.0, 0.0, 0.05);
  Harness off(4), on(4), enable2(4), mode0(4);
  for (Harness* h : {&off, &on, &enable2, &mode0}) ASSERT_EQ(h->status, 0u);
  // All four processors get the same scene, so any difference comes from the beam settings. The
  // expected lift of 10 dB for gain 5 means ten times the energy.
  on.SetBeam(30.0f, 0.0f, 5.0f, 1);
  enable2.SetBeam(30.0f, 0.0f, 5.0f, 2);  // stored unchecked; only 1 enables the beam
  mode0.SetBeam(30.0f, 0.0f, 5.0f, 1, vrprocessor::FocusMode::Mode0);
  for (Harness* h : {&off, &on, &enable2, &mode0}) h->Run(scene);
  // This is 4096 + 6400 = 10496 samples, past the latency and the settling of the levels. Of the
  // 20480 samples, nine whole blocks remain for EnergyAbove.
  size_t const from = 2 * kLatency + 50 * 128;
  for (int c = 0; c < 2; ++c) {
    double const lift = 10.0 * std::log10(EnergyAbove(on.output[c], from, 200.0) / EnergyAbove(off.output[c], from, 200.0));
    EXPECT_NEAR(lift, 10.0, 1.0) << "channel " << c;
  }
  EXPECT_EQ(enable2.output, off.output);
  // The focus mode is read but plays no part.
  EXPECT_EQ(mode0.output, on.output);
}

TEST(ShAnalysisProcessor, MuteSilencesTheAnalysisInput) {
  auto const scene = Scene(1, 12, -60.0, 0.0, 0.2);
  Harness h(4);
  ASSERT_EQ(h.status, 0u);
  std::vector<std::vector<float>> head(4), tail(4);
  for (int c = 0; c < 4; ++c) {
    // Eight normal frames and four muted ones go through the same processor, so the leaky sums of
    // the first part are still present when the mute begins.
    head[c].assign(scene[c].begin(), scene[c].begin() + 8 * kFrame);
    tail[c].assign(scene[c].begin() + 8 * kFrame, scene[c].end());
  }
  h.Run(head);
  h.p->GetOutputChannelControl()->SetMute(true);
  // Clearing makes front() below the first muted frame.
  h.metadata.clear();
  h.Run(tail);
  // The first muted frame publishes the last unmuted analysis.
  std::vector<float> const before = h.metadata.front().ratio;
  // From the second muted frame on the transport is silent; the first carries the overlap.
  for (int c = 0; c < 2; ++c)
    for (size_t n = kFrame; n < h.output[c].size(); ++n) ASSERT_EQ(h.output[c][n], 0.0f) << c << " " << n;
  // The directions become 0 and the ratio holds (energy and intensity decay alike), except in
  // band 26, whose leaky sums (factor 2^(-137/4)) reach the 1e-20 floor at once.
  Frame const& m = h.metadata.back();
  // The empty bands 27 to 30 have nothing to hold, and band 31 is not checked here.
  for (int b = 0; b < 27; ++b) {
    EXPECT_EQ(m.az[b], 0.0f) << b;
    EXPECT_EQ(m.el[b], 0.0f) << b;
    EXPECT_NEAR(m.ratio[b], b == 26 ? 0.0f : before[b], 1e-3f) << b;
  }
}

TEST(ShAnalysisProcessor, PublishesItsStaticMetadata) {
  Harness h(4);
  ASSERT_EQ(h.status, 0u);
  // The static metadata is read straight after Init, so it must be complete before any frame is
  // processed.
  auto const* s = h.p->GetAnalysisMetadataControl()->GetStaticMetadata();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bands, 32);
  EXPECT_EQ(s->mics, 2);
  EXPECT_EQ(s->directions, 1);
  EXPECT_EQ(s->GetFreqBandIndex(), 15);
  ASSERT_EQ(s->bandHighLimits.size(), 32u);
  for (int b = 0; b < 32; ++b) EXPECT_EQ(s->bandHighLimits[b], PROCESSOR_BARK_BANDS_UPPER_LIMITS_HZ[b]);
  for (int b = 0; b < 32; ++b) {
    EXPECT_EQ(s->directEq[b], 1.0f);
    EXPECT_EQ(s->ambientEq[b], 1.0f);
  }
  EXPECT_EQ(s->micPositionIndex, (std::vector<unsigned char>{0, 0}));
  // One slot for each of the two microphones, which sit at +0.1 and -0.1 on the y axis.
  float x[2], y[2], z[2];
  s->GetMicPositionsCartesian(x, y, z);
  EXPECT_NEAR(x[0], 0.0f, 1e-6f);
  EXPECT_NEAR(y[0], 0.1f, 1e-6f);
  EXPECT_NEAR(y[1], -0.1f, 1e-6f);
  EXPECT_NEAR(z[1], 0.0f, 1e-6f);
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string.
std::string ReadFixture() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ShAnalysisProcessor, ConfigurationRules) {
  std::string const doc = ReadFixture();
  // The document has to be loaded before Init can be asked for a registered device by name. It
  // goes into a shared instance, not into one processor.
  ASSERT_TRUE(TuningParameterManager::getInstance().loadTuningDocument(doc.data(), doc.size()));
  struct Case {
    char const* what;
    ProcessorConfig config;
    unsigned int code;
  };
  // Edits a copy of a valid configuration, so each case built with it breaks or changes one
  // setting and its code can be traced to that rule.
  auto with = [](ProcessorConfig c, auto edit) {
    edit(c);
    return c;
  };
  // A registered device does not fix the channel count: "foa4" is accepted with 4 and with 25
  // channels. Counts must fit a supported order, so 3, 8 and 36 give 13. Interleaved data is
  // refused on the input but accepted on the output.
  Case const cases[] = {
      {"no device", Config(4), 0},
      {"registered ambisonic device", Config(4, "foa4"), 0},
      {"registered device, 25 channels", Config(25, "foa4"), 0},
      {"unknown device", Config(4, "nosuchdevice"), 10},
      {"3 channels", Config(3), 13},
      {"8 channels", Config(8), 13},
      {"36 channels", Config(36), 13},
      {"1 output", with(Config(4), [](ProcessorConfig& c) { c.outputChannels = 1; }), 14},
      {"frame 1024", with(Config(4), [](ProcessorConfig& c) { c.frameSize = 1024; }), 12},
      {"44100 Hz", with(Config(4), [](ProcessorConfig& c) { c.sampleRate = 44100; }), 11},
      {"interleaved input", with(Config(4), [](ProcessorConfig& c) { c.inputType = DataType::Interleaved; }), 15},
      {"interleaved output", with(Config(4), [](ProcessorConfig& c) { c.outputType = DataType::Interleaved; }), 0},
      {"a layout", with(Config(4), [](ProcessorConfig& c) { c.lsConfig = vrprocessor::LoudspeakerConfig(2); }), 17},
  };
  for (auto const& c : cases) {
    ShAnalysisProcessor p;
    EXPECT_EQ(p.Init(c.config), c.code) << c.what;
  }
}

TEST(ShAnalysisProcessor, CallsThatCannotProcessWriteNothing) {
  std::vector<std::vector<float>> in(4, std::vector<float>(kFrame, 0.1f));
  std::vector<float const*> pin = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  BufferArray<float> out(2, kFrame);
  // The value 7 marks samples that were never written; the input of 0.1 could not be mistaken for
  // it.
  for (auto& ch : out.data) std::fill(ch.begin(), ch.end(), 7.0f);
  ShAnalysisProcessor before;
  before.SetInputBuffer(pin.data());
  before.SetOutputBuffer(out.pointers.data());
  // Both buffers are set, so the missing Init is the one reason for the failure.
  EXPECT_EQ(before.Process(), 1u);

  ShAnalysisProcessor p;
  ASSERT_EQ(p.Init(Config(4)), 0u);
  p.SetOutputBuffer(out.pointers.data());
  EXPECT_EQ(p.Process(), 1u) << "no input set";
  std::vector<float const*> holed = pin;
  holed[2] = nullptr;
  p.SetInputBuffer(holed.data());
  EXPECT_EQ(p.Process(), 1u) << "a null input channel";
  // The valid input is restored before the output is removed, so that again a single thing is
  // missing.
  p.SetInputBuffer(pin.data());
  p.SetOutputBuffer(nullptr);
  EXPECT_EQ(p.Process(), 1u) << "no output";
  // This check must come before the successful call below, which overwrites the buffer.
  for (auto const& ch : out.data)
    for (float v : ch) ASSERT_EQ(v, 7.0f);
  p.SetOutputBuffer(out.pointers.data());
  // The earlier failures must not block the processor: with both buffers set it works without
  // another Init.
  EXPECT_EQ(p.Process(), 0u);
  p.Uninit();
  EXPECT_EQ(p.Process(), 1u) << "after Uninit";
}

TEST(ShAnalysisProcessor, InterleavedOutputEqualsPlanar) {
  auto const scene = Scene(1, 6, 80.0, 0.0, 0.2);
  Harness planar(4);
  ASSERT_EQ(planar.status, 0u);
  planar.Run(scene);
  ShAnalysisProcessor p;
  ProcessorConfig c = Config(4);
  c.outputType = DataType::Interleaved;
  ASSERT_EQ(p.Init(c), 0u);
  // Harness also turns gain control off, and the two outputs can match exactly only under equal
  // settings.
  p.GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  std::vector<float> inter(2 * kFrame);
  // Interleaved output uses one pointer to a buffer of 2 * 512 samples, with left at 2n and right
  // at 2n + 1.
  float* outPtr[1] = {inter.data()};
  for (int f = 0; f < 6; ++f) {
    float const* in[4];
    for (int ch = 0; ch < 4; ++ch) in[ch] = scene[ch].data() + f * kFrame;
    p.SetInputBuffer(in);
    p.SetOutputBuffer(outPtr);
    ASSERT_EQ(p.Process(), 0u);
    for (int n = 0; n < kFrame; ++n) {
      ASSERT_EQ(inter[2 * n], planar.output[0][f * kFrame + n]);
      ASSERT_EQ(inter[2 * n + 1], planar.output[1][f * kFrame + n]);
    }
  }
}

TEST(ShAnalysisProcessor, RecoversFromAFrameOfNaN) {
  auto scene = Scene(1, 16, 30.0, 0.0, 0.2);
  for (int c = 0; c < 4; ++c)
    for (int n = 3 * kFrame; n < 4 * kFrame; ++n) scene[c][n] = std::numeric_limits<float>::quiet_NaN();
  for (bool agcOff : {true, false}) {
    SCOPED_TRACE(agcOff ? "limiter off" : "limiter on");
    Harness h(4, agcOff);
    ASSERT_EQ(h.status, 0u);
    h.Run(scene);
    // The last frame, well after the bad one, must again show the true direction and a ratio near
    // 1.
    Frame const& m = h.metadata.back();
    for (int b = 0; b < 27; ++b) {
      EXPECT_NEAR(m.az[b] * kRadToDeg, 30.0f, 0.5f) << b;
      EXPECT_GE(m.ratio[b], 0.99f) << b;
    }
    // Sample 7168 is ten frames after the end of the bad one. Finite values alone would also pass
    // for silence, so the energy check below demands a real signal.
    for (int c = 0; c < 2; ++c)
      for (size_t n = 14 * kFrame; n < h.output[c].size(); ++n) ASSERT_TRUE(std::isfinite(h.output[c][n])) << n;
    EXPECT_GT(Energy(h.output[0], 14 * kFrame), 0.0);
  }
}

TEST(ShAnalysisProcessor, ProcessAllocatesNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  auto const scene = Scene(1, 2, 0.0, 0.0, 0.2);
  ShAnalysisProcessor p;
  ASSERT_EQ(p.Init(Config(4)), 0u);
  BufferArray<float> out(2, kFrame);
  float const* in[4] = {scene[0].data(), scene[1].data(), scene[2].data(), scene[3].data()};
  p.SetInputBuffer(in);
  p.SetOutputBuffer(out.pointers.data());
  // Counting starts after Init and after the buffers exist, so it covers just the Process calls.
  // Two calls are made because the second may take a path the first does not.
  testsupport::AllocationCounter counter;
  EXPECT_EQ(p.Process(), 0u);
  EXPECT_EQ(p.Process(), 0u);
  EXPECT_EQ(counter.Stop(), 0);
#endif
}

}  // namespace
