// Helpers of the encoder library tests: the bundled tuning document in the registry, encoder
// set-ups, simulated captures as interleaved PCM, recording observers and host codecs.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "micarray.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace enclibtest {

using Bytes = std::vector<uint8_t>;
using vekaudioencoder::VekAudioEncoder;

inline std::string FixtureText() {
  std::ifstream in(VEK_TEST_DATA_DIR "/tuning_fixture.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bundled document as a host loads it.
inline bool LoadFixture() {
  static const std::string text = FixtureText();
  return vekaudioencoder::loadTuningDocument(text.data(), text.size());
}

struct Destroyer {
  void operator()(VekAudioEncoder* e) const { VekAudioEncoder::destroy(e); }
};
using EncoderPtr = std::unique_ptr<VekAudioEncoder, Destroyer>;

inline EncoderPtr Make(const char* name) { return EncoderPtr(VekAudioEncoder::create(name)); }

// The three records of one init call.
struct InitRecords {
  vekaudioencoder::VekAudioEncoderInitConfig init{};
  vekaudioencoder::VekAudioEncoderCodecConfig codec{};
  vekaudioencoder::VekAudioEncoderConfig config{};

  InitRecords(const char* device, int inputs, int outputs, vekaudiocodec::SampleFormat inputFormat,
        vekaudiocodec::SampleFormat outputFormat, const char* outputLayout = nullptr,
        const char* inputLayout = nullptr) {
    init.inputChannels = static_cast<int16_t>(inputs);
    init.inputLayout = inputLayout;
    init.inputFormat = inputFormat;
    init.sampleRate = 48000;
    init.outputChannels = static_cast<int16_t>(outputs);
    init.outputLayout = outputLayout;
    init.outputFormat = outputFormat;
    init.deviceName = device;
    Bind();
  }
  InitRecords(const InitRecords& other) : init(other.init), codec(other.codec) { Bind(); }
  void Bind() {
    config = {};
    config.initConfig = &init;
    config.codecConfig = &codec;
  }
};

// A capture of a white plane wave from 60 degrees, as interleaved float frames.
inline std::vector<float> Capture(micarray::Array array, int frames, uint32_t seed = 7) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(std::move(array), 60.0, 0.0, seed, 0.1);
  const std::vector<std::vector<float>> planar = sim.RenderPcm(frames);
  std::vector<float> out(planar.size() * static_cast<size_t>(frames));
  for (size_t c = 0; c < planar.size(); ++c)
    for (int i = 0; i < frames; ++i) out[static_cast<size_t>(i) * planar.size() + c] = planar[c][static_cast<size_t>(i)];
  return out;
}

inline const uint8_t* Frame(const std::vector<float>& pcm, int channels, int frameLength, int k) {
  return reinterpret_cast<const uint8_t*>(pcm.data() + static_cast<size_t>(k) * static_cast<size_t>(frameLength) *
                                                           static_cast<size_t>(channels));
}

inline Bytes Copy(const vekaudiocodec::CodecData& d) { return d.data ? Bytes(d.data, d.data + d.size) : Bytes(); }

// Keeps every record; accepts or refuses as told.
struct Recorder : vekaudioencoder::VekEncoderObserver {
  explicit Recorder(int mode, bool accept = true) : mode(mode), accept(accept) {}
  int getMode() const override { return mode; }
  bool process(const void* data, size_t length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    records.push_back(p ? Bytes(p, p + length) : Bytes());
    return accept;
  }
  std::string Text() const {
    std::string s;
    for (const Bytes& r : records) s.append(r.begin(), r.end());
    return s;
  }
  int mode;
  bool accept;
  std::vector<Bytes> records;
};

// Keeps every message of the library's loggers while it lives, registered through the public entry.
struct CapturingLogger : vekaudiocodec::Logger {
  std::vector<std::string> messages;
  CapturingLogger() {
    vekaudioencoder::registerLogger(*this, vekaudiocodec::kLoggerLevelDebug | vekaudiocodec::kLoggerLevelInfo);
  }
  ~CapturingLogger() override { vekaudioencoder::removeLogger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { messages.emplace_back(text); }
  bool Has(const std::string& text) const {
    for (const auto& m : messages)
      if (m == text) return true;
    return false;
  }
};

// The AAC adapter, noting what the library asked of it.
struct SpyAac : vekaudioencoder::AudioEncoder {
  vekhost::AacEncoderAdapter aac;
  std::string encoderName;
  std::string options;
  int init(vekaudioencoder::AudioEncoderConfig& config) override {
    encoderName = config.encoderName ? config.encoderName : "";
    options = config.options ? config.options : "";
    return aac.init(config);
  }
  int encode(const uint8_t* pcm, uint8_t* out, int* outLength, const void* r0, const void* r1, int r2) override {
    return aac.encode(pcm, out, outLength, r0, r1, r2);
  }
  int reset() override { return aac.reset(); }
  const char* name() override { return aac.name(); }
};

// A host codec that calls itself "aac" and answers as our AAC encoder does, but codes every frame
// into `frameBytes` bytes of filler: enough to test what the library does around a frame.
struct FillerAac : vekaudioencoder::AudioEncoder {
  explicit FillerAac(int frameBytes) : frameBytes(frameBytes) {}
  int init(vekaudioencoder::AudioEncoderConfig& c) override {
    c.maxOutputBytes = 1836;
    c.frameLength = 1024;
    c.delay = 2048;
    c.sampleRate = 48000;
    const uint8_t asc[2] = {0x11, 0x90};  // AAC-LC, 48 kHz, stereo
    std::memcpy(c.codecConfigData, asc, sizeof asc);
    c.codecConfigLength = sizeof asc;
    c.channelLayoutLength = 0;
    return 0;
  }
  int encode(const uint8_t*, uint8_t* out, int* outLength, const void*, const void*, int) override {
    std::memset(out, 0x5A, static_cast<size_t>(frameBytes));
    *outLength = frameBytes;
    ++frames;
    return 0;
  }
  int reset() override { return 0; }
  const char* name() override { return "aac"; }
  int frameBytes;
  int frames = 0;
};

}  // namespace enclibtest
