// The binaural synthesis renderer (type 27), the decomposition output (type 30), the ambisonic
// synthesis (type 31: two-channel transport to first and fourth order, eight channels to first order),
// the loudspeaker synthesis (type 29, two-channel transport to 5.1, eight channels to 7.0) and the binaural
// synthesis of eight camera microphones (type 28), made through the processor registry: time per
// Process, with the real-time factor rtf = time per frame / frame duration. Transport:
// independent noise; metadata: one direction of 32 bands (upper limits 750 (b + 1) Hz, unit direct
// and ambient equalisers) with ratio 0.6, the listener's head turned by 30 degrees so that every
// frame is rendered. Two-channel transport has microphones at +-90 degrees; eight-channel
// transport the yr1 cube directions, so the renderer picks its ear pair by nearest-ear selection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kBands = 32;
constexpr int kRate = 48000;
constexpr float kDeg = 3.14159265358979f / 180.0f;

vrprocessor::metadatacontrol::StaticMetadata Static(int mics) {
  vrprocessor::metadatacontrol::StaticMetadata s(kBands, 1, mics);
  std::vector<float> limits(kBands);
  for (int b = 0; b < kBands; ++b) limits[b] = 750.0f * static_cast<float>(b + 1);
  s.SetFreqBandHighLimits(limits.data());
  // Unit equalisers: a record without them renders silence, which the renderers skip.
  std::vector<float> const unitEq(kBands, 1.0f);
  s.SetDirectAndAmbientEq(unitEq.data(), unitEq.data());
  std::vector<float> az(mics), el(mics), radius(mics, 0.05f);
  if (mics == 2) {
    az = {90.0f * kDeg, -90.0f * kDeg};
    el = {0.0f, 0.0f};
  } else {
    for (int m = 0; m < mics; ++m) {
      az[m] = (45.0f + 90.0f * static_cast<float>(m % 4)) * kDeg;
      el[m] = (m < 4 ? 35.26f : -35.26f) * kDeg;
    }
  }
  s.SetMicPositionsSpherical(az.data(), el.data(), radius.data());
  return s;
}

vrprocessor::metadatacontrol::DynamicMetadata Dynamic() {
  vrprocessor::metadatacontrol::DynamicMetadata d(kBands, 1);
  std::vector<float> az(kBands), el(kBands, 5.0f * kDeg), r(kBands, 0.6f);
  for (int b = 0; b < kBands; ++b) az[b] = (20.0f + 3.0f * static_cast<float>(b)) * kDeg;
  d.GetDirectionMetadata(0)->SetMetadata(az.data(), el.data(), r.data());
  return d;
}

// Runs `type` with `inputs` transport channels at `frame` samples per Process (on `layout` when
// given).
void RunProcessor(benchmark::State& state, vrprocessor::ProcessorType type, int frame, int inputs, int outputs,
                  vrprocessor::LoudspeakerConfig const* layout = nullptr) {
  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(type));
  vrprocessor::ProcessorConfig c;
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.frameSize = frame;
  c.sampleRate = kRate;
  if (layout) c.lsConfig = *layout;
  if (!p || p->Init(c) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  auto* meta = vrprocessor::ControlFactory::GetControl<vrprocessor::ISynthesisMetadataControl>(p.get());
  auto const s = Static(inputs);
  auto const d = Dynamic();
  meta->SetStaticMetadata(&s);
  meta->SetDynamicMetadata(&d);
  if (auto* listener = vrprocessor::ControlFactory::GetControl<vrprocessor::IListenerControl>(p.get()))
    listener->SetYaw(30.0);
  int const frames = 32;
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<std::vector<float>> pcm(inputs, std::vector<float>(static_cast<size_t>(frames) * frame));
  for (auto& ch : pcm)
    for (float& x : ch) x = g(rng);
  BufferArray<float> in(inputs, frame), out(outputs, frame);
  p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
  p->SetOutputBuffer(out.pointers.data());
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int ch = 0; ch < inputs; ++ch) std::copy_n(pcm[ch].data() + index * frame, frame, in.pointers[ch]);
    index = (index + 1) % frames;
    state.ResumeTiming();
    if (p->Process() != 0) {
      state.SkipWithError("Process refused the frame");
      break;
    }
    benchmark::ClobberMemory();
  }
  // rtf: seconds per frame over the frame's duration (a rate counter inverted).
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * frame / kRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: frame size, transport channels.
void BM_SynthesisBinProcess(benchmark::State& state) {
  RunProcessor(state, vrprocessor::ProcessorType::SynthesisBinProcessor, static_cast<int>(state.range(0)),
               static_cast<int>(state.range(1)), 2);
}
BENCHMARK(BM_SynthesisBinProcess)
    ->Args({512, 2})
    ->Args({960, 2})
    ->Args({1024, 2})
    ->Args({512, 8})
    ->Args({1024, 8})
    ->Unit(benchmark::kMicrosecond);

void BM_SynthesisLsDecProcess(benchmark::State& state) {
  RunProcessor(state, vrprocessor::ProcessorType::SynthesisLsProcessorDec, static_cast<int>(state.range(0)),
               static_cast<int>(state.range(1)), 4);
}
BENCHMARK(BM_SynthesisLsDecProcess)->Args({1024, 2})->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// 5.1: 30, -30, 0, LFE, 110, -110 degrees.
vrprocessor::LoudspeakerConfig FivePointOne() {
  vrprocessor::LoudspeakerConfig l(6);
  double const az[6] = {30, -30, 0, 0, 110, -110};
  for (int i = 0; i < 6; ++i) l.SetLoudspeakerPosition(i, az[i], 0.0);
  l.SetChannelMetadata(3, vrprocessor::ChannelMetadata::Lfe);
  return l;
}

// Loudspeaker synthesis (type 29). Arguments: frame size, transport channels, output channels
// (6: 5.1 with an LFE; otherwise the default layout of the count).
void BM_SynthesisLsProcess(benchmark::State& state) {
  int const outputs = static_cast<int>(state.range(2));
  vrprocessor::LoudspeakerConfig const fivePointOne = FivePointOne();
  RunProcessor(state, vrprocessor::ProcessorType::SynthesisLsProcessor, static_cast<int>(state.range(0)),
               static_cast<int>(state.range(1)), outputs, outputs == 6 ? &fivePointOne : nullptr);
}
BENCHMARK(BM_SynthesisLsProcess)
    ->Args({512, 2, 6})
    ->Args({1024, 2, 6})
    ->Args({512, 8, 7})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Binaural synthesis of the camera's eight microphones (type 28) at its only frame size: 36
// virtual loudspeakers, 8 decorrelators, HRTF filtering. Arguments: frame size, microphones.
void BM_SynthesisBinVekProcess(benchmark::State& state) {
  RunProcessor(state, vrprocessor::ProcessorType::SynthesisBinProcessorVek, static_cast<int>(state.range(0)),
               static_cast<int>(state.range(1)), 2);
}
BENCHMARK(BM_SynthesisBinVekProcess)->Args({512, 8})->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Ambisonic synthesis (type 31). Arguments: frame size, transport channels, output channels
// ((order + 1)^2).
void BM_SynthesisShProcess(benchmark::State& state) {
  RunProcessor(state, vrprocessor::ProcessorType::SynthesisShProcessor, static_cast<int>(state.range(0)),
               static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
}
BENCHMARK(BM_SynthesisShProcess)
    ->Args({512, 2, 4})
    ->Args({1024, 2, 4})
    ->Args({1024, 2, 25})
    ->Args({512, 8, 4})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
