// VekAudioEncoder::encode of the "vekaudio" encoder with the host AAC encoder adapter, per
// 1024-sample frame, on a simulated capture of a white plane wave at 60 degrees: "phone4mic"
// (chain type 10, the phone analysis with binaural metadata) and "yr1" (chain type 12, the camera
// analysis with binaural metadata), both from the bundled tuning document. The counter rtf is the
// time per frame over the frame's duration (1024 / 48000 s): analysis, transport rendering, AAC
// coding and metadata insertion together.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "micarray.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

constexpr int kFrame = 1024;
constexpr int kRate = 48000;
constexpr int kCaptureFrames = 94;  // two seconds, cycled

struct EncoderDeleter {
  void operator()(vekaudioencoder::VekAudioEncoder* e) const { vekaudioencoder::VekAudioEncoder::destroy(e); }
};

bool LoadBundledDocument() {
  std::ifstream file(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return !text.empty() && vekaudioencoder::loadTuningDocument(text.data(), text.size());
}

void RunEncoder(benchmark::State& state, const char* device, micarray::Array array) {
  if (!LoadBundledDocument()) {
    state.SkipWithError("tuning document not loaded");
    return;
  }
  const int inputs = array.size();
  const auto planar =
      micarray::PlaneWaveSimulator(std::move(array), 60.0, 0.0, 3, 0.1).RenderPcm(kCaptureFrames * kFrame);
  std::vector<float> pcm(planar[0].size() * size_t(inputs));
  for (size_t i = 0; i < planar[0].size(); ++i)
    for (int c = 0; c < inputs; ++c) pcm[i * size_t(inputs) + size_t(c)] = planar[size_t(c)][i];

  std::unique_ptr<vekaudioencoder::VekAudioEncoder, EncoderDeleter> encoder(
      vekaudioencoder::VekAudioEncoder::create("vekaudio"));
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  init.inputChannels = int16_t(inputs);
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = kRate;
  init.outputChannels = 2;
  init.outputFormat = vekaudiocodec::kSampleFormatNone;
  init.deviceName = device;
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {0};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &codec;
  vekhost::AacEncoderAdapter aac;
  if (!encoder || encoder->init(config, &aac) != 0 || config.frameLength != kFrame) {
    state.SkipWithError("encoder init failed");
    return;
  }
  int frame = 0;
  vekaudiocodec::AudioDataContainer out;
  for (auto _ : state) {
    const float* at = pcm.data() + size_t(frame) * kFrame * size_t(inputs);
    if (encoder->encode(reinterpret_cast<const uint8_t*>(at), out) != 0) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(out.frame.data);
    frame = (frame + 1) % kCaptureFrames;
  }
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrame / kRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EncodePhone4mic(benchmark::State& state) { RunEncoder(state, "phone4mic", micarray::Phone4()); }
void BM_EncodeYr1(benchmark::State& state) { RunEncoder(state, "yr1", micarray::Yr1(0.5)); }

BENCHMARK(BM_EncodePhone4mic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeYr1)->Unit(benchmark::kMillisecond);

}  // namespace
