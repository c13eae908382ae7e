// The bypass and gain-estimation processors, created through the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "baseprocessor.h"
#include "gainestimator.h"
#include "processor_test_util.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_factory.h"

using vrprocessor::IProcessor;
using vrprocessor::ProcessorType;

namespace {

// Initialises the library before asking the factory for a processor and hands ownership to the
// caller. The factory is a local that is gone on return, so the processor has to work without it.
std::unique_ptr<IProcessor> Create(ProcessorType type) {
  EXPECT_TRUE(vrprocessor::VRProcessorInit());
  vrprocessor::ProcessorFactory factory;
  return std::unique_ptr<IProcessor>(factory.CreateProcessor(type));
}

// Planar channels with their pointer table; copies point into their own samples.
struct Planar {
  Planar(int channels, int frames) : data(channels, std::vector<float>(frames, 0.0f)) { Point(); }
  // Copies the samples, then rebuilds the table, because copied pointers would still name the
  // other object's vectors and dangle once it is gone. Declaring this constructor also suppresses
  // the implicit move, so growing a vector of Planar comes through here too.
  Planar(Planar const& other) : data(other.data) { Point(); }
  // An implicit assignment would copy the table along with the samples and leave it pointing into
  // the source.
  Planar& operator=(Planar const&) = delete;
  // The table stays valid as long as no channel vector reallocates, so tests may overwrite samples
  // or assign the same length, but must not grow a channel without calling this again.
  void Point() {
    pointers.clear();
    for (auto& c : data) pointers.push_back(c.data());
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

// Input channel k holds (k + 1) / 8 everywhere.
Planar Levels(int channels, int frames) {
  Planar in(channels, frames);
  // The new length equals the old one, so the storage and the table built by the constructor
  // remain usable. Channel 0 gets 0.125, channel 1 gets 0.25.
  for (int k = 0; k < channels; ++k) in.data[k].assign(frames, (k + 1) / 8.0f);
  return in;
}

TEST(Bypass, ChannelMappingMuteAndInterleaving) {
  struct Case {
    int inputs, outputs;
  };
  // More outputs than inputs, fewer, and equal. With 2 inputs and 4 outputs, outputs 2 and 3 must
  // be silent; with 4 inputs and 2 outputs, inputs 2 and 3 are dropped.
  for (Case c : {Case{2, 4}, Case{4, 2}, Case{3, 3}}) {
    SCOPED_TRACE(c.inputs * 10 + c.outputs);
    auto p = Create(ProcessorType::BypassProcessor);
    ASSERT_EQ(p->Init(proctest::PlanarConfig(c.inputs, c.outputs, 256)), 0u);
    Planar in = Levels(c.inputs, 256);
    Planar out(c.outputs, 256);
    // Filling with 9 exposes an output that Process never wrote, since surplus outputs must be
    // written as zeros and not merely skipped.
    for (auto& ch : out.data) ch.assign(256, 9.0f);
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
    ASSERT_EQ(p->Process(), 0u);
    for (int j = 0; j < c.outputs; ++j) {
      float expected = j < c.inputs ? (j + 1) / 8.0f : 0.0f;
      EXPECT_EQ(out.data[j], std::vector<float>(256, expected)) << "output " << j;
    }
  }

  auto p = Create(ProcessorType::BypassProcessor);
  vrprocessor::ProcessorConfig config = proctest::PlanarConfig(2, 2, 512);
  // An interleaved output uses a table with a single pointer to 2 * 512 = 1024 samples, while the
  // input stays planar.
  config.outputType = vrprocessor::DataType::Interleaved;
  ASSERT_EQ(p->Init(config), 0u);
  Planar in = Levels(2, 512);
  std::vector<float> interleaved(1024, 9.0f);
  float* outTable[1] = {interleaved.data()};
  p->SetInputBuffer(in.pointers.data());
  p->SetOutputBuffer(outTable);
  ASSERT_EQ(p->Process(), 0u);
  for (int n = 0; n < 512; ++n) {
    ASSERT_EQ(interleaved[2 * n], 0.125f);
    ASSERT_EQ(interleaved[2 * n + 1], 0.25f);
  }

  auto* output = vrprocessor::ControlFactory::GetControl<vrprocessor::IOutputChannelControl>(p.get());
  ASSERT_NE(output, nullptr);
  output->SetMute(true);
  ASSERT_EQ(p->Process(), 0u);  // the limiter ramps gain changes over 64 samples
  // Skips the 64 ramp frames, which are 128 interleaved samples; the remaining 896 must be exactly
  // zero.
  EXPECT_EQ(std::vector<float>(interleaved.begin() + 2 * 64, interleaved.end()),
            std::vector<float>(1024 - 2 * 64, 0.0f));
  // By the second muted block the ramp is over, so the whole block is zero from its first sample.
  ASSERT_EQ(p->Process(), 0u);
  EXPECT_EQ(interleaved, std::vector<float>(1024, 0.0f));
  output->SetMute(false);
  // The last interleaved sample is frame 511 of channel 1, so its 0.25 comes out as 0.5, well
  // below full scale where the limiter would step in.
  output->SetGain(2.0f);
  ASSERT_EQ(p->Process(), 0u);
  EXPECT_EQ(interleaved[1023], 0.5f);  // the limiter ramps from the muted gain within 64 samples
}

TEST(Bypass, LimitsAPrivateCopyAndSurvivesHostileSamples) {
  auto p = Create(ProcessorType::BypassProcessor);
  ASSERT_EQ(p->Init(proctest::PlanarConfig(2, 2, 512)), 0u);
  Planar in(2, 512);
  // Channel 0 is a sine of amplitude 2 and channel 1 jumps between -2 and 1e30, so both go beyond
  // the range from -1 to 1 that the output must keep.
  for (int n = 0; n < 512; ++n) {
    in.data[0][n] = 2.0f * std::sin(0.05f * n);
    in.data[1][n] = n % 7 == 0 ? 1e30f : -2.0f;
  }
  // This copy has its own samples and serves as the record against which the input is compared bit
  // for bit after processing.
  Planar original = in;
  Planar out(2, 512);
  p->SetInputBuffer(in.pointers.data());
  p->SetOutputBuffer(out.pointers.data());
  for (int block = 0; block < 3; ++block) {
    ASSERT_EQ(p->Process(), 0u);
    for (auto const& ch : out.data) {
      // Asking for v inside the range also catches NaN, which fails both comparisons; a search for
      // values outside the range would let it pass.
      for (float v : ch) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
    }
  }
  EXPECT_EQ(std::memcmp(in.data[0].data(), original.data[0].data(), 512 * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(in.data[1].data(), original.data[1].data(), 512 * sizeof(float)), 0);

  // With the AGC off the block is only scaled.
  auto* agc = vrprocessor::ControlFactory::GetControl<vrprocessor::IAgcControl>(p.get());
  ASSERT_NE(agc, nullptr);
  ASSERT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Off), 0);
  ASSERT_EQ(p->Process(), 0u);
  // Sample 1 is not a multiple of 7, so its input is -2, and with the default gain it comes out
  // unlimited.
  EXPECT_EQ(out.data[1][1], -2.0f);

  // NaN and infinities come out limited too.
  in.data[0].assign(512, std::numeric_limits<float>::quiet_NaN());
  // Refilling the samples in place keeps the table given to SetInputBuffer valid, so the buffers
  // need not be set again.
  for (int n = 0; n < 512; ++n) {
    in.data[1][n] = (n % 2 ? -1.0f : 1.0f) * std::numeric_limits<float>::infinity();
  }
  ASSERT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Limiter), 0);
  for (int block = 0; block < 2; ++block) {
    ASSERT_EQ(p->Process(), 0u);
    for (auto const& ch : out.data) {
      for (float v : ch) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
    }
  }
}

TEST(Bypass, RefusalsAndMissingBuffers) {
  auto p = Create(ProcessorType::BypassProcessor);
  EXPECT_EQ(p->Process(), 1u);  // before Init
  // Each refusal has its own status: 12 for the frame size, 11 for the sample rate, 13 for the
  // missing inputs. A refused Init does not spoil the processor, since the valid configuration
  // below is still accepted.
  EXPECT_EQ(p->Init(proctest::PlanarConfig(2, 2, 384)), 12u);
  EXPECT_EQ(p->Init(proctest::PlanarConfig(2, 2, 256, 44100)), 11u);
  EXPECT_EQ(p->Init(proctest::PlanarConfig(0, 2, 256)), 13u);
  ASSERT_EQ(p->Init(proctest::PlanarConfig(2, 2, 256)), 0u);
  EXPECT_EQ(p->Process(), 1u);  // no buffers yet
  Planar in(2, 256), out(2, 256);
  // The table itself is not null, only its second entry, so Process has to look at the entries as
  // well.
  float* partial[2] = {out.pointers[0], nullptr};
  p->SetInputBuffer(in.pointers.data());
  p->SetOutputBuffer(partial);
  EXPECT_EQ(p->Process(), 1u);
  p->SetOutputBuffer(out.pointers.data());
  EXPECT_EQ(p->Process(), 0u);
  // The buffers are still valid here, so the refusal that follows comes from Uninit alone.
  p->Uninit();
  EXPECT_EQ(p->Process(), 1u);
}

class GainEstimation : public ::testing::Test {
 protected:
  void SetUp() override {
    p = Create(ProcessorType::GainEstimationProcessor);
    ASSERT_NE(p, nullptr);
  }
  // Runs one 512-sample block per entry of `blocks` and returns the published estimates.
  std::vector<double> Run(int channels, std::vector<Planar> const& blocks, int mode) {
    // Init comes first on each call and the mode is set after it, before any block. It must also
    // forget the last run: the estimate never rises within a run, yet ClosedForms expects 10, then
    // 2, then 1.2515 and then 1.7699 from one processor.
    EXPECT_EQ(p->Init(proctest::PlanarConfig(channels, 0, 512)), 0u);
    auto* control = vrprocessor::ControlFactory::GetControl<vrprocessor::IGainEstimationControl>(p.get());
    EXPECT_NE(control, nullptr);
    control->SetMode(static_cast<vrprocessor::IGainEstimationControl::GAIN_ESTIMATOR_MODE>(mode));
    std::vector<double> estimates;
    for (Planar const& b : blocks) {
      p->SetInputBuffer(b.pointers.data());
      EXPECT_EQ(p->Process(), 0u);
      double g = 0;
      control->GetGain(g);
      estimates.push_back(g);
    }
    return estimates;
  }
  std::unique_ptr<IProcessor> p;
};

// Two channels of RMS 0.4 (to float precision) with peak 0.5: a quarter of the samples at +-0.5,
// the rest at +-sqrt(0.13).
Planar PeakAndRms() {
  Planar b(2, 512);
  // The mean square is (0.25 + 3 * 0.13) / 4 = 0.16, whose root is the RMS of 0.4.
  float const rest = std::sqrt(0.13f);
  for (int k = 0; k < 2; ++k) {
    for (int n = 0; n < 512; ++n) b.data[k][n] = (n % 4 == 0 ? 0.5f : rest) * (n % 2 ? -1.0f : 1.0f);
  }
  return b;
}

TEST_F(GainEstimation, ClosedForms) {
  // Silence gives 10, the highest estimate in these tests and the level from which later blocks
  // pull it down.
  EXPECT_FLOAT_EQ(Run(1, {Planar(1, 512)}, 0)[0], 10.0);

  Planar spike(1, 512);
  spike.data[0][100] = 0.5f;
  // A single sample of 0.5 has hardly any energy, and the estimate is the reciprocal of the peak:
  // 1 / 0.5 = 2.
  EXPECT_NEAR(Run(1, {spike}, 0)[0], 2.0, 1e-6);

  EXPECT_NEAR(Run(2, {PeakAndRms()}, 0)[0], 1.2515, 1e-4);
  // For these two identical channels, mode 1 gives the mode 0 result times the square root of 2:
  // 1.2515 * 1.4142 = 1.7699.
  EXPECT_NEAR(Run(2, {PeakAndRms()}, 1)[0], 1.7699, 1e-4);
  EXPECT_NEAR(Run(2, {PeakAndRms()}, 2)[0], 1.7699, 1e-4);  // 2 measures like 1
}

TEST_F(GainEstimation, NeverRisesAndRefusesOtherFrames) {
  // A fixed seed gives the same blocks on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  std::vector<Planar> blocks;
  for (int i = 0; i < 20; ++i) {
    Planar b(2, 512);
    // A new loudness per block mixes quiet blocks in after loud ones, which is where an estimate
    // without memory would rise.
    float scale = level(rng);
    for (auto& ch : b.data)
      for (float& v : ch) v = scale * (level(rng) * 2.0f - 1.0f);
    blocks.push_back(b);
  }
  blocks.push_back(Planar(2, 512));  // silence after loud blocks does not raise the estimate
  std::vector<double> g = Run(2, blocks, 0);
  for (std::size_t i = 1; i < g.size(); ++i) EXPECT_LE(g[i], g[i - 1]);
  // Below the value for silence, which shows that the noise did lower the estimate; a constant 10
  // would pass the loop above.
  EXPECT_LT(g.back(), 10.0);

  EXPECT_EQ(p->Init(proctest::PlanarConfig(2, 0, 1024)), 12u);
  EXPECT_EQ(p->Init(proctest::PlanarConfig(2, 2, 512)), 0u);  // any output count
  Planar nan(2, 512);
  nan.data[0].assign(512, std::numeric_limits<float>::quiet_NaN());
  p->SetInputBuffer(nan.pointers.data());
  EXPECT_EQ(p->Process(), 0u);
  p->SetInputBuffer(nullptr);
  EXPECT_EQ(p->Process(), 1u);
}

TEST(GainEstimatorModule, SizesAndNulls) {
  // The pointer starts as a non-null dummy that is not dereferenced, so finding null after the
  // refused call proves that the function cleared it.
  GainEstimatorData* d = reinterpret_cast<GainEstimatorData*>(1);
  EXPECT_EQ(initGainEstimatorData(&d, 512, -1), nullptr);
  EXPECT_EQ(d, nullptr);
  // Zero channels are accepted where -1 is refused, and the silent level gives the same 10 as a
  // silent block.
  ASSERT_NE(initGainEstimatorData(&d, 512, 0), nullptr);
  EXPECT_FLOAT_EQ(estimateGain(d), 10.0f);  // no channels: level 0
  EXPECT_EQ(freeGainEstimatorData(d), nullptr);
  EXPECT_EQ(freeGainEstimatorData(nullptr), nullptr);
}

}  // namespace
