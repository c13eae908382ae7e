// CompositeProcessor: two processors run in series as one.
//
// Stage 1 (usually a microphone analysis processor) reads the composite's input and writes a
// link buffer of its own, planar blocks or spectra; stage 2 (usually a synthesis or rendering
// processor) reads the link and writes the composite's output. Both are made through the
// processor registry. Per block the composite forwards its own control values (output gain and
// mute, focus beams, source yaw and flip, decomposition mode, listener orientation) to the stage
// that owns the feature, runs stage 1, hands stage 1's analysis metadata to stage 2's synthesis
// metadata, and runs stage 2. Mode controls (AGC, noise suppression, high-pass cutoff, wind,
// custom, source localisation) are forwarded when the host sets them, and stage 1's wind and
// localisation indications reach the composite's own controls.
//
// With audio/metadata synchronisation, stage 2's output goes through a delay line that makes it
// late by exactly n whole blocks (n = stage-2 latency / frame size, rounded up), and the analysis
// metadata the composite publishes is delayed by the same n blocks.
//
// A chain is a subclass that says which stages to combine and how (DoGetConfig). Init fails with
// 1 when a stage cannot be made, the link layout is not planar (1) or spectra (2), or a required
// stage control is missing, and with a stage's own status when its Init fails; the composite is
// then left without stages. Process returns stage 1's status when nonzero, else stage 2's, and 1
// without stages. All allocation happens in Init; Process allocates nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audiofifo.h"
#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"
#include "vrprocessor/processor_factory.h"

// What a chain combines, and how. Owner selectors: 0 stage 1, 1 stage 2, anything else none
// (chains write 2); outputOwner 0 is stage 1, anything else stage 2.
struct CompositeConfig {
  vrprocessor::ProcessorType stage1Type = vrprocessor::ProcessorType::BypassProcessor;
  vrprocessor::ProcessorType stage2Type = vrprocessor::ProcessorType::BypassProcessor;
  int linkChannels = 0;  // channels from stage 1 to stage 2
  vrprocessor::DataType linkDataType = vrprocessor::DataType::Interleaved;  // Planar or SplitComplex
  int agcOwner = 0;               // the stage whose AGC control the composite drives
  int outputOwner = 0;            // the stage that gets the overall output gain
  int focusOwner = 0;             // the stage whose focus beams the composite drives
  int orientationOwner = 0;       // the stage whose source orientation and flip it drives
  int analysisMetadataOwner = 0;  // the stage whose analysis metadata it reads
  int synthesisMetadataLink = 0;  // 1: stage 2's synthesis metadata is fed from the analysis
  bool syncAudioAndMetadata = false;
  bool deviceToStage2 = false;  // stage 2 gets the capture-device name (else an empty one)
};

class CompositeProcessor : public BaseProcessor,
                           public IHpFilterControlObserver,
                           public IWindNoiseControlObserver,
                           public vrprocessor::IWindNoiseIndicatorObserver,
                           public ISourceLocalizationControlObserver,
                           public vrprocessor::ISourceLocalizationIndicationObserver {
 public:
  CompositeProcessor();
  ~CompositeProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  using BaseProcessor::SetOutputBuffer;
  // To stage 1.
  void SetInputBuffer(float const* const* input) override;
  // With synchronisation the composite's delay line writes the table; otherwise stage 2 does.
  void SetOutputBuffer(float* const* output) override;
  // Stage 1's groups under the registry's name prefix + ".ma1", stage 2's under ".ma2"; the
  // prefix is restored afterwards.
  void AddTraces(FIO_TRACE* trace) override;

  // Whether the composite has its own analysis-metadata (synthesis-metadata) control.
  bool IsAnalysisProcessor() const { return analysisMetadataControl != nullptr; }
  bool IsSynthesisProcessor() const { return synthesisMetadataControl != nullptr; }

  // Forwarding of the composite's own mode controls. Setters return the target's answer, 1
  // without a target; getters report 0 without one.
  int SetAgcMode(vrprocessor::AGC_MODE mode) override;
  int SetCustomMode(vrprocessor::CustomControlMode mode) override;
  vrprocessor::CustomControlMode GetCustomMode() const override;
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) override;
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) override;
  int SetCutoff(vrprocessor::HpFilterCutoff cutoff) override;
  void GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const override;
  int SetIndicationMode(vrprocessor::WindIndicationMode mode) override;
  void GetIndicationMode(vrprocessor::WindIndicationMode& mode) const override;
  int SetProcessingMode(vrprocessor::WindNoiseControlMode mode) override;
  void GetProcessingMode(vrprocessor::WindNoiseControlMode& mode) const override;
  // Stage 1's indications, passed to the composite's own controls.
  void Update(vrprocessor::WindParams params) override;
  void Update(vrprocessor::SourceLocalizationParams const& params) override;
  int SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode mode) override;
  vrprocessor::SourceLocalizationIndicationMode GetIndicationMode() const override;
  int SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode) override;
  vrprocessor::SourceLocalizationProcessingMode GetProcessingMode() const override;

 protected:
  // The chain's choice of stages for the composite's configuration; no side effects.
  virtual CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const = 0;
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

  // Destroys both stages, forgets the stage controls, empties the link and clears the extra
  // delay. The metadata queue and the delay line stay until synchronisation is set up again.
  void Reset();

  CompositeConfig compositeConfig;
  std::unique_ptr<vrprocessor::IProcessor> stage1;
  std::unique_ptr<vrprocessor::IProcessor> stage2;
  BufferArray<float> linkBuffer;  // linkChannels x frame size, for a planar link
  SplitComplexArray linkSpectra;  // linkChannels x (frame size + 1) bins, for a spectral link
  AudioFifo syncFifo;
  int syncDelay = 0;  // samples of extra audio delay

 private:
  unsigned int BuildChain(vrprocessor::ProcessorConfig const& config);
  unsigned int TakeStageControls();
  void setupAudioAndMetadataSync(int frameSize, int channels, vrprocessor::DataType outputType);
  vrprocessor::IProcessor* Owner(int selector) const;
  void ForwardControls();
  void PushMetadata(vrprocessor::metadatacontrol::DynamicMetadata const* m);
  void PublishOldestMetadata();

  // Stage controls, borrowed from the stages.
  vrprocessor::IAnalysisMetadataControl* analysisSource = nullptr;
  vrprocessor::ISynthesisMetadataControl* synthesisTarget = nullptr;
  vrprocessor::IOutputChannelControl* stage1Output = nullptr;
  vrprocessor::IOutputChannelControl* stage2Output = nullptr;
  vrprocessor::IOutputChannelControl* outputTarget = nullptr;
  vrprocessor::IAgcControl* agcTarget = nullptr;
  vrprocessor::IListenerControl* listenerTarget = nullptr;
  vrprocessor::IFocusControl* focusTarget = nullptr;
  vrprocessor::ISourceOrientationControl* orientationTarget = nullptr;
  vrprocessor::ISourceFlipControl* flipTarget = nullptr;
  vrprocessor::IDecompositionControl* decompositionTarget = nullptr;

  // The metadata queue: a ring of preallocated records, so a block's push and pop only copy.
  std::vector<vrprocessor::metadatacontrol::DynamicMetadata> metadataQueue;
  std::size_t queueHead = 0;
  std::size_t queueCount = 0;
};
