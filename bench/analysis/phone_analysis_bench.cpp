// MicAnalysisProcessorMobile on "phone4mic" with its generated beams (4 inputs, 2 outputs, planar
// PCM): time per 1024-sample frame, with the real-time factor rtf = time per frame / (1024 / 48000
// s). Two variants: everything on (one adaptive focus beam, wind processing and indications,
// source localisation, the noise microphone, AGC auto) and everything off.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "micanalysisprocessormobile.h"
#include "micarray.h"
#include "phone_beams.h"
#include "phone_fixture.h"

namespace {

// Runs one phone analysis set-up twice, with its optional features all requested or switched off,
// so the two timings show what the features cost together. A shared routine edits and loads the
// device tuning, initialises the processor, sets its controls and then replays a pre-rendered
// scene. The order matters: the tuning edit has to be in place before Init, and the controls are
// fetched from the initialised processor. Input frames are passed as pointers into the rendered
// scene, without copying.
constexpr int kFrame = 1024;
constexpr int kInputs = 4;

vrprocessor::ProcessorConfig Config() {
  vrprocessor::ProcessorConfig c;
  c.device = phonefixture::kPhone4Mic;
  c.inputChannels = kInputs;
  c.outputChannels = 2;
  c.frameSize = kFrame;
  c.sampleRate = 48000;
  // Planar means one pointer per channel, which is the form of the in and out pointer arrays used
  // below.
  c.inputType = vrprocessor::DataType::Planar;
  c.outputType = vrprocessor::DataType::Planar;
  return c;
}

// Receives wind indications; DoNotOptimize makes the value count as used, so the callback is not
// reduced to nothing.
struct WindObserver : vrprocessor::IWindNoiseIndicatorObserver {
  void Update(vrprocessor::WindParams p) override { benchmark::DoNotOptimize(p.level); }
};
struct SourceObserver : vrprocessor::ISourceLocalizationIndicationObserver {
  void Update(vrprocessor::SourceLocalizationParams const& p) override { benchmark::DoNotOptimize(p.size()); }
};

void RunPhoneAnalysis(benchmark::State& state, bool everythingOn) {
  std::vector<phonefixture::DeviceEdit> edits;
  if (everythingOn) {
    // Version 1 enables the noise microphone of the processor.
    edits.push_back([](rapidjson::Value& device, phonefixture::Allocator& a) {
      phonefixture::SetInt(device["noisemic"], "version", 1, a);
    });
  }
  if (!phonefixture::LoadPhoneWithBeams(edits)) {
    state.SkipWithError("phone fixture not loaded");
    return;
  }
  // The object from Create is owned here as the concrete class, which the cast takes for granted
  // without a run-time check.
  std::unique_ptr<MicAnalysisProcessorMobile> p(
      static_cast<MicAnalysisProcessorMobile*>(MicAnalysisProcessorMobile::Create()));
  if (p->Init(Config()) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  // Both observers are attached by address, so they have to live as long as the processor may call
  // them during the loop.
  WindObserver wind;
  SourceObserver sources;
  // Fetched for both variants, because the off branch also needs the beam to disable its focus.
  vrprocessor::IBeamControl* beam = p->GetFocusControl()->GetBeam(0);
  if (everythingOn) {
    p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Auto);
    p->GetAgcControl()->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::On);
    beam->SetFocusAzi(0.0f);
    beam->SetFocusSectorWidth(60.0f);
    beam->SetFocusSectorHeight(60.0f);
    beam->SetFocusGain(5.0f);
    beam->SetFocusEnable(vrprocessor::FocusEnable::On);
    p->GetWindNoiseControl()->Attach(&wind);
    p->GetWindNoiseControl()->SetIndicationMode(vrprocessor::WindIndicationMode::On);
    p->GetWindNoiseControl()->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
    p->GetSourceLocalizationControl()->Attach(&sources);
    p->GetSourceLocalizationControl()->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On);
    p->GetSourceLocalizationControl()->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On);
  } else {
    p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    p->GetAgcControl()->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::Off);
    // The off variant also turns the high-pass filter off, while the other branch leaves that
    // control as Init set it.
    p->GetHpFilterControl()->SetCutoff(vrprocessor::HpFilterCutoff::Off);
    beam->SetFocusEnable(vrprocessor::FocusEnable::Off);
  }

  // A talker at azimuth 40 and an interferer at -90 over diffuse noise.
  micarray::Simulator sim(micarray::Phone4(), 1);
  micarray::PlaneWave talker;
  talker.azimuthDeg = 40.0;
  talker.level = 0.05;
  sim.AddPlaneWave(talker);
  // Copied from the talker, so the two waves differ just in the azimuth and level set below.
  micarray::PlaneWave interferer = talker;
  interferer.azimuthDeg = -90.0;
  interferer.level = 0.02;
  sim.AddPlaneWave(interferer);
  sim.AddDiffuse(0.005, 64);
  // 48 frames of 1024 samples make 49152 samples, about 1.02 s, before the scene repeats.
  int const frames = 48;
  auto const pcm = sim.RenderPcm(frames * kFrame);
  std::vector<float const*> in(kInputs);
  BufferArray<float> out(2, kFrame);
  p->SetOutputBuffer(out.pointers.data());
  int frame = 0;
  for (auto _ : state) {
    // Points each channel at its part of pcm, which must not be resized meanwhile. Frame 47 starts
    // at 48128 and ends exactly at sample 49152.
    for (int ch = 0; ch < kInputs; ++ch) in[ch] = pcm[ch].data() + frame * kFrame;
    // Set again for each frame because the channel pointers have changed; the output buffer stays
    // the same and is set once.
    p->SetInputBuffer(in.data());
    frame = (frame + 1) % frames;
    benchmark::DoNotOptimize(p->Process());
    benchmark::ClobberMemory();
  }
  // rtf: seconds per frame over the frame's duration (a rate counter inverted).
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrame / 48000.0,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PhoneAnalysisEverythingOn(benchmark::State& state) { RunPhoneAnalysis(state, true); }
void BM_PhoneAnalysisEverythingOff(benchmark::State& state) { RunPhoneAnalysis(state, false); }
BENCHMARK(BM_PhoneAnalysisEverythingOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhoneAnalysisEverythingOff)->Unit(benchmark::kMicrosecond);

}  // namespace
