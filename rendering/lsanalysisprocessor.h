// LsAnalysisProcessor (processor type 3): loudspeaker-layout input analysed into two transport
// channels plus per-band spatial metadata, the output a camera-type capture device gives.
//
// The processor records its input with a simulated eight-microphone device (veksimulator.h):
// each input channel is a source at its loudspeaker's direction (an LFE channel included), and
// the eight simulated microphone signals go through an inner capture-analysis processor, made
// through the registry (type 11 here; LsAnalysisProcessorBin uses the chain of type 12) with 8
// inputs, 2 outputs and the device "yr1AnalysisMicEq". The inner processor writes the two
// transport channels straight into the host's output buffers; the metadata (32 bands, one
// direction, two microphones) is copied into this processor's analysis-metadata control, the
// static record once at Init and the dynamic record after every Process.
//
// Configuration: frame size 512 at 48000 Hz, any number of planar inputs, 2 planar or
// interleaved outputs. The layout gives the input directions (DEGREES); an empty one stands for
// the default layout of the input count, and a non-finite angle counts as 0. The device name is
// empty or the name of a registered device; it plays no further part. Latency 603 samples: the
// inner processor's 512 plus 91 for the simulated device, the measured lag of the transport
// channels behind the input.
//
// Controls: the output control's gain and mute go to the inner processor every frame; the own
// inner gain plays no part. SetInputBuffer and SetOutputBuffer before a successful Init do
// nothing, and Process then returns 1. Process allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "veksimulator.h"
#include "vrprocessor/processor_factory.h"

class LsAnalysisProcessor : public BaseProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  LsAnalysisProcessor();
  ~LsAnalysisProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  using BaseProcessor::SetOutputBuffer;
  // One pointer per input channel for the next Process (null clears them).
  void SetInputBuffer(float const* const* inputs) override;
  // Handed to the inner processor, which writes the two transport channels there.
  void SetOutputBuffer(float* const* outputs) override;

  // The simulated device: inputs [inputs][512] into microphones [8][512].
  virtual void ProcessInput(float const* const* inputs, float* const* microphones);
  // The type of the inner analysis processor.
  virtual vrprocessor::ProcessorType GetVekAnalysisProcessorType() const;

 protected:
  // 0, or 1 when anything could not be built (nothing of the attempt remains).
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  // 1 before a successful Init or with a missing input pointer; else the inner processor's status.
  unsigned int DoProcess() override;

  bool CreateBuffers(int inputs, int frameSize);
  bool CreateVekSimulator(int inputs, int frameSize, vrprocessor::LoudspeakerConfig const& layout);
  bool CreateAnalysisProcessor(vrprocessor::ProcessorConfig const& config);
  bool InitAnalysisControl();
  bool InitOutputChannelControl();
  void Reset();

 private:
  struct SimulatorDeleter {
    void operator()(VekSimulatorData* p) const { freeVekSimulatorData(p); }
  };
  unsigned int Build(vrprocessor::ProcessorConfig const& config);

  std::unique_ptr<VekSimulatorData, SimulatorDeleter> simulator;
  std::unique_ptr<vrprocessor::IProcessor> analysisProcessor;
  vrprocessor::IAnalysisMetadataControl* innerMetadataControl = nullptr;  // borrowed from the inner processor
  vrprocessor::IOutputChannelControl* innerOutputControl = nullptr;       // borrowed from the inner processor
  std::vector<float const*> inputPointers;                                // the host's inputs
  BufferArray<float> micBuffers;                                          // 8 x frame size
};
