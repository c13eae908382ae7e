// BaseProcessor: the base class of every processor.
//
// It implements the fixed public operations of vrprocessor::IProcessor as template methods
// around the per-processor hooks (DoInit, DoProcess, DoGetLatency, DoValidate), validates a
// configuration against the processor's rules (supportedconfig.h), creates and owns the controls
// the rules offer, and gives subclasses shared equipment: an output limiter, an output converter,
// an LFE scratch channel, loudspeaker-layout helpers and the mappings from control enumerations to
// the internal codes of the AGC and high-pass modules.
//
// Subclasses install their rules in their constructor with SetSupportedConfig, implement Uninit
// (releasing their own state, then calling Reset) and the hooks, and attach themselves in DoInit
// to the controls they observe other than AGC and custom, which Init attaches.
//
// Init statuses: 0 success; 1 failure while setting up (allocation, a rule set without exactly one
// inner gain, an exception from DoInit); otherwise the first failing rule:
//   11 sample rate, 12 frame size, 13 input channel count (or capture device and input count
//   disagree), 14 output channel count, 15 input DataType, 16 output DataType, 10 device name,
//   then the processor's own DoValidate code, then 17 loudspeaker-layout rule, 9 more than one LFE
//   channel, 1 to 8 an unusable validated layout (LoudspeakerConfig::ValidatePositions).
// A refused configuration changes nothing. A nonzero DoInit result is returned unchanged; the
// controls created before a failure stay in place.
//
// Processor objects are 32-byte aligned through the class allocation function. One thread at a
// time; controls are called on the thread that runs Process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "buffers.h"
#include "controlobservers.h"
#include "controls.h"
#include "hostinput.h"
#include "metadatacontrol.h"
#include "supportedconfig.h"
#include "vrprocessor/iprocessor.h"

struct AgcData;
struct AgcLimiterData;
class FIO_TRACE;

// Init statuses of the first rules ValidateConfig applies, in their order of application but the
// device name, which comes after the data types.
enum ConfigRuleStatus : unsigned int {
  kRefusedDeviceName = 10,
  kRefusedSampleRate = 11,
  kRefusedFrameSize = 12,
  kRefusedInputChannels = 13,
  kRefusedOutputChannels = 14,
  kRefusedInputType = 15,
  kRefusedOutputType = 16,
};

// The tuning document's high-pass cutoff mode.
enum class HpFilterCutoffMode : int32_t { Off = 0, Low = 1, Mid = 2, High = 3 };

// The 17 control kinds in the order of their Support/Get operations:
// X(name, kind, field, class, interface).
#define VEK_PROCESSOR_CONTROL_KINDS(X)                                                                       \
  X(InputChannel, Control::InputChannel, inputControl, InputControl, vrprocessor::IInputChannelControl)      \
  X(InputSpatial, Control::InputSpatial, inputSpatialControl, InputSpatialControl,                           \
    vrprocessor::IInputSpatialControl)                                                                       \
  X(OutputChannel, Control::OutputChannel, outputControl, OutputControl, vrprocessor::IOutputChannelControl) \
  X(SourceOrientation, Control::SourceOrientation, sourceOrientationControl, SourceOrientationControl,       \
    vrprocessor::ISourceOrientationControl)                                                                  \
  X(SourceFlip, Control::SourceFlip, sourceFlipControl, SourceFlipControl, vrprocessor::ISourceFlipControl)  \
  X(Decomposition, Control::Decomposition, decompositionControl, DecompositionControl,                       \
    vrprocessor::IDecompositionControl)                                                                      \
  X(Listener, Control::Listener, listenerControl, ListenerControl, vrprocessor::IListenerControl)            \
  X(AnalysisMetadata, Control::AnalysisMetadata, analysisMetadataControl, AnalysisMetadataControl,           \
    vrprocessor::IAnalysisMetadataControl)                                                                   \
  X(SynthesisMetadata, Control::SynthesisMetadata, synthesisMetadataControl, SynthesisMetadataControl,       \
    vrprocessor::ISynthesisMetadataControl)                                                                  \
  X(Agc, Control::Agc, agcControl, AgcControl, vrprocessor::IAgcControl)                                     \
  X(Vbap, Control::Vbap, vbapControl, VbapControl, vrprocessor::IVbapControl)                                \
  X(Focus, Control::Focus, focusControl, FocusControl, vrprocessor::IFocusControl)                           \
  X(GainEstimation, Control::GainEstimation, gainEstimationControl, GainEstimationControl,                   \
    vrprocessor::IGainEstimationControl)                                                                     \
  X(HpFilter, Control::HpFilter, hpFilterControl, HpFilterControl, vrprocessor::IHpFilterControl)            \
  X(WindNoise, Control::WindNoise, windNoiseControl, WindNoiseControl, vrprocessor::IWindNoiseControl)       \
  X(Custom, Control::Custom, customControl, CustomControl, vrprocessor::ICustomControl)                      \
  X(SourceLocalization, Control::SourceLocalization, sourceLocalizationControl, SourceLocalizationControl,   \
    vrprocessor::ISourceLocalizationControl)

class BaseProcessor : public vrprocessor::IProcessor,
                      public IAgcControlObserver,
                      public ICustomControlObserver {
 public:
  // 32-byte aligned storage for every processor object.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  BaseProcessor();
  ~BaseProcessor() override;
  BaseProcessor(BaseProcessor const&) = delete;
  BaseProcessor& operator=(BaseProcessor const&) = delete;

  // Template method: validate, store, create controls and equipment, DoInit, attach.
  unsigned int Init(vrprocessor::ProcessorConfig const& config) override;
  void Uninit() override = 0;
  vrprocessor::ProcessorConfig const& GetConfig() const override { return config; }
  // Does nothing; processors that read time-domain input override it, keeping the table that
  // HostInput returns for the host's.
  void SetInputBuffer(float const* const* input) override;
  void SetInputBuffer(SplitComplexArray& input) override { inputSpectra = &input; }
  void SetOutputBuffer(float* const* output) override { outputBuffers = output; }
  void SetOutputBuffer(SplitComplexArray& output) override { outputSpectra = &output; }
  // Cleans the frame of host PCM bound through HostInput (see hostinput.h), then DoProcess.
  unsigned int Process() override;
  int GetLatency() const override { return DoGetLatency(); }

  // SupportXControl(): the flag of kind X in the rules' control list. GetXControl(): the stored
  // control when SupportXControl() is true (null before Init), else null.
#define VEK_DECLARE_SUPPORT(name, kind, field, cls, iface) virtual bool Support##name##Control() const;
  VEK_PROCESSOR_CONTROL_KINDS(VEK_DECLARE_SUPPORT)
#undef VEK_DECLARE_SUPPORT
#define VEK_DECLARE_GET(name, kind, field, cls, iface) virtual iface* Get##name##Control() const;
  VEK_PROCESSOR_CONTROL_KINDS(VEK_DECLARE_GET)
#undef VEK_DECLARE_GET

  // Registers the processor's trace groups; the base registers none.
  virtual void AddTraces(FIO_TRACE* trace);

 protected:
  // For the SetInputBuffer override of a processor that reads the host's planar PCM: records the
  // host's channel pointers and returns the table to keep instead, the input stage's cleaned copy
  // of every channel the host gives (null where it gives none, null for a null table), refreshed by
  // every Process. Before Init it returns `host`.
  float const* const* HostInput(float const* const* host) { return hostInput.Bind(host); }
  virtual unsigned int DoInit(vrprocessor::ProcessorConfig const& config) = 0;
  virtual int DoGetLatency() const = 0;
  virtual unsigned int DoProcess() = 0;
  // A processor's own configuration check, run after the device rules; 0 accepts.
  virtual unsigned int DoValidate(vrprocessor::ProcessorConfig const& config) const;

 public:
  // 0 when the mode is in the rules' AGC-mode list, else 1. An accepted mode switches the
  // processor's AGC, when it runs one and the mode differs from the current one.
  int SetAgcMode(vrprocessor::AGC_MODE mode) override;
  // Hands the mode to the custom control; 1 without one. Processors that offer the custom control
  // override both custom operations: the control asks this processor back, and the base then
  // refuses (1) and reports mode 0 instead of recursing.
  int SetCustomMode(vrprocessor::CustomControlMode mode) override;
  vrprocessor::CustomControlMode GetCustomMode() const override;
  // Refused (1); leaves the argument unwritten.
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) override;
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) override;

  unsigned int ValidateConfig(vrprocessor::ProcessorConfig const& config) const;
  // The layout check of LsConfigType 3: an empty layout stands for the default layout of the
  // output count (1, 2, 4, 5, 7, 8, 10, 13 or 14 only, else 17); a given layout must have the
  // output count (else 17). Then 9 for more than lfeLimit LFE channels, else the layout's
  // ValidatePositions code.
  unsigned int ValidateLSConfig(vrprocessor::ProcessorConfig const& config, int lfeLimit) const;
  SupportedConfig const& GetSupportedConfig() const { return supportedConfig; }
  void SetSupportedConfig(SupportedConfig rules) { supportedConfig = std::move(rules); }
  int ValidateAgcMode(vrprocessor::AGC_MODE mode) const;
  // Marks the input as another processor's output (a chain's second stage, an inner analysis):
  // the input stage leaves it as it is. Takes effect at the next Init.
  void SetInputFromProcessor(bool fromProcessor) { inputFromProcessor = fromProcessor; }
  bool InputFromProcessor() const { return inputFromProcessor; }
  // Holds the peaks of the output limiters (the processor's own and its AGC's) at `ceiling` (see
  // agclimiter.h) until the next Init makes them anew. For a processor whose output is a transport
  // that a lossy host codec codes: an analysis, or a chain's stage that writes the transport.
  void SetLimiterCeiling(float ceiling);
  void SetInnerGain(float gain) { innerGain = gain; }
  float GetInnerGain() const { return innerGain; }

  // Releases what Init and DoInit built: the controls, the limiter, the AGC state, the converter
  // and the LFE scratch. Keeps the configuration, the rules, the inner gain and lfeIndex.
  void Reset();

  // lfeCount = number of LFE channels of the layout; lfeIndex = the last of them (unchanged when
  // there is none).
  void SetLFEIndex(int& lfeCount, vrprocessor::LoudspeakerConfig const& layout);
  // From the configuration's layout: lfeIndex as SetLFEIndex sets it, and `internal` = the layout
  // without its entries that are no loudspeaker (LFE and kind 0), or the default layout of the
  // output count when it is empty.
  void SetLFEIndexAndFormInternalLSConfig(vrprocessor::LoudspeakerConfig& internal,
                                          vrprocessor::ProcessorConfig const& config);
  // count = the loudspeaker channels (kind 1) of `in`; `out` gets their directions, in order. An
  // entry of kind 0 is left out like an LFE, so the count is lfeCount less than the channel count
  // only when every other entry is a loudspeaker (lfeCount itself is not needed).
  void SetLsConfigWithoutLFE(vrprocessor::LoudspeakerConfig& out, int& count,
                             vrprocessor::LoudspeakerConfig const& in, int lfeCount);
  // `count` output pointers for a renderer: entry lfeIndex (when it is in 0 .. count - 1), and
  // every entry of the configured layout that is no loudspeaker, is the first LFE scratch channel
  // (silent: no renderer writes it); every other entry the next pointer of `channels`, which holds
  // one pointer per loudspeaker, in layout order. Allocates: call at set-up.
  std::vector<float*> SetLsOutputBuffers(float* const* channels, int count);

  // The control lookup by interface type (see the specialisations below).
  template <class I>
  bool SupportControl() const;
  template <class I>
  I* GetControl() const;

 protected:
  struct AgcLimiterDeleter {
    void operator()(AgcLimiterData* p) const;
  };
  struct AgcDeleter {
    void operator()(AgcData* p) const;
  };

  float* const* outputBuffers = nullptr;       // not owned
  SplitComplexArray* inputSpectra = nullptr;   // not owned
  SplitComplexArray* outputSpectra = nullptr;  // not owned
  int lsChannels = 0;                          // loudspeaker (panning) channels of a renderer
  int decorrelatorChannels = 0;                // decorrelated channels of a renderer, at most 12
  int lfeIndex = 0;                            // LFE channel of the output layout; -1 after Init when none
#define VEK_DECLARE_FIELD(name, kind, field, cls, iface) std::unique_ptr<cls> field;
  VEK_PROCESSOR_CONTROL_KINDS(VEK_DECLARE_FIELD)
#undef VEK_DECLARE_FIELD
  std::unique_ptr<AgcLimiterData, AgcLimiterDeleter> agcLimiter;
  std::unique_ptr<AgcData, AgcDeleter> agc;  // made by subclasses with initAgc
  std::unique_ptr<BufferConverter> outputConverter;
  BufferArray<float> lfeBuffer;  // sized by subclasses, typically 1 x frame size
  vrprocessor::ProcessorConfig config;
  SupportedConfig supportedConfig;
  float innerGain = 0.0f;

 private:
  void CreateControls(vrprocessor::ProcessorConfig const& c);
  HostPcmInput hostInput;           // sized at Init for planar host input
  bool inputFromProcessor = false;  // no input stage
  mutable bool customCallActive = false;
};

#define VEK_SPECIALISE_LOOKUP(name, kind, field, cls, iface) \
  template <>                                                \
  inline bool BaseProcessor::SupportControl<iface>() const { \
    return Support##name##Control();                         \
  }                                                          \
  template <>                                                \
  inline iface* BaseProcessor::GetControl<iface>() const {   \
    return Get##name##Control();                             \
  }
VEK_PROCESSOR_CONTROL_KINDS(VEK_SPECIALISE_LOOKUP)
#undef VEK_SPECIALISE_LOOKUP

// Calls the processor's AddTraces; does nothing for null or a processor that is not a
// BaseProcessor.
void AddTraces(vrprocessor::IProcessor* processor, FIO_TRACE* trace);
// Calls the processor's SetInputFromProcessor(true); does nothing for null or a processor that is
// not a BaseProcessor. Owners call it for a processor they feed from another one, before its Init.
void MarkInputFromProcessor(vrprocessor::IProcessor* processor);

// The AGC module's internal mode: 3 - mode for modes 0 to 3, 3 for every other value.
int MapAgcMode(vrprocessor::AGC_MODE mode);
// The AGC module's noise-suppression flag: 0 for mode 1 (on), 1 otherwise.
int MapNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode);
// The high-pass module's cutoff index: 1, 2 and 3 unchanged, everything else 0.
int MapHpFilterCutoff(vrprocessor::HpFilterCutoff cutoff);
int MapHpFilterCutoff(HpFilterCutoffMode mode);
