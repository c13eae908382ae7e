// Shared fixture of the engine-track tests: tracks (spatial from the spatial-track maker,
// loudspeaker and ambisonic from noise), a spatial decoder fed engine frame by engine frame, and
// the measures the tests judge the output by.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logger_registry.h"
#include "spac_track.h"
#include "spatial_decoder.h"
#include "spatial_track.h"
#include "vekaudiocodec/audio_control.h"

namespace tracktest {

using vraudio::SpatialDecoder;
using vraudio::SpatialDecoderImpl;
using vraudio::StreamInfo;
using vraudio::StreamSideData;
using vekaudiocodec::AudioCodecError;
using vekaudiodecoder::VekAudioDecoderMixerConfig;
using vekaudiodecoder::VekAudioMultiTrackDecoderConfig;

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

inline VekAudioDecoderMixerConfig Mixer(const char* mode, int channels, const char* layoutName = nullptr) {
  VekAudioDecoderMixerConfig m{};
  m.format = vekaudiocodec::kSampleFormatFloat;
  m.channels = static_cast<int16_t>(channels);
  m.layoutName = layoutName;
  m.layout = nullptr;
  m.renderMode = mode;
  return m;
}
inline VekAudioDecoderMixerConfig Binaural() { return Mixer("binaural", 2); }

// One decoder track: its record, its stream description, its interleaved PCM
// [samples x channels] and, for a spatial track, its metadata items.
struct Track {
  VekAudioMultiTrackDecoderConfig config{};
  StreamInfo info;
  std::vector<float> pcm;
  spatialtrack::SpatialTrack meta;
  bool spatial = false;
  std::vector<uint8_t> csd;  // codec-specific data of a coded track

  int channels() const { return info.channels; }
  size_t samples() const { return info.channels > 0 ? pcm.size() / static_cast<size_t>(info.channels) : 0; }
};

// A spatial track of `hostFrames` input frames of engine frame length x subframes samples.
inline Track SpatialTrackOf(const spatialtrack::TrackShape& shape, const spatialtrack::Scene& scene, int hostFrames,
                            unsigned seed = 1, float scale = 0.5f) {
  Track t;
  t.spatial = true;
  const int perHost = shape.version == 1 ? shape.subframes : 2;
  const int engineFrames = hostFrames * perHost;
  std::string error;
  EXPECT_TRUE(spatialtrack::MakeSpatialTrack(shape, {scene}, engineFrames, t.meta, &error)) << error;
  t.pcm = spatialtrack::Transport(shape, scene, engineFrames * shape.frameLength, seed, scale);
  t.config.type = vekaudiodecoder::kTrackTypeSpatial;
  t.config.format = vekaudiocodec::kSampleFormatFloat;
  t.config.guidance = vekaudiodecoder::kRenderingNoHeadTracking;
  t.info.sampleRate = kRate;
  t.info.channels = static_cast<int16_t>(shape.mics);
  t.info.frameLength = shape.frameLength * perHost;
  t.info.coded = false;
  return t;
}

// The default spatial track: ratio 1 at one azimuth, white-noise transport, 1024-sample frames.
inline Track DefaultSpatial(float azimuthDeg, unsigned long version = 1, int hostFrames = 8, float scale = 0.5f) {
  const spatialtrack::TrackShape shape = spatialtrack::DefaultShape(version);
  return SpatialTrackOf(shape, spatialtrack::UniformScene(shape, azimuthDeg), hostFrames, 1, scale);
}

// A loudspeaker or ambisonic track of `channels` channels with the given interleaved PCM.
inline Track PcmTrack(vekaudiodecoder::TrackType type, int channels, std::vector<float> pcm, int frameLength = 1024,
                      int guidance = 0) {
  Track t;
  t.config.type = type;
  t.config.format = vekaudiocodec::kSampleFormatFloat;
  t.config.guidance = static_cast<vekaudiodecoder::AudioRenderingGuidance>(guidance);
  t.info.sampleRate = kRate;
  t.info.channels = static_cast<int16_t>(channels);
  t.info.frameLength = frameLength;
  t.pcm = std::move(pcm);
  return t;
}

// Makes the track coded: format 0 and an AAC-LC AudioSpecificConfig of the channel configuration
// at 48 kHz (object type 2, frequency index 3, 1024-sample frames).
inline void MakeCoded(Track& t, int channelConfiguration) {
  t.config.format = vekaudiocodec::kSampleFormatNone;
  t.info.coded = true;
  const unsigned bits = (2u << 11) | (3u << 7) | (static_cast<unsigned>(channelConfiguration) << 3);
  t.csd = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits & 0xFF)};
}

// Noise on one channel, silence on the others.
inline std::vector<float> NoiseOnChannel(int channels, int channel, int samples, float scale = 0.3f, unsigned seed = 5) {
  const std::vector<float> noise = spatialtrack::WhiteNoise(1, samples, seed, scale);
  std::vector<float> pcm(static_cast<size_t>(channels) * static_cast<size_t>(samples), 0.0f);
  for (int i = 0; i < samples; ++i) pcm[static_cast<size_t>(i) * channels + channel] = noise[static_cast<size_t>(i)];
  return pcm;
}

// Captures the library's log messages.
class LogCapture : public vekaudiocodec::Logger {
 public:
  LogCapture() { vekaudiocodec::register_logger(*this, 3); }
  ~LogCapture() override { vekaudiocodec::unregister_logger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  bool contains(const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

// A spatial decoder over a few tracks, fed engine frame by engine frame.
class Session {
 public:
  Session() : decoder(static_cast<SpatialDecoderImpl*>(SpatialDecoder::create())) {}
  ~Session() { SpatialDecoder::destroy(decoder); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  AudioCodecError add(Track& t, const VekAudioDecoderMixerConfig& mixer) {
    if (t.spatial) {
      t.config.csd.metaCount = 1;
      t.config.csd.meta[0] = t.meta.configItem();
    }
    if (!t.csd.empty()) {
      t.config.csd.frame.data = t.csd.data();
      t.config.csd.frame.size = static_cast<uint32_t>(t.csd.size());
    }
    const AudioCodecError e = decoder->addTrack(t.config, t.info, mixer);
    if (e == 0) tracks.push_back(&t);
    return e;
  }
  AudioCodecError init(const VekAudioDecoderMixerConfig& mixer) {
    channels = mixer.channels;
    return decoder->init(mixer);
  }
  // add every track, then init; the first failure.
  AudioCodecError open(std::vector<Track*> list, const VekAudioDecoderMixerConfig& mixer) {
    for (Track* t : list) {
      const AudioCodecError e = add(*t, mixer);
      if (e != 0) return e;
    }
    return init(mixer);
  }
  int frameSize() const { return decoder->getStreamInfo(0) ? decoder->getStreamInfo(0)->frameSize : 0; }

  // Decodes engine frame k of every track into out (frameSize x channels). With freeItems, each
  // item is copied into a heap buffer of its own that is freed when the call returns.
  AudioCodecError frame(size_t k, float* out) {
    const int n = frameSize();
    std::unique_ptr<uint8_t[]> copies[4];
    for (size_t t = 0; t < tracks.size(); ++t) {
      Track& tr = *tracks[t];
      inputs[t] = tr.pcm.data() + k * static_cast<size_t>(n) * static_cast<size_t>(tr.channels());
      items[t] = tr.spatial ? tr.meta.frameItem(k) : vekaudiocodec::CodecData{};
      if (freeItems && items[t].data) {
        copies[t].reset(new uint8_t[items[t].size]);
        std::memcpy(copies[t].get(), items[t].data, items[t].size);
        items[t].data = copies[t].get();
      }
      side[t].meta = tr.spatial ? &items[t] : nullptr;
      sidePointers[t] = &side[t];
    }
    return decoder->decode(inputs, out, sidePointers);
  }
  // Decodes `frames` engine frames from frame `first` on, appending to output; the first
  // failure code (decoding stops there).
  AudioCodecError run(size_t frames, size_t first = 0) {
    const size_t n = static_cast<size_t>(frameSize()) * static_cast<size_t>(channels);
    for (size_t k = first; k < first + frames; ++k) {
      const size_t at = output.size();
      output.resize(at + n);
      const AudioCodecError e = frame(k, output.data() + at);
      if (e != 0) return e;
    }
    return 0;
  }
  vraudio::TrackDecoder* track(size_t i) const { return decoder->getTrack(i); }

  SpatialDecoderImpl* decoder;
  bool freeItems = false;
  std::vector<Track*> tracks;
  int channels = 0;
  std::vector<float> output;  // interleaved, channels wide
  const float* inputs[4] = {};
  vekaudiocodec::CodecData items[4];
  StreamSideData side[4];
  const StreamSideData* sidePointers[4] = {};
};

// ---- measures ----

inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wn(1.0);
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * wn;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        wn *= w;
      }
    }
  }
}

// Energy of channel ch of interleaved x over [start, start + length) (length a power of two),
// restricted to lo..hi Hz.
inline double BandEnergy(const std::vector<float>& x, int channels, int ch, size_t start, size_t length, double lo,
                         double hi) {
  std::vector<std::complex<double>> a(length);
  for (size_t i = 0; i < length; ++i) a[i] = x[(start + i) * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
  Fft(a);
  double e = 0.0;
  for (size_t k = 1; k < length / 2; ++k) {
    const double f = static_cast<double>(k) * kRate / static_cast<double>(length);
    if (f >= lo && f <= hi) e += std::norm(a[k]);
  }
  return e;
}

inline double Energy(const std::vector<float>& x, int channels, int ch, size_t start, size_t length) {
  double e = 0.0;
  for (size_t i = start; i < start + length; ++i) {
    const double v = x[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
    e += v * v;
  }
  return e;
}

// Sum over [start, start + length) of channel a times channel b.
inline double Cross(const std::vector<float>& x, int channels, int a, int b, size_t start, size_t length) {
  double e = 0.0;
  for (size_t i = start; i < start + length; ++i) {
    e += static_cast<double>(x[i * static_cast<size_t>(channels) + static_cast<size_t>(a)]) *
         x[i * static_cast<size_t>(channels) + static_cast<size_t>(b)];
  }
  return e;
}

inline double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Left-minus-right ear level in dB over 1-8 kHz.
inline double EarDifferenceDb(const std::vector<float>& x, size_t start, size_t length) {
  return Db(BandEnergy(x, 2, 0, start, length, 1000.0, 8000.0) / BandEnergy(x, 2, 1, start, length, 1000.0, 8000.0));
}

// The share of the energy in the listed channels.
inline double EnergyShare(const std::vector<float>& x, int channels, std::vector<int> which, size_t start, size_t length) {
  double total = 0.0, part = 0.0;
  for (int c = 0; c < channels; ++c) {
    const double e = Energy(x, channels, c, start, length);
    total += e;
    for (int w : which) {
      if (w == c) part += e;
    }
  }
  return total > 0.0 ? part / total : 0.0;
}

// Ratio of first-order channel c to W (ACN: 1 Y, 2 Z, 3 X) as the projection on W.
inline double AmbisonicRatio(const std::vector<float>& x, int c, size_t start, size_t length) {
  return Cross(x, 4, c, 0, start, length) / Cross(x, 4, 0, 0, start, length);
}

}  // namespace tracktest
