// The ambisonic-input modules and processors, one 512-sample frame at 48 kHz per iteration:
// the focus module on four channels and the processors made through the processor registry
// (analysis type 23, binaural type 25, loudspeaker type 26). Input: independent noise per SH
// channel. The counter rtf is the time per frame over the frame's duration (512 / 48000 s).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../support/bench_util.h"
#include "shfocus.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;
constexpr int kNoiseFrames = 16;

// kNoiseFrames frames of independent noise per channel.
std::vector<std::vector<float>> NoisePcm(int channels) {
  return vekbench::NoisePcm(channels, kNoiseFrames, kFrame, 23);
}

void SetRtf(benchmark::State& state) { vekbench::SetRtf(state, kFrame, kRate); }

// Runs processor `type` with `inputs` SH channels to `outputs` channels on layout `layout`;
// `setup` may set controls before the first frame.
template <class Setup>
void RunAmbisonicProcessor(benchmark::State& state, vrprocessor::ProcessorType type, int inputs, int outputs,
                           vrprocessor::LoudspeakerConfig const& layout, Setup setup) {
  vekbench::RunProcessor(state, type, vekbench::Config(inputs, outputs, kFrame, kRate, layout), NoisePcm(inputs),
                         setup);
}

// Points focus beam 0 at (30, 0) degrees with full strength (gain 5, enabled).
void FocusFront(vrprocessor::IProcessor* p) {
  auto* focus = vrprocessor::ControlFactory::GetControl<vrprocessor::IFocusControl>(p);
  if (focus == nullptr || focus->GetBeam(0) == nullptr) return;
  vrprocessor::FocusParams params;
  params.azimuth = 30.0f;
  params.gain = 5.0f;
  params.enable = vrprocessor::FocusEnable::On;
  focus->GetBeam(0)->SetFocusParams(params);
}

// ---- focus module ----

void BM_ShFocus_4Ch(benchmark::State& state) {
  ShFocusData* f = nullptr;
  initShFocusData(&f, kFrame);
  if (f == nullptr) {
    state.SkipWithError("initShFocusData failed");
    return;
  }
  auto const pcm = NoisePcm(4);
  int index = 0;
  for (auto _ : state) {
    float const* in[4];
    for (int ch = 0; ch < 4; ++ch) in[ch] = pcm[ch].data() + index * kFrame;
    index = (index + 1) % kNoiseFrames;
    processShFocus(f, in, 1.0f, 30.0f, 0.0f);
    benchmark::DoNotOptimize(f->output[0]);
    benchmark::ClobberMemory();
  }
  SetRtf(state);
  freeShFocusData(f);
}
BENCHMARK(BM_ShFocus_4Ch)->Unit(benchmark::kMicrosecond);

// ---- type 23: analysis into two transport channels and metadata ----

void BM_ShAnalysis_4To2(benchmark::State& state) {
  RunAmbisonicProcessor(state, vrprocessor::ProcessorType::ShAnalysisProcessor, 4, 2,
                        vrprocessor::LoudspeakerConfig(0), FocusFront);
}
BENCHMARK(BM_ShAnalysis_4To2)->Unit(benchmark::kMicrosecond);

// ---- type 25: binaural ----

// The focus as FocusFront and the head turned by 30 degrees of yaw, so every stage works.
void FocusFrontHeadTurned(vrprocessor::IProcessor* p) {
  FocusFront(p);
  if (auto* listener = vrprocessor::ControlFactory::GetControl<vrprocessor::IListenerControl>(p)) {
    listener->SetYaw(30.0);
  }
}

void BM_ShBin_4To2(benchmark::State& state) {
  RunAmbisonicProcessor(state, vrprocessor::ProcessorType::ShBinProcessor, 4, 2,
                        vrprocessor::LoudspeakerConfig(0), FocusFrontHeadTurned);
}
BENCHMARK(BM_ShBin_4To2)->Unit(benchmark::kMicrosecond);

// Higher orders are not read: the cost is that of four channels.
void BM_ShBin_25To2(benchmark::State& state) {
  RunAmbisonicProcessor(state, vrprocessor::ProcessorType::ShBinProcessor, 25, 2,
                        vrprocessor::LoudspeakerConfig(0), FocusFrontHeadTurned);
}
BENCHMARK(BM_ShBin_25To2)->Unit(benchmark::kMicrosecond);

// ---- type 26: loudspeaker layouts ----

// Default layouts, limiter on (the AGC control's default mode).
using vekbench::NoSetup;

void BM_ShLs_25To5(benchmark::State& state) {
  RunAmbisonicProcessor(state, vrprocessor::ProcessorType::ShLsProcessor, 25, 5, vrprocessor::LoudspeakerConfig(0),
                        NoSetup);
}
BENCHMARK(BM_ShLs_25To5)->Unit(benchmark::kMicrosecond);

void BM_ShLs_25To14(benchmark::State& state) {
  RunAmbisonicProcessor(state, vrprocessor::ProcessorType::ShLsProcessor, 25, 14, vrprocessor::LoudspeakerConfig(0),
                        NoSetup);
}
BENCHMARK(BM_ShLs_25To14)->Unit(benchmark::kMicrosecond);

}  // namespace
