// The loudspeaker-input processors made through the processor registry, one 512-sample frame per
// iteration: the re-panning processor (type 7: six inputs to 5.1, twelve inputs to a 14-channel
// layout), the ambisonic encoder (type 8: six inputs to third order, 16 channels), the
// lateralisation (type 2: five inputs to two) and the virtual-loudspeaker binaural renderer
// (type 6: two and six inputs to two). Input:
// independent noise at the default or 5.1 positions. The counter rtf is the time per frame over
// the frame's duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;

// The 5.1 layout (30, -30, 0, LFE, 110, -110).
vrprocessor::LoudspeakerConfig Layout51() {
  vrprocessor::LoudspeakerConfig l(6);
  double const az[6] = {30.0, -30.0, 0.0, 0.0, 110.0, -110.0};
  for (int i = 0; i < 6; ++i) l.SetLoudspeakerPosition(i, az[i], 0.0);
  l.SetChannelMetadata(3, vrprocessor::ChannelMetadata::Lfe);
  return l;
}

// Runs `type` on `inputs` noise channels; `setup` may place the inputs before the first frame.
template <class Setup>
void RunLoudspeakerProcessor(benchmark::State& state, vrprocessor::ProcessorType type, int inputs, int outputs,
                             vrprocessor::LoudspeakerConfig const& layout, Setup setup) {
  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(type));
  vrprocessor::ProcessorConfig c;
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.frameSize = kFrame;
  c.sampleRate = kRate;
  c.lsConfig = layout;
  if (!p || p->Init(c) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  setup(p.get());
  int const frames = 16;
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<std::vector<float>> pcm(inputs, std::vector<float>(static_cast<size_t>(frames) * kFrame));
  for (auto& ch : pcm)
    for (float& x : ch) x = g(rng);
  BufferArray<float> in(inputs, kFrame), out(outputs, kFrame);
  p->SetOutputBuffer(out.pointers.data());
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int ch = 0; ch < inputs; ++ch) std::copy_n(pcm[ch].data() + index * kFrame, kFrame, in.pointers[ch]);
    index = (index + 1) % frames;
    p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
    state.ResumeTiming();
    if (p->Process() != 0) {
      state.SkipWithError("Process refused the frame");
      break;
    }
    benchmark::DoNotOptimize(out.pointers[0]);
    benchmark::ClobberMemory();
  }
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrame / kRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Places input i at azimuth 360 i / count (the re-panning processor starts every input in front).
void SpreadInputs(vrprocessor::IProcessor* p, int count) {
  auto* spatial = vrprocessor::ControlFactory::GetControl<vrprocessor::IInputSpatialControl>(p);
  if (!spatial) return;
  for (int i = 0; i < count; ++i) spatial->SetChannelPosition(i, -180.0 + 360.0 * i / count, 0.0, 1.0);
}

void BM_LsLs_6To51(benchmark::State& state) {
  RunLoudspeakerProcessor(state, vrprocessor::ProcessorType::LsLsProcessor, 6, 6, Layout51(),
                          [](vrprocessor::IProcessor* p) { SpreadInputs(p, 6); });
}
BENCHMARK(BM_LsLs_6To51)->Unit(benchmark::kMicrosecond);

void BM_LsLs_12To14(benchmark::State& state) {
  RunLoudspeakerProcessor(state, vrprocessor::ProcessorType::LsLsProcessor, 12, 14, vrprocessor::LoudspeakerConfig(0),
                          [](vrprocessor::IProcessor* p) { SpreadInputs(p, 12); });
}
BENCHMARK(BM_LsLs_12To14)->Unit(benchmark::kMicrosecond);

void BM_LsSh_6To16(benchmark::State& state) {
  RunLoudspeakerProcessor(state, vrprocessor::ProcessorType::LsShProcessor, 6, 16, vrprocessor::LoudspeakerConfig(0),
                          [](vrprocessor::IProcessor* p) { SpreadInputs(p, 6); });
}
BENCHMARK(BM_LsSh_6To16)->Unit(benchmark::kMicrosecond);

// The lateralisation processor (type 2): the default 5-channel layout to two channels.
void BM_Lateral_5To2(benchmark::State& state) {
  RunLoudspeakerProcessor(state, vrprocessor::ProcessorType::LateralProcessor, 5, 2, vrprocessor::LoudspeakerConfig(0),
                          [](vrprocessor::IProcessor*) {});
}
BENCHMARK(BM_Lateral_5To2)->Unit(benchmark::kMicrosecond);

// The virtual-loudspeaker binaural renderer (type 6): a stereo pair at +-30 degrees, and 5.1
// given as the configured input layout.
void BM_LsBinVek_2To2(benchmark::State& state) {
  RunLoudspeakerProcessor(state, vrprocessor::ProcessorType::LsBinProcessorVek, 2, 2, vrprocessor::LoudspeakerConfig(0),
                          [](vrprocessor::IProcessor*) {});
}
BENCHMARK(BM_LsBinVek_2To2)->Unit(benchmark::kMicrosecond);

void BM_LsBinVek_6To2(benchmark::State& state) {
  RunLoudspeakerProcessor(state, vrprocessor::ProcessorType::LsBinProcessorVek, 6, 2, Layout51(),
                          [](vrprocessor::IProcessor*) {});
}
BENCHMARK(BM_LsBinVek_6To2)->Unit(benchmark::kMicrosecond);

}  // namespace
