// Small processors for the engine, mixer and composite tests, registered under spare registry
// keys (the next VRProcessorInit removes them):
// - DelayProcessor: delays its planar input by a fixed number of samples, reports that as its
//   latency, and returns settable Init and Process statuses;
// - MetadataStage: copies its input to its output and writes a block counter into its analysis
//   metadata; it offers the controls a composite forwards and records what reaches them;
// - TestComposite: a CompositeProcessor whose chain record the test gives.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "audiofifo.h"
#include "baseprocessor.h"
#include "compositeprocessor.h"
#include "fio_trace.h"
#include "processor_test_util.h"
#include "processorregistry.h"

namespace enginetest {

// Gives tests stages whose audio, latency and status follow from constructor arguments, and whose
// received settings can be read back. SetInputBuffer keeps a borrowed table of channel pointers,
// and DoProcess copies from it into the output buffers that the base class holds. DoInit prepares
// what DoProcess relies on, such as the delay line or the metadata, so it has to run first. A
// composite reaches the stages through registry keys: RegisterDelay binds one to a factory, and
// TestChain names two of them in the record that TestComposite returns.
constexpr vrprocessor::ProcessorType Key(int k) { return static_cast<vrprocessor::ProcessorType>(k); }

// Spare keys.
constexpr vrprocessor::ProcessorType kStageKey = Key(100);
constexpr vrprocessor::ProcessorType kDelayKey = Key(101);
constexpr vrprocessor::ProcessorType kDelayKey2 = Key(102);
constexpr vrprocessor::ProcessorType kUnregisteredKey = Key(199);

// Starts from the open rules and replaces two lists, the AGC modes and the controls; whatever else
// OpenRules sets stays. The list is taken by value and moved, so a caller's braced list is not
// copied a second time.
inline SupportedConfig RulesWith(std::vector<std::pair<Control, bool>> controls) {
  SupportedConfig r = proctest::OpenRules();
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  r.controls = std::move(controls);
  return r;
}

// Rules offering the controls a composite forwards: output channel, AGC, analysis metadata,
// focus, source orientation and flip, high-pass filter, wind noise, custom, source localisation.
inline SupportedConfig ForwardedControlRules() {
  return RulesWith({{Control::OutputChannel, true},
                    {Control::Agc, true},
                    {Control::AnalysisMetadata, true},
                    {Control::Focus, true},
                    {Control::SourceOrientation, true},
                    {Control::SourceFlip, true},
                    {Control::HpFilter, true},
                    {Control::WindNoise, true},
                    {Control::Custom, true},
                    {Control::SourceLocalization, true}});
}

class DelayProcessor : public BaseProcessor {
 public:
  // A status of 0 means success, so with the defaults neither DoInit nor DoProcess reports an
  // error.
  explicit DelayProcessor(int delay, unsigned int processStatus = 0, unsigned int initStatus = 0)
      : delay(delay), processStatus(processStatus), initStatus(initStatus) {
    SetSupportedConfig(RulesWith({{Control::OutputChannel, true}}));
  }
  void Uninit() override { Reset(); }
  using BaseProcessor::SetInputBuffer;
  // The using-declaration above keeps the base class overloads visible, which this override would
  // otherwise hide. Just the pointer is stored, so the caller's table and its channels must stay
  // valid until DoProcess has read them.
  void SetInputBuffer(float const* const* in) override { input = in; }
  // Keeps the prefix in a string of its own, so a test can compare it later. The trace must not be
  // null.
  void AddTraces(FIO_TRACE* trace) override { tracePrefix = trace->namePrefix; }

  // Gives -1 while no spectral input is set, which cannot be mistaken for a real bin count.
  int SeenInputBins() const { return inputSpectra ? inputSpectra->bins : -1; }
  int SeenInputChannels() const { return inputSpectra ? inputSpectra->channels : -1; }
  std::string tracePrefix;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& c) override {
    // Returns before the line is built, so a refused Init leaves the previous line in place.
    if (initStatus) return initStatus;
    bool const planar = c.outputType == vrprocessor::DataType::Planar;
    // The line is asked for one frame plus the delay per channel: a frame of 480 with a delay of
    // 100 gives 580 samples. Any output type other than planar gets an interleaved line.
    line = AudioFifo(c.outputChannels, c.frameSize + delay, c.frameSize,
                     planar ? BufferType::Array : BufferType::Interleaved);
    return 0;
  }
  int DoGetLatency() const override { return delay; }
  unsigned int DoProcess() override {
    // With no planar input or no output buffers the block moves no audio, yet the configured
    // status is still returned.
    if (input && outputBuffers) {
      // Bounded by both channel counts, so a mono input with a stereo line fills channel 0 and
      // never reads past the input table.
      for (int i = 0; i < line.channels && i < config.inputChannels; ++i) {
        std::copy_n(input[i], line.frameSize, line.writePointers[i]);
      }
      // The output pointers are refreshed on every block and before Shift, because the buffers may
      // differ from those of the block before.
      std::copy_n(outputBuffers, line.outputCount, line.outputPointers.begin());
      line.Shift();
    }
    // Returned after the audio has moved, so a non-zero status does not suppress the output of
    // that block.
    return processStatus;
  }

 private:
  int delay;
  unsigned int processStatus;
  unsigned int initStatus;
  float const* const* input = nullptr;
  AudioFifo line;
};

// Registers a DelayProcessor under `key`.
inline void RegisterDelay(vrprocessor::ProcessorType key, int delay, unsigned int processStatus = 0,
                          unsigned int initStatus = 0) {
  // Captures by value, because the factory outlives this call and its arguments. Each call of it
  // creates a new processor with the same delay and statuses, handed over as a raw owning pointer.
  vrprocessor::RegisterProcessor(key, [=]() -> vrprocessor::IProcessor* {
    return new DelayProcessor(delay, processStatus, initStatus);
  });
}

// Initial dynamic metadata: energy band 0 holds -1; block k writes k there.
class MetadataStage : public BaseProcessor,
                      public IHpFilterControlObserver,
                      public IWindNoiseControlObserver,
                      public ISourceLocalizationControlObserver {
 public:
  static constexpr int kBeams = 2;

  MetadataStage() { SetSupportedConfig(ForwardedControlRules()); }
  void Uninit() override { Reset(); }
  using BaseProcessor::SetInputBuffer;
  void SetInputBuffer(float const* const* in) override { input = in; }
  void AddTraces(FIO_TRACE* trace) override { tracePrefix = trace->namePrefix; }

  int SetCutoff(vrprocessor::HpFilterCutoff c) override {
    cutoff = c;
    return 0;
  }
  void GetCutoff(vrprocessor::HpFilterCutoff& c) const override { c = cutoff; }
  int SetIndicationMode(vrprocessor::WindIndicationMode m) override {
    windIndication = m;
    return 0;
  }
  void GetIndicationMode(vrprocessor::WindIndicationMode& m) const override { m = windIndication; }
  int SetProcessingMode(vrprocessor::WindNoiseControlMode m) override {
    windProcessing = m;
    return 0;
  }
  void GetProcessingMode(vrprocessor::WindNoiseControlMode& m) const override { m = windProcessing; }
  // Shares its name with the wind noise setter; the enum type of the argument selects the
  // overload, so the two modes land in separate fields.
  int SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode m) override {
    localizationIndication = m;
    return 0;
  }
  vrprocessor::SourceLocalizationIndicationMode GetIndicationMode() const override {
    return localizationIndication;
  }
  // Unlike the other setters here it returns 1 and stores nothing, and the getter below reports On
  // whatever was passed. A test can thus see a non-zero result travel back through a composite.
  int SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode) override { return 1; }
  vrprocessor::SourceLocalizationProcessingMode GetProcessingMode() const override {
    return vrprocessor::SourceLocalizationProcessingMode::On;
  }
  int SetCustomMode(vrprocessor::CustomControlMode m) override {
    custom = m;
    return 0;
  }
  vrprocessor::CustomControlMode GetCustomMode() const override { return custom; }

  int SeenOutputBins() const { return outputSpectra ? outputSpectra->bins : -1; }
  std::string tracePrefix;
  // These fields are public so that a test can compare them directly with what it sent through the
  // controls.
  vrprocessor::HpFilterCutoff cutoff = vrprocessor::HpFilterCutoff::Off;
  vrprocessor::WindIndicationMode windIndication = vrprocessor::WindIndicationMode::Off;
  vrprocessor::WindNoiseControlMode windProcessing = vrprocessor::WindNoiseControlMode::Off;
  vrprocessor::SourceLocalizationIndicationMode localizationIndication =
      vrprocessor::SourceLocalizationIndicationMode::Off;
  vrprocessor::CustomControlMode custom = vrprocessor::CustomControlMode::Mode0;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const&) override {
    analysisMetadataControl->Init(2, 1, 1);
    // The block counter starts at 0 and rises, so -1 marks metadata that dates from before the
    // first block.
    float const initial[2] = {-1.0f, 0.0f};
    analysisMetadataControl->MutableDynamicMetadata()->SetEnergyBands(initial);
    focusControl = std::make_unique<FocusControl>(kBeams);
    // The class implements three observer interfaces, and each cast names the one being attached.
    // The high-pass and metadata controls must exist by now; the wind noise and localisation
    // controls are optional and are tested first.
    hpFilterControl->Attach(static_cast<IHpFilterControlObserver*>(this));
    if (windNoiseControl) windNoiseControl->Attach(static_cast<IWindNoiseControlObserver*>(this));
    if (sourceLocalizationControl) {
      sourceLocalizationControl->Attach(static_cast<ISourceLocalizationControlObserver*>(this));
    }
    // Restarts the count, so the first block after another Init writes 0 into the energy band
    // again.
    blocks = 0;
    return 0;
  }
  int DoGetLatency() const override { return 0; }
  unsigned int DoProcess() override {
    // The copy is skipped when a spectral output is set, but the metadata and indications below
    // are still written for that block.
    if (input && outputBuffers && !outputSpectra) {
      for (int i = 0; i < config.outputChannels && i < config.inputChannels; ++i) {
        std::copy_n(input[i], config.frameSize, outputBuffers[i]);
      }
    }
    float const values[2] = {static_cast<float>(blocks), 0.0f};
    analysisMetadataControl->MutableDynamicMetadata()->SetEnergyBands(values);
    if (windNoiseControl) windNoiseControl->SetWindIndication({true, blocks});
    if (sourceLocalizationControl) sourceLocalizationControl->SetSourceLocalization(localized);
    // Incremented after the values were handed out: block 0 reports 0 and leaves both the counter
    // and the id at 1 for block 1.
    localized[0].id = ++blocks;
    return 0;
  }

 private:
  float const* const* input = nullptr;
  int blocks = 0;
  vrprocessor::SourceLocalizationParams localized{{0, 30, 0, 50}};
};

class TestComposite : public CompositeProcessor {
 public:
  explicit TestComposite(CompositeConfig record) : record(record) {
    SetSupportedConfig(ForwardedControlRules());
  }
  bool HasStages() const { return stage1 || stage2; }
  // The composite keeps ownership of the stage; the pointer is null while there is none.
  vrprocessor::IProcessor* Stage1() const { return stage1.get(); }
  vrprocessor::IProcessor* Stage2() const { return stage2.get(); }
  int SyncDelay() const { return syncDelay; }

 protected:
  // Ignores the requested configuration, so the chain is the same for every Init.
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const&) const override { return record; }

 private:
  CompositeConfig record;
};

// Stage 1 the metadata stage, stage 2 the processor under kDelayKey, two planar link channels,
// controls owned by stage 1 except the output gain (stage 2), synchronised.
inline CompositeConfig TestChain() {
  CompositeConfig c;
  c.stage1Type = kStageKey;
  // The delay of this stage is whatever RegisterDelay bound to the key, so a test chooses it there
  // and not in the record.
  c.stage2Type = kDelayKey;
  c.linkChannels = 2;
  c.linkDataType = vrprocessor::DataType::Planar;
  // Owners are stage indices counted from 0: 0 is the metadata stage and 1 the delay stage.
  c.agcOwner = 0;
  c.outputOwner = 1;
  c.focusOwner = 0;
  c.orientationOwner = 0;
  c.analysisMetadataOwner = 0;
  c.synthesisMetadataLink = 0;
  c.syncAudioAndMetadata = true;
  return c;
}

}  // namespace enginetest
