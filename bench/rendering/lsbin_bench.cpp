// The head-tracked binaural renderer of loudspeaker input (processor type 5) made through the
// processor registry, and its two costly modules timed alone, one 512-sample frame per iteration:
// - LsBinProcessor::Process with six noise inputs at the 5.1 positions and the AGC limiter;
// - discrete_binaural_process of six channels (positions set every frame, AGC limiter);
// - reverb_process of one send into two outputs.
// The counter rtf is the time per frame over the frame's duration.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../support/bench_util.h"
#include "agc.h"
#include "devconfig.h"
#include "discretebinaural.h"
#include "reverb.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

// Times the complete renderer and, separately, two of its modules at the same rate and frame size.
// The whole-processor benchmark leaves setup and looping to the shared bench helper. The module
// benchmarks hold raw handles, step through the noise with a wrapping frame index and free the
// handles by hand, so a new early exit must release whatever exists by then.
constexpr int kRate = 48000;
constexpr int kFrame = 512;
constexpr int kChannels = 6;
constexpr int kFrames = 16;
// Index 3 is the LFE slot. It gets 0 degrees like the centre at index 2, so two channels are
// placed in front.
constexpr double kAzimuths51[kChannels] = {30.0, -30.0, 0.0, 0.0, 110.0, -110.0};

// Gives 16 * 512 = 8192 samples per channel, enough for one full round of the frame index.
std::vector<std::vector<float>> Noise(int channels) {
  return vekbench::NoisePcm(channels, kFrames, kFrame, 5);
}

void SetRtf(benchmark::State& state) { vekbench::SetRtf(state, kFrame, kRate); }

void BM_LsBinProcessor51(benchmark::State& state) {
  vekbench::RunProcessor(state, vrprocessor::ProcessorType::LsBinProcessor,
                         vekbench::Config(kChannels, 2, kFrame, kRate, vekbench::Layout51()), Noise(kChannels),
                         vekbench::NoSetup);
}
BENCHMARK(BM_LsBinProcessor51)->Unit(benchmark::kMicrosecond);

void BM_DiscreteBinauralProcess(benchmark::State& state) {
  DiscreteBinauralData* r = nullptr;
  discrete_binaural_init(&r, kRate, kFrame, kChannels);
  std::unique_ptr<devconfig::DeviceConfig> device = devconfig::MakeDeviceConfig("");
  // With no device the list stays empty, initAgc is not called and agc remains null, which the
  // check below reports as a failed setup.
  std::vector<const AgcParameters*> const params = device ? device->GetAgcParameters(3)
                                                          : std::vector<const AgcParameters*>();
  AgcData* agc = nullptr;
  if (!params.empty()) initAgc(&agc, 256, 128, kRate, 2, 2, 0, nullptr, 1.0f, &params);
  if (!r || !agc) {
    state.SkipWithError("init failed");
    // Either handle may have been created when the other was not, so both are released.
    discrete_binaural_free(r);
    freeAgc(agc);
    return;
  }
  auto pcm = Noise(kChannels);
  std::vector<float*> in(kChannels);
  std::vector<float> left(kFrame), right(kFrame);
  float* out[2] = {left.data(), right.data()};
  int index = 0;
  for (auto _ : state) {
    for (int ch = 0; ch < kChannels; ++ch) {
      // Only the pointers move: frame 3 starts at sample 3 * 512 = 1536 of each channel, and no
      // samples are copied.
      in[ch] = pcm[ch].data() + index * kFrame;
      // Setting the position in every iteration makes its cost part of the result.
      discrete_binaural_set_position(r, ch, static_cast<float>(kAzimuths51[ch]), 0.0f, 1.0f, 1.0f);
    }
    index = (index + 1) % kFrames;
    discrete_binaural_process(r, agc, in.data(), kChannels, out, 0.65f, 1.0f);
    benchmark::DoNotOptimize(left.data());
    // Makes the compiler treat pending writes to memory as used, which also covers the right
    // channel that DoNotOptimize does not name.
    benchmark::ClobberMemory();
  }
  SetRtf(state);
  discrete_binaural_free(r);
  freeAgc(agc);
}
BENCHMARK(BM_DiscreteBinauralProcess)->Unit(benchmark::kMicrosecond);

void BM_ReverbProcess(benchmark::State& state) {
  float gains[kHrtfNumFrequencies];
  // One gain per HRTF band, in the order of the frequency table; reverb_init gets the same band
  // count, so the arrays must keep equal lengths.
  for (int b = 0; b < kHrtfNumFrequencies; ++b) gains[b] = hrtfEqualizationGainAt(HRTF_FREQUENCIES_HZ[b]);
  ReverbData* rev = nullptr;
  reverb_init(&rev, kRate, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ, REVERB_T60_SECONDS, gains, 1, 2, 40.0f, kFrame,
              1);
  if (!rev) {
    state.SkipWithError("reverb_init failed");
    return;
  }
  auto pcm = Noise(1);
  std::vector<float> left(kFrame), right(kFrame);
  float* out[2] = {left.data(), right.data()};
  int index = 0;
  for (auto _ : state) {
    float* in = pcm[0].data() + index * kFrame;
    index = (index + 1) % kFrames;
    // The module expects an array of channel pointers; with a single send, the address of one
    // pointer serves as that array.
    reverb_process(rev, &in, out);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  SetRtf(state);
  reverb_free(rev);
}
BENCHMARK(BM_ReverbProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
