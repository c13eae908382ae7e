// AACEncodeFrame per 1024-sample stereo frame of the music-like signal: 128 kbit/s at 48 kHz and
// 64 kbit/s (coded at 32 kHz), with M/S and intensity stereo off (second argument 0) or as the
// tuning row chooses them (1). The "rtf" counter is the frame duration over the time per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "aacenc/aac_encoder.h"
#include "aacenc/aac_encoder_config.h"
#include "support/aac/aac_signals.h"

namespace {

void BM_AACEncodeFrame(benchmark::State& state) {
  const int kbps = int(state.range(0));
  AACEncoderUserConfig user{};
  const uint8_t stereoTools = state.range(1) ? 2 : 0;  // 2: keep the tuning row's choice
  user.msSwitch = stereoTools;
  user.isSwitch = stereoTools;
  user.pnsSwitch = 0;
  user.bitrateKbps = int16_t(kbps);
  user.sampleRate = 48000;
  user.channels = 2;
  user.outputFormat = 1;
  AACEncoderConfig cfg{};
  LoadAACEncoderConfiguration(&cfg, &user);
  AACEncoder* enc = AACEncoderOpen(&cfg);
  if (!enc) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<int16_t> pcm = aactest::musicLike(cfg.sampleRate, 2, 10.0);
  const size_t frames = pcm.size() / 2048;
  std::vector<uint8_t> out(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  size_t f = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AACEncodeFrame(enc, pcm.data() + (f % frames) * 2048, out.data(), int(out.size()), nullptr, 0));
    ++f;
  }
  const double frameSeconds = 1024.0 / cfg.sampleRate;
  state.counters["rtf"] = benchmark::Counter(frameSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(kbps) + " kbit/s at " + std::to_string(cfg.sampleRate) + " Hz" +
                 (state.range(1) ? ", M/S and intensity as tuned" : ""));
  AACEncoderClose(enc);
}

BENCHMARK(BM_AACEncodeFrame)->Args({128, 0})->Args({128, 1})->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
