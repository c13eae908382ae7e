// ProcessorEngine: runs one or two engine streams per block, direct or through a mixer
// (vrprocessor/processor_engine.h).
#pragma once

#include <memory>
#include <vector>

#include "enginestream.h"
#include "vrprocessor/processor_engine.h"

namespace vrprocessor {

class ProcessorEngine : public IProcessorEngine {
 public:
  static constexpr int maxStreams = 2;

  ProcessorEngine();
  ~ProcessorEngine() override;
  ProcessorEngine(ProcessorEngine const&) = delete;
  ProcessorEngine& operator=(ProcessorEngine const&) = delete;

  unsigned int Init(ProcessorEngineConfig const& config, std::vector<IEngineStream*>& streams) override;
  ProcessorEngineConfig const& GetConfig() const override { return config; }
  void SetOutputBuffer(float* const* output) override;
  unsigned int Process() override;

  // The owned mixer, or null when the engine runs direct.
  IProcessor* GetMixer() const { return mixer.get(); }

 private:
  // Creates and initialises the mixer and aligns the streams' latencies.
  unsigned int InitMixer();

  ProcessorEngineConfig config;
  std::vector<EngineStream*> streams;  // not owned
  std::unique_ptr<IProcessor> mixer;
};

}  // namespace vrprocessor
