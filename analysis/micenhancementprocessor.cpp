/*
 * Enhances a selection of the host's microphones and returns one processed channel per output,
 * without a direction analysis. Build takes channel order and EQ from the device tunings and sets
 * up the AGC and noise stages on the EQ's band limits. Each frame is high-passed into the
 * processor's own buffer, transformed, scaled by the combined gains in one pass over the spectra,
 * transformed back, limited and converted to the host's layout. Init has to succeed and
 * SetInputBuffer has to supply pointers before DoProcess accepts a frame. A change of AGC mode
 * also switches noise suppression.
 */
#include "micenhancementprocessor.h"

#include <cmath>
#include <string>

#include "agc.h"
#include "agclimiter.h"
#include "frontendcontrols.h"
#include "logger_registry.h"
#include "mobilefrontend.h"

using vrprocessor::DataType;

namespace {

constexpr char kLogTag[] = "Microphone enhancement";
constexpr int kFrameSize = 1024;
constexpr int kFftSize = 2 * kFrameSize;
constexpr int kBins = kFrameSize + 1;
constexpr int kBands = 32;
constexpr int kAgcProcessorKind = 4;
constexpr int kLatency = 1024;

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {kFrameSize};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE<std::string>;
  r.inputChannelCounts = {0};
  r.inputChannelCompare = GREATER<int>;
  r.outputChannelCounts = {0};
  r.outputChannelCompare = GREATER<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::None};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Off, vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::User,
                vrprocessor::AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false},  {Control::InputSpatial, false},
                {Control::OutputChannel, true},  {Control::Listener, false},
                {Control::Agc, true},            {Control::AnalysisMetadata, false},
                {Control::Focus, false},         {Control::HpFilter, true},
                {Control::Custom, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicEnhancementProcessor::Create() { return new MicEnhancementProcessor(); }

MicEnhancementProcessor::MicEnhancementProcessor() { SetSupportedConfig(kRules); }

MicEnhancementProcessor::~MicEnhancementProcessor() { Reset(); }

void MicEnhancementProcessor::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

void MicEnhancementProcessor::Reset() {
  deviceConfig.reset();
  analysisData.reset();
  analysisStft.reset();
  synthesisStft.reset();
  spectra = SplitComplexArray(0, 0);
  // The base's pointer is cleared only if it refers to this object's spectra, which have just been
  // emptied; otherwise the base would go on offering an array without data.
  if (inputSpectra == &spectra) inputSpectra = nullptr;
  outputBuffer = BufferArray<float>();
  filteredInput = BufferArray<float>();
  inputPointers.clear();
  noiseGains.clear();
  eq.reset();
  noiseMic.reset();
  hpFilter.reset();
  agc.reset();
  channelMapper = ChannelMapper();
}

unsigned int MicEnhancementProcessor::DoValidate(vrprocessor::ProcessorConfig const& c) const {
  // Each output is one enhanced microphone, so 4 inputs can serve 2 outputs, but 2 inputs cannot
  // serve 4 and return 14.
  return c.inputChannels < c.outputChannels ? 14 : 0;
}

int MicEnhancementProcessor::DoGetLatency() const { return kLatency; }

void MicEnhancementProcessor::SetInputBuffer(float const* const* in) {
  in = HostInput(in);
  int const channels = static_cast<int>(inputPointers.size());
  // There is one entry per output, not per input: with 4 inputs and 2 outputs just the two mapped
  // channels are read. A null list clears the entries, and DoProcess then returns 1.
  for (int i = 0; i < channels; ++i) inputPointers[i] = in ? in[channelMapper[i]] : nullptr;
}

unsigned int MicEnhancementProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  return BuildOrReset(kLogTag, c, [&] { return Build(c); }, [this] { Reset(); });
}

unsigned int MicEnhancementProcessor::Build(vrprocessor::ProcessorConfig const& c) {
  Reset();
  int const inputs = c.inputChannels;
  int const outputs = c.outputChannels;
  char const* device = c.device.c_str();

  deviceConfig = devconfig::MakeDeviceConfig(c.device);
  if (!deviceConfig) return 1;
  AnalysisDataMobile* analysis = nullptr;
  if (!initAnalysisDataMobile(&analysis, deviceConfig->GetApTunings(), kBins, false)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": analysis tunings not usable", device);
    return 1;
  }
  analysisData.reset(analysis);
  // The tunings are reached through analysisData, so it has to outlive their use in the channel
  // mapping and the EQ below.
  AP_Tunings const* tunings = analysisData->tunings;

  channelMapper = ChannelMapper(outputs, tunings->input_mapping);
  // The mapping has one entry per output but may name any input, so it is checked against the
  // input count. SetInputBuffer relies on this and does not test its indices.
  if (!channelMapper.IsValidFor(inputs)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": input_mapping names a channel outside 0..%d", device, inputs - 1);
    return 1;
  }
  if (deviceConfig->GetHpTuneMicParameterCount() < outputs) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": %d high-pass gains for %d outputs", device,
                   deviceConfig->GetHpTuneMicParameterCount(), outputs);
    return 1;
  }
  std::vector<const AgcParameters*> agcSets = deviceConfig->GetAgcParameters(kAgcProcessorKind);
  if (agcSets.empty()) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no AGC parameter set for this processor", device);
    return 1;
  }

  // Comes before the AGC and the noise stage because both are initialised with its band limits.
  // With one shared table, band b means the same bins in all three when eq->Process combines their
  // gains.
  InitEq(eq, tunings, kBands, kBins, outputs);
  int const* bandLimits = eq->FreqBandLimitsBins().data();

  StftData* stftIn = nullptr;
  StftData* stftOut = nullptr;
  if (!initSTFT(&stftIn, kFftSize, kFrameSize, outputs, 0)) return 1;
  analysisStft.reset(stftIn);
  if (!initSTFT(&stftOut, kFftSize, kFrameSize, outputs, 1)) return 1;
  synthesisStft.reset(stftOut);
  // Only the analysis STFT gets these windows; the synthesis STFT keeps what initSTFT gave it.
  SetMobileSpacStftWindows(analysisStft.get(), kFftSize);
  float const fftScale = analysisStft->fft->forwardScale;

  AgcData* agcState = nullptr;
  if (!initAgc(&agcState, kFftSize, kFrameSize, c.sampleRate, outputs, outputs, kBands, bandLimits, fftScale,
               &agcSets)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": AGC parameters not usable", device);
    return 1;
  }
  agc.reset(agcState);

  NoiseMicData* noise = nullptr;
  if (!initNoiseMic(&noise, kFftSize, c.sampleRate, outputs, kBands, bandLimits, deviceConfig->GetNoiseMicParameters(),
                    fftScale)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": noise-microphone parameters not usable", device);
    return 1;
  }
  noiseMic.reset(noise);
  // Pointers into the noise stage's own tables, so eq->Process sees each frame's new gains without
  // a copy. Reset clears them together with noiseMic.
  for (int ch = 0; ch < outputs; ++ch) noiseGains.push_back(noiseMic->channels[ch].gain.data());

  HpFilterData* hp = nullptr;
  if (!initHpFilter(&hp, kFrameSize, outputs, deviceConfig->GetHpTuneMicParameters())) return 1;
  hpFilter.reset(hp);

  spectra = SplitComplexArray(outputs, kBins);
  inputSpectra = &spectra;
  outputBuffer = BufferArray<float>(outputs, kFrameSize);
  filteredInput = BufferArray<float>(outputs, kFrameSize);
  // Ties the transform's input to filteredInput once, so the high-pass filter's output needs no
  // further copy. filteredInput must not be replaced afterwards without setting these pointers
  // again.
  for (int ch = 0; ch < outputs; ++ch) analysisStft->input[ch] = filteredInput.pointers[ch];
  // Null entries make DoProcess return 1 until SetInputBuffer has been called after Init.
  inputPointers.assign(outputs, nullptr);
  if (hpFilterControl) hpFilterControl->Attach(this);
  return 0;
}

unsigned int MicEnhancementProcessor::DoProcess() {
  if (!agc || !hpFilter || !noiseMic || !eq || !outputConverter || !outputBuffers || !outputControl) return 1;
  for (float const* p : inputPointers)
    if (!p) return 1;
  int const outputs = config.outputChannels;
  // Interleaved output goes into the first host buffer alone, so the others may be null.
  int const written = config.outputType == DataType::Planar ? outputs : 1;
  for (int j = 0; j < written; ++j)
    if (!outputBuffers[j]) return 1;

  // A host gain that is not finite mutes the frame and counts as 0.
  float const hostGain = outputControl->GetGain();
  bool const mute = outputControl->GetMute() || !std::isfinite(hostGain);
  float const gain = FrameOutputGain(hostGain, false);
  // Reads the host's channels and writes to filteredInput, which keeps the host's buffers
  // unchanged and fills the STFT's input.
  ProcessHpFilter(hpFilter.get(), inputPointers.data(), filteredInput.pointers.data());
  DSPSplitComplex* s = spectra.data.data();
  stft(analysisStft.get(), s, outputs, mute, nullptr);
  int const* bandLimits = eq->FreqBandLimitsBins().data();
  // The order is fixed by the data: this step provides the band powers that the noise stage reads,
  // and both gain sets must be ready before eq->Process applies them to the spectra. The limiter
  // works on samples and so follows the inverse transform.
  ProcessAgcMobileAnalysis(agc.get(), s, bandLimits, &eq->EqGains(), noiseMic->mode == 0, innerGain, gain);
  ProcessNoiseMicMobileAnalysis(noiseMic.get(), agc->bandPower.data());
  eq->Process(s, agc->bandGains.data(), noiseGains.data());
  istft(synthesisStft.get(), s, outputBuffer.pointers.data(), outputs);
  ProcessAgcLimiter2(agc.get(), outputBuffer.pointers.data(), kFrameSize, false);
  outputConverter->Process(outputBuffer.pointers.data(), outputBuffers, kFrameSize);
  return 0;
}

// Returns 1 for a mode that fails validation. Without AGC state, or when the internal mode is
// already active, it returns 0 and changes nothing, so a separately chosen noise-suppression mode
// stays. A real change replaces that choice: internal mode 0 turns suppression on, any other turns
// it off, and the result of that step is returned.
int MicEnhancementProcessor::SetAgcMode(vrprocessor::AGC_MODE mode) {
  if (ValidateAgcMode(mode) != 0) return 1;
  int const internal = MapAgcMode(mode);
  if (!agc || agc->mode == internal) return 0;
  ::SetAgcMode(agc.get(), internal);
  return SetNoiseSuppressionMode(internal == 0 ? vrprocessor::NoiseSuppressionMode::On
                                               : vrprocessor::NoiseSuppressionMode::Off);
}

int MicEnhancementProcessor::SetCustomMode(vrprocessor::CustomControlMode mode) {
  // Only stored for the getter, so it needs no successful Init, and this class's Reset does not
  // clear it.
  customMode = mode;
  return 0;
}

vrprocessor::CustomControlMode MicEnhancementProcessor::GetCustomMode() const { return customMode; }

int MicEnhancementProcessor::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) {
  // Uses the limits noiseMic was initialised with; after Reset both arguments are null.
  return ApplyNoiseSuppressionMode(noiseMic.get(), eq ? eq->FreqBandLimitsBins().data() : nullptr, mode);
}

void MicEnhancementProcessor::GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) {
  mode = ReadNoiseSuppressionMode(noiseMic.get());
}

int MicEnhancementProcessor::SetCutoff(vrprocessor::HpFilterCutoff cutoff) { return ApplyHpFilterCutoff(hpFilter.get(), cutoff); }

void MicEnhancementProcessor::GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const { cutoff = ReadHpFilterCutoff(hpFilter.get()); }

void MicEnhancementProcessor::AddTraces(FIO_TRACE* trace) { AddCaptureFrontEndTraces(agc.get(), noiseMic.get(), trace, config); }
