// VekAudioMultiTrackDecoder::decode per 1024-sample frame of the demo's stream: a capture of the
// fixture device "yr1" (white noise from +90 degrees with diffuse noise 20 dB below, 2 s) encoded
// by "vekaudio" with our AAC encoder, metadata embedded. The coded spatial track is decoded with
// the host AAC decoder adapter to head-tracked "binaural", to "loudspeakers" "5.0" and to
// first-order "ambisonics"; the adapter alone is timed too. The frames are cycled. rtf = time per
// frame / (1024 / 48000 s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "aac_decoder_adapter.h"
#include "aac_encoder_adapter.h"
#include "micarray.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

// Encodes one simulated capture and then times the decoding of the resulting frames. DemoStream
// builds the codec configuration and the coded frames on first use, and both benchmark functions
// read that one stream, so the encoding stays outside their timed loops. A failure while building
// is kept as text in the stream, and each benchmark checks it before touching the frames.
// MultiTrackDecode needs a fixed order: add the track, init the mixer, decode some warm-up frames,
// then use the controls. AdapterAlone feeds the same frames straight to an adapter.
constexpr int kRate = 48000;
constexpr int kFrame = 1024;
constexpr int kCaptureSamples = 2 * kRate;

using Bytes = std::vector<uint8_t>;

// A non-empty error means the other two fields may be empty or incomplete: if encoding fails
// midway, the frames coded before it are still in the list.
struct Stream {
  Bytes asc;
  std::vector<Bytes> frames;
  std::string error;
};

const Stream& DemoStream() {
  // The static is built once, by the first caller. A failed build is kept as well, so later
  // callers get the same error instead of a new attempt.
  static const Stream stream = [] {
    Stream s;
    FILE* f = std::fopen(VEK_TEST_DATA_DIR "/tuning_fixture.json", "rb");
    std::string text;
    char buffer[4096];
    size_t n;
    while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    if (f) std::fclose(f);
    // If the file did not open, the read and close steps are skipped and an empty text arrives
    // here.
    if (!vekaudioencoder::loadTuningDocument(text.c_str(), text.size())) {
      s.error = "cannot load the tuning fixture";
      return s;
    }
    micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 90.0, 0.0, 7, 0.1);
    // The level 0.01 against the 0.1 of the plane wave gives the 20 dB: 20 log10(0.01 / 0.1) =
    // -20.
    sim.AddDiffuse(0.01, 32);
    const std::vector<std::vector<float>> planar = sim.RenderPcm(kCaptureSamples);
    // The channel count comes from the rendered capture, and both the encoder setup and the
    // interleaving below use it, so the two cannot disagree.
    const size_t inputs = planar.size();
    std::unique_ptr<vekaudioencoder::VekAudioEncoder, void (*)(vekaudioencoder::VekAudioEncoder*)> enc(
        vekaudioencoder::VekAudioEncoder::create("vekaudio"), vekaudioencoder::VekAudioEncoder::destroy);
    vekaudioencoder::VekAudioEncoderInitConfig init = {};
    init.inputChannels = int16_t(inputs);
    init.inputFormat = vekaudiocodec::kSampleFormatFloat;
    init.sampleRate = kRate;
    init.outputChannels = 2;
    init.outputFormat = vekaudiocodec::kSampleFormatNone;
    init.deviceName = "yr1";
    vekaudioencoder::VekAudioEncoderCodecConfig cc = {0};
    vekaudioencoder::VekAudioEncoderConfig config = {};
    // The config only points at init and cc, so both must stay alive until init has returned.
    config.initConfig = &init;
    config.codecConfig = &cc;
    vekhost::AacEncoderAdapter aac;
    if (!enc || enc->init(config, &aac) != 0) {
      s.error = "the encoder refused yr1";
      return s;
    }
    // The configuration bytes are read only after init has succeeded, and are copied because the
    // encoder is destroyed when this lambda returns.
    s.asc.assign(config.codecConfigData, config.codecConfigData + config.codecConfigLength);
    // Holds one interleaved frame: sample i of channel c sits at i * inputs + c, so with 4 inputs
    // sample 2 of channel 1 would be at 9.
    std::vector<float> pcm(size_t(kFrame) * inputs);
    for (int at = 0; at < kCaptureSamples; at += kFrame) {
      for (int i = 0; i < kFrame; ++i)
        for (size_t c = 0; c < inputs; ++c) pcm[size_t(i) * inputs + c] = planar[c][size_t(at + i)];
      vekaudiocodec::AudioDataContainer out;
      // The byte pointer really addresses floats; the input format set in init is what tells the
      // encoder so.
      if (enc->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out) != 0) {
        s.error = "encoding failed";
        return s;
      }
      s.frames.emplace_back(out.frame.data, out.frame.data + out.frame.size);
    }
    return s;
  }();
  return stream;
}

void SetRtf(benchmark::State& state) {
  // kIsRate divides the seconds of audio by the measured time and kInvert flips the result. For
  // example, 1000 iterations cover 21.33 s of audio; if they take 0.2133 s, rtf is 0.01. Call this
  // after the loop, when the iteration count is final.
  state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * kFrame / kRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A channel count of 2 also selects the head-turning step in MultiTrackDecode, so a new
// two-channel entry would be head-tracked too.
struct Render {
  const char* mode;
  int16_t channels;
  const char* layout;
};

void MultiTrackDecode(benchmark::State& state, Render render) {
  const Stream& s = DemoStream();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::unique_ptr<vekaudiodecoder::VekAudioMultiTrackDecoder, void (*)(vekaudiodecoder::VekAudioMultiTrackDecoder*)>
      dec(vekaudiodecoder::VekAudioMultiTrackDecoder::create(), vekaudiodecoder::VekAudioMultiTrackDecoder::destroy);
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track = {};
  track.type = vekaudiodecoder::kTrackTypeSpatial;
  track.csd.frame.data = s.asc.data();
  track.csd.frame.size = uint32_t(s.asc.size());
  track.guidance = vekaudiodecoder::kRenderingHeadTracking;
  // The same mixer settings go to addTrack and to init, which keeps the track and the mix on one
  // output format.
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = {vekaudiocodec::kSampleFormatFloat, render.channels,
                                                             render.layout, nullptr, render.mode};
  vekhost::AacDecoderAdapter aac;
  if (!dec || dec->addTrack(track, mixer, &aac) != 0 || dec->init(mixer) != 0) {
    state.SkipWithError("the decoder refused the track");
    return;
  }
  size_t f = 0;
  // Shared by the warm-up and the timed loop, so timing begins at the frame where the warm-up
  // stopped. The index moves on before decoding, and the status is returned for the caller to
  // judge.
  auto decodeOne = [&]() {
    vekaudiodecoder::VekAudioDecoderDynamicData in;
    in.frame.data = s.frames[f].data();
    in.frame.size = uint32_t(s.frames[f].size());
    f = (f + 1) % s.frames.size();
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&in};
    vekaudiodecoder::AudioFrameInfo out;
    return dec->decode(inputs, out);
  };
  // The status of these untimed frames is ignored; the control lookup that follows decides whether
  // the track is ready.
  for (int warm = 0; warm < 8; ++warm) decodeOne();
  // The timed loop dereferences this control without a test, so its absence has to end the
  // benchmark here.
  if (!dec->getControl(-1)) {
    state.SkipWithError("the spatial track never joined");
    return;
  }
  double yaw = 0.0;
  for (auto _ : state) {
    // Head tracking: the listener turns 3 degrees per frame.
    if (render.channels == 2) {
      // The turn and the control call are part of the measured time. A full circle takes 120
      // iterations.
      yaw += 3.0;
      dec->getControl(-1)->setState(vekaudiocodec::kControllerListener, vekaudiocodec::kStateOrientationYaw, yaw);
    }
    if (decodeOne() != 0) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("decode failed");
      break;
    }
  }
  SetRtf(state);
}

void AdapterAlone(benchmark::State& state) {
  const Stream& s = DemoStream();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  vekhost::AacDecoderAdapter aac;
  vekaudiocodec::AudioDataContainer csd;
  csd.frame.data = s.asc.data();
  csd.frame.size = uint32_t(s.asc.size());
  vekaudiodecoder::AudioDecoderConfig config = {};
  if (aac.init(csd, config) != 0) {
    state.SkipWithError("the adapter refused the configuration");
    return;
  }
  size_t f = 0;
  for (auto _ : state) {
    // The adapter hands back a pointer to its samples, so no output buffer is allocated here.
    const uint8_t* pcm = nullptr;
    if (aac.decode(s.frames[f].data(), uint32_t(s.frames[f].size()), &pcm) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(pcm);
    f = (f + 1) % s.frames.size();
  }
  SetRtf(state);
}

BENCHMARK_CAPTURE(MultiTrackDecode, aac_spatial_binaural, Render{"binaural", 2, nullptr})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MultiTrackDecode, aac_spatial_5_0, Render{"loudspeakers", 5, "5.0"})->Unit(benchmark::kMicrosecond);
// First-order ambisonics has (1 + 1)^2 = 4 channels.
BENCHMARK_CAPTURE(MultiTrackDecode, aac_spatial_ambisonics_first_order, Render{"ambisonics", 4, nullptr})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AdapterAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
