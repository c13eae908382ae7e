// The processor chains made through the registry, one benchmark per end-to-end row: the camera
// ("yr1", "wexol360p1") and phone ("phone4mic") registry devices on a simulated white plane wave
// from 60 degrees, first-order ambisonic input for type 24, and the loudspeaker-input analyses
// (types 3 and 4) on a 5.1 input. Time per Process, with the real-time factor rtf = time per frame
// / frame duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../support/bench_util.h"
#include "micarray.h"
#include "phone_beams.h"
#include "shencoding.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 32;  // distinct input frames, cycled
constexpr double kPi = 3.14159265358979323846;

// Yr1ExtStereo: the yr1 microphones, then two external cardioids 0.1 m to the left and right.
enum class Input { Yr1, Yr1ExtStereo, Wexol, Phone4, FirstOrder, FivePointOne };

struct Row {
  int type;
  const char* device;
  Input input;
  int frame, inputs, outputs;
};

std::vector<std::vector<float>> Capture(Row const& r) {
  int const samples = kFrames * r.frame;
  if (r.input == Input::FirstOrder || r.input == Input::FivePointOne) {
    micarray::Simulator mono(micarray::MakeArray({micarray::Vec3{}}), 5);
    micarray::PlaneWave w;
    w.level = 0.1;
    mono.AddPlaneWave(w);
    std::vector<float> const x = mono.RenderPcm(samples)[0];
    std::vector<std::vector<float>> pcm(static_cast<size_t>(r.inputs), std::vector<float>(x.size(), 0.0f));
    if (r.input == Input::FirstOrder) {
      float c[4];
      getShEncodingCoeffs(c, 1, static_cast<float>(60.0 * kPi / 180.0), 0.0f);
      for (int ch = 0; ch < 4; ++ch)
        for (size_t n = 0; n < x.size(); ++n) pcm[ch][n] = c[ch] * x[n];
    } else {
      pcm[0] = x;  // the 30-degree loudspeaker
    }
    return pcm;
  }
  micarray::Array array = r.input == Input::Wexol   ? micarray::Wexol360p1(0.5)
                          : r.input == Input::Phone4 ? micarray::Phone4(0.0)
                                                     : micarray::Yr1(0.5);
  if (r.input == Input::Yr1ExtStereo) {
    for (double side : {1.0, -1.0}) {
      micarray::Microphone m;
      m.position = micarray::Vec3{0.0, 0.1 * side, 0.0};
      m.axis = micarray::Vec3{0.0, side, 0.0};
      m.alpha = 0.5;
      array.mics.push_back(m);
    }
  }
  return micarray::PlaneWaveSimulator(array, 60.0, 0.0, 5, 0.1).RenderPcm(samples);
}

void RunChain(benchmark::State& state, Row const& r) {
  if (!phonefixture::LoadPhoneWithBeams()) {
    state.SkipWithError("tuning fixture not loaded");
    return;
  }
  vrprocessor::ProcessorConfig c;
  c.inputChannels = r.inputs;
  c.outputChannels = r.outputs;
  c.frameSize = r.frame;
  c.sampleRate = kRate;
  c.device = r.device;
  if (r.input == Input::FivePointOne) c.lsConfig = vekbench::Layout51();
  vekbench::RunProcessor(state, static_cast<vrprocessor::ProcessorType>(r.type), c, Capture(r), vekbench::NoSetup);
}

Row const kRows[] = {
    {21, "yr1", Input::Yr1, 512, 8, 4},
    {21, "phone4mic", Input::Phone4, 1024, 4, 4},
    {15, "yr1", Input::Yr1, 512, 8, 2},
    {15, "phone4mic", Input::Phone4, 960, 4, 2},
    {15, "phone4mic", Input::Phone4, 1024, 4, 2},
    {18, "yr1", Input::Yr1, 512, 8, 5},
    {18, "phone4mic", Input::Phone4, 1024, 4, 5},
    {20, "yr1", Input::Yr1, 512, 8, 5},
    {20, "wexol360p1", Input::Wexol, 512, 4, 5},
    {16, "yr1", Input::Yr1, 512, 8, 2},
    {19, "phone4mic", Input::Phone4, 1024, 4, 5},
    {12, "yr1", Input::Yr1, 512, 8, 2},
    {12, "yr1ExtStereoMics", Input::Yr1ExtStereo, 512, 10, 2},
    {13, "yr1", Input::Yr1, 512, 8, 2},
    {14, "yr1", Input::Yr1, 512, 8, 2},
    {10, "phone4mic", Input::Phone4, 960, 4, 2},
    {10, "phone4mic", Input::Phone4, 1024, 4, 2},
    {24, "", Input::FirstOrder, 512, 4, 2},
    {3, "", Input::FivePointOne, 512, 6, 2},
    {4, "", Input::FivePointOne, 512, 6, 2},
};

// Registers BM_Chain/type<T>/<device>/<frame> for every row.
bool const kRegistered = [] {
  for (Row const& r : kRows) {
    std::string const name = "BM_Chain/type" + std::to_string(r.type) + "/" + (r.device[0] ? r.device : "nodevice") +
                             "/" + std::to_string(r.frame);
    benchmark::RegisterBenchmark(name.c_str(), [r](benchmark::State& state) { RunChain(state, r); })
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
