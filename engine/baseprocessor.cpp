/*
 * Does the work shared by processors: checks a configuration against the rules in supportedConfig,
 * creates the controls, limiter and converter those rules call for, and separates LFE channels
 * from loudspeakers. Init validates before it changes anything, then builds the shared parts, and
 * only then calls the derived DoInit, which can therefore use them. Process refreshes the host
 * input before the derived DoProcess runs. A status of 0 means success, and an exception inside
 * Init becomes status 1. Reset drops the controls and processing parts, after which the control
 * getters give null until the next Init.
 */
#include "baseprocessor.h"
#include "allocation_note.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "agc.h"
#include "agclimiter.h"
#include "devconfig.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::DataType;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorConfig;

namespace {

constexpr std::size_t kProcessorAlignment = 32;

bool Lists(std::vector<AGC_MODE> const& modes, AGC_MODE mode) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// A limiter is made for rule sets whose AGC modes include the limiter (or the processor-specific
// mode 4) and neither the user nor the auto mode.
bool WantsLimiter(std::vector<AGC_MODE> const& modes) {
  return !modes.empty() && (Lists(modes, AGC_MODE::Limiter) || Lists(modes, AGC_MODE::ProcessorSpecific)) &&
         !Lists(modes, AGC_MODE::User) && !Lists(modes, AGC_MODE::Auto);
}

// Output channel counts that have a default layout.
bool HasDefaultLayout(int channels) {
  static constexpr int kCounts[] = {1, 2, 4, 5, 7, 8, 10, 13, 14};
  return std::find(std::begin(kCounts), std::end(kCounts), channels) != std::end(kCounts);
}

// True for a layout entry that is a loudspeaker (kind 1); an LFE or a positioned source (kind 0)
// is none.
bool IsLoudspeakerEntry(LoudspeakerConfig const& layout, int index) {
  // Starting from Lfe means that a kind left unwritten cannot pass for a loudspeaker.
  ChannelMetadata kind = ChannelMetadata::Lfe;
  return layout.GetChannelMetadata(index, kind) == 0 && kind == ChannelMetadata::Loudspeaker;
}

int LoudspeakerEntryCount(LoudspeakerConfig const& layout) {
  int count = 0;
  for (int i = 0; i < layout.ChannelCount(); ++i) count += IsLoudspeakerEntry(layout, i) ? 1 : 0;
  return count;
}

// Only the channel count is judged here. Under EmptyOrInput with 6 inputs, a layout of 0 or 6
// entries passes and one of 4 gives 17. Validated is handled by ValidateConfig before this is
// reached, and the remaining rules accept any layout.
unsigned int CheckLayoutRule(LsConfigType rule, ProcessorConfig const& c) {
  int n = c.lsConfig.ChannelCount();
  switch (rule) {
    case LsConfigType::Empty:
      return n > 0 ? 17u : 0u;
    case LsConfigType::EmptyOrInput:
      return n > 0 && n != c.inputChannels ? 17u : 0u;
    default:
      return 0u;
  }
}

}  // namespace

// Memory from the aligned form must be released with the same alignment, so this and the delete
// below have to change together. Derived classes inherit both unless they declare their own.
void* BaseProcessor::operator new(std::size_t size) {
  return ::operator new(size, std::align_val_t(kProcessorAlignment));
}

void BaseProcessor::operator delete(void* p) noexcept {
  ::operator delete(p, std::align_val_t(kProcessorAlignment));
}

// These let the smart pointers release the limiter and AGC state through their own free functions
// instead of delete.
void BaseProcessor::AgcLimiterDeleter::operator()(AgcLimiterData* p) const { freeAgcLimiter(p); }
void BaseProcessor::AgcDeleter::operator()(AgcData* p) const { freeAgc(p); }

BaseProcessor::BaseProcessor() = default;
BaseProcessor::~BaseProcessor() = default;

void BaseProcessor::SetInputBuffer(float const* const*) {}

// The refresh has to come first so that DoProcess works on the current host input.
unsigned int BaseProcessor::Process() {
  hostInput.Refresh();
  return DoProcess();
}

void BaseProcessor::AddTraces(FIO_TRACE*) {}

// Adds no constraint by default; a derived class returns a non-zero code here to refuse a
// configuration.
unsigned int BaseProcessor::DoValidate(ProcessorConfig const&) const { return 0; }

// For each control kind this generates a support query and a getter. The getter needs both a
// supported kind and a created object: it returns null before Init, after Reset, and for a
// supported control that CreateControls left out.
#define VEK_DEFINE_SUPPORT(name, kind, field, cls, iface)      \
  bool BaseProcessor::Support##name##Control() const {         \
    return IsControlSupported(supportedConfig.controls, kind); \
  }                                                            \
  iface* BaseProcessor::Get##name##Control() const {           \
    return Support##name##Control() ? field.get() : nullptr;   \
  }
VEK_PROCESSOR_CONTROL_KINDS(VEK_DEFINE_SUPPORT)
#undef VEK_DEFINE_SUPPORT

unsigned int BaseProcessor::ValidateConfig(ProcessorConfig const& c) const {
  // The first failing check decides the code, so the order matters when a configuration breaks
  // several rules.
  SupportedConfig const& r = supportedConfig;
  if (!RunForeach(c.sampleRate, r.sampleRates, r.sampleRateCompare)) return kRefusedSampleRate;
  if (!RunForeach(c.frameSize, r.frameSizes, r.frameSizeCompare)) return kRefusedFrameSize;
  if (!RunForeach(c.inputChannels, r.inputChannelCounts, r.inputChannelCompare)) return kRefusedInputChannels;
  if (!RunForeach(c.outputChannels, r.outputChannelCounts, r.outputChannelCompare)) {
    return kRefusedOutputChannels;
  }
  if (!RunForeach(c.inputType, r.inputDataTypes, r.inputDataTypeCompare)) return kRefusedInputType;
  if (!RunForeach(c.outputType, r.outputDataTypes, r.outputDataTypeCompare)) return kRefusedOutputType;
  if (!RunForeach(c.device, r.deviceNames, r.deviceNameCompare)) return kRefusedDeviceName;
  // A device list of exactly two empty names marks an optional device: no channel-count check.
  if (!c.device.empty() && !r.deviceNames.empty() &&
      std::count(r.deviceNames.begin(), r.deviceNames.end(), std::string()) != 2 &&
      !devconfig::ValidateDeviceWithVrProtos(c.device, c.inputChannels)) {
    return kRefusedInputChannels;
  }
  // The derived check runs after the shared ones, so it can rely on rates, counts, types and
  // device having passed. Its own code is returned unchanged.
  if (unsigned int own = DoValidate(c)) return own;
  // Only the first listed layout rule is applied; an empty list behaves as None and accepts any
  // layout.
  LsConfigType rule = r.lsConfigTypes.empty() ? LsConfigType::None : r.lsConfigTypes.front();
  if (rule == LsConfigType::Validated) return ValidateLSConfig(c, 1);
  return CheckLayoutRule(rule, c);
}

unsigned int BaseProcessor::ValidateLSConfig(ProcessorConfig const& c, int lfeLimit) const {
  // Declared at function scope because candidate may point to it until the last check. An empty
  // layout is judged as the default for the output count: 5 outputs continue with that default,
  // while 6 have none and give 17.
  LoudspeakerConfig defaultLayout;
  LoudspeakerConfig const* candidate = &c.lsConfig;
  if (c.lsConfig.ChannelCount() == 0) {
    if (!HasDefaultLayout(c.outputChannels)) return 17;
    defaultLayout.SetChannelCount(c.outputChannels);
    candidate = &defaultLayout;
  } else if (c.lsConfig.ChannelCount() != c.outputChannels) {
    return 17;
  }
  // A non-zero LFE result is returned at once, so positions are checked only when the LFE count is
  // acceptable.
  if (int lfe = candidate->ValidateLFECount(lfeLimit)) return static_cast<unsigned int>(lfe);
  return static_cast<unsigned int>(candidate->ValidatePositions());
}

int BaseProcessor::ValidateAgcMode(AGC_MODE mode) const {
  return Lists(supportedConfig.agcModes, mode) ? 0 : 1;
}

// A repeated call replaces each supported control, so pointers obtained earlier from the getters
// are then no longer valid. Kinds that are not supported are skipped.
void BaseProcessor::CreateControls(ProcessorConfig const& c) {
  if (SupportInputChannelControl()) inputControl = std::make_unique<InputControl>(c.inputChannels);
  if (SupportInputSpatialControl()) {
    inputSpatialControl = std::make_unique<InputSpatialControl>(c.inputChannels);
  }
  if (SupportOutputChannelControl()) {
    outputControl = std::make_unique<OutputControl>(c.outputChannels);
  }
  if (SupportSourceOrientationControl()) {
    sourceOrientationControl = std::make_unique<SourceOrientationControl>();
  }
  if (SupportListenerControl()) listenerControl = std::make_unique<ListenerControl>();
  if (SupportSourceFlipControl()) sourceFlipControl = std::make_unique<SourceFlipControl>();
  if (SupportDecompositionControl()) {
    decompositionControl = std::make_unique<DecompositionControl>();
  }
  if (SupportAnalysisMetadataControl()) {
    analysisMetadataControl = std::make_unique<AnalysisMetadataControl>();
  }
  if (SupportSynthesisMetadataControl()) {
    synthesisMetadataControl = std::make_unique<SynthesisMetadataControl>();
  }
  if (SupportAgcControl()) agcControl = std::make_unique<AgcControl>();
  if (SupportVbapControl()) vbapControl = std::make_unique<VbapControl>();
  if (SupportFocusControl()) focusControl = std::make_unique<FocusControl>(1);
  if (SupportGainEstimationControl()) {
    gainEstimationControl = std::make_unique<GainEstimationControl>();
  }
  if (SupportHpFilterControl()) hpFilterControl = std::make_unique<HpFilterControl>();
  if (SupportCustomControl()) customControl = std::make_unique<CustomControl>();
  // Wind noise and source localisation exist only for phones.
  bool phone = (SupportWindNoiseControl() || SupportSourceLocalizationControl()) &&
               devconfig::ValidateMobileDevice(c.device);
  // On other devices the pointer stays unset even though the support query answers true, so
  // callers must test the getter's result.
  if (SupportWindNoiseControl() && phone) windNoiseControl = std::make_unique<WindNoiseControl>();
  if (SupportSourceLocalizationControl() && phone) {
    sourceLocalizationControl = std::make_unique<SourceLocalizationControl>();
  }
}

unsigned int BaseProcessor::Init(ProcessorConfig const& c) {
  try {
    // Nothing in the object has changed at this point, so a refused configuration leaves an
    // earlier set-up as it was. A failure further down leaves the parts made so far until Reset or
    // destruction.
    if (unsigned int refused = ValidateConfig(c)) return refused;
    config = c;
    outputBuffers = nullptr;
    innerGain = 0.0f;
    lsChannels = 0;
    decorrelatorChannels = 0;
    lfeIndex = -1;
    // Split-complex input and input from another processor do not arrive as host PCM, so the host
    // buffer is then prepared with 0 channels. The inputFromProcessor flag must therefore be set
    // before Init.
    bool const hostPcm = config.inputType != DataType::SplitComplex && !inputFromProcessor;
    hostInput.Prepare(hostPcm ? config.inputChannels : 0, config.frameSize);
    CreateControls(config);
    if (WantsLimiter(supportedConfig.agcModes)) {
      AgcLimiterData* limiter = nullptr;
      if (!initAgcLimiter(&limiter, config.sampleRate, config.outputChannels)) return 1;
      // Ownership passes to the member only after the limiter was made successfully.
      agcLimiter.reset(limiter);
    }
    outputConverter = std::make_unique<BufferConverter>(
        BufferType::Array,
        config.outputType == DataType::Planar ? BufferType::Array : BufferType::Interleaved,
        config.outputChannels);
    // Exactly one inner gain must be listed. The exception is caught at the end of this function
    // and becomes status 1 without an allocation note, since it is not std::bad_alloc.
    if (supportedConfig.innerGains.size() != 1) throw std::invalid_argument("innerGain");
    innerGain = supportedConfig.innerGains.front();
    if (unsigned int failed = DoInit(config)) return failed;
    // Controls are attached last, so they get a pointer to this processor only once DoInit has
    // succeeded.
    if (agcControl) agcControl->Attach(this);
    if (customControl) customControl->Attach(this);
    return 0;
  } catch (...) {
    // Status 1 alone does not tell memory exhaustion from other failures; the note keeps that
    // distinction for the caller.
    vrprocessor::NoteCurrentException();
    return 1;
  }
}

// The stored configuration, inner gain, LFE index and host input are not touched here; Init sets
// them again.
void BaseProcessor::Reset() {
  inputControl.reset();
  inputSpatialControl.reset();
  outputControl.reset();
  sourceOrientationControl.reset();
  listenerControl.reset();
  synthesisMetadataControl.reset();
  sourceFlipControl.reset();
  decompositionControl.reset();
  analysisMetadataControl.reset();
  agcControl.reset();
  vbapControl.reset();
  focusControl.reset();
  gainEstimationControl.reset();
  hpFilterControl.reset();
  windNoiseControl.reset();
  customControl.reset();
  sourceLocalizationControl.reset();
  agcLimiter.reset();
  agc.reset();
  outputConverter.reset();
  lfeBuffer = BufferArray<float>();
}

void BaseProcessor::SetLimiterCeiling(float ceiling) {
  // The ceiling goes to the standalone limiter and, when an AGC exists, to the limiter inside it
  // as well.
  setAgcLimiterCeiling(agcLimiter.get(), ceiling);
  if (agc) setAgcLimiterCeiling(agc->limiter, ceiling);
}

// An unsupported mode gives 1. A supported mode gives 0 even when there is no AGC to apply it to,
// and an AGC already in that mode is left alone.
int BaseProcessor::SetAgcMode(AGC_MODE mode) {
  if (ValidateAgcMode(mode) != 0) return 1;
  int const internal = MapAgcMode(mode);
  if (agc && agc->mode != internal) ::SetAgcMode(agc.get(), internal);
  return 0;
}

int BaseProcessor::SetCustomMode(vrprocessor::CustomControlMode mode) {
  // The control holds a pointer back to this processor, so its SetMode may call in here again. The
  // flag makes such a nested call return 1 instead of recursing without end.
  if (!customControl || customCallActive) return 1;
  customCallActive = true;
  int result = customControl->SetMode(mode);
  customCallActive = false;
  return result;
}

vrprocessor::CustomControlMode BaseProcessor::GetCustomMode() const {
  // Shares the flag with SetCustomMode, so a nested query from either direction gets Mode0.
  if (!customControl || customCallActive) return vrprocessor::CustomControlMode::Mode0;
  customCallActive = true;
  vrprocessor::CustomControlMode mode = customControl->GetMode();
  customCallActive = false;
  return mode;
}

// Refuses by default; the matching getter below leaves its argument unchanged.
int BaseProcessor::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode) { return 1; }

void BaseProcessor::GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode&) {}

// Counts each LFE entry but remembers only the last: LFEs at 3 and 9 give a count of 2 and
// lfeIndex 9. Without any LFE, lfeIndex keeps its value, which Init has set to -1.
void BaseProcessor::SetLFEIndex(int& lfeCount, LoudspeakerConfig const& layout) {
  lfeCount = 0;
  for (int i = 0; i < layout.ChannelCount(); ++i) {
    ChannelMetadata kind = ChannelMetadata::Loudspeaker;
    if (layout.GetChannelMetadata(i, kind) == 0 && kind == ChannelMetadata::Lfe) {
      ++lfeCount;
      lfeIndex = i;
    }
  }
}

void BaseProcessor::SetLsConfigWithoutLFE(LoudspeakerConfig& out, int& count, LoudspeakerConfig const& in,
                                          int /*lfeCount*/) {
  // Only loudspeaker entries are kept: an entry of kind 0 is taken out with the LFE, so the count
  // is that of the loudspeakers and every kept direction is a real one.
  count = LoudspeakerEntryCount(in);
  // The output is resized before the input is read, so the two must be different objects.
  out.SetChannelCount(count);
  int next = 0;
  for (int i = 0; i < in.ChannelCount(); ++i) {
    if (!IsLoudspeakerEntry(in, i)) continue;
    double azimuth = 0.0;
    double elevation = 0.0;
    in.GetLoudspeakerPosition(i, azimuth, elevation);
    out.SetLoudspeakerPosition(next++, azimuth, elevation);
  }
}

void BaseProcessor::SetLFEIndexAndFormInternalLSConfig(LoudspeakerConfig& internal,
                                                       ProcessorConfig const& c) {
  int lfeCount = 0;
  SetLFEIndex(lfeCount, c.lsConfig);
  // An empty layout becomes the default for the output count, a layout of loudspeakers alone is
  // copied, and any other is reduced. Six entries with one LFE and five loudspeakers give an
  // internal layout of five.
  if (c.lsConfig.ChannelCount() == 0) {
    internal = LoudspeakerConfig(c.outputChannels);
  } else if (LoudspeakerEntryCount(c.lsConfig) == c.lsConfig.ChannelCount()) {
    internal = c.lsConfig;
  } else {
    int count = 0;
    SetLsConfigWithoutLFE(internal, count, c.lsConfig, lfeCount);
  }
}

std::vector<float*> BaseProcessor::SetLsOutputBuffers(float* const* channels, int count) {
  std::vector<float*> out(static_cast<std::size_t>(std::max(count, 0)), nullptr);
  float* lfe = lfeBuffer.pointers.empty() ? nullptr : lfeBuffer.pointers.front();
  // Entries of the configured layout that are no loudspeaker (kind 0, or an LFE besides lfeIndex)
  // take the silent scratch channel too, so each loudspeaker entry gets its own signal.
  LoudspeakerConfig const& layout = config.lsConfig;
  int next = 0;
  for (int i = 0; i < count; ++i) {
    // The source index advances only for slots that carry sound. With 6 outputs and the LFE at 3,
    // the result is channels 0, 1, 2, then the scratch buffer, then channels 3 and 4; channels
    // must hold a pointer for each such slot. Slots past the end of the layout count as
    // loudspeakers, and the scratch pointer is null while lfeBuffer is empty.
    bool const silent = i == lfeIndex || (i < layout.ChannelCount() && !IsLoudspeakerEntry(layout, i));
    out[i] = silent ? lfe : (channels ? channels[next++] : nullptr);
  }
  return out;
}

void AddTraces(vrprocessor::IProcessor* processor, FIO_TRACE* trace) {
  // A null processor, or one not derived from BaseProcessor, gives a null cast and is ignored.
  if (auto* base = dynamic_cast<BaseProcessor*>(processor)) base->AddTraces(trace);
}

// Call this before Init, which reads the flag when it sizes the host input.
void MarkInputFromProcessor(vrprocessor::IProcessor* processor) {
  if (auto* base = dynamic_cast<BaseProcessor*>(processor)) base->SetInputFromProcessor(true);
}

// Reverses the order of the first four modes: 0, 1, 2, 3 become 3, 2, 1, 0. The unsigned cast
// turns negative values into large ones, so they fall into the same default of 3 as mode 4.
int MapAgcMode(AGC_MODE mode) {
  auto m = static_cast<uint32_t>(mode);
  return m <= 3u ? 3 - static_cast<int>(m) : 3;
}

int MapNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) {
  return mode == vrprocessor::NoiseSuppressionMode::On ? 0 : 1;
}

namespace {
// Values 1 to 3 pass through and anything else becomes 0, so both overloads below return an index
// in 0..3.
int CutoffIndex(int32_t v) { return v >= 1 && v <= 3 ? v : 0; }
}  // namespace

int MapHpFilterCutoff(vrprocessor::HpFilterCutoff cutoff) {
  return CutoffIndex(static_cast<int32_t>(cutoff));
}

int MapHpFilterCutoff(HpFilterCutoffMode mode) { return CutoffIndex(static_cast<int32_t>(mode)); }
