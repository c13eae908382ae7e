// MicAnalysisProcessorVek on the 8-microphone yr1 device (8 -> 2, stereo downmix, AGC on): time per
// 512-sample frame, with the real-time factor rtf = time per frame / (512 / 48000 s), and the
// time of Init (which builds the 360 x 181 microphone-selector table).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "micanalysisprocessorvek.h"
#include "micarray.h"
#include "vekaudioencoder/tuning.h"

namespace {

// Feeds a simulated eight-microphone capture through the analysis processor and, separately, times
// building and initialising that processor. Both benchmarks first need the tuning document, which
// is loaded once per process, and both use the same configuration. The capture is rendered up
// front and replayed in a cycle through one fixed pair of buffers.
constexpr int kFrame = 512;

bool LoadFixture() {
  // The static initialiser runs once, so a failed load is remembered too and both benchmarks then
  // skip without reading the file again.
  static bool loaded = [] {
    std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    return !s.empty() && vekaudioencoder::loadTuningDocument(s.data(), s.size());
  }();
  return loaded;
}

vrprocessor::ProcessorConfig Config() {
  vrprocessor::ProcessorConfig c;
  c.device = "yr1";
  c.inputChannels = 8;
  c.outputChannels = 2;
  c.frameSize = kFrame;
  c.sampleRate = 48000;
  return c;
}

void BM_CameraAnalysisProcess(benchmark::State& state) {
  if (!LoadFixture()) {
    state.SkipWithError("tuning fixture not loaded");
    return;
  }
  MicAnalysisProcessorVek p;
  if (p.Init(Config()) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  p.GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Auto);
  micarray::Simulator sim(micarray::Yr1(0.5), 1);
  micarray::PlaneWave w;
  w.azimuthDeg = 60.0;
  w.level = 0.05;
  sim.AddPlaneWave(w);
  sim.AddMicNoise({0.002, 0.0, 0, 0, {}});
  // 64 frames of 512 samples give 32768 samples, about 0.68 s of sound, before the replay wraps to
  // the start.
  int const frames = 64;
  auto pcm = sim.RenderPcm(frames * kFrame);
  BufferArray<float> in(8, kFrame), out(2, kFrame);
  // The buffers are registered once, so in and out must stay in place during the loop; new input
  // arrives by overwriting the same memory.
  p.SetInputBuffer(in.pointers.data());
  p.SetOutputBuffer(out.pointers.data());
  int frame = 0;
  for (auto _ : state) {
    // The copy into the input buffer is kept out of the measured time.
    state.PauseTiming();
    for (int ch = 0; ch < 8; ++ch) std::copy_n(pcm[ch].data() + frame * kFrame, kFrame, in.pointers[ch]);
    frame = (frame + 1) % frames;
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.Process());
    benchmark::ClobberMemory();
  }
  // rtf: seconds per frame over the frame's duration (a rate counter inverted).
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrame / 48000.0,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CameraAnalysisProcess)->Unit(benchmark::kMicrosecond);

void BM_CameraAnalysisInit(benchmark::State& state) {
  if (!LoadFixture()) {
    state.SkipWithError("tuning fixture not loaded");
    return;
  }
  for (auto _ : state) {
    // Constructed inside the loop, so construction and destruction are timed along with Init, and
    // no iteration reuses an initialised object.
    MicAnalysisProcessorVek p;
    benchmark::DoNotOptimize(p.Init(Config()));
  }
}
BENCHMARK(BM_CameraAnalysisInit)->Unit(benchmark::kMillisecond);

}  // namespace
