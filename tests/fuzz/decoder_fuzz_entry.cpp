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
// 8192 * 64 = 524288 samples. The 64 matches the channel limit that runOne checks, so the noise
// covers any track that passes there.
constexpr size_t kLargestNoise = size_t(kLargestFrameLength) * 64;  // samples of the largest raw frame

// Cursor over the fuzz input, which it does not own. Chunks are copied out, so they stay valid on
// their own.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  // Returns false, with `out` empty and the position unmoved, when fewer than two bytes are left.
  // An empty chunk is still true, which lets the frame loop tell an empty frame from the end of
  // the input.
  bool chunk(Bytes& out) {
    out.clear();
    if (pos + 2 > size) return false;
    size_t len = (size_t(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    // Compares with what is left instead of adding to pos. With 4 bytes left, a length of 32
    // becomes 4.
    if (len > size - pos) len = size - pos;
    out.assign(data + pos, data + pos + len);
    pos += len;
    return true;
  }
  // Leaves `out` alone at the end of the input, so the caller's starting value stands.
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
Bytes MakeNoise(int format, size_t samples) {
  const size_t bytesPer = format == 1 ? 2 : format == 2 ? 3 : 4;
  Bytes out(samples * bytesPer);
  uint32_t state = 12345;
  for (size_t i = 0; i < samples; ++i) {
    // The fixed start and the unsigned wrap-around give the same noise in each run, so an input
    // replays identically.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly. They are scaled to 0 up to 1, shifted to be centred on
    // zero and reduced to a peak of 0.1.
    const float v = (float(state >> 8) / 16777216.0f - 0.5f) * 0.2f;
    uint8_t* p = out.data() + i * bytesPer;
    if (format == 1) {
      const int16_t s = int16_t(std::lround(v * 32767.0f));
      std::memcpy(p, &s, 2);
    } else if (format == 2) {
      const int32_t s = int32_t(std::lround(v * 8388607.0f));
      // 24-bit samples are packed into three bytes, lowest byte first.
      p[0] = uint8_t(s);
      p[1] = uint8_t(s >> 8);
      p[2] = uint8_t(s >> 16);
    } else {
      std::memcpy(p, &v, 4);
    }
  }
  return out;
}

// The noise of MakeNoise, made once per format for the largest frame a track takes; a shorter
// frame is its start.
const Bytes& Noise(int format) {
  // The first call builds all three formats, 1, 1.5 and 2 MiB, and later calls reuse them.
  // `format` must be 1 to 3, as it is used as an index.
  static const Bytes noise[3] = {MakeNoise(1, kLargestNoise), MakeNoise(2, kLargestNoise),
                                 MakeNoise(3, kLargestNoise)};
  return noise[format - 1];
}

struct Render {
  const char* mode;
  int16_t channels;
  const char* layout;
};

// The output of byte 2 for the tracks' kinds (see the header).
const Render& ChooseRender(uint8_t choice, const Kind* kinds, int trackCount) {
  static const Render kRenders[] = {{"binaural", 2, nullptr},
                                    {"loudspeakers", 5, "5.0"},
                                    {"decomposition", 4, nullptr},
                                    {"ambisonics", 4, nullptr}};
  // A choice of 33 has bits 2-4 clear and gives 33 % 4 = 1, the loudspeakers. A choice of 6 has
  // bit 2 set and goes on to the cheapest output.
  if ((choice & 0x1C) == 0) return kRenders[choice % 4];
  for (int t = 0; t < trackCount; ++t) {
    if (kinds[t] == kRawAmbisonic) return kRenders[0];
  }
  return kRenders[3];
}

}  // namespace

// A refusal by addTrack, init or decode is a normal result and goes into the outcome. Aborts are
// kept for broken promises of the decoder. A result still at -99 means that step was not reached.
Outcome runOne(const uint8_t* data, size_t size) {
  Outcome outcome;
  if (!data || size < 3) return outcome;
  // A first byte of 20 gives 20 / 6 = 3, odd, so two tracks: kind 20 % 6 = 2 and kind 20 / 12 = 1.
  // With one track the second kind is computed but not used.
  const int trackCount = (data[0] / 6) % 2 == 1 ? 2 : 1;
  const Kind kinds[kMaxTracks] = {Kind(data[0] % 6), Kind((data[0] / 12) % 6)};
  const int format = data[1] % 3 + 1;
  const Render& render = ChooseRender(data[2], kinds, trackCount);
  outcome.channels = render.channels;
  Reader in{data, size, 3};
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = {vekaudiocodec::kSampleFormatFloat, render.channels,
                                                             render.layout, nullptr, render.mode};

  std::unique_ptr<VekAudioMultiTrackDecoder, DecoderDeleter> decoder(VekAudioMultiTrackDecoder::create());
  if (!decoder) std::abort();
  vekhost::AacDecoderAdapter aac[kMaxTracks];
  outcome.addTrack = 0;
  for (int t = 0; t < trackCount; ++t) {
    // The records' bytes live for the addTrack call only.
    Bytes csd, config;
    // Both chunks are read for each kind, used or not, so the next track starts at the same place
    // in the layout. Missing chunks come out empty.
    in.chunk(csd);
    in.chunk(config);
    const Kind kind = kinds[t];
    const bool coded = kind == kCodedInBand;
    vekaudiodecoder::VekAudioMultiTrackDecoderConfig track = {};
    track.type = kind == kRawLoudspeaker  ? vekaudiodecoder::kTrackTypeLoudspeaker
                 : kind == kRawAmbisonic ? vekaudiodecoder::kTrackTypeAmbisonics
                                          : vekaudiodecoder::kTrackTypeSpatial;
    track.format = coded ? vekaudiocodec::kSampleFormatNone : vekaudiocodec::SampleFormat(format);
    const Bytes& codecData = coded ? kSpatialAsc : csd;
    // Empty data is passed as null with size 0, so the decoder meets that case instead of whatever
    // pointer an empty vector holds.
    track.csd.frame.data = codecData.empty() ? nullptr : codecData.data();
    track.csd.frame.size = uint32_t(codecData.size());
    if (kind == kRawUpFrontV0 || kind == kRawUpFrontV1) {
      track.csd.metaCount = 1;
      track.csd.meta[0].data = config.empty() ? nullptr : config.data();
      track.csd.meta[0].size = uint32_t(config.size());
      track.csd.meta[0].version = kind == kRawUpFrontV0 ? 0 : 1;
    }
    track.guidance = vekaudiodecoder::kRenderingHeadTracking;
    const int added = decoder->addTrack(track, mixer, coded ? &aac[t] : nullptr);
    if (added != 0) {
      outcome.addTrack = added;
      return outcome;
    }
  }
  outcome.init = decoder->init(mixer);
  if (outcome.init != 0) return outcome;

  size_t noiseBytes[kMaxTracks] = {};
  for (int t = 0; t < trackCount; ++t) {
    vekaudiodecoder::AudioFrameInfo trackInfo;
    // Once init has succeeded, each track must describe itself. The limits checked here also keep
    // the noise length below within the noise buffer.
    if (decoder->getTrackInfo(t, trackInfo) != 0) std::abort();
    if (trackInfo.channels < 1 || trackInfo.channels > 64 || trackInfo.frameLength < 1 ||
        trackInfo.frameLength > kLargestFrameLength)
      std::abort();
    // The division gives the bytes per sample. For 24-bit, 1024 samples and 2 channels that is 3 *
    // 1024 * 2 = 6144 bytes.
    if (kinds[t] != kCodedInBand)
      noiseBytes[t] =
          Noise(format).size() / kLargestNoise * size_t(trackInfo.frameLength) * size_t(trackInfo.channels);
  }

  for (int f = 0; f < kMaxFrames; ++f) {
    // The host's copies of this frame's data and items, freed when the decode call has returned.
    Bytes frames[kMaxTracks];
    std::vector<Bytes> items[kMaxTracks];
    vekaudiodecoder::VekAudioDecoderDynamicData inputs[kMaxTracks];
    const vekaudiodecoder::VekAudioDecoderDynamicData* table[kMaxTracks] = {};
    bool complete = true;
    for (int t = 0; t < trackCount && complete; ++t) {
      uint8_t count = 0;
      // A missing frame chunk for any track ends the run, and the partly read frame is not
      // decoded. A missing count stays 0, and missing items are still passed, as empty ones.
      complete = in.chunk(frames[t]);
      in.byte(count);
      count %= 5;
      items[t].resize(count);
      for (Bytes& item : items[t]) in.chunk(item);
      vekaudiodecoder::VekAudioDecoderDynamicData& input = inputs[t];
      if (kinds[t] != kCodedInBand && frames[t].empty())
        frames[t].assign(Noise(format).begin(), Noise(format).begin() + std::ptrdiff_t(noiseBytes[t]));
      input.frame.data = frames[t].empty() ? nullptr : frames[t].data();
      input.frame.size = uint32_t(frames[t].size());
      input.metaCount = int16_t(count);
      for (int m = 0; m < count; ++m) {
        const Bytes& item = items[t][size_t(m)];
        input.meta[m].data = item.empty() ? nullptr : item.data();
        input.meta[m].size = uint32_t(item.size());
        input.meta[m].version = kinds[t] == kRawUpFrontV0 ? 0 : 1;
      }
      table[t] = &input;
    }
    if (!complete) break;
    vekaudiodecoder::AudioFrameInfo out;
    const int status = decoder->decode(table, out);
    outcome.decodes.push_back(status);
    // A failed decode does not end the run. The same decoder gets the next frame, so its state
    // after an error is exercised too.
    if (status != 0) continue;
    // `samples` counts all channels together: 1024 per channel over 5 channels is 5120, and it
    // must divide evenly by 5.
    if (!out.pcm || out.channels != render.channels || out.samples <= 0 ||
        out.samples > kLargestFrameLength * render.channels || out.samples % render.channels != 0)
      std::abort();
    // The mixer asked for float output, whatever the PCM format of the tracks.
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

namespace {

// Inverse of Reader::chunk. 300 bytes are announced as 0x01 0x2C, and anything past 65535 bytes is
// cut to fit the 16-bit length.
void putChunk(Bytes& out, const Bytes& chunk) {
  const size_t len = chunk.size() > 0xFFFF ? 0xFFFF : chunk.size();
  out.push_back(uint8_t(len >> 8));
  out.push_back(uint8_t(len));
  out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(len));
}

// The reader takes the item count modulo 5, so a frame must hold at most four items for the chunks
// after it to line up.
void putFrame(Bytes& out, const Frame& f) {
  putChunk(out, f.data);
  out.push_back(uint8_t(f.items.size()));
  for (const Bytes& item : f.items) putChunk(out, item);
}

}  // namespace

// The kind is below 6, so byte 0 / 6 is 0, even, and runOne sees a single track. Frames past
// kMaxFrames are not decoded.
std::vector<uint8_t> makeInput(Kind kind, int formatIndex, int renderIndex, const std::vector<uint8_t>& csd,
                               const std::vector<uint8_t>& config, const std::vector<Frame>& frames) {
  std::vector<uint8_t> out{uint8_t(kind), uint8_t(formatIndex), uint8_t(renderIndex)};
  putChunk(out, csd);
  putChunk(out, config);
  for (const Frame& f : frames) putFrame(out, f);
  return out;
}

std::vector<uint8_t> makeInput(const TrackInput& first, const TrackInput& second, int formatIndex, int renderIndex) {
  // The 6 makes byte 0 / 6 odd, which announces the second track. The largest value, 5 + 6 + 60 =
  // 71, fits the byte.
  std::vector<uint8_t> out{uint8_t(first.kind + 6 + 12 * second.kind), uint8_t(formatIndex), uint8_t(renderIndex)};
  for (const TrackInput* t : {&first, &second}) {
    putChunk(out, t->csd);
    putChunk(out, t->config);
  }
  for (size_t f = 0; f < first.frames.size() && f < second.frames.size(); ++f) {
    putFrame(out, first.frames[f]);
    putFrame(out, second.frames[f]);
  }
  return out;
}

}  // namespace decoderfuzz
