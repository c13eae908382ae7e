// LsBinProcessor: loudspeaker input to head-tracked binaural through interpolated HRTFs and a
// frequency-domain reverb.
#include "lsbinprocessor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "agc.h"
#include "agclimiter.h"
#include "aliasfreestft.h"
#include "allocation_note.h"
#include "binauraldata.h"
#include "channelgain.h"
#include "devconfig.h"
#include "discretebinaural.h"
#include "fio_trace.h"
#include "lsinputobservers.h"
#include "spatialmetadata.h"


namespace {

constexpr int kFrame = 512;
constexpr int kCommonFftSize = 1024;
constexpr int kAmbient = 12;
constexpr int kOutputChannels = 2;
constexpr int kAgcParameterSet = 3;  // the LsBinProcessor sets
// Gives two FFT points per renderer band; initAgc is also passed half of this, which equals the
// band count.
constexpr int kAgcFftSize = 2 * kDiscreteBinauralBands;
// Bring the default gains of a loudspeaker channel (energy ratio 0.83 over 12 ambient channels:
// direct 0.91104, ambient 0.20616) to 1.0 each.
constexpr float kDirectNormalisation = 1.0976427f;
constexpr float kSendNormalisation = 4.8507123f;
// The metadata holds radians, while the renderer's positions are set in degrees.
constexpr float kRadToDeg = 180.0f / 3.14159265358979f;

SupportedConfig MakeRules() {
  SupportedConfig r = lsinput::twoChannelRendererRules();
  r.frameSizes = {kFrame};
  r.innerGains = {0.65f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off, vrprocessor::AGC_MODE::User};
  r.controls = {{Control::InputChannel, true},
                {Control::InputSpatial, true},
                {Control::OutputChannel, true},
                {Control::Listener, true},
                {Control::Agc, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* LsBinProcessor::Create() { return new LsBinProcessor(); }

LsBinProcessor::LsBinProcessor() { SetSupportedConfig(kRules); }

LsBinProcessor::~LsBinProcessor() {
  lsinput::detachObservers(inputControl.get(), inputSpatialControl.get(), this);
  Reset();
}

void LsBinProcessor::Uninit() {
  lsinput::detachObservers(inputControl.get(), inputSpatialControl.get(), this);
  Reset();
  BaseProcessor::Reset();
}

// Does not touch agc, which is why the failure path of DoInit releases it separately. The two ear
// pointers are cleared because they point into commonData.
void LsBinProcessor::Reset() {
  deviceConfig.reset();
  commonData = freeCommonBinauralData(commonData);
  spatialMetaData = freeSpatialMetaData(spatialMetaData);
  renderer = discrete_binaural_free(renderer);
  channelGainData = freeChannelGainData(channelGainData);
  binauralPointers[0] = nullptr;
  binauralPointers[1] = nullptr;
}

// Builds the records in order of need: the layout seeding writes to both the metadata and the
// distance flags in commonData, and the AGC takes its scale from the finished renderer. Every
// failure goes through fail, so no part of an attempt remains.
unsigned int LsBinProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  lsChannels = 0;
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
    initCommonBinauralData(&commonData, inputs, 0, kCommonFftSize, kFrame, kAmbient);
    if (!commonData) return fail();
    initSpatialMetaData(&spatialMetaData, inputs);
    if (!spatialMetaData) return fail();
    initChannelGainData(&channelGainData, inputs);
    if (!channelGainDataIsValid(channelGainData)) return fail();
    // A configured layout of one channel per input gives the positions and kinds.
    lsinput::seedFromLayout(spatialMetaData, commonData->useDistance, c.lsConfig);
    discrete_binaural_init(&renderer, c.sampleRate, c.frameSize, inputs);
    if (!renderer) return fail();

    // An empty list is treated as a failure, since the AGC cannot be set up without parameters.
    std::vector<const AgcParameters*> const params = deviceConfig->GetAgcParameters(kAgcParameterSet);
    if (params.empty()) return fail();
    FftHandle const* bankFft = renderer->filterBank->fft;
    // The square root of the ratio of the two transform scales, read from the renderer's own FFT
    // so that it follows that transform. Scales of 4 and 1, for example, would give 2. The inverse
    // scale is a divisor and must not be 0.
    float const fftScale = std::sqrt(bankFft->forwardScale / bankFft->inverseScale);
    AgcData* agcState = nullptr;
    initAgc(&agcState, kAgcFftSize, kAgcFftSize / 2, c.sampleRate, c.outputChannels, c.outputChannels, 0,
            nullptr, fftScale, &params);
    if (!agcState) return fail();
    // agc takes ownership here. On a repeated Init it holds the former state up to this point, so
    // the old one is replaced only once the new one exists.
    agc.reset(agcState);
  } catch (...) {
    // Called inside the handler, while the exception is still the current one.
    vrprocessor::NoteCurrentException();
    return fail();
  }
  // Borrowed from commonData, which must outlive their use; the renderer and the limiter both work
  // on these two buffers.
  binauralPointers[0] = commonData->outputLeft;
  binauralPointers[1] = commonData->outputRight;
  // Comes after the last step that can fail, so a failed Init does not attach the observers.
  lsinput::attachObservers(inputControl.get(), inputSpatialControl.get(), this);
  return 0;
}

int LsBinProcessor::DoGetLatency() const { return kDiscreteBinauralLatency; }

void LsBinProcessor::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  // The pointers live in the renderer, so a call before Init stores nothing, and the host must set
  // them again after each Init because the renderer is rebuilt.
  if (!renderer) return;
  for (int i = 0; i < renderer->numChannels; ++i) {
    renderer->inputs[i] = input ? const_cast<float*>(input[i]) : nullptr;
  }
}

unsigned int LsBinProcessor::DoProcess() {
  // Unlike LateralProcessor, this one refuses to run without an output control, which is read
  // below without a further check.
  if (!renderer || !commonData || !spatialMetaData || !agc || !outputConverter || !outputControl) return 1;
  if (!lsinput::hostBuffersPresent(outputBuffers, config.outputType, kOutputChannels, renderer->inputs,
                                  renderer->numChannels)) {
    return 1;
  }
  CommonBinauralData* common = commonData;
  SpatialMetaData* meta = spatialMetaData;
  int const inputs = renderer->numChannels;

  float const hostGain = outputControl->GetGain();
  // Checked on the raw host gain, because FrameOutputGain below turns it into the gain for the
  // frame.
  bool const silentFrame = !std::isfinite(hostGain);
  bool const mute = outputControl->GetMute() || silentFrame;
  // Mute is passed as false here and given to the limiter instead. Folding it into the gain would
  // cut the sound at once and leave the limiter nothing to ramp.
  float const outputGain = FrameOutputGain(hostGain, false);
  // Has to run before the position loop, which reads the rotated angles it produces for the
  // current listener pose.
  lsinput::rotateToListener(meta, inputs, &common->listenerYaw, listenerControl.get());
  // Splits each input into a direct and an ambient gain, with the host's input gains included.
  // Working this out in each frame lets changes of gain, distance or kind take effect without a
  // new Init.
  computeDirAmbGains(meta->energyRatio, meta->distance, common->useDistance, common->directGains,
                     common->ambientGains, kAmbient, inputs, getChannelGains(channelGainData));
  for (int i = 0; i < inputs; ++i) {
    // A default loudspeaker channel arrives at 1.0 on both paths: 0.91104 * 1.09764 for the direct
    // sound and 0.20616 * 4.85071 for the reverb send.
    discrete_binaural_set_position(renderer, i, meta->rotatedAzimuth[i] * kRadToDeg,
                                   meta->rotatedElevation[i] * kRadToDeg, common->directGains[i] * kDirectNormalisation,
                                   common->ambientGains[i] * kSendNormalisation);
  }
  discrete_binaural_process(renderer, agc.get(), renderer->inputs, inputs, binauralPointers, innerGain, outputGain);
  // Works in place on the rendered ears, so it must stand between the renderer and the output
  // conversion.
  ProcessAgcLimiter2(agc.get(), binauralPointers, kFrame, mute);
  // A mute ramps down through the limiter; a gain that is not finite gives a silent frame.
  if (silentFrame) {
    // Rendering and limiting have still run for this frame; only the finished samples are
    // replaced, so the host gets exact zeros and not the start of a ramp.
    for (float* ear : binauralPointers) std::fill_n(ear, kFrame, 0.0f);
  }
  outputConverter->Process(binauralPointers, outputBuffers, kFrame);
  return 0;
}

int LsBinProcessor::SetAgcMode(vrprocessor::AGC_MODE mode) {
  // Before a successful Init there is no AGC, so the mode is refused and the base is not called.
  if (!agc) return 1;
  return BaseProcessor::SetAgcMode(mode);
}

void LsBinProcessor::AddTraces(FIO_TRACE* trace) {
  // The AGC and the metadata are handed to the trace below and agc is dereferenced for its
  // limiter, so nothing is added until Init has made them.
  if (!trace || !agc || !spatialMetaData) return;
  AddAgcTraces(agc.get(), trace, true);
  AddAgcLimiterTraces(agc->limiter, trace, fio_frame_rate(config.sampleRate, config.frameSize));
  trace->add(kSpatialMetaDataTraceName, kSpatialMetaDataTraceOption, MetaTraceGroup, {spatialMetaData},
             config.inputChannels);
}

void LsBinProcessor::GetChannelGain(int channel, double& gain) const {
  lsinput::getGain(channelGainData, channel, gain);
}

// Only stored here; DoProcess reads the gains when it computes the direct and ambient gains of the
// next frame.
void LsBinProcessor::SetChannelGain(int channel, double gain) { lsinput::setGain(channelGainData, channel, gain); }

void LsBinProcessor::GetChannelMute(int channel, bool& mute) const {
  lsinput::getMute(channelGainData, channel, mute);
}

void LsBinProcessor::SetChannelMute(int channel, bool mute) { lsinput::setMute(channelGainData, channel, mute); }

void LsBinProcessor::GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) {
  lsinput::getPosition(spatialMetaData, channel, azimuth, elevation, distance);
}

// The stored position is relative to the room; DoProcess turns it to the listener's view in each
// frame, so the head pose need not be considered here.
int LsBinProcessor::SetChannelPosition(int channel, double azimuth, double elevation, double distance) {
  return lsinput::setPosition(spatialMetaData, channel, azimuth, elevation, distance);
}

void LsBinProcessor::SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) {
  // Needed because the next line reads members of commonData, whereas the other observer methods
  // pass their record pointer on unread. The kind changes the distance flags, which
  // computeDirAmbGains uses in the next frame.
  if (!commonData) return;
  lsinput::setKind(commonData->useDistance, commonData->numChannels, channel, kind);
}
