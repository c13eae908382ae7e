// One fuzz input of the multi-track decoder (see the header for the input layout).
#include "decoder_fuzz_entry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aac_decoder_adapter.h"
#include "vekaudiodecoder/multi_track_decoder.h"

namespace decoderfuzz {

namespace {

using Bytes = std::vector<uint8_t>;
using vekaudiodecoder::VekAudioMultiTrackDecoder;

// Two-channel AAC-LC at 48000 Hz with the "spaC" extension: what our encoder library announces.
const Bytes kSpatialAsc = {0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00};
constexpr int kLargestFrameLength = 8192;  // samples per channel the decoder accepts at most

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool chunk(Bytes& out) {
    out.clear();
    if (pos + 2 > size) return false;
    size_t len = (size_t(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (len > size - pos) len = size - pos;
    out.assign(data + pos, data + pos + len);
    pos += len;
    return true;
  }
  bool byte(uint8_t& out) {
    if (pos >= size) return false;
    out = data[pos++];
    return true;
  }
};

struct DecoderDeleter {
  void operator()(VekAudioMultiTrackDecoder* d) const { VekAudioMultiTrackDecoder::destroy(d); }
};

// samples interleaved values of white noise at about -20 dBFS in `format` (1, 2 or 3).
Bytes Noise(int format, size_t samples) {
  const size_t bytesPer = format == 1 ? 2 : format == 2 ? 3 : 4;
  Bytes out(samples * bytesPer);
  uint32_t state = 12345;
  for (size_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    const float v = (float(state >> 8) / 16777216.0f - 0.5f) * 0.2f;
    uint8_t* p = out.data() + i * bytesPer;
    if (format == 1) {
      const int16_t s = int16_t(std::lround(v * 32767.0f));
      std::memcpy(p, &s, 2);
    } else if (format == 2) {
      const int32_t s = int32_t(std::lround(v * 8388607.0f));
      p[0] = uint8_t(s);
      p[1] = uint8_t(s >> 8);
      p[2] = uint8_t(s >> 16);
    } else {
      std::memcpy(p, &v, 4);
    }
  }
  return out;
}

}  // namespace

Outcome runOne(const uint8_t* data, size_t size) {
  Outcome outcome;
  if (!data || size < 3) return outcome;
  const Kind kind = Kind(data[0] % 6);
  const int format = data[1] % 3 + 1;
  static const struct {
    const char* mode;
    int16_t channels;
    const char* layout;
  } kRenders[] = {{"binaural", 2, nullptr}, {"loudspeakers", 5, "5.0"}, {"decomposition", 4, nullptr},
                  {"ambisonics", 4, nullptr}};
  const auto& render = kRenders[data[2] % 4];
  Reader in{data, size, 3};

  Bytes csd, config;
  in.chunk(csd);
  in.chunk(config);
  const bool coded = kind == kCodedInBand;
  const bool upFront = kind == kRawUpFrontV0 || kind == kRawUpFrontV1;

  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track = {};
  track.type = kind == kRawLoudspeaker  ? vekaudiodecoder::kTrackTypeLoudspeaker
               : kind == kRawAmbisonic ? vekaudiodecoder::kTrackTypeAmbisonics
                                        : vekaudiodecoder::kTrackTypeSpatial;
  track.format = coded ? vekaudiocodec::kSampleFormatNone : vekaudiocodec::SampleFormat(format);
  const Bytes& codecData = coded ? kSpatialAsc : csd;
  track.csd.frame.data = codecData.empty() ? nullptr : codecData.data();
  track.csd.frame.size = uint32_t(codecData.size());
  if (upFront) {
    track.csd.metaCount = 1;
    track.csd.meta[0].data = config.empty() ? nullptr : config.data();
    track.csd.meta[0].size = uint32_t(config.size());
    track.csd.meta[0].version = kind == kRawUpFrontV0 ? 0 : 1;
  }
  track.guidance = vekaudiodecoder::kRenderingHeadTracking;
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = {vekaudiocodec::kSampleFormatFloat, render.channels,
                                                             render.layout, nullptr, render.mode};

  std::unique_ptr<VekAudioMultiTrackDecoder, DecoderDeleter> decoder(VekAudioMultiTrackDecoder::create());
  if (!decoder) std::abort();
  vekhost::AacDecoderAdapter aac;
  outcome.addTrack = decoder->addTrack(track, mixer, coded ? &aac : nullptr);
  if (outcome.addTrack != 0) return outcome;
  outcome.init = decoder->init(mixer);
  if (outcome.init != 0) return outcome;

  vekaudiodecoder::AudioFrameInfo trackInfo;
  if (decoder->getTrackInfo(0, trackInfo) != 0) std::abort();
  if (trackInfo.channels < 1 || trackInfo.channels > 64 || trackInfo.frameLength < 1 ||
      trackInfo.frameLength > kLargestFrameLength)
    std::abort();
  const Bytes noise = coded ? Bytes() : Noise(format, size_t(trackInfo.frameLength) * size_t(trackInfo.channels));

  for (int f = 0; f < kMaxFrames; ++f) {
    Bytes frame;
    if (!in.chunk(frame)) break;
    uint8_t count = 0;
    in.byte(count);
    count %= 5;
    std::vector<Bytes> items(count);
    for (Bytes& item : items) in.chunk(item);
    vekaudiodecoder::VekAudioDecoderDynamicData input;
    const Bytes& pcm = !coded && frame.empty() ? noise : frame;
    input.frame.data = pcm.empty() ? nullptr : pcm.data();
    input.frame.size = uint32_t(pcm.size());
    input.metaCount = int16_t(count);
    for (int m = 0; m < count; ++m) {
      input.meta[m].data = items[size_t(m)].empty() ? nullptr : items[size_t(m)].data();
      input.meta[m].size = uint32_t(items[size_t(m)].size());
      input.meta[m].version = kind == kRawUpFrontV0 ? 0 : 1;
    }
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&input};
    vekaudiodecoder::AudioFrameInfo out;
    const int status = decoder->decode(inputs, out);
    outcome.decodes.push_back(status);
    if (status != 0) continue;
    if (!out.pcm || out.channels != render.channels || out.samples <= 0 ||
        out.samples > kLargestFrameLength * render.channels || out.samples % render.channels != 0)
      std::abort();
    const float* x = reinterpret_cast<const float*>(out.pcm);
    bool sound = false;
    for (int i = 0; i < out.samples; ++i) {
      if (!std::isfinite(x[i])) std::abort();
      sound = sound || x[i] != 0.0f;
    }
    if (sound) ++outcome.framesWithSound;
  }
  decoder->flush();
  return outcome;
}

std::vector<uint8_t> makeInput(Kind kind, int formatIndex, int renderIndex, const std::vector<uint8_t>& csd,
                               const std::vector<uint8_t>& config, const std::vector<Frame>& frames) {
  std::vector<uint8_t> out{uint8_t(kind), uint8_t(formatIndex), uint8_t(renderIndex)};
  auto put = [&out](const Bytes& chunk) {
    const size_t len = chunk.size() > 0xFFFF ? 0xFFFF : chunk.size();
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(len));
    out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(len));
  };
  put(csd);
  put(config);
  for (const Frame& f : frames) {
    put(f.data);
    out.push_back(uint8_t(f.items.size()));
    for (const Bytes& item : f.items) put(item);
  }
  return out;
}

}  // namespace decoderfuzz
