// Simulated device captures for the wrapper and component tests, and a direct run of the wrapper
// that gives the reference coded stream.
//
// The scene is silent before kOnsetSample; from there a harmonic tone burst plays from
// kSourceAzimuth_deg with a softer band-limited noise from the other side (a music-like scene).
// Its onset is sharp (a 16-sample raised-cosine ramp), so an encoder that misaligns the decoded
// output by more than a few samples shows it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "av_vekencoder/VekEncoderWrapper.h"
#include "micarray.h"

namespace c2e2e {

constexpr int kRate_Hz = 48000;
constexpr int kFrame = 1024;  // samples per channel per coded frame
constexpr int kOnsetSample = 30000;
constexpr double kSourceAzimuth_deg = 40.0;

// Interleaved little-endian PCM of `depthBits` (16 or 24) bits.
struct Capture {
  int channels = 0;
  int depthBits = 16;
  size_t samples = 0;  // per channel
  std::vector<uint8_t> bytes;
  size_t frameBytes() const { return size_t(depthBits / 8) * size_t(channels) * kFrame; }
};

inline micarray::Array arrayOf(const std::string& device) {
  if (device == "yr1") return micarray::Yr1(0.5);
  return micarray::Phone4();
}

inline std::vector<float> burst(size_t samples, uint32_t seed, bool noise) {
  std::vector<float> s(samples, 0.0f);
  uint32_t state = seed;
  double lp = 0.0, hp = 0.0;
  for (size_t n = size_t(kOnsetSample); n < samples; ++n) {
    const double t = double(n - kOnsetSample) / kRate_Hz;
    double v;
    if (noise) {
      state = state * 1664525u + 1013904223u;
      const double white = double(int32_t(state)) / 2147483648.0;
      lp += 0.25 * (white - lp);  // a soft low-pass ...
      v = lp - hp;
      hp += 0.02 * (lp - hp);     // ... and high-pass: band-limited noise
    } else {
      v = 0.6 * std::sin(2 * M_PI * 440.0 * t) + 0.3 * std::sin(2 * M_PI * 880.0 * t) +
          0.15 * std::sin(2 * M_PI * 1320.0 * t) + 0.08 * std::sin(2 * M_PI * 2640.0 * t);
    }
    const size_t k = n - size_t(kOnsetSample);
    const double ramp = k < 16 ? 0.5 - 0.5 * std::cos(M_PI * double(k) / 16.0) : 1.0;
    const double fadeOut = samples - n < 512 ? double(samples - n) / 512.0 : 1.0;  // no wrap into the silence
    s[n] = float(v * ramp * fadeOut);
  }
  return s;
}

// `samples` samples of the scene captured by the device's simulated array ("phone4mic" 4
// channels, "yr1" 8).
inline Capture renderScene(const std::string& device, int depthBits, size_t samples) {
  micarray::Simulator sim(arrayOf(device), 7);
  micarray::PlaneWave tone;
  tone.azimuthDeg = kSourceAzimuth_deg;
  tone.signal = micarray::Signal::Samples;
  tone.samples = burst(samples, 1, false);
  tone.level = 0.25;
  sim.AddPlaneWave(tone);
  micarray::PlaneWave bed;
  bed.azimuthDeg = -100.0;
  bed.signal = micarray::Signal::Samples;
  bed.samples = burst(samples, 5, true);
  bed.level = 0.05;
  sim.AddPlaneWave(bed);
  const std::vector<std::vector<float>> planar = sim.RenderPcm(int(samples));

  Capture c;
  c.channels = int(planar.size());
  c.depthBits = depthBits;
  c.samples = samples;
  const size_t bps = size_t(depthBits / 8);
  c.bytes.resize(samples * size_t(c.channels) * bps);
  for (size_t n = 0; n < samples; ++n) {
    for (int ch = 0; ch < c.channels; ++ch) {
      uint8_t* p = &c.bytes[(n * size_t(c.channels) + size_t(ch)) * bps];
      const double x = std::max(-1.0, std::min(1.0, double(planar[size_t(ch)][n])));
      if (depthBits == 16) {
        const int32_t v = int32_t(std::lround(x * 32767.0));
        p[0] = uint8_t(v & 0xFF);
        p[1] = uint8_t((v >> 8) & 0xFF);
      } else {
        const int32_t v = int32_t(std::lround(x * 8388607.0));
        p[0] = uint8_t(v & 0xFF);
        p[1] = uint8_t((v >> 8) & 0xFF);
        p[2] = uint8_t((v >> 16) & 0xFF);
      }
    }
  }
  return c;
}

// The first sample of channel `channel` of interleaved 16-bit PCM whose magnitude reaches a quarter
// of the channel's peak; -1 for a silent channel. (The coded stream's pre-echo, spread over the
// block before an attack, stays below that.)
inline long onsetOf(const std::vector<int16_t>& pcm, int channels, int channel) {
  int peak = 0;
  for (size_t i = size_t(channel); i < pcm.size(); i += size_t(channels)) peak = std::max(peak, std::abs(int(pcm[i])));
  if (peak == 0) return -1;
  for (size_t i = size_t(channel); i < pcm.size(); i += size_t(channels)) {
    if (4 * std::abs(int(pcm[i])) >= peak) return long(i / size_t(channels));
  }
  return -1;
}

// The coded stream of a direct run of the wrapper: the capture in 1024-sample frames (the last
// padded with zeros), then getInitialDelay() zero frames, with the first getInitialDelay() coded
// frames dropped. With post data on, nothing is packed, so writer 2 ends up holding the run's
// whole control text.
struct DirectRun {
  bool ok = false;
  uint32_t delayFrames = 0;
  std::vector<uint8_t> config;
  std::vector<std::vector<uint8_t>> frames;
  std::string controlText;
};

inline DirectRun runWrapper(const android::VekEncoderParams_s& params, const Capture& capture) {
  DirectRun run;
  android::VekEncoderWrapper wrapper;
  if (!wrapper.init(params)) return run;
  run.delayFrames = wrapper.getInitialDelay();
  const android::VekByteBlock config = wrapper.getConfig();
  run.config.assign(config.data, config.data + config.size);
  const size_t frameBytes = capture.frameBytes();
  const size_t inputFrames = (capture.bytes.size() + frameBytes - 1) / frameBytes;
  std::vector<uint8_t> frame(frameBytes);
  uint32_t dropped = 0;
  for (size_t k = 0; k < inputFrames + run.delayFrames; ++k) {
    std::fill(frame.begin(), frame.end(), 0);
    if (k < inputFrames) {
      const size_t at = k * frameBytes;
      std::copy_n(capture.bytes.begin() + long(at), std::min(frameBytes, capture.bytes.size() - at), frame.begin());
    }
    vekaudiocodec::AudioDataContainer out;
    if (!wrapper.encode(frame.data(), out)) return run;
    if (out.frame.size == 0) continue;
    if (dropped < run.delayFrames) {
      ++dropped;
      continue;
    }
    run.frames.emplace_back(out.frame.data, out.frame.data + out.frame.size);
  }
  if (wrapper.writer2) run.controlText.assign(wrapper.writer2->data.begin(), wrapper.writer2->data.end());
  run.ok = true;
  return run;
}

inline android::VekEncoderParams_s paramsFor(const std::string& device, int channels, int depthBits,
                                            const std::string& mode) {
  android::VekEncoderParams_s p;
  android::init_default_vekparams(&p);
  p.device = device;
  p.channels = channels;
  p.sampleDepth = depthBits;
  p.mode = mode;
  return p;
}

// True when the 32-bit tag "spaC" starts at any bit of the configuration.
inline bool announcesSpac(const std::vector<uint8_t>& asc) {
  uint64_t window = 0;
  for (size_t bit = 0; bit < asc.size() * 8; ++bit) {
    window = (window << 1) | ((asc[bit / 8] >> (7 - bit % 8)) & 1u);
    if (bit >= 31 && uint32_t(window) == 0x73706143u) return true;
  }
  return false;
}

}  // namespace c2e2e
