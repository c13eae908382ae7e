// Engine streams and the processing engine: direct and mixed output, latency alignment, delay
// lines, statuses, interleaved streams and the control lookup through engines and streams.
#include "processorengine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine_test_processors.h"
#include "engine_test_signals.h"
#include "enginestream.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_engine.h"

using vrprocessor::DataType;
using vrprocessor::EngineStream;
using vrprocessor::IEngineStream;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorEngine;
using vrprocessor::ProcessorEngineConfig;

namespace {

// Feeds impulses, constants and noise through engine streams and checks where the samples come
// out. A stream wraps one processor, made from a registered key, and can add a delay to it; an
// engine runs one or two streams and sends them through a mixer unless a single stream already
// matches the output. A typical test registers a delay processor with a known latency, builds
// streams, attaches input tables, calls Init with the stream list, and only then switches the
// mixer's AGC off and attaches the output. Streams stay owned by the test, as the engine is given
// raw pointers.
constexpr int kFrame = 512;

ProcessorEngineConfig EngineConfig(int channels, DataType type = DataType::Planar) {
  ProcessorEngineConfig c;
  c.channels = channels;
  c.outputType = type;
  c.frameSize = kFrame;
  c.sampleRate = 48000;
  return c;
}

ProcessorConfig StreamConfig(int channels, DataType outputType = DataType::Planar) {
  ProcessorConfig c = proctest::PlanarConfig(channels, channels, kFrame);
  c.outputType = outputType;
  return c;
}

// Planar channels of several blocks, fed block by block.
struct Signal {
  Signal(int channels, int blocks)
      : data(channels, std::vector<float>(blocks * kFrame, 0.0f)), table(channels) {}
  // The table for block b.
  float const* const* Block(int b) {
    for (std::size_t i = 0; i < data.size(); ++i) table[i] = data[i].data() + b * kFrame;
    return table.data();
  }
  std::vector<std::vector<float>> data;
  std::vector<float const*> table;
};

// Input table that stays fixed while its samples change per block.
struct Input {
  explicit Input(int channels) : buffers(channels, kFrame) {
    for (float* p : buffers.pointers) table.push_back(p);
  }
  // Copies samples in place instead of swapping pointers, because the stream is given the table
  // once, before the loop. Block 2, for example, starts at sample 1024 of the signal.
  void Load(Signal const& s, int block) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      std::copy_n(s.data[i].data() + block * kFrame, kFrame, buffers.pointers[i]);
    }
  }
  BufferArray<float> buffers;
  std::vector<float const*> table;
};

std::unique_ptr<EngineStream> Stream(vrprocessor::ProcessorType key, ProcessorConfig const& c) {
  auto s = std::make_unique<EngineStream>();
  // EXPECT lets a refused stream be returned as well; the caller owns it and must keep it alive
  // while an engine uses it.
  EXPECT_EQ(s->Init(key, c), 0u);
  return s;
}

// Valid only once Init has set up a mixer: an engine with a direct stream has no AGC control, and
// the lookup gives null.
void MixerAgcOff(ProcessorEngine const& engine) {
  auto* agc =
      vrprocessor::ControlFactory::GetControl<vrprocessor::IAgcControl, vrprocessor::IProcessorEngine>(
          &engine);
  ASSERT_NE(agc, nullptr);
  ASSERT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Off), 0);
}

// Two mono streams of the processors under keyA and keyB with constant inputs, mixed onto one
// output channel (`host`) with the limiter off.
struct MonoPair {
  // The order of the body matters: the mixer whose AGC is switched off exists only after Init. The
  // members a and b are declared before engine, so they are destroyed after it and its raw
  // pointers stay good to the end.
  MonoPair(vrprocessor::ProcessorType keyA, vrprocessor::ProcessorType keyB, float levelA, float levelB)
      : a(Stream(keyA, StreamConfig(1))), b(Stream(keyB, StreamConfig(1))), ia(1), ib(1), host(1, kFrame) {
    a->SetInputBuffer(ia.table.data());
    b->SetInputBuffer(ib.table.data());
    std::fill_n(ia.buffers.pointers[0], kFrame, levelA);
    std::fill_n(ib.buffers.pointers[0], kFrame, levelB);
    std::vector<IEngineStream*> list{a.get(), b.get()};
    EXPECT_EQ(engine.Init(EngineConfig(1), list), 0u);
    MixerAgcOff(engine);
    engine.SetOutputBuffer(host.pointers.data());
  }
  std::unique_ptr<EngineStream> a, b;
  Input ia, ib;
  ProcessorEngine engine;
  BufferArray<float> host;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vrprocessor::VRProcessorInit()); }
  void TearDown() override { vrprocessor::VRProcessorInit(); }
};

// Indices of the nonzero samples.
std::vector<int> NonZero(std::vector<float> const& v) {
  std::vector<int> at;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0.0f) at.push_back(static_cast<int>(i));
  }
  return at;
}

// Stream a needs 612 - 100 = 512 extra samples to line up with b. Both impulses enter at sample 0
// and must leave at 612, which is sample 100 of the second block, so three blocks are plenty.
TEST_F(EngineTest, TwoStreamsAreAlignedToTheLargerLatency) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 100);
  enginetest::RegisterDelay(enginetest::kDelayKey2, 612);
  auto a = Stream(enginetest::kDelayKey, StreamConfig(2));
  auto b = Stream(enginetest::kDelayKey2, StreamConfig(2));
  constexpr int kBlocks = 3;
  Signal sa(2, kBlocks), sb(2, kBlocks);
  sa.data[0][0] = 0.5f;   // lands on output 0
  sb.data[1][0] = 0.25f;  // stream 1's channel 1 lands on output 1
  Input ia(2), ib(2);
  a->SetInputBuffer(ia.table.data());
  b->SetInputBuffer(ib.table.data());

  ProcessorEngine engine;
  std::vector<IEngineStream*> list{a.get(), b.get()};
  ASSERT_EQ(engine.Init(EngineConfig(2), list), 0u);
  ASSERT_NE(engine.GetMixer(), nullptr);
  EXPECT_EQ(a->GetAdditionalDelay(), 512);
  EXPECT_EQ(b->GetAdditionalDelay(), 0);
  EXPECT_EQ(a->GetLatency(), 612);
  EXPECT_EQ(b->GetLatency(), 612);
  MixerAgcOff(engine);

  Signal out(2, kBlocks);
  BufferArray<float> host(2, kFrame);
  engine.SetOutputBuffer(host.pointers.data());
  for (int k = 0; k < kBlocks; ++k) {
    ia.Load(sa, k);
    ib.Load(sb, k);
    ASSERT_EQ(engine.Process(), 0u);
    for (int c = 0; c < 2; ++c) std::copy_n(host.pointers[c], kFrame, out.data[c].data() + k * kFrame);
  }
  EXPECT_EQ(NonZero(out.data[0]), std::vector<int>{612});
  EXPECT_EQ(NonZero(out.data[1]), std::vector<int>{612});
  EXPECT_EQ(out.data[0][612], 0.5f);
  EXPECT_EQ(out.data[1][612], 0.25f);

  // A second Init aligns on the processors' own latencies again.
  ASSERT_EQ(engine.Init(EngineConfig(2), list), 0u);
  // Had the first alignment been counted in, both streams would report 612 and a would need no
  // extra delay; 512 shows it was left out.
  EXPECT_EQ(a->GetAdditionalDelay(), 512);
  EXPECT_EQ(b->GetLatency(), 612);
}

TEST_F(EngineTest, AdditionalDelaysLongerThanABlockAndNegativeOnes) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  struct Case {
    int delay;
    int expected;
  };
  // A delay of 1500 spans two full blocks and 476 samples, so the impulse from sample 7 appears at
  // 1507, sample 483 of the third block. A negative delay counts as zero.
  for (Case c : {Case{1500, 1500}, Case{0, 0}, Case{-5, 0}}) {
    SCOPED_TRACE(c.delay);
    auto s = Stream(enginetest::kDelayKey, StreamConfig(1));
    constexpr int kBlocks = 4;
    Signal in(1, kBlocks), out(1, kBlocks);
    in.data[0][7] = 1.0f;
    Input i(1);
    s->SetInputBuffer(i.table.data());
    s->SetAdditionalDelay(c.delay);
    EXPECT_EQ(s->GetLatency(), c.expected);
    for (int k = 0; k < kBlocks; ++k) {
      i.Load(in, k);
      ASSERT_EQ(s->Process(), 0u);
      std::copy_n(s->GetOutputBuffer().pointers[0], kFrame, out.data[0].data() + k * kFrame);
    }
    EXPECT_EQ(NonZero(out.data[0]), std::vector<int>{7 + c.expected});
  }
}

TEST_F(EngineTest, StreamCountsOutsideOneToTwoAreRefusedAndTheOldListStays) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  auto a = Stream(enginetest::kDelayKey, StreamConfig(2));
  Input in(2);
  in.buffers.pointers[0][3] = 0.75f;
  a->SetInputBuffer(in.table.data());
  ProcessorEngine engine;
  std::vector<IEngineStream*> one{a.get()};
  ASSERT_EQ(engine.Init(EngineConfig(2), one), 0u);

  std::vector<IEngineStream*> none;
  std::vector<IEngineStream*> three{a.get(), a.get(), a.get()};
  EXPECT_EQ(engine.Init(EngineConfig(2), none), 1u);
  EXPECT_EQ(engine.Init(EngineConfig(4), three), 1u);
  EXPECT_EQ(engine.GetConfig().channels, 4);  // stored in every case
  // The refused calls changed the stored config to four channels, but the engine goes on with the
  // list accepted earlier. No output buffer was attached, so the result is read from the stream
  // itself.
  EXPECT_EQ(engine.Process(), 0u);            // still runs the accepted stream
  EXPECT_EQ(a->GetOutputBuffer().pointers[0][3], 0.75f);
}

TEST_F(EngineTest, OneMatchingStreamGoesDirectAndAMismatchIsMixed) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  auto a = Stream(enginetest::kDelayKey, StreamConfig(2));
  std::vector<float> noise0 = enginetest::noise(kFrame, 1), noise1 = enginetest::noise(kFrame, 2);
  std::vector<float const*> in{noise0.data(), noise1.data()};
  a->SetInputBuffer(in.data());
  BufferArray<float> host(2, kFrame);

  ProcessorEngine engine;
  std::vector<IEngineStream*> list{a.get()};
  ASSERT_EQ(engine.Init(EngineConfig(2), list), 0u);
  EXPECT_EQ(engine.GetMixer(), nullptr);
  engine.SetOutputBuffer(host.pointers.data());
  ASSERT_EQ(engine.Process(), 0u);
  // A direct stream with zero delay passes samples on unchanged, so exact equality holds; the
  // mixed case below adds floats and compares with a tolerance.
  EXPECT_EQ(host.data[0], noise0);
  EXPECT_EQ(host.data[1], noise1);

  // One output channel: the mixer folds both stream channels onto it.
  ASSERT_EQ(engine.Init(EngineConfig(1), list), 0u);
  ASSERT_NE(engine.GetMixer(), nullptr);
  MixerAgcOff(engine);
  BufferArray<float> mono(1, kFrame);
  engine.SetOutputBuffer(mono.pointers.data());
  ASSERT_EQ(engine.Process(), 0u);
  for (int n = 0; n < kFrame; ++n) ASSERT_FLOAT_EQ(mono.data[0][n], noise0[n] + noise1[n]) << n;
}

TEST_F(EngineTest, DisabledStreamKeepsItsLastBlockAndSetAdditionalDelayDropsTheDirectBuffer) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  MonoPair m(enginetest::kDelayKey, enginetest::kDelayKey, 0.125f, 0.25f);
  // The names bind by position to MonoPair's members, so adding or reordering a member there
  // breaks this line or swaps the meanings.
  auto& [a, b, ia, ib, engine, host] = m;
  ASSERT_EQ(engine.Process(), 0u);
  EXPECT_EQ(host.data[0][10], 0.375f);

  b->SetEnable(false);
  EXPECT_FALSE(b->IsEnabled());
  // If b still ran, the sum would become 0.125 + 0.5 = 0.625.
  std::fill_n(ib.buffers.pointers[0], kFrame, 0.5f);
  ASSERT_EQ(engine.Process(), 0u);
  EXPECT_EQ(host.data[0][10], 0.375f);  // b's last block, not its new input

  // Direct output, then SetAdditionalDelay: the output goes to the internal buffer again.
  std::vector<IEngineStream*> single{a.get()};
  ASSERT_EQ(engine.Init(EngineConfig(1), single), 0u);
  engine.SetOutputBuffer(host.pointers.data());
  std::fill_n(host.pointers[0], kFrame, 0.0f);
  ASSERT_EQ(engine.Process(), 0u);
  EXPECT_EQ(host.data[0][0], 0.125f);
  // Even a delay of zero detaches the direct buffer. Process still succeeds, but the host stays
  // silent until a buffer is attached again.
  a->SetAdditionalDelay(0);
  std::fill_n(host.pointers[0], kFrame, 0.0f);
  ASSERT_EQ(engine.Process(), 0u);
  EXPECT_EQ(NonZero(host.data[0]), std::vector<int>{});
  EXPECT_EQ(a->GetOutputBuffer().data[0][0], 0.125f);
}

TEST_F(EngineTest, FailingStreamStatusIsReturnedWhileTheOtherStreamStillPlays) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0, 5);
  enginetest::RegisterDelay(enginetest::kDelayKey2, 0, 0);
  MonoPair m(enginetest::kDelayKey2, enginetest::kDelayKey, 0.5f, 0.0f);  // the good one first
  EXPECT_EQ(m.engine.Process(), 5u);
  // The last sample shows that the block was mixed to its end although one stream failed; the
  // failing stream's input is 0, so it could add nothing.
  EXPECT_EQ(m.host.data[0][kFrame - 1], 0.5f);
  EXPECT_EQ(m.b->Process(), 5u);
}

TEST_F(EngineTest, InterleavedStreams) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  ProcessorConfig interleaved = StreamConfig(2, DataType::Interleaved);
  auto s = Stream(enginetest::kDelayKey, interleaved);
  std::vector<float> left = enginetest::noise(kFrame, 3), right = enginetest::noise(kFrame, 4);
  std::vector<float const*> in{left.data(), right.data()};
  s->SetInputBuffer(in.data());

  // Mixed engines read planar stream buffers.
  ProcessorEngine engine;
  std::vector<IEngineStream*> list{s.get()};
  EXPECT_EQ(engine.Init(EngineConfig(1), list), 16u);
  EXPECT_EQ(engine.GetMixer(), nullptr);

  // Alone and matching it goes direct; before SetOutputBuffer it fills its own buffer.
  ASSERT_EQ(engine.Init(EngineConfig(2, DataType::Interleaved), list), 0u);
  ASSERT_EQ(engine.Process(), 0u);
  auto const& own = s->GetOutputBuffer();
  ASSERT_EQ(own.pointers.size(), 1u);
  ASSERT_EQ(own.data[0].size(), 2u * kFrame);
  for (int n = 0; n < kFrame; ++n) {
    ASSERT_EQ(own.data[0][2 * n], left[n]);
    ASSERT_EQ(own.data[0][2 * n + 1], right[n]);
  }

  // A delay of 3 moves whole sample frames.
  s->SetAdditionalDelay(3);
  // Filled with -1 so that the zeros checked below must have been written. Three frames of two
  // samples give 6 zeros, then left[0] at index 6; the last index, 1023, is the right channel of
  // frame 511 and holds frame 508.
  std::vector<float> host(2 * kFrame, -1.0f);
  float* table[] = {host.data()};
  // Attached after the delay is set, since setting a delay drops a direct buffer.
  s->SetDirectOutputBuffer(table);
  ASSERT_EQ(s->Process(), 0u);
  for (int n = 0; n < 6; ++n) EXPECT_EQ(host[n], 0.0f);
  EXPECT_EQ(host[6], left[0]);
  EXPECT_EQ(host[7], right[0]);
  EXPECT_EQ(host[2 * kFrame - 1], right[kFrame - 4]);
}

TEST_F(EngineTest, StreamFailuresAndOutOfOrderCalls) {
  EngineStream s;
  EXPECT_FALSE(s.IsEnabled());
  EXPECT_EQ(s.Process(), 0u);  // no processor: nothing happens
  // Without a processor the delay is not taken over, hence a latency of 0.
  s.SetAdditionalDelay(100);
  EXPECT_EQ(s.GetLatency(), 0);
  EXPECT_EQ(s.Init(enginetest::kUnregisteredKey, StreamConfig(2)), 1u);
  EXPECT_EQ(s.GetConfig().outputChannels, 2);  // stored config without processor
  EXPECT_FALSE(s.IsEnabled());

  // A refused configuration (the mixer wants 48000 Hz): disabled, Process still harmless.
  ProcessorConfig c = StreamConfig(2);
  c.sampleRate = 44100;
  EXPECT_EQ(s.Init(vrprocessor::ProcessorType::MixerProcessor, c), 11u);
  // Enabling a stream whose configuration was refused does not make it run: Process returns 0, not
  // an error.
  s.SetEnable(true);
  EXPECT_EQ(s.Process(), 0u);
  s.SetAdditionalDelay(10);
  EXPECT_EQ(s.GetLatency(), 0);
}

TEST_F(EngineTest, ControlLookupThroughStreamsAndEngines) {
  using vrprocessor::ControlFactory;
  using vrprocessor::IAgcControl;
  EngineStream fresh;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((ControlFactory::GetControl<IAgcControl, vrprocessor::IEngineStream>(&fresh)), nullptr);
  EXPECT_FALSE((ControlFactory::SupportControl<IAgcControl, vrprocessor::IEngineStream>(nullptr)));

  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  auto s = Stream(enginetest::kDelayKey, StreamConfig(2));
  EXPECT_NE(
      (ControlFactory::GetControl<vrprocessor::IOutputChannelControl, vrprocessor::IEngineStream>(s.get())),
      nullptr);
  ProcessorEngine engine;
  std::vector<IEngineStream*> list{s.get()};
  ASSERT_EQ(engine.Init(EngineConfig(2), list), 0u);
  // The single stream matches the output, so there is no mixer to ask and no AGC control. The
  // one-channel Init below brings the mixer in, and the engine then hands out the mixer's own
  // control, the same pointer.
  EXPECT_EQ((ControlFactory::GetControl<IAgcControl, vrprocessor::IProcessorEngine>(&engine)), nullptr);
  ASSERT_EQ(engine.Init(EngineConfig(1), list), 0u);
  IAgcControl* agc = ControlFactory::GetControl<IAgcControl, vrprocessor::IProcessorEngine>(&engine);
  EXPECT_NE(agc, nullptr);
  EXPECT_EQ(agc, (ControlFactory::GetControl<IAgcControl, vrprocessor::IProcessor>(engine.GetMixer())));
  EXPECT_TRUE(
      (ControlFactory::SupportControl<vrprocessor::IInputChannelControl, vrprocessor::IProcessorEngine>(
          &engine)));
}

// Checks the defaults a caller sees before Init: no channels, planar data and a disabled stream.
TEST(EngineFactories, MakeFunctionsGiveFreshObjects) {
  auto engine = vrprocessor::MakeProcessorEngine();
  auto stream = vrprocessor::MakeEngineStream();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(engine->GetConfig().channels, 0);
  EXPECT_EQ(engine->GetConfig().outputType, DataType::Planar);
  EXPECT_FALSE(stream->IsEnabled());
  EXPECT_EQ(stream->GetConfig().inputType, DataType::Planar);
}

}  // namespace
