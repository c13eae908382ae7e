// Helpers of the processor framework tests: a processor whose rules and DoInit result a test
// sets, and the tuning fixture (phone "phone3mic", camera-type device "yr1").
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "baseprocessor.h"
#include "vekaudioencoder/tuning.h"

namespace proctest {

// A BaseProcessor with the given rules; exposes the protected state the tests look at.
class TestProcessor : public BaseProcessor {
 public:
  explicit TestProcessor(SupportedConfig rules, unsigned int doInitResult = 0) : doInitResult(doInitResult) {
    SetSupportedConfig(std::move(rules));
  }
  void Uninit() override { Reset(); }

  unsigned int doInitResult;
  unsigned int ownCode = 0;  // DoValidate's answer
  int doInitCalls = 0;

  bool HasLimiter() const { return agcLimiter != nullptr; }
  bool HasConverter() const { return outputConverter != nullptr; }
  int LfeIndex() const { return lfeIndex; }
  void SetLfeIndexValue(int i) { lfeIndex = i; }
  void SizeLfeBuffer(int frames) { lfeBuffer = BufferArray<float>(1, frames); }
  float* LfeChannel() { return lfeBuffer.pointers.empty() ? nullptr : lfeBuffer.pointers[0]; }
  std::size_t LfeChannels() const { return lfeBuffer.pointers.size(); }

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const&) override {
    ++doInitCalls;
    return doInitResult;
  }
  int DoGetLatency() const override { return 0; }
  unsigned int DoProcess() override { return 0; }
  unsigned int DoValidate(vrprocessor::ProcessorConfig const&) const override { return ownCode; }
};

// Empty lists everywhere, no layout rule, inner gain 1.
inline SupportedConfig OpenRules() {
  SupportedConfig r;
  r.lsConfigTypes = {LsConfigType::None};
  r.innerGains = {1.0f};
  return r;
}

inline vrprocessor::ProcessorConfig PlanarConfig(int inputs, int outputs, int frames, int rate = 48000) {
  vrprocessor::ProcessorConfig c;
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.frameSize = frames;
  c.sampleRate = rate;
  return c;
}

// Loads the tuning fixture into the device registry; true on success.
inline bool LoadFixture() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return !s.empty() && vekaudioencoder::loadTuningDocument(s.data(), s.size());
}

}  // namespace proctest
