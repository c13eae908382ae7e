/*
 * Turns one frame of camera microphone signals into output audio and per-band direction metadata.
 * Build works out which inputs are analysed, creates the modules and fixes one of three output
 * branches from the channel counts; DoProcess follows that branch on each frame. Host samples
 * enter inputBuffer, are high-passed in place and transformed, and the spectra feed the direction
 * analysis. Pass-through sends inputBuffer channels straight out, while the other branches apply
 * device, AGC and noise gains to spectra before the inverse transform. Init has to succeed and
 * SetInputBuffer has to supply pointers before a frame is accepted.
 */
#include "micanalysisprocessorvek.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "agc.h"
#include "agclimiter.h"
#include "bandtables.h"
#include "frontendcontrols.h"
#include "logger_registry.h"
#include "rotation.h"

using vrprocessor::DataType;

namespace {

constexpr char kLogTag[] = "Camera analysis";
constexpr int kFrameSize = 512;
constexpr int kFftSize = 1024;
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kBands = 32;
constexpr int kSpeakerChannels = 36;
constexpr int kExternalStereoMics = 8;
constexpr int kAgcProcessorKind = 6;

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {kFrameSize};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {"", "yr1ExtStereoMics", "yr1AnalysisMicEq"};
  r.deviceNameCompare = DEVICE_VR<std::string>;
  r.inputChannelCounts = {4, 8, 10};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {2, 4, 8};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off, vrprocessor::AGC_MODE::User,
                vrprocessor::AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false},     {Control::InputSpatial, false},
                {Control::OutputChannel, true},     {Control::Listener, false},
                {Control::Agc, true},               {Control::SourceOrientation, true},
                {Control::SourceFlip, true},        {Control::AnalysisMetadata, true},
                {Control::Focus, false},            {Control::HpFilter, true},
                {Control::Custom, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicAnalysisProcessorVek::Create() { return new MicAnalysisProcessorVek(); }

MicAnalysisProcessorVek::MicAnalysisProcessorVek() { SetSupportedConfig(kRules); }

MicAnalysisProcessorVek::~MicAnalysisProcessorVek() { Reset(); }

void MicAnalysisProcessorVek::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

void MicAnalysisProcessorVek::Reset() {
  deviceConfig.reset();
  commonSpacData.reset();
  // The selector set up by initMicSelectorForSpac is torn down while the fixed data still exists.
  // The deleter calls only freeFixedSpatialData, which is why the destructor also goes through
  // Reset.
  if (fixedSpacData) unInitMicSelectorForSpac(fixedSpacData.get());
  fixedSpacData.reset();
  analysisStft.reset();
  synthesisStft.reset();
  spatialMetaData.reset();
  analysisData.reset();
  micEqIir.reset();
  stereoData.reset();
  stereoSpectra = SplitComplexArray(0, 0);
  outputBuffer = BufferArray<float>();
  inputBuffer = BufferArray<float>();
  inputPointers.clear();
  agcEq.reset();
  noiseMic.reset();
  hpFilter.reset();
  // These pointers lead into noiseMic and, for sourcePointers, into inputBuffer. Both owners are
  // released above, so the lists are emptied with them, and Build can fill them again with
  // push_back.
  noiseGains.clear();
  sourcePointers.clear();
  micCount = 0;
  branch = Branch::PassThrough;
}

// Compares counts only. The analysed microphones are all inputs, or a fixed 8 with external
// stereo, where just the inputs behind them can go out: 10 inputs leave 10 - 8 = 2 sources, so 2
// outputs pass and 4 return 14. With 8 inputs no source remains and every supported output count
// is refused.
unsigned int MicAnalysisProcessorVek::DoValidate(vrprocessor::ProcessorConfig const& c) const {
  std::unique_ptr<devconfig::DeviceConfig> device = devconfig::MakeDeviceConfig(c.device);
  if (!device) return 1;
  VrDeviceConfig const* v = device->GetVrDeviceConfig();
  bool const ext = v->externalStereoMics;
  int const mics = ext ? kExternalStereoMics : c.inputChannels;
  if (mics > kSpatialMetaDataChannels || mics > v->micCount) return 13;
  int const sources = ext ? c.inputChannels - kExternalStereoMics : c.inputChannels;
  if (c.outputChannels > sources || c.outputChannels > mics) return 14;
  return 0;
}

int MicAnalysisProcessorVek::DoGetLatency() const { return branch == Branch::PassThrough ? 0 : kFrameSize; }

// Stores the host pointers in processor order, so that later stages find the analysed microphones
// at 0 to micCount - 1. A null list clears every entry, which makes DoProcess return 1 instead of
// reading an earlier frame's buffers.
void MicAnalysisProcessorVek::SetInputBuffer(float const* const* in) {
  in = HostInput(in);
  int const channels = static_cast<int>(inputPointers.size());
  for (int j = 0; j < channels; ++j) {
    inputPointers[j] = nullptr;
    if (!in) continue;
    int const source = j < micCount ? channelMapper[j] : j;
    inputPointers[j] = in[source];
  }
}

// With an EQ over 8 channels and 10 inputs, channels 8 and 9 are copied; without an EQ first stays
// 0 and all 10 are.
void MicAnalysisProcessorVek::ProcessInput(float const* const* in, float* const* out) {
  int first = 0;
  if (micEqIir) {
    micEqIIRprocess(micEqIir.get(), in, out);
    first = micEqIir->channelCount;
  }
  for (int ch = first; ch < config.inputChannels; ++ch) std::copy_n(in[ch], kFrameSize, out[ch]);
}

unsigned int MicAnalysisProcessorVek::DoInit(vrprocessor::ProcessorConfig const& c) {
  return BuildOrReset(kLogTag, c, [&] { return Build(c); }, [this] { Reset(); });
}

unsigned int MicAnalysisProcessorVek::Build(vrprocessor::ProcessorConfig const& c) {
  Reset();
  if (outputControl) outputControl->SetGain(1.0f);
  lsChannels = kSpeakerChannels;
  decorrelatorChannels = 0;
  int const inputs = c.inputChannels;
  int const outputs = c.outputChannels;
  micCount = inputs;
  externalStereo = false;

  deviceConfig = devconfig::MakeDeviceConfig(c.device);
  if (!deviceConfig) return 1;
  VrDeviceConfig const* device = deviceConfig->GetVrDeviceConfig();
  if (!device) return 1;
  if (device->externalStereoMics) {
    micCount = kExternalStereoMics;
    externalStereo = true;
  }
  // The first test catches an external-stereo device with fewer than 8 inputs, where the fixed
  // microphone count would run past the host's channels.
  if (micCount > inputs || micCount > device->micCount || micCount > kSpatialMetaDataChannels) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": %d microphones for %d inputs (the device has %d)", c.device.c_str(),
                   micCount, inputs, device->micCount);
    return 1;
  }
  if (deviceConfig->GetHpTuneMicParameterCount() < inputs) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": %d high-pass gains for %d inputs", c.device.c_str(),
                   deviceConfig->GetHpTuneMicParameterCount(), inputs);
    return 1;
  }
  std::vector<const AgcParameters*> agcSets = deviceConfig->GetAgcParameters(kAgcProcessorKind);
  if (agcSets.empty()) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no AGC parameter set for this processor", c.device.c_str());
    return 1;
  }
  if (device->micEqIirEnabled) {
    MicEqIIR* eq = nullptr;
    if (!micEqIIRcreate(&eq, micCount, kFrameSize)) return 1;
    micEqIir.reset(eq);
  }
  inputPointers.assign(inputs, nullptr);
  inputBuffer = BufferArray<float>(inputs, kFrameSize);

  CommonSpacData* common = nullptr;
  initCommonSpacData(&common, micCount, kSpeakerChannels, kFftSize, kFrameSize, 0, kBands);
  if (!common) return 1;
  commonSpacData.reset(common);

  StftData* stftIn = nullptr;
  if (!initSTFT(&stftIn, kFftSize, kFrameSize, inputs, 0)) return 1;
  analysisStft.reset(stftIn);
  // The STFT reads directly from inputBuffer, so what ProcessInput and the high-pass filter write
  // there in DoProcess is the transform's input. Replacing inputBuffer after this point would
  // leave these pointers dangling.
  for (int ch = 0; ch < inputs; ++ch) analysisStft->input[ch] = inputBuffer.pointers[ch];

  FixedSpacData* fixed = nullptr;
  initFixedSpatialData(&fixed, kBands, micCount, kSpeakerChannels, kFftSize, device, c.sampleRate);
  if (!fixed) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no spatial data for %d microphones", c.device.c_str(), micCount);
    return 1;
  }
  fixedSpacData.reset(fixed);

  // The microphone order comes from the device data. Checking it here is what lets SetInputBuffer
  // index the host's array without a bounds test.
  channelMapper = ChannelMapper(inputs, fixedSpacData->micOrder, micCount);
  if (!channelMapper.IsValidFor(inputs)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": its microphone order names a channel outside 0..%d", c.device.c_str(),
                   inputs - 1);
    return 1;
  }

  AnalysisData* analysis = nullptr;
  if (!initAnalysisData(&analysis, fixedSpacData.get(), micCount, kBands, kBins, device)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no analysis data for %d microphones", c.device.c_str(), micCount);
    return 1;
  }
  analysisData.reset(analysis);

  SpatialMetaData* meta = nullptr;
  initSpatialMetaData(&meta, kBands);
  if (!meta) return 1;
  spatialMetaData.reset(meta);

  // Two outputs are tested first, then equal counts: 4 in and 2 out gives Stereo, 4 in and 4 out
  // SameCount, 8 in and 4 out PassThrough. An external-stereo device ends in PassThrough whatever
  // its counts.
  if (outputs == 2 && !externalStereo) {
    branch = Branch::Stereo;
    int const a = device->stereoMicPair[0];
    int const b = device->stereoMicPair[1];
    VekToStereoData* stereo = nullptr;
    if (!initVekToStereoData(&stereo, fixedSpacData.get(), kBands, micCount, a, b)) {
      VEKLOGTAG_INFO(kLogTag, "device \"%s\": stereo pair %d, %d not among %d microphones", c.device.c_str(), a, b,
                     micCount);
      return 1;
    }
    stereoData.reset(stereo);
    StftData* stftOut = nullptr;
    if (!initSTFT(&stftOut, kFftSize, kFrameSize, 2, 1)) return 1;
    synthesisStft.reset(stftOut);
    stereoSpectra = SplitComplexArray(2, kBins);
    outputBuffer = BufferArray<float>(2, kFrameSize);
    // InitAnalysisControl looks up microphone directions through channelIndex, so the pair must be
    // stored before that call for the published positions to belong to the downmix microphones.
    fixedSpacData->channelIndex[0] = a;
    fixedSpacData->channelIndex[1] = b;
  } else if (outputs == inputs && !externalStereo) {
    branch = Branch::SameCount;
    StftData* stftOut = nullptr;
    if (!initSTFT(&stftOut, kFftSize, kFrameSize, outputs, 1)) return 1;
    synthesisStft.reset(stftOut);
    outputBuffer = BufferArray<float>(outputs, kFrameSize);
  } else {
    branch = Branch::PassThrough;
    // With external stereo, first is 8 and 2 outputs need 10 inputs, taking channels 8 and 9. The
    // pointers lead into inputBuffer, so the limiter can work in place without touching host
    // memory.
    int const first = externalStereo ? micCount : 0;
    if (first + outputs > inputs) {
      VEKLOGTAG_INFO(kLogTag, "device \"%s\": %d outputs from %d inputs", c.device.c_str(), outputs, inputs);
      return 1;
    }
    for (int j = 0; j < outputs; ++j) sourcePointers.push_back(inputBuffer.pointers[first + j]);
  }
  if (initMicSelectorForSpac(fixedSpacData.get()) != 0) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no microphone selection for %d microphones", c.device.c_str(), micCount);
    return 1;
  }

  std::vector<int> deviceBands = getFreqBandLimitsBins(device->freqBandIndex);
  if (static_cast<int>(deviceBands.size()) != kBands) return 1;
  // The last of the 513 bins is 512, so a device limit of 513 or more becomes 512.
  for (int& limit : deviceBands) limit = std::min(limit, kBins - 1);
  // Must exist before InitAnalysisControl, which sets its gains for each output.
  deviceEq = std::make_unique<algorithm::Eq>(outputs, kBands, deviceBands);
  if (!analysisMetadataControl) return 1;
  InitAnalysisControl(kBands, outputs, device);
  // AGC and noise suppression use their own band limits, not those of deviceEq. Both modules are
  // initialised with this Eq's table, so that gain b of either one covers the same bins when agcEq
  // applies it.
  agcEq = std::make_unique<algorithm::Eq>(outputs, kBands, GetAgcFreqBandLimitsBins(kBins));

  AgcData* agcState = nullptr;
  if (!initAgc(&agcState, kFftSize, kFrameSize, c.sampleRate, outputs, outputs, kBands,
               agcEq->FreqBandLimitsBins().data(), analysisStft->fft->forwardScale, &agcSets)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": AGC parameters not usable", c.device.c_str());
    return 1;
  }
  agc.reset(agcState);
  // The transport goes to a lossy host codec, which overshoots limited peaks.
  SetLimiterCeiling(kAgcTransportCeiling);

  NoiseMicData* noise = nullptr;
  if (!initNoiseMic(&noise, kFftSize, c.sampleRate, outputs, kBands, agcEq->FreqBandLimitsBins().data(),
                    deviceConfig->GetNoiseMicParameters(), analysisStft->fft->forwardScale)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": noise-microphone parameters not usable", c.device.c_str());
    return 1;
  }
  noiseMic.reset(noise);
  // Keeping pointers to the gain tables lets agcEq read what the noise stage has just updated,
  // without a copy. They are valid only as long as noiseMic lives.
  for (int j = 0; j < outputs; ++j) noiseGains.push_back(noiseMic->channels[j].gain.data());

  HpFilterData* hp = nullptr;
  if (!initHpFilter(&hp, kFrameSize, inputs, deviceConfig->GetHpTuneMicParameters())) return 1;
  hpFilter.reset(hp);
  if (hpFilterControl) hpFilterControl->Attach(this);
  return 0;
}

void MicAnalysisProcessorVek::InitAnalysisControl(int bands, int outputCount, VrDeviceConfig const* device) {
  analysisMetadataControl->Init(bands, 1, outputCount);
  std::vector<float> eq(bands, 1.0f);
  // Two device corrections become one gain per band; 2.0 and 0.5 would give 1.0. DoProcess applies
  // it to the spectra in the Stereo and SameCount branches, and the metadata below carries unit
  // direct and ambient gains.
  for (int b = 0; b < bands; ++b) eq[b] = device->ambientEq[b] * device->micEq[b];
  std::vector<float> x(outputCount, 0.0f), y(outputCount, 0.0f), z(outputCount, 0.0f);
  if (externalStereo) {
    // These outputs lie behind the analysed microphones, so channelIndex does not describe them.
    // Channels 0 and 1 get fixed positions on the y axis instead.
    if (outputCount > 0) y[0] = 0.1f;
    if (outputCount > 1) y[1] = -0.1f;
  } else {
    for (int j = 0; j < outputCount && j < micCount; ++j) {
      int const mic = fixedSpacData->channelIndex[j];
      x[j] = device->micDirX[mic];
      y[j] = device->micDirY[mic];
      z[j] = device->micDirZ[mic];
    }
  }
  std::vector<float> limits = getFreqBandLimitsHz(device->freqBandIndex, kBins);
  // The setter below receives a bare pointer, so the list is brought to exactly one entry per
  // band, padded with 0 if it is shorter.
  limits.resize(bands, 0.0f);
  for (int j = 0; j < outputCount; ++j) deviceEq->SetChannelEq(j, eq);
  vrprocessor::metadatacontrol::StaticMetadata* s = analysisMetadataControl->MutableStaticMetadata();
  std::vector<float> ones(bands, 1.0f);
  s->SetFreqBandIndex(device->freqBandIndex);
  s->SetFreqBandHighLimits(limits.data());
  s->SetDirectAndAmbientEq(ones.data(), ones.data());
  s->SetMicPositionIndex(outputCount > 2 ? device->micPosIndexesNch : device->micPosIndexes2ch);
  s->SetMicPositionsCartesian(x.data(), y.data(), z.data());
  vrprocessor::metadatacontrol::DynamicFocusMetadata focus(0.0f, 0.0f, 40.0f, 40.0f, 0.0f,
                                                           vrprocessor::FocusMode::Mode1);
  focus.outputMode = vrprocessor::OutputMode::Mono;
  focus.SetFocusStatus(false);
  analysisMetadataControl->MutableDynamicMetadata()->SetDynamicFocusMetadata(focus);
}

// Every check that can refuse the frame comes before the first processing step, so a return of 1
// leaves the output buffers and the filter states as they were.
unsigned int MicAnalysisProcessorVek::DoProcess() {
  if (!analysisData || !agc || !hpFilter || !noiseMic || !outputConverter || !outputBuffers ||
      !analysisMetadataControl || !outputControl) {
    return 1;
  }
  for (float const* p : inputPointers)
    if (!p) return 1;
  // Interleaved output puts all channels into the first host buffer, so only that pointer is
  // required.
  int const written = config.outputType == DataType::Planar ? config.outputChannels : 1;
  for (int j = 0; j < written; ++j)
    if (!outputBuffers[j]) return 1;
  vrprocessor::metadatacontrol::DirectionMetadata* direction =
      analysisMetadataControl->MutableDynamicMetadata()->GetDirectionMetadata(0);
  if (!direction) return 1;

  int const frames = config.frameSize;
  // A host gain that is not finite mutes the frame and counts as 0.
  float const hostGain = outputControl->GetGain();
  bool const mute = outputControl->GetMute() || !std::isfinite(hostGain);
  float const gain = FrameOutputGain(hostGain, false);
  vrprocessor::AGC_MODE mode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);
  // Without an AGC control the mode stays Limiter. Only the pass-through branch uses this flag.
  bool const limiterEnabled = mode != vrprocessor::AGC_MODE::Off;
  DSPSplitComplex* spectra = commonSpacData->inputSpectra;
  SpatialMetaData* meta = spatialMetaData.get();

  // The order matters: host samples first reach inputBuffer through the STFT's input pointers, the
  // high-pass filter then runs in place on that copy, and the STFT reads the filtered result. Only
  // micCount channels are transformed; external stereo channels are filtered but skip the
  // transform.
  ProcessInput(inputPointers.data(), analysisStft->input);
  ProcessHpFilter(hpFilter.get(), inputBuffer.pointers.data(), inputBuffer.pointers.data());
  stft(analysisStft.get(), spectra, micCount, mute, nullptr);

  if (branch == Branch::PassThrough) {
    directionAnalysis(analysisData.get(), meta, fixedSpacData.get(), spectra);
    direction->SetMetadata(meta->azimuth, meta->elevation, meta->energyRatio);
    // This audio does not come from the spectra, so the mute handed to the STFT cannot reach it
    // and is applied here as a factor of 0.
    ProcessAgcLimiter(agc->limiter, sourcePointers.data(), frames, limiterEnabled,
                      gain * innerGain * (mute ? 0.0f : 1.0f));
    outputConverter->Process(sourcePointers.data(), outputBuffers, frames);
    return 0;
  }

  DSPSplitComplex* out = spectra;
  int const outputs = config.outputChannels;
  if (branch == Branch::Stereo) {
    // Published before directionAnalysis renews meta: the audio leaves 512 samples late, so the
    // values left by the previous call are the ones that match it.
    direction->SetMetadata(meta->rotatedAzimuth, meta->rotatedElevation, meta->energyRatio);
    directionAnalysis(analysisData.get(), meta, fixedSpacData.get(), spectra);
    double yaw = 0.0;
    if (sourceOrientationControl) sourceOrientationControl->GetYaw(yaw);
    vrprocessor::Flip flip = vrprocessor::Flip::Off;
    if (sourceFlipControl) sourceFlipControl->GetFlip(flip);
    double const flipAngle = flip == vrprocessor::Flip::On ? 180.0 : 0.0;
    // Rotates the fresh analysis for the next call to publish. The downmix gets the same yaw and
    // flip angle, so audio and metadata turn together even when the host changes the orientation
    // between frames.
    rotateDirections(meta, kBands, nullptr, 0, yaw, 0.0, flipAngle);
    out = stereoSpectra.data.data();
    processVekToStereo(stereoData.get(), meta, spectra, out, yaw, 0.0, flipAngle);
  } else {
    direction->SetMetadata(meta->azimuth, meta->elevation, meta->energyRatio);
    directionAnalysis(analysisData.get(), meta, fixedSpacData.get(), spectra);
  }
  // In the SameCount branch out is the microphone spectra themselves, so this may run only after
  // directionAnalysis has read them.
  deviceEq->Process(out);
  bool const powerWhenIdle = noiseMic->mode == 0;
  ProcessAgcVekAnalysis(agc.get(), out, agcEq->FreqBandLimitsBins().data(), powerWhenIdle, innerGain, gain);
  // Reads the band powers of the AGC analysis above and updates the tables behind noiseGains,
  // which agcEq applies next. Another order would mix in values from the previous frame.
  ProcessNoiseMicMobileAnalysis(noiseMic.get(), agc->bandPower.data());
  agcEq->Process(out, agc->bandGains.data(), noiseGains.data());
  istft(synthesisStft.get(), out, outputBuffer.pointers.data(), outputs);
  // Follows the inverse transform because peaks can only be limited in the time signal.
  ProcessAgcLimiter2(agc.get(), outputBuffer.pointers.data(), frames, false);
  outputConverter->Process(outputBuffer.pointers.data(), outputBuffers, frames);
  return 0;
}

// The mode is only stored, so it can be set before Init, and it survives Uninit because Reset
// leaves it alone.
int MicAnalysisProcessorVek::SetCustomMode(vrprocessor::CustomControlMode mode) {
  customMode = mode;
  return 0;
}

vrprocessor::CustomControlMode MicAnalysisProcessorVek::GetCustomMode() const { return customMode; }

int MicAnalysisProcessorVek::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) {
  // Passes the limits noiseMic was initialised with; before the first Init both pointers are null.
  return ApplyNoiseSuppressionMode(noiseMic.get(), agcEq ? agcEq->FreqBandLimitsBins().data() : nullptr, mode);
}

void MicAnalysisProcessorVek::GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) {
  mode = ReadNoiseSuppressionMode(noiseMic.get());
}

int MicAnalysisProcessorVek::SetCutoff(vrprocessor::HpFilterCutoff cutoff) { return ApplyHpFilterCutoff(hpFilter.get(), cutoff); }

void MicAnalysisProcessorVek::GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const { cutoff = ReadHpFilterCutoff(hpFilter.get()); }

void MicAnalysisProcessorVek::AddTraces(FIO_TRACE* trace) { AddCaptureFrontEndTraces(agc.get(), noiseMic.get(), trace, config); }
