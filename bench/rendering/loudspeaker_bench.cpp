// The loudspeaker-input processors made through the processor registry, one 512-sample frame per
// iteration: the re-panning processor (type 7: six inputs to 5.1, twelve inputs to a 14-channel
// layout), the ambisonic encoder (type 8: six inputs to third order, 16 channels), the
// lateralisation (type 2: five inputs to two) and the virtual-loudspeaker binaural renderer
// (type 6: two and six inputs to two). Input:
// independent noise at the default or 5.1 positions. The counter rtf is the time per frame over
// the frame's duration.
#include <benchmark/benchmark.h>

#include <memory>

#include "../support/bench_util.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;

using vekbench::Layout51;

// Runs `type` on `inputs` noise channels; `setup` may place the inputs before the first frame.
template <class Setup>
void RunLoudspeakerProcessor(benchmark::State& state, vrprocessor::ProcessorType type, int inputs, int outputs,
                             vrprocessor::LoudspeakerConfig const& layout, Setup setup) {
  vekbench::RunProcessor(state, type, vekbench::Config(inputs, outputs, kFrame, kRate, layout),
                         vekbench::NoisePcm(inputs, 16, kFrame, 5), setup);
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
