// A host codec for the wrapper tests: its answers to init are configurable, and encode serves
// the given raw AAC frames in turn (or a zero frame when none are given).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vekaudioencoder/audio_encoder.h"

namespace carriagetest {

class FakeHostCodec : public vekaudioencoder::AudioEncoder {
 public:
  // Answers given to init.
  int32_t maxOutputBytes = 2048;
  int32_t frameLength = 1024;
  int32_t delay = 2048;
  uint32_t sampleRate = 0;  // 0: keep the rate asked for
  std::vector<uint8_t> config = {0x11, 0x90};
  int configLength = -1;  // -1: config.size()
  std::string codecName = "aac";
  int initResult = 0;
  // Answers of encode.
  std::vector<std::vector<uint8_t>> frames;
  int encodeResult = 0;
  bool overrideLength = false;  // report reportedLength instead of the frame's length
  int reportedLength = 0;

  // What init received (a copy) and how often encode ran.
  vekaudioencoder::AudioEncoderConfig received = {};
  std::string receivedOptions, receivedName, receivedFormat, receivedLayout;
  bool optionsNull = true;
  int encodeCalls = 0;

  int init(vekaudioencoder::AudioEncoderConfig& c) override {
    received = c;
    optionsNull = c.options == nullptr;
    receivedOptions = c.options ? c.options : "";
    receivedName = c.encoderName ? c.encoderName : "";
    receivedFormat = c.inputFormat ? c.inputFormat : "";
    receivedLayout = c.outputLayout ? c.outputLayout : "";
    if (initResult != 0) return initResult;
    c.maxOutputBytes = maxOutputBytes;
    c.frameLength = frameLength;
    c.delay = delay;
    if (sampleRate) c.sampleRate = sampleRate;
    std::memcpy(c.codecConfigData, config.data(), config.size() < 512 ? config.size() : 512);
    c.codecConfigLength = static_cast<uint16_t>(configLength >= 0 ? configLength : int(config.size()));
    return 0;
  }

  int encode(const uint8_t*, uint8_t* out, int* outLength, const void* r0, const void* r1,
             int r2) override {
    if (r0 || r1 || r2) return -100;  // the library always passes null, null, 0
    const size_t i = static_cast<size_t>(encodeCalls++);
    if (encodeResult != 0) return encodeResult;
    std::vector<uint8_t> frame = frames.empty() ? std::vector<uint8_t>(8, 0)
                                                : frames[i % frames.size()];
    const size_t n = frame.size() < size_t(maxOutputBytes) ? frame.size() : size_t(maxOutputBytes);
    if (n) std::memcpy(out, frame.data(), n);
    *outLength = overrideLength ? reportedLength : int(n);
    return 0;
  }

  int reset() override { return 0; }
  const char* name() override { return codecName.c_str(); }
};

}  // namespace carriagetest
