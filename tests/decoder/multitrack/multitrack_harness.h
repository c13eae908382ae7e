// Shared pieces of the multi-track decoder tests: host decoders that replay a PCM table, tracks
// built from the spatial-track maker, AAC streams that carry metadata in data stream elements,
// the AudioSpecificConfig that announces them, and a log capture on the decoder library's
// registry.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aacenc/aac_encoder.h"
#include "aacenc/aac_encoder_config.h"
#include "spatial_track.h"
#include "vekaudiodecoder/multi_track_decoder.h"

namespace mttest {

using vekaudiodecoder::AudioFrameInfo;
using vekaudiodecoder::VekAudioDecoderDynamicData;
using vekaudiodecoder::VekAudioDecoderMixerConfig;
using vekaudiodecoder::VekAudioMultiTrackDecoder;
using vekaudiodecoder::VekAudioMultiTrackDecoderConfig;

constexpr int kRate = 48000;

inline VekAudioDecoderMixerConfig Mixer(const char* mode, int channels,
                                        int format = vekaudiocodec::kSampleFormatFloat,
                                        const char* layoutName = nullptr) {
  VekAudioDecoderMixerConfig m{};
  m.format = format;
  m.channels = static_cast<int16_t>(channels);
  m.layoutName = layoutName;
  m.layout = nullptr;
  m.renderMode = mode;
  return m;
}

// The two-byte AAC-LC AudioSpecificConfig of a channel configuration at 48 kHz.
inline std::vector<uint8_t> AacConfig(int channelConfiguration) {
  const unsigned bits = (2u << 11) | (3u << 7) | (static_cast<unsigned>(channelConfiguration) << 3);
  return {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits & 0xFF)};
}

// The AudioSpecificConfig our encoder writes for a spatial track: two-channel AAC-LC at 48 kHz
// with the "spaC" announcement in its extension.
inline std::vector<uint8_t> AnnouncedConfig() {
  AACEncoderConfig config{};
  AACEncoderUserConfig user{};
  user.bitrateKbps = 128;
  user.sampleRate = kRate;
  user.channels = 2;
  LoadAACEncoderConfiguration(&config, &user);
  const uint8_t extension[] = {0x73, 0x70, 0x61, 0x43, 0x80};
  config.ascExtension = extension;
  config.ascExtensionLength = sizeof extension;
  uint8_t announced[64];
  const int length = AACGetMP4ConfigInfo(&config, announced, sizeof announced);
  EXPECT_GT(length, 2);
  return std::vector<uint8_t>(announced, announced + std::max(length, 0));
}

// A host decoder that answers init with the given figures and hands out frame n of its PCM table
// (cycling) at its n-th decode.
class TableDecoder : public vekaudiodecoder::AudioDecoder {
 public:
  TableDecoder(int channels, int frameLength, unsigned seed = 7, int frames = 8)
      : channels(channels), frameLength(frameLength) {
    const std::vector<float> noise = spatialtrack::WhiteNoise(channels, frameLength * frames, seed, 0.25f);
    table.resize(noise.size());
    for (size_t i = 0; i < noise.size(); ++i)
      table[i] = static_cast<int16_t>(std::lround(noise[i] * 32767.0f));
    this->frames = frames;
  }
  int init(const vekaudiocodec::AudioDataContainer&, vekaudiodecoder::AudioDecoderConfig& config) override {
    ++inits;
    EXPECT_STREQ(config.role, "decoder");
    EXPECT_STREQ(config.outputFormat, "raw");
    EXPECT_EQ(config.sampleFormat, 1);
    config.channels = static_cast<int16_t>(channels);
    config.sampleRate = sampleRate;
    config.frameLength = reportedFrameLength >= 0 ? reportedFrameLength : frameLength;
    config.delay = delay;
    return initResult;
  }
  int decode(const uint8_t*, uint32_t, const uint8_t** pcm) override {
    if (failDecode) return 1;
    *pcm = reinterpret_cast<const uint8_t*>(frame(decodes++));
    return 0;
  }
  int flush() override {
    ++flushes;
    return flushResult;
  }
  const char* codecName() override { return name; }

  // Frame n of the table: [frameLength x channels] int16.
  const int16_t* frame(int n) const {
    return table.data() + static_cast<size_t>(n % frames) * static_cast<size_t>(frameLength) * channels;
  }

  int channels;
  int frameLength;
  int frames = 8;
  int sampleRate = kRate;
  int delay = 0;
  int reportedFrameLength = -1;  // -1: frameLength
  int initResult = 0;
  int flushResult = 0;
  bool failDecode = false;
  const char* name = "aac";
  int inits = 0, decodes = 0, flushes = 0;
  std::vector<int16_t> table;
};

// A raw spatial track: interleaved float transport and the metadata items of `frames` 1024-sample
// frames (version 1 groups of 2 x 512, or version 0 items of 512-sample frames), its source at
// one azimuth (DEGREES) or, version 1, at one azimuth per engine frame. The transport, of peak
// about `scale` (0: silence), is made for the first direction.
struct RawSpatial {
  spatialtrack::TrackShape shape;
  spatialtrack::SpatialTrack meta;
  std::vector<float> pcm;  // [frames x 1024 x channels]
  std::vector<uint8_t> csd = spatialtrack::RawPcmDescription(kRate, 2);
  int frames = 0;

  RawSpatial(float azimuthDeg, int frames, unsigned long version = 1)
      : RawSpatial(std::vector<float>(static_cast<size_t>(2 * frames), azimuthDeg), version) {}
  explicit RawSpatial(const std::vector<float>& azimuthsDeg, unsigned long version = 1, float scale = 0.5f)
      : frames(static_cast<int>(azimuthsDeg.size() / 2)) {
    shape = spatialtrack::DefaultShape(version);
    std::vector<spatialtrack::Scene> scenes;
    for (float azimuth : azimuthsDeg) scenes.push_back(spatialtrack::UniformScene(shape, azimuth));
    std::string error;
    EXPECT_TRUE(spatialtrack::MakeSpatialTrack(shape, scenes, frames * 2, meta, &error)) << error;
    if (scale > 0.0f) {
      pcm = spatialtrack::Transport(shape, scenes[0], frames * 1024, 3, scale);
    } else {
      pcm.assign(static_cast<size_t>(frames) * 1024 * static_cast<size_t>(shape.mics), 0.0f);
    }
  }
  int channels() const { return shape.mics; }
  const float* framePcm(int f) const { return pcm.data() + static_cast<size_t>(f) * 1024 * channels(); }

  // The track record: in-band (metaCount 0) or up-front (the configuration item).
  VekAudioMultiTrackDecoderConfig config(bool upFront, int guidance = 0) const {
    VekAudioMultiTrackDecoderConfig c{};
    c.type = vekaudiodecoder::kTrackTypeSpatial;
    c.format = vekaudiocodec::kSampleFormatFloat;
    c.csd.frame.data = csd.data();
    c.csd.frame.size = static_cast<uint32_t>(csd.size());
    if (upFront) {
      c.csd.metaCount = 1;
      c.csd.meta[0] = meta.configItem();
    }
    c.guidance = static_cast<vekaudiodecoder::AudioRenderingGuidance>(guidance);
    return c;
  }
  // Frame f with one item (its group), or without metadata.
  VekAudioDecoderDynamicData input(int f, bool withMeta = true) const {
    VekAudioDecoderDynamicData d{};
    d.frame.data = reinterpret_cast<const uint8_t*>(framePcm(f));
    d.frame.size = static_cast<uint32_t>(1024 * channels() * sizeof(float));
    d.metaCount = 1;
    if (withMeta) d.meta[0] = meta.frameItem(static_cast<size_t>(2 * f));
    return d;
  }
};

// A coded track record of the given type and AudioSpecificConfig.
inline VekAudioMultiTrackDecoderConfig CodedConfig(vekaudiodecoder::TrackType type,
                                                   const std::vector<uint8_t>& csd, int guidance = 0) {
  VekAudioMultiTrackDecoderConfig c{};
  c.type = type;
  c.format = vekaudiocodec::kSampleFormatNone;
  c.csd.frame.data = csd.data();
  c.csd.frame.size = static_cast<uint32_t>(csd.size());
  c.guidance = static_cast<vekaudiodecoder::AudioRenderingGuidance>(guidance);
  return c;
}

// A frame of a coded track (the table decoders ignore the bytes).
inline VekAudioDecoderDynamicData CodedInput(const uint8_t* data, uint32_t size) {
  VekAudioDecoderDynamicData d{};
  d.frame.data = data;
  d.frame.size = size;
  return d;
}

// Owns a decoder.
struct DecoderPtr {
  DecoderPtr() : d(VekAudioMultiTrackDecoder::create()) {}
  ~DecoderPtr() { VekAudioMultiTrackDecoder::destroy(d); }
  DecoderPtr(const DecoderPtr&) = delete;
  DecoderPtr& operator=(const DecoderPtr&) = delete;
  VekAudioMultiTrackDecoder* operator->() const { return d; }
  VekAudioMultiTrackDecoder* d;
};

// Captures the decoder library's log messages.
class LogCapture : public vekaudiocodec::Logger {
 public:
  explicit LogCapture(unsigned long mask = 3) { EXPECT_TRUE(vekaudiodecoder::registerLogger(*this, mask)); }
  ~LogCapture() override { EXPECT_TRUE(vekaudiodecoder::removeLogger(*this)); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  bool contains(const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

// Mean square of channel c of interleaved float output.
inline double ChannelPower(const std::vector<float>& pcm, int channels, int c, size_t from = 0) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = from * channels + c; i < pcm.size(); i += static_cast<size_t>(channels), ++n)
    sum += double(pcm[i]) * pcm[i];
  return n ? sum / static_cast<double>(n) : 0.0;
}

inline std::vector<float> AsFloats(const AudioFrameInfo& out) {
  const float* p = reinterpret_cast<const float*>(out.pcm);
  return std::vector<float>(p, p + out.samples);
}

}  // namespace mttest
