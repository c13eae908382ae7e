// A test double of the encoder wrapper (same header as the real one), for the component's unit
// tests. It follows a script (defaults, delay, configuration bytes, failures, coded lengths,
// events and writer data) and records what the component hands it.
//
// Each coded frame is: frame number (uint32 LE, counted per wrapper from 0), FNV-1a hash of the
// frame's PCM (uint32 LE), then zeros up to the scripted length (at least 8 unless 0). So a test
// sees exactly which PCM reached encode, in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "av_vekencoder/VekEncoderWrapper.h"

namespace vektest {

struct WrapperScript {
  int32_t defaultChannels = 2;            // what init_default_vekparams writes
  uint32_t initialDelay = 0;              // getInitialDelay
  std::vector<uint8_t> config{0x11, 0x90};  // getConfig
  bool failInit = false;
  int64_t failEncodeAt = -1;              // encode call number (per wrapper) that fails
  // Coded length of frame n (default 40 bytes).
  std::function<uint32_t(uint64_t)> codedLength;
  // Called after frame n is coded: may store events and append writer data.
  std::function<void(uint64_t, android::VekEncoderWrapper&, const std::vector<android::EventEmitter*>&)> afterEncode;
};

struct RuntimeCall {
  android::VekEncoderParams_s record;
  uint64_t mask;
};

struct WrapperLog {
  int created = 0;
  int destroyed = 0;
  std::vector<android::VekEncoderParams_s> inits;  // records at init
  std::vector<RuntimeCall> runtimeCalls;
  std::vector<std::vector<uint8_t>> frames;  // PCM of every encode, in order (all wrappers)
};

// Replaces the script and clears the log.
void resetWrapperDouble(const WrapperScript& script = WrapperScript());
// A copy of the log (the looper thread writes it; read it after a barrier).
WrapperLog wrapperLog();

// The coded frame the double produces for frame n with this PCM.
std::vector<uint8_t> expectedCodedFrame(uint64_t n, const uint8_t* pcm, size_t bytes, uint32_t length);
uint32_t pcmHash(const uint8_t* pcm, size_t bytes);

}  // namespace vektest
