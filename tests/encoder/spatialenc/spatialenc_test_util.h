// Helpers of the spatial encoder tests: the tuning fixture's devices in the registry, encoder
// configurations, a planar block runner, a capturing logger and recording observers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder_attributes.h"
#include "logger_registry.h"
#include "micarray.h"
#include "phone_beams.h"
#include "spatialenc_impl.h"
#include "vekaudioencoder/encoder_config.h"

namespace spatialenctest {

using Bytes = std::vector<uint8_t>;

// The whole fixture with "phone4mic" carrying its generated beams; `typeOf` set, the device with
// that nickname gets `type` as its device type.
inline bool LoadDevices(const char* typeOf = nullptr, int type = 0) {
  std::vector<phonefixture::DeviceEdit> edits;
  if (typeOf == nullptr) return phonefixture::LoadPhoneWithBeams();
  phonefixture::PhoneFixture f;
  f.Edit(phonefixture::PhoneBeams());
  f.Edit([type](rapidjson::Value& d, phonefixture::Allocator& a) { phonefixture::SetInt(d, "devicetype", type, a); },
         typeOf);
  return f.ok() && f.Load();
}

// An attribute store with binaural metadata and the metadata version set.
struct Attributes {
  vekaudioencoder::VekAudioEncoderAttributes store;
  Attributes(bool binaural, int version = 1, bool encodeOutput = false) {
    store.setInt32Data("binaural", binaural ? 1 : 0);
    store.setInt32Data("version", version);
    if (encodeOutput) store.setProcessorOutputEncoding();
  }
};

inline vraudio::EncoderConfig Config(const char* device, int inputs, int outputs,
                                     const vekaudioencoder::VekAudioEncoderAttributes* attributes,
                                     int frameLength = 1024) {
  vraudio::EncoderConfig c;
  c.frameLength = frameLength;
  c.sampleRate = 48000;
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.deviceName = device;
  c.attributes = attributes;
  return c;
}

// Planar input blocks from a capture.
struct Feeder {
  std::vector<std::vector<float>> block;
  std::vector<float*> pointers;
  micarray::PcmStream stream;
  int frame;
  Feeder(std::vector<std::vector<float>> pcm, int frameSize)
      : block(pcm.size(), std::vector<float>(static_cast<size_t>(frameSize))), stream(std::move(pcm)), frame(frameSize) {
    for (auto& ch : block) pointers.push_back(ch.data());
  }
  float** Next() {
    stream.Next(frame, pointers.data());
    return pointers.data();
  }
};

// Keeps every message of the library's logger registry while it lives.
struct CapturingLogger : vekaudiocodec::Logger {
  std::vector<std::string> messages;
  CapturingLogger() { vekaudiocodec::register_logger(*this, vekaudiocodec::kLoggerLevelDebug | vekaudiocodec::kLoggerLevelInfo); }
  ~CapturingLogger() override { vekaudiocodec::unregister_logger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { messages.emplace_back(text); }
  bool Has(const std::string& text) const {
    for (const auto& m : messages)
      if (m == text) return true;
    return false;
  }
};

// A host observer that keeps every record it is handed (and refuses them, which must not matter).
struct RecordingObserver : vekaudioencoder::VekEncoderObserver {
  explicit RecordingObserver(int mode) : mode(mode) {}
  int getMode() const override { return mode; }
  bool process(const void* data, size_t length) override {
    nullData.push_back(data == nullptr);
    const auto* p = static_cast<const uint8_t*>(data);
    records.push_back(p ? Bytes(p, p + length) : Bytes());
    lengths.push_back(length);
    return false;
  }
  int mode;
  std::vector<Bytes> records;
  std::vector<size_t> lengths;
  std::vector<bool> nullData;
};

// The sound-source records of one indication.
inline std::vector<vraudio::VekAudioSoundSource> Sources(const Bytes& record) {
  std::vector<vraudio::VekAudioSoundSource> out(record.size() / sizeof(vraudio::VekAudioSoundSource));
  if (!out.empty()) std::memcpy(out.data(), record.data(), out.size() * sizeof out[0]);
  return out;
}

}  // namespace spatialenctest
