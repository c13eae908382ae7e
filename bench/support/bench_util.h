// The harness the processor benchmarks share: seeded noise input, the 5.1 layout, a processor
// made and initialised through the registry, the timed frame loop and the real-time factor.
//
// The counter rtf is the time per frame over the frame's duration (frameSize / sampleRate s), a
// rate counter inverted.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace vekbench {

// `frames` frames of `frameSize` samples of independent Gaussian noise (deviation 0.1) per
// channel, drawn channel after channel from a generator seeded with `seed`.
inline std::vector<std::vector<float>> NoisePcm(int channels, int frames, int frameSize, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<std::vector<float>> pcm(channels, std::vector<float>(static_cast<size_t>(frames) * frameSize));
  for (auto& ch : pcm)
    for (float& x : ch) x = g(rng);
  return pcm;
}

inline void SetRtf(benchmark::State& state, int frameSize, int sampleRate) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * frameSize / sampleRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 5.1 in WAV order: 30, -30, 0, LFE, 110, -110 degrees.
inline vrprocessor::LoudspeakerConfig Layout51() {
  vrprocessor::LoudspeakerConfig l(6);
  double const az[6] = {30.0, -30.0, 0.0, 0.0, 110.0, -110.0};
  for (int i = 0; i < 6; ++i) l.SetLoudspeakerPosition(i, az[i], 0.0);
  l.SetChannelMetadata(3, vrprocessor::ChannelMetadata::Lfe);
  return l;
}

// The processor of `type` from the registry, initialised with `config`; null when it is not
// available or Init fails.
inline std::unique_ptr<vrprocessor::IProcessor> MakeProcessor(vrprocessor::ProcessorType type,
                                                              vrprocessor::ProcessorConfig const& config) {
  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(type));
  if (!p || p->Init(config) != 0) return nullptr;
  return p;
}

// Times p.Process on frames of `pcm` (one vector per input channel, a whole number of frames of
// frameSize samples), cycled; copying a frame into the input buffers is not timed. Stops with an
// error when Process refuses a frame; sets rtf.
inline void TimeFrames(benchmark::State& state, vrprocessor::IProcessor& p,
                       std::vector<std::vector<float>> const& pcm, int frameSize, int outputs,
                       int sampleRate) {
  int const inputs = static_cast<int>(pcm.size());
  int const frames = inputs > 0 ? static_cast<int>(pcm[0].size() / static_cast<size_t>(frameSize)) : 1;
  BufferArray<float> in(inputs, frameSize), out(outputs, frameSize);
  p.SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
  p.SetOutputBuffer(out.pointers.data());
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int ch = 0; ch < inputs; ++ch) {
      std::copy_n(pcm[ch].data() + static_cast<size_t>(index) * frameSize, frameSize, in.pointers[ch]);
    }
    index = (index + 1) % frames;
    state.ResumeTiming();
    if (p.Process() != 0) {
      state.SkipWithError("Process refused the frame");
      break;
    }
    benchmark::DoNotOptimize(out.pointers[0]);
    benchmark::ClobberMemory();
  }
  SetRtf(state, frameSize, sampleRate);
}

// A planar configuration of `inputs` to `outputs` channels with input layout `layout`.
inline vrprocessor::ProcessorConfig Config(int inputs, int outputs, int frameSize, int sampleRate,
                                           vrprocessor::LoudspeakerConfig const& layout) {
  vrprocessor::ProcessorConfig c;
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.frameSize = frameSize;
  c.sampleRate = sampleRate;
  c.lsConfig = layout;
  return c;
}

// Makes `type` for `config` (an error when that fails), lets `setup` set its controls before the
// first frame, then times it on `pcm` with TimeFrames.
template <class Setup>
void RunProcessor(benchmark::State& state, vrprocessor::ProcessorType type,
                  vrprocessor::ProcessorConfig const& config, std::vector<std::vector<float>> const& pcm,
                  Setup setup) {
  std::unique_ptr<vrprocessor::IProcessor> p = MakeProcessor(type, config);
  if (!p) {
    state.SkipWithError("Init failed");
    return;
  }
  setup(p.get());
  TimeFrames(state, *p, pcm, config.frameSize, config.outputChannels, config.sampleRate);
}

// No controls set.
inline void NoSetup(vrprocessor::IProcessor*) {}

}  // namespace vekbench
