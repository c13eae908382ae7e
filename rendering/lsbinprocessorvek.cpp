// LsBinProcessorVek: loudspeaker input to binaural through 36 virtual loudspeakers.
#include "lsbinprocessorvek.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "agc.h"
#include "agclimiter.h"
#include "allocation_note.h"
#include "binauraldata.h"
#include "binauralmodules.h"
#include "channelgain.h"
#include "devconfig.h"
#include "discretebinaural.h"
#include "fio_trace.h"
#include "lsinputobservers.h"
#include "partitionedconvolution.h"
#include "processortables.h"
#include "spatialmetadata.h"
#include "stft.h"


namespace {

constexpr int kFrame = 512;  // frame and STFT hop
constexpr int kFftSize = 1024;
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kVirtualLs = 36;
constexpr int kAmbient = 12;
constexpr int kDecorrFftSize = 4096;
constexpr int kDecorrFilterBins = kDecorrFftSize / 2 + 1;
constexpr int kGainTableLength = 6660;
constexpr int kOutputChannels = 2;
// One STFT hop plus the onset of the frontal HRIR pair (virtual loudspeaker at 4, -1 degrees).
constexpr int kLatency = 552;
constexpr int kAgcParameterSet = 2;  // the LsBinProcessorVek sets
constexpr int kAgcOff = 3;           // internal AGC mode of AGC_MODE::Off
// The largest output gain the spectra carry (2^32, +193 dB); the output stage applies the rest of a
// larger one, as the other renderers' limiters apply their whole gain. Far above any gain that
// leaves a signal unlimited, and far below one whose products would overflow in the spectra and
// the AGC's powers and turn the frame into NaN.
constexpr float kSpectralGainLimit = 4294967296.0f;

SupportedConfig MakeRules() {
  SupportedConfig r = lsinput::twoChannelRendererRules();
  r.frameSizes = {kFrame};
  r.innerGains = {0.5f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off,
                vrprocessor::AGC_MODE::User};
  r.controls = {{Control::InputChannel, true}, {Control::InputSpatial, true},
                {Control::OutputChannel, true}, {Control::Listener, true},
                {Control::Agc, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* LsBinProcessorVek::Create() { return new LsBinProcessorVek(); }

LsBinProcessorVek::LsBinProcessorVek() { SetSupportedConfig(kRules); }

LsBinProcessorVek::~LsBinProcessorVek() {
  lsinput::detachObservers(inputControl.get(), inputSpatialControl.get(), this);
  Reset();
}

void LsBinProcessorVek::Uninit() {
  lsinput::detachObservers(inputControl.get(), inputSpatialControl.get(), this);
  Reset();
  inputPointers.clear();
  BaseProcessor::Reset();
}

void LsBinProcessorVek::Reset() {
  deviceConfig.reset();
  inputStft = freeSTFT(inputStft);
  virtualStft = freeSTFT(virtualStft);
  ambientStft = freeSTFT(ambientStft);
  commonData = freeCommonBinauralData(commonData);
  channelGainData = freeChannelGainData(channelGainData);
  spatialMetaData = freeSpatialMetaData(spatialMetaData);
  panData = freePanData(panData);
  ambSynthData = freeAmbSynthData(ambSynthData);
  decorrData = freeDecorrData(decorrData);
  convToBinData = freeConvToBinData(convToBinData);
  distanceFilter = freeDistanceLowpassFilter(distanceFilter);
  decorrBinaural = freeDecorrBinaural(decorrBinaural);
  binauralPointers[0] = nullptr;
  binauralPointers[1] = nullptr;
}

unsigned int LsBinProcessorVek::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  inputPointers.clear();
  lsChannels = kVirtualLs;
  decorrelatorChannels = kAmbient;
  int const inputs = c.inputChannels;
  auto fail = [this]() -> unsigned int {
    Reset();
    agc.reset();
    return 1;
  };
  try {
    deviceConfig = devconfig::MakeDeviceConfig("");
    if (!deviceConfig) return fail();
    if (!initSTFT(&inputStft, kFftSize, kFrame, inputs, 0) ||
        !initSTFT(&virtualStft, kFftSize, kFrame, kVirtualLs, 1) ||
        !initSTFT(&ambientStft, kFftSize, kFrame, kAmbient, 1)) {
      return fail();
    }
    initCommonBinauralData(&commonData, inputs, kVirtualLs, kFftSize, kFrame, kAmbient);
    if (!commonData) return fail();
    initChannelGainData(&channelGainData, inputs);
    if (!channelGainDataIsValid(channelGainData)) return fail();
    initSpatialMetaData(&spatialMetaData, inputs);
    if (!spatialMetaData) return fail();
    initPanData(&panData, kVirtualLs, kFftSize, kPanBands, kSynthNormBands, kGainTableLength);
    initAmbSynthData(&ambSynthData, kFftSize, kAmbient);
    initDecorrData(&decorrData, kFrame, kDecorrFftSize, kAmbient, 1);
    initConvToBinData(&convToBinData, kVirtualLs, kFftSize, kFrame);
    initDistanceLowpassFilter(&distanceFilter, kFftSize, c.sampleRate);
    if (!panData || !ambSynthData || !decorrData || !convToBinData || !distanceFilter) return fail();

    std::vector<const AgcParameters*> const params = deviceConfig->GetAgcParameters(kAgcParameterSet);
    if (params.empty()) return fail();
    AgcData* agcState = nullptr;
    initAgc(&agcState, kFftSize, kFrame, c.sampleRate, inputs, kOutputChannels, kPanBands,
            PAN_BAND_LIMIT_BINS, inputStft->fft->forwardScale, &params);
    if (!agcState) return fail();
    agc.reset(agcState);

    float lsAzimuth_rad[kVirtualLs] = {};
    float lsElevation_rad[kVirtualLs] = {};
    if (!ReadHrtfFilters(convToBinData->hrtfLeft, convToBinData->hrtfRight, kBins, kVirtualLs,
                         lsAzimuth_rad, lsElevation_rad) ||
        !ReadGainTables(panData->gainTable, kVirtualLs, kGainTableLength) ||
        !ReadDecorrFilters(decorrData->filters, kDecorrFilterBins, kAmbient)) {
      return fail();
    }
    computeFixedAmbSynthData(ambSynthData, decorrData, kAmbient, lsAzimuth_rad, lsElevation_rad);
    initDecorrBinaural(&decorrBinaural, decorrData, convToBinData);
    if (!decorrBinaural) return fail();
  } catch (...) {
    vrprocessor::NoteCurrentException();
    return fail();
  }

  // A configured layout of one channel per input gives the positions and kinds.
  lsinput::seedFromLayout(spatialMetaData, commonData->useDistance, c.lsConfig);
  inputPointers.assign(static_cast<size_t>(inputs), nullptr);
  virtualWritten.assign(kVirtualLs, 1);
  virtualSilentFrames.assign(kVirtualLs, 0);
  virtualSynthesis.assign(kVirtualLs, 1);
  virtualSounding.assign(kVirtualLs, 1);
  binauralPointers[0] = commonData->outputLeft;
  binauralPointers[1] = commonData->outputRight;
  lsinput::attachObservers(inputControl.get(), inputSpatialControl.get(), this);
  return 0;
}

int LsBinProcessorVek::DoGetLatency() const { return kLatency; }

void LsBinProcessorVek::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  lsinput::storeInputPointers(inputPointers, input);
}

unsigned int LsBinProcessorVek::DoProcess() {
  if (!commonData || !agc || !outputConverter || !outputControl) return 1;
  if (!lsinput::hostBuffersPresent(outputBuffers, config.outputType, kOutputChannels,
                                  inputPointers.data(), static_cast<int>(inputPointers.size()))) {
    return 1;
  }
  CommonBinauralData* common = commonData;
  SpatialMetaData* meta = spatialMetaData;
  int const inputs = static_cast<int>(inputPointers.size());

  float const hostGain = outputControl->GetGain();
  bool const silentFrame = !std::isfinite(hostGain);
  bool const mute = outputControl->GetMute() || silentFrame;
  float const outputGain = FrameOutputGain(hostGain, mute);
  float spectralGain = outputGain;
  float stageGain = 1.0f;
  if (std::fabs(outputGain) > kSpectralGainLimit) {
    spectralGain = std::copysign(kSpectralGainLimit, outputGain);
    stageGain = std::fabs(outputGain) / kSpectralGainLimit;
  }
  vrprocessor::AGC_MODE agcMode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(agcMode);
  int const internalMode = MapAgcMode(agcMode);
  lsinput::rotateToListener(meta, inputs, &common->listenerYaw, listenerControl.get());

  float const* const channelGains = getChannelGains(channelGainData);
  // The STFT only reads through its input table.
  for (int ch = 0; ch < inputs; ++ch) inputStft->input[ch] = const_cast<float*>(inputPointers[ch]);
  stft(inputStft, common->channelSpectra, inputs, mute, channelGains);

  computeDirAmbGains(meta->energyRatio, meta->distance, common->useDistance, common->directGains,
                     common->ambientGains, kAmbient, inputs, channelGains);
  applyDistanceLowpassFilter(distanceFilter, common->channelSpectra, meta->distance,
                             common->useDistance, inputs);
  ProcessAgcBinaural(agc.get(), common->channelSpectra, PAN_BAND_LIMIT_BINS, common->directGains,
                     common->ambientGains, meta->rotatedAzimuth, spectralGain, innerGain);
  float const* const bandGains = agc->bandGains.data();
  // Only the loudspeakers that held a source last frame need clearing.
  panSourcesTracked(panData, common->channelSpectra, inputs, common->virtualSpectra, meta->rotatedAzimuth,
                    meta->rotatedElevation, common->directGains, bandGains, virtualWritten.data());
  synthesizeAmbient(ambSynthData, common->channelSpectra, inputs, common->ambientSpectra,
                    meta->rotatedX, meta->rotatedY, meta->rotatedZ, common->ambientGains, bandGains,
                    PAN_BAND_LIMIT_BINS, kPanBands);
  // The direct part through the panned virtual loudspeakers; the ambient part through the
  // decorrelators into their fixed virtual loudspeakers, filtered with those loudspeakers' HRIRs
  // in the same convolution.
  SynthesizeVirtualLoudspeakers();
  istft(ambientStft, common->ambientSpectra, common->ambientSignals, kAmbient);
  ConvertActiveToBinaural();
  if (internalMode != kAgcOff) {
    ProcessAgc2(agc.get(), common->outputLeft, common->outputRight, kFrame, stageGain);
  } else if (stageGain != 1.0f) {
    // Unlimited, as the other renderers with their AGC off: a product that overflows becomes 0.
    ProcessAgcLimiterAnyLength(agc->limiter, binauralPointers, kFrame, false, stageGain);
  }
  if (silentFrame) {
    std::fill_n(common->outputLeft, kFrame, 0.0f);
    std::fill_n(common->outputRight, kFrame, 0.0f);
  }
  outputConverter->Process(binauralPointers, outputBuffers, kFrame);
  return 0;
}

void LsBinProcessorVek::SynthesizeVirtualLoudspeakers() {
  CommonBinauralData* common = commonData;
  // A loudspeaker no source pans to has a zero spectrum. In its first such frame the synthesis
  // gives the overlap tail and leaves a zero tail; in the second it writes silence without a
  // transform; from the third on its signal is silent already and it is passed over.
  for (int k = 0; k < kVirtualLs; ++k) {
    uint8_t& silent = virtualSilentFrames[k];
    silent = virtualWritten[k] ? 0 : static_cast<uint8_t>(std::min(silent + 1, 3));
    virtualSynthesis[k] = virtualWritten[k] ? 1 : silent >= 3 ? kStftSilent : 0;
    virtualSounding[k] = silent < 2 ? 1 : 0;
  }
  istftLive(virtualStft, common->virtualSpectra, common->virtualSignals, kVirtualLs, virtualSynthesis.data());
}

void LsBinProcessorVek::ConvertActiveToBinaural() {
  CommonBinauralData* common = commonData;
  ConvToBinData* conv = convToBinData;
  // Only the loudspeakers that carry signal are transformed; silent ones add nothing to either ear.
  // The decorrelated ambience adds its ear spectra to the same sums (the same 1024-point transform
  // and overlap-add), so each ear takes one inverse transform.
  accumulateBinauralLive(conv, common->virtualSignals, virtualSounding.data());
  decorrBinauralAccumulate(decorrBinaural, common->ambientSignals, conv->accumLeft.real, conv->accumLeft.imag,
                           conv->accumRight.real, conv->accumRight.imag);
  finishBinaural(conv, common->outputLeft, common->outputRight);
  decorrBinauralAddDirect(decorrBinaural, common->outputLeft, common->outputRight);
}

int LsBinProcessorVek::SetAgcMode(vrprocessor::AGC_MODE mode) {
  if (ValidateAgcMode(mode) != 0) return 1;
  if (!agc) return 1;
  int const internal = MapAgcMode(mode);
  if (internal != agc->mode) ::SetAgcMode(agc.get(), internal);
  return 0;
}

void LsBinProcessorVek::AddTraces(FIO_TRACE* trace) {
  if (!trace || !agc || !spatialMetaData) return;
  int const frameRate = fio_frame_rate(config.sampleRate, config.frameSize);
  AddAgcTraces(agc.get(), trace, false);
  AddAgcLimiterTraces(agc->limiter, trace, frameRate);
  trace->add(kSpatialMetaDataTraceName, kSpatialMetaDataTraceOption, MetaTraceGroup,
             {spatialMetaData}, config.inputChannels);
}

void LsBinProcessorVek::GetChannelGain(int channel, double& gain) const {
  lsinput::getGain(channelGainData, channel, gain);
}

void LsBinProcessorVek::SetChannelGain(int channel, double gain) {
  lsinput::setGain(channelGainData, channel, gain);
}

void LsBinProcessorVek::GetChannelMute(int channel, bool& mute) const {
  lsinput::getMute(channelGainData, channel, mute);
}

void LsBinProcessorVek::SetChannelMute(int channel, bool mute) {
  lsinput::setMute(channelGainData, channel, mute);
}

void LsBinProcessorVek::GetChannelPosition(int channel, double& azimuth, double& elevation,
                                           double& distance) {
  lsinput::getPosition(spatialMetaData, channel, azimuth, elevation, distance);
}

int LsBinProcessorVek::SetChannelPosition(int channel, double azimuth, double elevation,
                                          double distance) {
  return lsinput::setPosition(spatialMetaData, channel, azimuth, elevation, distance);
}

void LsBinProcessorVek::SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) {
  if (!commonData) return;
  lsinput::setKind(commonData->useDistance, commonData->numChannels, channel, kind);
}
