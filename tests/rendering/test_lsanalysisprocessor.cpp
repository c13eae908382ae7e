// LsAnalysisProcessor (type 3) and LsAnalysisProcessorBin (type 4) through the registry: the
// configuration rules, the metadata they publish for positioned noise sources, the transport
// channels, the controls and the calls made out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/alloc_count.h"
#include "baseprocessor.h"
#include "buffers.h"
#include "vekaudioencoder/tuning.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_factory.h"

namespace {

using vrprocessor::DataType;
using vrprocessor::IProcessor;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorType;
using vrprocessor::metadatacontrol::DirectionMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrame = 512;
constexpr ProcessorType kType3 = ProcessorType::LsAnalysisProcessor;
constexpr ProcessorType kType4 = ProcessorType::LsAnalysisProcessorBin;

struct Direction {
  double azimuth, elevation;  // degrees
};

// The registry, and the tuning fixture with its loudspeaker-input device "lsinput50".
void LoadRegistryAndDevices() {
  // ASSERT_* returns only from this void helper, but a fatal failure inside SetUp makes GoogleTest
  // skip the test body, so no test runs without both the registry and the tuning document.
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string const doc = text.str();
  ASSERT_TRUE(vekaudioencoder::loadTuningDocument(doc.data(), doc.size()));
}

LoudspeakerConfig Layout(std::vector<Direction> const& positions) {
  // The count comes from the list itself, so an empty list gives LoudspeakerConfig(0), the same
  // value the empty-layout case below assigns by hand. Angles go in as degrees.
  LoudspeakerConfig layout(static_cast<int>(positions.size()));
  for (size_t i = 0; i < positions.size(); ++i)
    layout.SetLoudspeakerPosition(static_cast<int>(i), positions[i].azimuth, positions[i].elevation);
  return layout;
}

// Channel count and layout both derive from `positions`, so they agree until a test changes one of
// them on purpose. The defaults form a configuration both processors accept with status 0; each
// refusal case below then spoils a single field.
ProcessorConfig Config(std::vector<Direction> const& positions, std::string device = "") {
  ProcessorConfig c;
  c.inputChannels = static_cast<int>(positions.size());
  c.outputChannels = 2;
  c.frameSize = kFrame;
  c.sampleRate = 48000;
  c.device = std::move(device);
  c.lsConfig = Layout(positions);
  return c;
}

std::unique_ptr<IProcessor> Make(ProcessorType type) {
  vrprocessor::ProcessorFactory factory;
  // The factory is a local that dies on return, so the created processor must not depend on it.
  // Ownership passes to the caller, who has to allow for a null result.
  return std::unique_ptr<IProcessor>(factory.CreateProcessor(type));
}

// White noise of RMS 0.1, deterministic.
std::vector<float> Noise(int samples, uint32_t seed) {
  // A fixed seed gives the same samples on each run with a given standard library. The
  // distribution's algorithm is left to the library, so the tests compare against tolerances or a
  // second run, not against stored samples.
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<float> x(samples);
  for (float& v : x) v = g(rng);
  return x;
}

// A processor with planar buffers; input channel `active` carries the source, the others silence.
struct Rig {
  std::unique_ptr<IProcessor> p;
  // 99 is a status no test here expects from Init. It stays in place when the factory returned
  // null, so the usual ASSERT_EQ(status, 0u) also catches a processor that was never created.
  unsigned int status = 99;
  BufferArray<float> in, out;
  std::vector<float> left, right;  // every output sample so far

  Rig(ProcessorType type, ProcessorConfig const& c) : p(Make(type)) {
    // The longest run in this file is 121 frames, so 130 frames (66560 samples) leave room. A
    // longer test has to raise this, or the vectors grow inside the frame whose allocations are
    // counted.
    left.reserve(130 * kFrame);  // so that recording the output allocates nothing per frame
    right.reserve(130 * kFrame);
    if (!p) return;
    status = p->Init(c);
    in = BufferArray<float>(c.inputChannels, kFrame);
    // The pointers are handed over only after both buffers have their final storage. Assigning
    // `in` or `out` again later would leave the processor with stale addresses.
    out = BufferArray<float>(2, kFrame);
    if (status != 0) return;
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
  }
  // Runs frame f of `source` through input `active`; returns Process's status.
  unsigned int Frame(std::vector<float> const& source, int f, int active = 0) {
    // Only the active channel is overwritten; the others keep what they held, which lets a test
    // fill a second channel by hand before calling this. `source` needs at least (f + 1) * 512
    // samples.
    std::copy_n(source.begin() + f * kFrame, kFrame, in.pointers[active]);
    unsigned int const s = p->Process();
    // Each call appends one frame, so when frames run from 0 the sample at index n of `left` was
    // produced while the source frame containing index n was being fed. The lag and settling
    // arithmetic below relies on that.
    left.insert(left.end(), out.pointers[0], out.pointers[0] + kFrame);
    right.insert(right.end(), out.pointers[1], out.pointers[1] + kFrame);
    return s;
  }
  vrprocessor::IAnalysisMetadataControl* Meta() const {
    return vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl, IProcessor>(p.get());
  }
  // Returns a copy, so a record can be kept while later frames overwrite the published one. The
  // pointers are not checked, so call it only on a rig whose status is 0.
  DirectionMetadata Published() const { return *Meta()->GetDynamicMetadata()->GetDirectionMetadata(0); }
  vrprocessor::IOutputChannelControl* Output() const {
    return vrprocessor::ControlFactory::GetControl<vrprocessor::IOutputChannelControl, IProcessor>(p.get());
  }
};

double AngleDeg(double az1, double el1, double az2, double el2) {
  // Great-circle angle from radians, so azimuth errors shrink with elevation as they should: two
  // directions at elevation 60 and 10 degrees apart in azimuth give 0.75 + 0.25 * 0.985 = 0.996,
  // which is 5 degrees. The clamp below keeps rounding just past 1 from turning acos into NaN.
  double const d = std::sin(el1) * std::sin(el2) + std::cos(el1) * std::cos(el2) * std::cos(az1 - az2);
  return std::acos(std::max(-1.0, std::min(1.0, d))) * 180.0 / kPi;
}

// Per band, the ratio-weighted mean of the published unit vectors over a run of frames.
struct DirectionStats {
  // Directions are summed as vectors because angles wrap: 179 and -179 degrees must average to
  // 180, not to 0. Weighting by ratio lets frames with little directional energy count for little.
  std::vector<double> x, y, z, ratio;
  int frames = 0;
  double worstFrame = 0.0;  // largest per-frame error, degrees
  explicit DirectionStats(int bands) : x(bands), y(bands), z(bands), ratio(bands) {}
  void Add(DirectionMetadata const& d, Direction truth, int first, int last) {
    // Counted once per call, not per band, so MeanRatio is right only if a band is included in
    // every call. Callers therefore keep `first` and `last` fixed over a run.
    ++frames;
    double const ta = truth.azimuth * kPi / 180.0, te = truth.elevation * kPi / 180.0;
    for (int b = first; b <= last; ++b) {
      double const r = d.ratio[b];
      x[b] += r * std::cos(d.azimuth[b]) * std::cos(d.elevation[b]);
      y[b] += r * std::sin(d.azimuth[b]) * std::cos(d.elevation[b]);
      z[b] += r * std::sin(d.elevation[b]);
      ratio[b] += r;
      // The worst frame is not weighted: a single bad direction counts in full even when its ratio
      // is low. The published angles are in radians, hence the converted `ta` and `te`.
      worstFrame = std::max(worstFrame, AngleDeg(d.azimuth[b], d.elevation[b], ta, te));
    }
  }
  double MeanError(int b, Direction truth) const {
    // The sums need no normalising, since atan2 depends only on their proportions. A band whose
    // ratios were all zero reads as straight ahead, azimuth 0 and elevation 0.
    double const az = std::atan2(y[b], x[b]), el = std::atan2(z[b], std::hypot(x[b], y[b]));
    return AngleDeg(az, el, truth.azimuth * kPi / 180.0, truth.elevation * kPi / 180.0);
  }
  // Needs at least one Add; with no frames this is 0 / 0, a NaN.
  double MeanRatio(int b) const { return ratio[b] / frames; }
};

double Energy(std::vector<float> const& x, size_t from) {
  double e = 0.0;
  for (size_t n = from; n < x.size(); ++n) e += static_cast<double>(x[n]) * x[n];
  return e;
}

// The lag (0 .. maxLag samples) at which y best matches x.
int BestLag(std::vector<float> const& x, std::vector<float> const& y, int from, int count, int maxLag) {
  // The absolute value lets a polarity-inverted copy match as well, and the strict comparison
  // keeps the smallest lag on a tie. `y` must reach index from + count + maxLag - 1, because
  // nothing here checks its size.
  int best = 0;
  double bestValue = -1.0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double c = 0.0;
    for (int n = from; n < from + count; ++n) c += static_cast<double>(x[n]) * y[n + lag];
    if (std::fabs(c) > bestValue) {
      bestValue = std::fabs(c);
      best = lag;
    }
  }
  return best;
}

class LsAnalysisProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadRegistryAndDevices(); }
};

}  // namespace

TEST_F(LsAnalysisProcessorTest, ConfigurationRules) {
  std::vector<Direction> const five = {{30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0}};
  struct Case {
    char const* what;
    ProcessorConfig config;
    unsigned int status;
  };
  std::vector<Case> cases = {
      {"one input, no device", Config({{30, 0}}), 0},
      {"encoder's loudspeaker-input device", Config(five, "lsinput50"), 0},
      {"a registry device, no channel-count check", Config({{30, 0}}, "yr1"), 0},
      {"empty layout: default positions", Config(five), 0},
      {"unknown device", Config({{30, 0}}, "nosuch"), 10},
      {"frame 1024", Config({{30, 0}}), 12},
      {"44100 Hz", Config({{30, 0}}), 11},
      {"one output", Config({{30, 0}}), 14},
      {"no inputs", Config({}), 13},
      {"interleaved input", Config({{30, 0}}), 15},
      {"split-complex output", Config({{30, 0}}), 16},
      {"layout of another count", Config({{30, 0}}), 17},
  };
  // These edits address the cases by their position in the list above, so a row inserted in the
  // middle would shift them onto the wrong configuration. An empty layout is accepted for five
  // inputs, while a two-position layout for one input is refused with 17.
  cases[3].config.lsConfig = LoudspeakerConfig(0);
  cases[5].config.frameSize = 1024;
  cases[6].config.sampleRate = 44100;
  cases[7].config.outputChannels = 1;
  cases[9].config.inputType = DataType::Interleaved;
  cases[10].config.outputType = DataType::SplitComplex;
  cases[11].config.lsConfig = Layout({{30, 0}, {-30, 0}});
  for (ProcessorType type : {kType3, kType4}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (type == kType3 ? " (type 3)" : " (type 4)"));
      // A fresh processor for each case, so no status can depend on an earlier Init.
      std::unique_ptr<IProcessor> p = Make(type);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Init(c.config), c.status);
      // Accepted cases stop here because this processor was given no buffers to render into.
      if (c.status == 0) continue;
      EXPECT_EQ(p->Process(), 1u);  // nothing of a refused configuration runs
    }
  }
}

TEST_F(LsAnalysisProcessorTest, CallsBeforeInitAreHarmless) {
  for (ProcessorType type : {kType3, kType4}) {
    std::unique_ptr<IProcessor> p = Make(type);
    ASSERT_NE(p, nullptr);
    BufferArray<float> in(1, kFrame), out(2, kFrame);
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
    EXPECT_EQ(p->Process(), 1u);
    // The latency is known before Init and depends only on the type. Type 4 adds exactly one
    // frame: 603 + 512 = 1115.
    EXPECT_EQ(p->GetLatency(), type == kType3 ? 603 : 1115);
    // A failed Init leaves nothing running either, nor does Uninit after a good one.
    ProcessorConfig c = Config({{0, 0}});
    c.frameSize = 1024;
    EXPECT_NE(p->Init(c), 0u);
    p->SetOutputBuffer(out.pointers.data());
    EXPECT_EQ(p->Process(), 1u);
    ASSERT_EQ(p->Init(Config({{0, 0}})), 0u);
    p->Uninit();
    // Both buffers are set again after Uninit, so the refusal below comes from the processor's
    // state and not from absent pointers.
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
    EXPECT_EQ(p->Process(), 1u);
  }
}

TEST_F(LsAnalysisProcessorTest, StaticMetadataIsTheInnerAnalysis) {
  // The inner analysis run alone with the configuration the processor gives it.
  ProcessorConfig inner;
  // The inner analysis takes eight inputs whatever the number of loudspeaker channels: the rigs
  // below have two, yet must publish the same bands and equalisation as this instance.
  inner.inputChannels = 8;
  inner.outputChannels = 2;
  inner.frameSize = kFrame;
  inner.sampleRate = 48000;
  inner.device = "yr1AnalysisMicEq";
  std::unique_ptr<IProcessor> camera = Make(ProcessorType::MicAnalysisProcessorVek);
  ASSERT_EQ(camera->Init(inner), 0u);
  // Points into `camera`'s metadata, so `camera` has to stay alive and initialised until the last
  // comparison.
  StaticMetadata const* want =
      vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl, IProcessor>(camera.get())
          ->GetStaticMetadata();
  ASSERT_NE(want, nullptr);
  // Guards the range begin() .. begin() + 2 used below.
  ASSERT_GE(want->micPositionIndex.size(), 2u);

  for (ProcessorType type : {kType3, kType4}) {
    SCOPED_TRACE(type == kType3 ? "type 3" : "type 4");
    Rig rig(type, Config({{30, 0}, {-30, 0}}));
    ASSERT_EQ(rig.status, 0u);
    EXPECT_EQ(rig.p->GetLatency(), type == kType3 ? 603 : 1115);
    StaticMetadata const* got = rig.Meta()->GetStaticMetadata();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->bands, 32);
    EXPECT_EQ(got->directions, 1);
    EXPECT_EQ(got->mics, 2);
    EXPECT_EQ(got->GetBinauralMode(), type == kType4);
    EXPECT_EQ(got->GetFreqBandIndex(), want->GetFreqBandIndex());
    EXPECT_EQ(got->bandHighLimits, want->bandHighLimits);
    EXPECT_EQ(got->directEq, want->directEq);
    EXPECT_EQ(got->ambientEq, want->ambientEq);
    EXPECT_EQ(got->micAzimuth, want->micAzimuth);
    EXPECT_EQ(got->micElevation, want->micElevation);
    EXPECT_EQ(got->micRadius, want->micRadius);
    // The microphone coordinates are compared whole, but the index list is cut to its first two
    // entries, in line with mics == 2.
    EXPECT_EQ(got->micPositionIndex,
              std::vector<unsigned char>(want->micPositionIndex.begin(), want->micPositionIndex.begin() + 2));
    ASSERT_NE(rig.Meta()->GetDynamicMetadata(), nullptr);
    EXPECT_EQ(rig.Meta()->GetDynamicMetadata()->Directions(), 1);
  }
}

// One source per scene, in a one-channel layout at the source's direction.
class LsAnalysisDirections : public ::testing::TestWithParam<Direction> {
 protected:
  void SetUp() override { LoadRegistryAndDevices(); }
};

TEST_P(LsAnalysisDirections, PublishedDirectionsFollowTheSource) {
  Direction const d = GetParam();
  Rig rig(kType3, Config({d}));
  ASSERT_EQ(rig.status, 0u);
  // 121 frames: 0 to 19 let the analysis settle, and 20 to 120 give 101 frames for the statistics.
  std::vector<float> const source = Noise(121 * kFrame, 11);
  DirectionStats stats(32);
  for (int f = 0; f <= 120; ++f) {
    if (f == 100) {
      // The per-frame path allocates nothing once running.
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
      testsupport::AllocationCounter counter;
      // The counted region covers all of Frame, including the appends to `left` and `right`, which
      // is why the rig reserves them up front.
      ASSERT_EQ(rig.Frame(source, f), 0u);
      EXPECT_EQ(counter.Stop(), 0);
#else
      ASSERT_EQ(rig.Frame(source, f), 0u);
#endif
    } else {
      ASSERT_EQ(rig.Frame(source, f), 0u);
    }
    // Bands 0 and 31, the two ends of the 32, are left out of the sums and of the checks below.
    if (f >= 20) stats.Add(rig.Published(), d, 1, 30);
  }
  double worstMean = 0.0, lowestRatio = 1.0;
  for (int b = 1; b <= 30; ++b) {
    worstMean = std::max(worstMean, stats.MeanError(b, d));
    lowestRatio = std::min(lowestRatio, stats.MeanRatio(b));
    EXPECT_LT(stats.MeanError(b, d), 12.0) << "band " << b;
    // Only the two sources at elevation 0 have to reach a ratio of 0.9. For the raised and lowered
    // ones the direction is still checked, and their lowest ratio is just printed.
    if (d.elevation != 0.0) continue;
    EXPECT_GE(stats.MeanRatio(b), 0.9) << "band " << b;
  }
  EXPECT_LT(stats.worstFrame, 14.0);
  std::printf("source (%g, %g): mean error <= %.1f deg, per frame <= %.1f deg, ratio >= %.3f\n", d.azimuth,
              d.elevation, worstMean, stats.worstFrame, lowestRatio);
}

INSTANTIATE_TEST_SUITE_P(Sources, LsAnalysisDirections,
                         ::testing::Values(Direction{30, 0}, Direction{-75, 0}, Direction{110, 10}, Direction{30, 30},
                                           Direction{-100, -30}),
                         [](::testing::TestParamInfo<Direction> const& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a minus sign becomes "m": (-100, -30) gives "azm100_elm30".
                           // Fractions are dropped, so two sources less than a degree apart could
                           // collide, and names must be unique.
                           auto name = [](double deg) {
                             return (deg < 0 ? "m" : "") + std::to_string(static_cast<int>(std::fabs(deg)));
                           };
                           return "az" + name(info.param.azimuth) + "_el" + name(info.param.elevation);
                         });

TEST_F(LsAnalysisProcessorTest, TransportLagsTheInputBy603Samples) {
  Rig rig(kType3, Config({{0, 0}}));
  ASSERT_EQ(rig.status, 0u);
  std::vector<float> const source = Noise(40 * kFrame, 12);
  for (int f = 0; f < 40; ++f) ASSERT_EQ(rig.Frame(source, f), 0u);
  std::vector<float> mid(rig.left.size());
  for (size_t n = 0; n < mid.size(); ++n) mid[n] = rig.left[n] + rig.right[n];
  // The window starts at sample 5120 and spans 12288, so the furthest read is index 18507, inside
  // the 20480 recorded. Lags up to 1100 leave ample room on both sides of 603.
  int const lag = BestLag(source, mid, 10 * kFrame, 24 * kFrame, 1100);
  EXPECT_NEAR(lag, 603, 8);
  std::printf("transport lag %d samples\n", lag);
}

TEST_F(LsAnalysisProcessorTest, LateralSourcesAreLouderOnTheirSide) {
  std::vector<float> const source = Noise(30 * kFrame, 13);
  for (ProcessorType type : {kType3, kType4}) {
    for (double az : {90.0, -90.0}) {
      SCOPED_TRACE((type == kType3 ? "type 3, " : "type 4, ") + std::to_string(az));
      Rig rig(type, Config({{az, 0}}));
      ASSERT_EQ(rig.status, 0u);
      for (int f = 0; f < 30; ++f) ASSERT_EQ(rig.Frame(source, f), 0u);
      // Positive means the left output is louder, and positive azimuth lies to the left. The first
      // 10 frames are skipped so that latency and settling do not enter the ratio.
      double const ild = 10.0 * std::log10(Energy(rig.left, 10 * kFrame) / Energy(rig.right, 10 * kFrame));
      EXPECT_GE(az > 0 ? ild : -ild, 6.0);
      std::printf("type %d, source %+g: left/right %+.1f dB\n", type == kType3 ? 3 : 4, az, ild);
    }
  }
}

TEST_F(LsAnalysisProcessorTest, BinauralVariantPublishesTheFrameBefore) {
  // The chain delays its metadata by one frame to match its audio; its inner analysis is the
  // same camera analysis type 3 runs, so the records agree exactly one frame apart.
  std::vector<Direction> const layout = {{40, 10}, {-120, 0}};
  Rig three(kType3, Config(layout)), four(kType4, Config(layout));
  ASSERT_EQ(three.status, 0u);
  ASSERT_EQ(four.status, 0u);
  std::vector<float> const a = Noise(24 * kFrame, 14), b = Noise(24 * kFrame, 15);
  DirectionMetadata previous;
  for (int f = 0; f < 24; ++f) {
    // Frame fills channel 0 only, so the second source is placed in channel 1 by hand, identically
    // for both rigs. Two independent noises make the published directions vary from frame to
    // frame, which a wrong delay would expose.
    std::copy_n(b.begin() + f * kFrame, kFrame, three.in.pointers[1]);
    std::copy_n(b.begin() + f * kFrame, kFrame, four.in.pointers[1]);
    ASSERT_EQ(three.Frame(a, f), 0u);
    if (f == 20) {
      // The chain's per-frame path allocates nothing once running.
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
      testsupport::AllocationCounter counter;
      ASSERT_EQ(four.Frame(a, f), 0u);
      EXPECT_EQ(counter.Stop(), 0);
#else
      ASSERT_EQ(four.Frame(a, f), 0u);
#endif
    } else {
      ASSERT_EQ(four.Frame(a, f), 0u);
    }
    DirectionMetadata const got = four.Published();
    if (f > 0) {
      SCOPED_TRACE("frame " + std::to_string(f));
      EXPECT_EQ(got.azimuth, previous.azimuth);
      EXPECT_EQ(got.elevation, previous.elevation);
      EXPECT_EQ(got.ratio, previous.ratio);
    }
    // Updated after the comparison, so at frame f type 4 is held against type 3's record of frame
    // f - 1. Frame 0 has no predecessor and is not compared. Exact equality is fair because both
    // analyse the same samples.
    previous = three.Published();
  }
  double ratio = 0.0;
  for (int band = 1; band <= 30; ++band) ratio += previous.ratio[band];
  EXPECT_GT(ratio, 0.0);  // the comparison above saw real analysis results
}

TEST_F(LsAnalysisProcessorTest, EncoderConfigurationRunsWithInterleavedOutput) {
  ProcessorConfig c = Config({{30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0}}, "lsinput50");
  c.outputType = DataType::Interleaved;
  std::unique_ptr<IProcessor> p = Make(kType3);
  ASSERT_EQ(p->Init(c), 0u);
  // Interleaved output uses one plane of 1024 samples, left and right alternating, in place of two
  // planes of 512.
  BufferArray<float> in(5, kFrame), out(1, 2 * kFrame);
  p->SetInputBuffer(in.pointers.data());
  p->SetOutputBuffer(out.pointers.data());
  std::vector<float> const source = Noise(12 * kFrame, 16);
  double energy = 0.0;
  for (int f = 0; f < 12; ++f) {
    std::copy_n(source.begin() + f * kFrame, kFrame, in.pointers[0]);  // the 30-degree channel
    ASSERT_EQ(p->Process(), 0u);
    for (float v : out.data[0]) {
      // Finiteness is checked sample by sample because an infinite value would satisfy the energy
      // check at the end.
      ASSERT_TRUE(std::isfinite(v));
      energy += static_cast<double>(v) * v;
    }
  }
  EXPECT_GT(energy, 0.0);
}

TEST_F(LsAnalysisProcessorTest, MuteSilencesAndInnerGainPlaysNoPart) {
  std::vector<float> const source = Noise(16 * kFrame, 17);
  Rig plain(kType3, Config({{60, 0}})), gained(kType3, Config({{60, 0}}));
  ASSERT_EQ(plain.status, 0u);
  ASSERT_EQ(gained.status, 0u);
  // An inner gain of 0.25 would lower the output by 12 dB if it were applied; the exact comparison
  // below shows that it is not.
  static_cast<BaseProcessor*>(gained.p.get())->SetInnerGain(0.25f);
  for (int f = 0; f < 8; ++f) {
    ASSERT_EQ(plain.Frame(source, f), 0u);
    ASSERT_EQ(gained.Frame(source, f), 0u);
  }
  EXPECT_EQ(plain.left, gained.left);
  EXPECT_EQ(plain.right, gained.right);
  // Rules out the case where the two outputs match merely because both are silent.
  EXPECT_GT(Energy(plain.left, 4 * kFrame), 0.0);

  ASSERT_NE(plain.Output(), nullptr);
  plain.Output()->SetMute(true);
  // The noise keeps running after the mute, so the exact zeros below can only come from the mute
  // itself.
  for (int f = 8; f < 16; ++f) ASSERT_EQ(plain.Frame(source, f), 0u);
  size_t const settled = (8 + 2) * kFrame;  // the inner analysis's frame of latency, and one more
  EXPECT_EQ(Energy(plain.left, settled), 0.0);
  EXPECT_EQ(Energy(plain.right, settled), 0.0);
}

TEST_F(LsAnalysisProcessorTest, LfeChannelIsSimulatedAtItsPosition) {
  LoudspeakerConfig layout = Layout({{0, 0}, {90, 0}});
  ASSERT_EQ(layout.SetChannelMetadata(1, vrprocessor::ChannelMetadata::Lfe), 0);
  ProcessorConfig c = Config({{0, 0}, {90, 0}});
  // Same positions as Config built, but with channel 1 marked Lfe. The source plays through that
  // channel alone, so a direction near 90 degrees shows it is placed like any other loudspeaker.
  c.lsConfig = layout;
  Rig rig(kType3, c);
  ASSERT_EQ(rig.status, 0u);
  std::vector<float> const source = Noise(40 * kFrame, 18);
  DirectionStats stats(32);
  for (int f = 0; f < 40; ++f) {
    ASSERT_EQ(rig.Frame(source, f, 1), 0u);
    // Ten frames to settle, then 30 frames of statistics.
    if (f >= 10) stats.Add(rig.Published(), {90, 0}, 1, 30);
  }
  for (int b = 1; b <= 30; ++b) EXPECT_LT(stats.MeanError(b, {90, 0}), 12.0) << "band " << b;
}
