// One fuzz input of a spatial engine track (see the header for the input layout).
#include "spac_track_fuzz_entry.h"

#include <cmath>
#include <cstdlib>

#include "spatial_decoder.h"
#include "spatial_track.h"

namespace spactrackfuzz {

namespace {

using Bytes = std::vector<uint8_t>;

// The chunks after the first byte.
std::vector<Bytes> splitChunks(const uint8_t* data, size_t size) {
  // Cuts the input into at most nine chunks, the configuration and eight items. A single byte left
  // at the end cannot hold a length and is ignored.
  std::vector<Bytes> chunks;
  size_t pos = 1;
  while (pos + 2 <= size && chunks.size() < static_cast<size_t>(1 + kMaxItems)) {
    size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    // The loop condition keeps pos within size, so the subtraction cannot wrap. With 10 bytes of
    // input and a first length of 256, the chunk gets the 7 bytes from position 3.
    if (len > size - pos) len = size - pos;
    chunks.emplace_back(data + pos, data + pos + len);
    pos += len;
  }
  return chunks;
}

// Two channels of white noise at about -20 dBFS, one input frame.
const std::vector<float>& transport() {
  // Made once and reused by every input, so a run's result depends on the input bytes alone.
  static const std::vector<float> pcm = spatialtrack::WhiteNoise(2, kFrameLength, 7, 0.1f);
  return pcm;
}

// The decoder is created by a factory and must be given back through its destroy function.
struct DecoderDeleter {
  void operator()(vraudio::SpatialDecoder* d) const { vraudio::SpatialDecoder::destroy(d); }
};

}  // namespace

// Takes one track through addTrack, init and decode. Refusals are ordinary results and end up in
// the status; only a broken invariant aborts. The chunks and description that config points into
// are declared before the decoder, so they outlive it.
Outcome runOne(const uint8_t* data, size_t size) {
  Outcome outcome;
  if (!data || size == 0) return outcome;
  const unsigned long version = data[0] & 1u;
  const std::vector<Bytes> chunks = splitChunks(data, size);

  const spatialtrack::Bytes description = spatialtrack::RawPcmDescription(48000, 2);
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig config{};
  config.type = vekaudiodecoder::kTrackTypeSpatial;
  config.format = vekaudiocodec::kSampleFormatFloat;
  config.csd.frame.data = description.data();
  config.csd.frame.size = static_cast<uint32_t>(description.size());
  // One metadata entry is announced even when chunk 0 is missing or empty, so addTrack also meets
  // a configuration without data.
  config.csd.metaCount = 1;
  if (!chunks.empty() && !chunks[0].empty()) {
    config.csd.meta[0].data = chunks[0].data();
    config.csd.meta[0].size = static_cast<uint32_t>(chunks[0].size());
  }
  config.csd.meta[0].version = static_cast<int32_t>(version);
  config.guidance = vekaudiodecoder::kRenderingHeadTracking;

  // Binaural output (the costly one) when bits 1-3 of the first byte are clear, else the
  // ambisonic output.
  const bool binaural = (data[0] & 0x0Eu) == 0;
  const int channels = binaural ? 2 : 4;
  vekaudiodecoder::VekAudioDecoderMixerConfig mixer{};
  mixer.format = vekaudiocodec::kSampleFormatFloat;
  mixer.channels = static_cast<int16_t>(channels);
  mixer.renderMode = binaural ? "binaural" : "ambisonics";

  vraudio::StreamInfo info;
  info.sampleRate = 48000;
  info.channels = 2;
  info.frameSize = vraudio::kFixedTrackFrameSize;
  info.frameLength = kFrameLength;
  info.coded = false;

  std::unique_ptr<vraudio::SpatialDecoder, DecoderDeleter> decoder(vraudio::SpatialDecoder::create());
  if (!decoder) std::abort();
  outcome.status = decoder->addTrack(config, info, mixer);
  if (outcome.status != 0) {
    // A refused track leaves nothing behind.
    if (decoder->getTrackCount() != 0) std::abort();
    return outcome;
  }
  // An accepted track runs a whole number of engine frames per input frame.
  const int frameSize = info.frameSize;
  if (frameSize <= 0 || kFrameLength % frameSize != 0) std::abort();
  outcome.status = decoder->init(mixer);
  if (outcome.status != 0) return outcome;

  const int perFrame = kFrameLength / frameSize;
  // Skips the configuration chunk; the condition avoids stepping past the end of an empty list.
  const std::vector<Bytes> items(chunks.empty() ? chunks.begin() : chunks.begin() + 1, chunks.end());
  int frames = static_cast<int>(items.size());
  // Rounds up, so that a partly filled input frame is decoded too: with two engine frames per
  // input frame, three items give two frames. Without items one frame still runs, on empty
  // metadata.
  if (version == 0) frames = (frames + perFrame - 1) / perFrame;
  if (frames < 1) frames = 1;
  if (frames > kMaxFrames) frames = kMaxFrames;

  // Holds one engine frame of interleaved samples and is overwritten by each decode call.
  std::vector<float> output(static_cast<size_t>(frameSize) * static_cast<size_t>(channels));
  const std::vector<float>& pcm = transport();
  for (int f = 0; f < frames; ++f) {
    for (int e = 0; e < perFrame; ++e) {
      // With two engine frames per input frame, f = 1 and e = 1 read item 3 in version 0 but item
      // 1 in version 1, where both engine frames share the group.
      const size_t index = version == 0 ? static_cast<size_t>(f * perFrame + e) : static_cast<size_t>(f);
      vekaudiocodec::CodecData item;
      item.version = static_cast<int32_t>(version);
      if (index < items.size() && !items[index].empty()) {
        item.data = items[index].data();
        item.size = static_cast<uint32_t>(items[index].size());
      }
      vraudio::StreamSideData side;
      side.meta = &item;
      // Engine frame e starts e * frameSize samples into the stereo noise. Each input frame plays
      // the same noise again.
      const float* inputs[] = {pcm.data() + static_cast<size_t>(e) * frameSize * 2};
      const vraudio::StreamSideData* sides[] = {&side};
      const int status = decoder->decode(inputs, output.data(), sides);
      if (status != 0) {
        // Keeps the first error but goes on decoding, so the state after a failed frame is
        // exercised as well. The output of a failed call is neither checked nor counted.
        if (outcome.status == 0) outcome.status = status;
        continue;
      }
      ++outcome.framesDecoded;
      for (size_t i = 0; i < output.size(); ++i) {
        if (!std::isfinite(output[i])) std::abort();
        // Samples are interleaved: with four channels, sample 5 belongs to channel 1. Channels 2
        // and 3 are checked for finite values but add no energy.
        const size_t channel = i % static_cast<size_t>(channels);
        if (channel < 2) outcome.energy[channel] += static_cast<double>(output[i]) * output[i];
      }
    }
  }
  return outcome;
}

std::vector<uint8_t> makeInput(unsigned long version, std::vector<uint8_t> const& config,
                               std::vector<std::vector<uint8_t>> const& items) {
  // Stores the version bit only, which leaves the output bits clear and so selects binaural;
  // trackSeeds sets bit 1 afterwards for the other output.
  std::vector<uint8_t> out{static_cast<uint8_t>(version & 1u)};
  auto put = [&out](const Bytes& chunk) {
    // A chunk longer than 65535 bytes is cut to what the length field can express, so length and
    // content agree and the next chunk starts where splitChunks looks for it.
    const size_t len = chunk.size() > 0xFFFF ? 0xFFFF : chunk.size();
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(len));
  };
  // Written even when empty, because the first chunk is taken as the configuration by its
  // position.
  put(config);
  for (const Bytes& item : items) put(item);
  return out;
}

// Builds eight shapes, each for two outputs, with moving sources, and pairs every input with the
// result runOne must give.
std::vector<Seed> trackSeeds() {
  struct Case {
    const char* name;
    spatialtrack::TrackShape shape;
    float azimuth;
    int status;  // to either output
  };
  using spatialtrack::DefaultShape;
  spatialtrack::TrackShape v1 = DefaultShape(1), v0 = DefaultShape(0);
  spatialtrack::TrackShape v1TwoDirections = v1, v1Single = v1, v0Long = v0, v1Bands16 = v1, v1FourMics = v1,
                           v1Quarter = v1;
  v1TwoDirections.directions = 2;
  v1Single.subframes = 1;  // 1024-sample engine frames
  v1Single.row = 3;
  v0Long.frameLength = 1024;
  v0Long.row = 3;
  v1Bands16.bands = 16;   // the binaural and ambisonic renderers need 32 bands: decode fails
  v1FourMics.mics = 4;    // four metadata channels on a two-channel track
  v1FourMics.micIndices = {1, 2, 3, 4};
  v1Quarter.subframes = 4;  // 256-sample engine frames, which both renderers refuse
  const Case cases[] = {
      {"v1_left", v1, 90.0f, 0},
      {"v1_front_two_directions", v1TwoDirections, 0.0f, 0},
      {"v1_groups1_right", v1Single, -90.0f, 0},
      {"v0_left", v0, 90.0f, 0},
      {"v0_frames1024_back", v0Long, 180.0f, 0},
      {"v1_16bands", v1Bands16, 45.0f, -4},
      {"v1_four_mics", v1FourMics, 0.0f, -20},
      {"v1_groups4", v1Quarter, 30.0f, -4},
  };
  std::vector<Seed> seeds;
  for (const Case& c : cases) {
    // Engine frames per input frame. Version 1 derives the engine frame length from the group
    // size: four subframes give 1024 / 4 = 256 samples and so 4; version 0 with 1024 samples gives
    // 1.
    const int perFrame = kFrameLength / (c.shape.version == 1 ? kFrameLength / c.shape.subframes : c.shape.frameLength);
    const int engineFrames = kMaxFrames * perFrame;
    std::vector<spatialtrack::Scene> scenes;
    for (int k = 0; k < engineFrames; ++k) {
      // The source turns 7 degrees per engine frame while its elevation cycles through 0, 5 and
      // 10, so successive metadata items differ.
      spatialtrack::Scene s = spatialtrack::UniformScene(c.shape, c.azimuth + 7.0f * k, 5.0f * (k % 3), 0.9f);
      if (c.shape.directions == 2) {
        // The bands of the second direction follow all those of the first, hence the offset. It
        // stays fixed at -60 degrees with a small ratio beside the first direction's 0.9.
        for (int b = 0; b < c.shape.bands; ++b) s[static_cast<size_t>(c.shape.bands + b)] = {-60.0f, 0.0f, 0.05f};
      }
      scenes.push_back(s);
    }
    spatialtrack::SpatialTrack track;
    // A shape the maker refuses yields no seeds, which the replay test notices by its count of 16.
    if (!spatialtrack::MakeSpatialTrack(c.shape, scenes, engineFrames, track)) continue;
    std::vector<Bytes> items;
    for (int k = 0; k < engineFrames; ++k) {
      // Version 1: one item (the group) per input frame; version 0: one per engine frame.
      if (c.shape.version == 1 && k % perFrame != 0) continue;
      items.push_back(track.frames[static_cast<size_t>(k)]);
    }
    // Each track binaurally and, with bit 1 of the first byte set, to the ambisonic output.
    for (const bool binaural : {true, false}) {
      Outcome expected;
      expected.status = c.status;
      // A shape with an error status is expected to fail throughout, so none of its engine frames
      // count as decoded.
      expected.framesDecoded = expected.status == 0 ? engineFrames : 0;
      std::vector<uint8_t> input = makeInput(c.shape.version, track.config, items);
      if (!binaural) input[0] = static_cast<uint8_t>(input[0] | 0x02u);
      seeds.push_back({binaural ? c.name : std::string(c.name) + "_ambisonics", input, expected});
    }
  }
  return seeds;
}

}  // namespace spactrackfuzz
