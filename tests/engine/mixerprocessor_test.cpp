// The mixer processor through the registry: channel folding, gains and mutes, AGC modes, layouts
// and its configuration rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine_test_signals.h"
#include "processor_test_util.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_factory.h"

using vrprocessor::ControlFactory;
using vrprocessor::DataType;
using vrprocessor::IProcessor;

namespace {

// Runs blocks of noise or constant samples through a mixer processor made by the factory and
// compares its output with sums worked out by hand. A small fixture owns the processor, the input
// channels and their pointer table, so a test only attaches an output buffer, sets controls and
// calls Process. The sum checks switch the AGC off first, because its limiter could change the
// samples being compared. The last test skips the fixture to call things out of order.
constexpr int kFrame = 256;

// Keeps the Init status instead of checking it, so a test can also build a refused layout and look
// at the code.
struct Mixer {
  Mixer(int inputs, int outputs, DataType outputType = DataType::Planar) {
    EXPECT_TRUE(vrprocessor::VRProcessorInit());
    vrprocessor::ProcessorFactory factory;
    p.reset(factory.CreateProcessor(vrprocessor::ProcessorType::MixerProcessor));
    vrprocessor::ProcessorConfig c = proctest::PlanarConfig(inputs, outputs, kFrame);
    c.outputType = outputType;
    status = p->Init(c);
    for (int i = 0; i < inputs; ++i) in.push_back(enginetest::noise(kFrame, 10 + i));
    for (auto const& v : in) table.push_back(v.data());
    // The table is handed over once it is complete, since later growth could move its storage.
    // Tests may still change samples in place through in, as long as no channel is resized.
    p->SetInputBuffer(table.data());
  }
  template <class I>
  I* Control() {
    return ControlFactory::GetControl<I, IProcessor>(p.get());
  }
  // ASSERT_EQ leaves only this helper when it fails; the calling test carries on.
  void AgcOff() { ASSERT_EQ(Control<vrprocessor::IAgcControl>()->SetMode(vrprocessor::AGC_MODE::Off), 0); }

  std::unique_ptr<IProcessor> p;
  unsigned int status = 0;
  std::vector<std::vector<float>> in;
  std::vector<float const*> table;
};

TEST(MixerProcessor, FoldsInputChannelsOntoOutputsModuloTheOutputCount) {
  Mixer m(4, 2);
  ASSERT_EQ(m.status, 0u);
  m.AgcOff();
  BufferArray<float> out(2, kFrame);
  m.p->SetOutputBuffer(out.pointers.data());
  ASSERT_EQ(m.p->Process(), 0u);
  for (int n = 0; n < kFrame; ++n) {
    ASSERT_FLOAT_EQ(out.data[0][n], m.in[0][n] + m.in[2][n]);
    ASSERT_FLOAT_EQ(out.data[1][n], m.in[1][n] + m.in[3][n]);
  }
  EXPECT_EQ(m.p->GetLatency(), 0);

  EXPECT_EQ(Mixer(3, 2).status, 1u);
}

TEST(MixerProcessor, InputGainsAndMutesAndOutputMute) {
  Mixer m(4, 2);
  ASSERT_EQ(m.status, 0u);
  m.AgcOff();
  auto* input = m.Control<vrprocessor::IInputChannelControl>();
  auto* output = m.Control<vrprocessor::IOutputChannelControl>();
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  BufferArray<float> out(2, kFrame);
  m.p->SetOutputBuffer(out.pointers.data());

  input->SetChannelMute(2, true);
  input->SetChannelGain(3, 0.25f);
  input->SetChannelGain(7, 0.0f);  // outside the range: no change
  EXPECT_TRUE(input->GetChannelMute(2));
  EXPECT_EQ(input->GetChannelGain(3), 0.25f);
  ASSERT_EQ(m.p->Process(), 0u);
  for (int n = 0; n < kFrame; ++n) {
    ASSERT_FLOAT_EQ(out.data[0][n], m.in[0][n]);
    ASSERT_FLOAT_EQ(out.data[1][n], m.in[1][n] + 0.25f * m.in[3][n]);
  }

  // The overall gain multiplies on top of the channel gain, so input 3 now counts 0.5 * 0.25 =
  // 0.125.
  input->SetGain(0.5f);
  ASSERT_EQ(m.p->Process(), 0u);
  EXPECT_FLOAT_EQ(out.data[1][9], 0.5f * (m.in[1][9] + 0.25f * m.in[3][9]));

  // The buffer still holds the previous block, so a muted mixer has to write zeros, not just skip
  // its work.
  output->SetMute(true);
  ASSERT_EQ(m.p->Process(), 0u);
  for (auto const& ch : out.data)
    EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float x) { return x == 0.0f; }));
}

TEST(MixerProcessor, AgcOffOnlyScalesAndTheLimiterClipsOtherwise) {
  Mixer m(2, 1);
  ASSERT_EQ(m.status, 0u);
  for (auto& v : m.in) std::fill(v.begin(), v.end(), 0.8f);  // sum 1.6, over full scale
  BufferArray<float> out(1, kFrame);
  m.p->SetOutputBuffer(out.pointers.data());
  // 1.6 * 0.5 = 0.8 shows that nothing is clipped before the output gain; a clip at 1.0 first
  // would leave 0.5.
  m.Control<vrprocessor::IOutputChannelControl>()->SetGain(0.5f);
  m.AgcOff();
  ASSERT_EQ(m.p->Process(), 0u);
  for (float x : out.data[0]) ASSERT_FLOAT_EQ(x, 0.8f);

  m.Control<vrprocessor::IOutputChannelControl>()->SetGain(1.0f);
  ASSERT_EQ(m.Control<vrprocessor::IAgcControl>()->SetMode(vrprocessor::AGC_MODE::Limiter), 0);
  ASSERT_EQ(m.p->Process(), 0u);
  float peak = 0.0f;
  for (float x : out.data[0]) peak = std::max(peak, std::fabs(x));
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.5f);
}

TEST(MixerProcessor, InterleavedOutputIsOneBufferOfTwoFrames) {
  Mixer m(2, 2, DataType::Interleaved);
  ASSERT_EQ(m.status, 0u);
  m.AgcOff();
  std::vector<float> out(2 * kFrame + 1, 7.0f);  // one guard sample
  // Interleaved output takes a table of one pointer. Frame n sits at 2n and 2n + 1, so the guard
  // is index 512.
  float* table[] = {out.data()};
  m.p->SetOutputBuffer(table);
  ASSERT_EQ(m.p->Process(), 0u);
  for (int n = 0; n < kFrame; ++n) {
    ASSERT_EQ(out[2 * n], m.in[0][n]);
    ASSERT_EQ(out[2 * n + 1], m.in[1][n]);
  }
  EXPECT_EQ(out[2 * kFrame], 7.0f);
}

TEST(MixerProcessor, RulesAndCallsOutOfOrder) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<IProcessor> p(factory.CreateProcessor(vrprocessor::ProcessorType::MixerProcessor));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Process(), 1u);  // before Init
  struct Case {
    int frames;
    DataType inputType;
    char const* device;
    unsigned int status;
  };
  // One processor goes through the cases in turn, which also shows that a refused Init does not
  // stop a later one from succeeding. The accepted case has to come last, because the checks after
  // the loop need an initialized processor.
  for (Case c : {Case{960, DataType::Planar, "", 12u}, Case{512, DataType::Interleaved, "", 15u},
                 Case{1024, DataType::Planar, "phone3mic", 10u}, Case{1024, DataType::Planar, "", 0u}}) {
    SCOPED_TRACE(c.frames);
    vrprocessor::ProcessorConfig config = proctest::PlanarConfig(2, 2, c.frames);
    config.inputType = c.inputType;
    config.device = c.device;
    EXPECT_EQ(p->Init(config), c.status);
  }
  EXPECT_EQ(p->Process(), 1u);  // no buffers yet
  p->SetInputBuffer(static_cast<float const* const*>(nullptr));
  p->Uninit();
}

}  // namespace
