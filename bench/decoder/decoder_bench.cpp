// SpatialDecoder::decode over one input frame of 1024 samples at 48 kHz (two engine frames of
// 512): a two-channel spatial track (metadata version 1, groups of two frames, 32 bands, one
// direction at 60 degrees with ratio 0.8, drifting from frame to frame) to "binaural" with head
// tracking, to "loudspeakers" "5.1" and to "ambisonics" (first order, 4 outputs), and a raw
// six-channel loudspeaker track ("5.1") to head-tracked "binaural" with the listener turning 3
// degrees per frame. Time per input frame, with rtf = time per frame / (1024 / 48000 s). Then the
// set-up of a decoder of the first, second and last of those tracks: create, addTrack and init
// (and destroy), which every new decoder pays before its first frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "spatial_decoder.h"
#include "spatial_track.h"
#include "vekaudiocodec/audio_control.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrameLength = 1024;
constexpr int kFrames = 16;  // distinct input frames, cycled

struct DecoderDeleter {
  void operator()(vraudio::SpatialDecoder* d) const { vraudio::SpatialDecoder::destroy(d); }
};
using Decoder = std::unique_ptr<vraudio::SpatialDecoder, DecoderDeleter>;

enum class Kind { Spatial, Loudspeaker };

struct Row {
  Kind kind;
  const char* renderMode;
  const char* layoutName;
  int outputs;
};

// The decoder, its per-frame inputs and the items that go with them.
struct Setup {
  Decoder decoder;
  spatialtrack::SpatialTrack track;  // spatial tracks only
  spatialtrack::Bytes description;   // the raw PCM description the track record points at
  std::vector<float> pcm;            // kFrames x kFrameLength x channels, interleaved
  int channels = 0;
  int frameSize = 0;
  std::string error;
};

bool Fail(Setup& s, const std::string& text) {
  s.error = text;
  return false;
}

// The track's records and its frames: what a decoder is set up from and then fed.
struct Inputs {
  vekaudiodecoder::VekAudioDecoderMixerConfig mixer{};
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig config{};
};

bool Prepare(const Row& r, Setup& s, Inputs& in) {
  vekaudiodecoder::VekAudioDecoderMixerConfig& mixer = in.mixer;
  mixer.format = vekaudiocodec::kSampleFormatFloat;
  mixer.channels = static_cast<int16_t>(r.outputs);
  mixer.layoutName = r.layoutName;
  mixer.renderMode = r.renderMode;

  s.channels = r.kind == Kind::Spatial ? 2 : 6;
  s.description = spatialtrack::RawPcmDescription(kRate, static_cast<uint16_t>(s.channels));
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig& config = in.config;
  config.format = vekaudiocodec::kSampleFormatFloat;
  config.csd.frame.data = s.description.data();
  config.csd.frame.size = static_cast<uint32_t>(s.description.size());
  config.guidance = vekaudiodecoder::kRenderingHeadTracking;

  const spatialtrack::TrackShape shape = spatialtrack::DefaultShape(1);
  if (r.kind == Kind::Spatial) {
    std::vector<spatialtrack::Scene> scenes;
    for (int k = 0; k < kFrames * shape.subframes; ++k) {
      scenes.push_back(spatialtrack::UniformScene(shape, 60.0f + 2.0f * k, 10.0f, 0.8f));
    }
    if (!spatialtrack::MakeSpatialTrack(shape, scenes, kFrames * shape.subframes, s.track, &s.error)) return false;
    s.pcm = spatialtrack::Transport(shape, scenes[0], kFrames * kFrameLength, 11, 0.25f);
    config.type = vekaudiodecoder::kTrackTypeSpatial;
    config.csd.metaCount = 1;
    config.csd.meta[0] = s.track.configItem();
  } else {
    s.pcm = spatialtrack::WhiteNoise(s.channels, kFrames * kFrameLength, 11, 0.25f);
    config.type = vekaudiodecoder::kTrackTypeLoudspeaker;
  }
  return true;
}

// A decoder of the prepared track: create, addTrack and init.
bool Start(const Row& r, Setup& s, const Inputs& in) {
  const vekaudiodecoder::VekAudioDecoderMixerConfig& mixer = in.mixer;
  vraudio::StreamInfo info;
  info.sampleRate = kRate;
  info.channels = static_cast<int16_t>(s.channels);
  info.frameSize = vraudio::kFixedTrackFrameSize;
  info.frameLength = kFrameLength;
  s.decoder.reset(vraudio::SpatialDecoder::create());
  if (!s.decoder) return Fail(s, "no decoder");
  int status = s.decoder->addTrack(in.config, info, mixer);
  if (status != 0) return Fail(s, "addTrack " + std::to_string(status));
  status = s.decoder->init(mixer);
  if (status != 0) return Fail(s, "init " + std::to_string(status));
  s.frameSize = info.frameSize;
  if (s.frameSize <= 0 || kFrameLength % s.frameSize != 0) return Fail(s, "engine frame size");
  // Head tracking: the track's control takes the listener orientation.
  vraudio::SpatialCodecControl* control = s.decoder->getControl(0);
  if (r.kind == Kind::Loudspeaker &&
      (!control || control->setState(vekaudiocodec::kControllerListener, vekaudiocodec::kStateOrientationYaw, 0.0) != 0)) {
    return Fail(s, "no listener control");
  }
  return true;
}

bool Build(const Row& r, Setup& s) {
  Inputs in;
  return Prepare(r, s, in) && Start(r, s, in);
}

void RunDecoder(benchmark::State& state, Row r) {
  Setup s;
  if (!Build(r, s)) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const int perFrame = kFrameLength / s.frameSize;
  std::vector<float> output(static_cast<size_t>(s.frameSize) * r.outputs);
  vraudio::SpatialCodecControl* control = s.decoder->getControl(0);
  int frame = 0;
  double yaw = 0.0;
  for (auto _ : state) {
    if (r.kind == Kind::Loudspeaker && control) {
      state.PauseTiming();
      yaw = yaw >= 357.0 ? 0.0 : yaw + 3.0;
      control->setState(vekaudiocodec::kControllerListener, vekaudiocodec::kStateOrientationYaw, yaw);
      state.ResumeTiming();
    }
    for (int e = 0; e < perFrame; ++e) {
      const int engineFrame = frame * perFrame + e;
      vekaudiocodec::CodecData item = s.track.frameItem(static_cast<size_t>(engineFrame));
      vraudio::StreamSideData side;
      side.meta = r.kind == Kind::Spatial ? &item : nullptr;
      const float* inputs[] = {s.pcm.data() + static_cast<size_t>(engineFrame) * s.frameSize * s.channels};
      const vraudio::StreamSideData* sides[] = {&side};
      if (s.decoder->decode(inputs, output.data(), sides) != 0) {
        state.SkipWithError("decode refused the frame");
        return;
      }
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    frame = (frame + 1) % kFrames;
  }
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameLength / kRate,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(RunDecoder, spatial_binaural, Row{Kind::Spatial, "binaural", nullptr, 2})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RunDecoder, spatial_5_1, Row{Kind::Spatial, "loudspeakers", "5.1", 6})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RunDecoder, spatial_ambisonics_first_order, Row{Kind::Spatial, "ambisonics", nullptr, 4})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RunDecoder, loudspeaker_5_1_binaural_head_tracked, Row{Kind::Loudspeaker, "binaural", nullptr, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Setting a decoder up: create, addTrack and init of the same rows' tracks, and destroy.
void SetUpDecoder(benchmark::State& state, Row r) {
  Setup s;
  Inputs in;
  if (!Prepare(r, s, in)) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!Start(r, s, in)) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    s.decoder.reset();
  }
}
BENCHMARK_CAPTURE(SetUpDecoder, spatial_binaural, Row{Kind::Spatial, "binaural", nullptr, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SetUpDecoder, spatial_5_1, Row{Kind::Spatial, "loudspeakers", "5.1", 6})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SetUpDecoder, loudspeaker_5_1_binaural_head_tracked,
                  Row{Kind::Loudspeaker, "binaural", nullptr, 2})
    ->Unit(benchmark::kMicrosecond);
