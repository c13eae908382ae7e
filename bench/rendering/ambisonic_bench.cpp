// The ambisonic-input modules and processors, one 512-sample frame at 48 kHz per iteration:
// the focus module on four channels and the processors made through the processor registry
// (analysis type 23, binaural type 25, loudspeaker type 26). Input: independent noise per SH
// channel. The counter rtf is the time per frame over the frame's duration (512 / 48000 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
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
  std::mt19937 rng(23);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<std::vector<float>> pcm(channels, std::vector<float>(static_cast<size_t>(kNoiseFrames) * kFrame));
  for (auto& ch : pcm)
    for (float& x : ch) x = g(rng);
  return pcm;
}

void SetRtf(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrame / kRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs processor `type` with `inputs` SH channels to `outputs` channels on layout `layout`;
// `setup` may set controls before the first frame.
template <class Setup>
void RunAmbisonicProcessor(benchmark::State& state, vrprocessor::ProcessorType type, int inputs, int outputs,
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
  auto const pcm = NoisePcm(inputs);
  BufferArray<float> in(inputs, kFrame), out(outputs, kFrame);
  p->SetOutputBuffer(out.pointers.data());
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int ch = 0; ch < inputs; ++ch) std::copy_n(pcm[ch].data() + index * kFrame, kFrame, in.pointers[ch]);
    index = (index + 1) % kNoiseFrames;
    p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
    state.ResumeTiming();
    if (p->Process() != 0) {
      state.SkipWithError("Process refused the frame");
      break;
    }
    benchmark::DoNotOptimize(out.pointers[0]);
    benchmark::ClobberMemory();
  }
  SetRtf(state);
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
void NoSetup(vrprocessor::IProcessor*) {}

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
