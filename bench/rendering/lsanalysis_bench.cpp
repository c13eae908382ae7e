// The loudspeaker-input analysis through the simulated capture device, made through the processor
// registry, one 512-sample frame per iteration: type 3 (camera analysis inside) and type 4 (the
// binaural capture chain inside), each on six channels of independent noise in the 5.1 layout
// (30, -30, 0, LFE, 110, -110). The counter rtf is the time per frame over the frame's duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;
constexpr int kInputs = 6;

vrprocessor::LoudspeakerConfig Layout51() {
  vrprocessor::LoudspeakerConfig l(kInputs);
  double const az[kInputs] = {30.0, -30.0, 0.0, 0.0, 110.0, -110.0};
  for (int i = 0; i < kInputs; ++i) l.SetLoudspeakerPosition(i, az[i], 0.0);
  l.SetChannelMetadata(3, vrprocessor::ChannelMetadata::Lfe);
  return l;
}

void RunLsAnalysis(benchmark::State& state, vrprocessor::ProcessorType type) {
  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(type));
  vrprocessor::ProcessorConfig c;
  c.inputChannels = kInputs;
  c.outputChannels = 2;
  c.frameSize = kFrame;
  c.sampleRate = kRate;
  c.lsConfig = Layout51();
  if (!p || p->Init(c) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  int const frames = 16;
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<std::vector<float>> pcm(kInputs, std::vector<float>(static_cast<size_t>(frames) * kFrame));
  for (auto& ch : pcm)
    for (float& x : ch) x = g(rng);
  BufferArray<float> in(kInputs, kFrame), out(2, kFrame);
  p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
  p->SetOutputBuffer(out.pointers.data());
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int ch = 0; ch < kInputs; ++ch) std::copy_n(pcm[ch].data() + index * kFrame, kFrame, in.pointers[ch]);
    index = (index + 1) % frames;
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

void BM_LsAnalysis_51(benchmark::State& state) { RunLsAnalysis(state, vrprocessor::ProcessorType::LsAnalysisProcessor); }
BENCHMARK(BM_LsAnalysis_51)->Unit(benchmark::kMicrosecond);

void BM_LsAnalysisBin_51(benchmark::State& state) {
  RunLsAnalysis(state, vrprocessor::ProcessorType::LsAnalysisProcessorBin);
}
BENCHMARK(BM_LsAnalysisBin_51)->Unit(benchmark::kMicrosecond);

}  // namespace
