/*
 * Renders a block of microphone signals to two ears through 36 virtual loudspeakers. DoInit
 * allocates every module for fixed sizes, loads the filter and gain tables and only then attaches
 * to the metadata control. From then on StaticMetadataChanged overwrites EQs and microphone
 * positions in place, and DoProcess runs the signal chain once per 512-sample frame. The
 * microphone selector inside fixedSpacData acts as the ready flag: while it is absent, DoProcess
 * refuses the frame. The yaw kept in yaw_rad ties the steps of a frame together, since the
 * rotation receives its address and the gain smoothing and ambient channel choice read it
 * afterwards.
 */
#include "synthesisbinprocessorvek.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "agc.h"
#include "agclimiter.h"
#include "allocation_note.h"
#include "ambientchannels.h"
#include "binauralmodules.h"
#include "devconfig.h"
#include "directionanalysisdecoder.h"
#include "gainsmoothing.h"
#include "logger_registry.h"
#include "processortables.h"
#include "rotation.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "spatialsynth.h"
#include "stft.h"
#include "synthesismetadata.h"

using vrprocessor::DataType;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

constexpr char kLogTag[] = "Binaural microphone synthesis";
constexpr int kBlock = 512;  // frame, STFT hop and decorrelator / HRTF hop
constexpr int kFftSize = 1024;
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kBands = 32;
constexpr int kNormBands = 15;
constexpr int kVirtualLs = 36;
constexpr int kDecorrFftSize = 4096;
constexpr int kDecorrFilterBins = kDecorrFftSize / 2 + 1;
constexpr int kOutputChannels = 2;
constexpr int kLatency = 549;
constexpr int kAgcParameterSet = 1;
constexpr char kDevice[] = "yr1";
// Converting -1 to unsigned sets all bits, which keeps this result distinct from the 1 that a
// failed DoInit returns.
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {kBlock};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  r.inputChannelCounts = {8};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {kOutputChannels};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {0.7f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off, vrprocessor::AGC_MODE::User,
                vrprocessor::AGC_MODE::Auto};
  r.controls = {{Control::OutputChannel, true},    {Control::Listener, true},
                {Control::Agc, true},              {Control::SynthesisMetadata, true},
                {Control::SourceOrientation, true}, {Control::SourceFlip, true},
                {Control::InputChannel, false},    {Control::InputSpatial, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

// Orientation controls store their angles unchecked.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

vrprocessor::IProcessor* SynthesisBinProcessorVek::Create() { return new SynthesisBinProcessorVek(); }

SynthesisBinProcessorVek::SynthesisBinProcessorVek() { SetSupportedConfig(kRules); }

// Detaching comes first, so that no metadata callback can reach modules that Reset has already
// freed.
SynthesisBinProcessorVek::~SynthesisBinProcessorVek() {
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  Reset();
}

// Reset leaves the size of inputPointers alone because DoInit also calls it on failure, so the
// table is emptied here. The base class call needs its qualifier, as the plain name means this
// class's own Reset.
void SynthesisBinProcessorVek::Uninit() {
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  Reset();
  inputPointers.clear();
  BaseProcessor::Reset();
}

// Runs on complete, partly built and already emptied state: DoInit calls it first, its failure
// path calls it midway, and the destructor calls it again after Uninit. Storing each free
// function's result back in its pointer is what makes the repeated calls work.
void SynthesisBinProcessorVek::Reset() {
  device.reset();
  inputStft = freeSTFT(inputStft);
  lsStft = freeSTFT(lsStft);
  decorrStft = freeSTFT(decorrStft);
  // The selector hangs off fixedSpacData, so it has to be torn down while that structure still
  // exists.
  unInitMicSelectorForSpac(fixedSpacData);
  commonSpacData = freeCommonSpacData(commonSpacData);
  synthesisData = freeSpatialSynthData(synthesisData);
  analysisData = freeAnalysisData(analysisData);
  fixedSpacData = freeFixedSpatialData(fixedSpacData);
  gainSmoothData = freeGainSmoothData(gainSmoothData);
  ambChData = freeAmbChData(ambChData);
  spatialMetaData = freeSpatialMetaData(spatialMetaData);
  decorrData = freeDecorrData(decorrData);
  convToBinData = freeConvToBinData(convToBinData);
  spatialFilteringData = freeSpatialFilterParams(spatialFilteringData);
  // These two point into the scratch buffers of commonSpacData, which is gone by now.
  binauralPointers[0] = nullptr;
  binauralPointers[1] = nullptr;
  yaw_rad = 0.0f;
}

// Returns 0 when everything is built and 1 otherwise. The order matters: later modules take
// pointers or values from earlier ones, and the metadata control is attached last, once there is
// something to update.
unsigned int SynthesisBinProcessorVek::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  // The clamp stops a negative count from turning into a huge size_t.
  inputPointers.assign(static_cast<size_t>(std::max(c.inputChannels, 0)), nullptr);
  virtualLsChannels = kVirtualLs;
  int const channels = c.inputChannels;
  int perRing = 0;
  if (channels >= 8) {
    decorrelatorChannels = 8;
    perRing = 4;
  } else if (channels >= 6) {
    decorrelatorChannels = 6;
    perRing = 3;
  } else {
    decorrelatorChannels = 0;
    return 1;
  }
  int const k = decorrelatorChannels;
  // Frees whatever was built so far. With no selector left, DoProcess then answers kNotReady
  // instead of touching half a chain.
  auto fail = [this]() -> unsigned int {
    Reset();
    return 1;
  };

  // Whatever device the stream names, the built-in camera tables serve the analysis.
  device = devconfig::MakeDeviceConfig(kDevice);
  VrDeviceConfig const* vrDevice = device ? device->GetVrDeviceConfig() : nullptr;
  if (!vrDevice) return fail();

  // The last argument is 0 for the transform that goes to stft and 1 for the two that go to istft.
  if (!initSTFT(&inputStft, kFftSize, kBlock, channels, 0) || !initSTFT(&lsStft, kFftSize, kBlock, kVirtualLs, 1) ||
      !initSTFT(&decorrStft, kFftSize, kBlock, k, 1)) {
    return fail();
  }
  if (!initCommonSpacData(&commonSpacData, channels, kVirtualLs, kFftSize, kBlock, k, kBands)) return fail();
  if (!initSpatialSynthData(&synthesisData, kVirtualLs, k, channels, kBands, kNormBands, kBins, true)) return fail();
  // Has to precede the analysis data and the AGC, which take this structure and its bandUpperBin
  // table.
  if (!initFixedSpatialData(&fixedSpacData, kBands, channels, kVirtualLs, kFftSize, vrDevice, c.sampleRate)) {
    return fail();
  }
  if (!initAnalysisData(&analysisData, fixedSpacData, channels, kBands, kBins, vrDevice)) return fail();

  std::vector<const AgcParameters*> const params = device->GetAgcParameters(kAgcParameterSet);
  if (params.empty()) return fail();
  AgcData* agcState = nullptr;
  initAgc(&agcState, kFftSize, kBlock, c.sampleRate, channels, kOutputChannels, kBands, fixedSpacData->bandUpperBin,
          inputStft->fft->forwardScale, &params);
  if (!agcState) return fail();
  // From here the smart pointer owns the state, replacing any AGC left from an earlier
  // initialisation.
  agc.reset(agcState);

  initGainSmoothData(&gainSmoothData, kBands, false);
  if (!gainSmoothData) return fail();
  if (!initAmbChData(&ambChData, perRing, kAmbRingCandidates)) return fail();
  initSpatialMetaData(&spatialMetaData, kBands);
  if (!spatialMetaData) return fail();
  initDecorrData(&decorrData, kBlock, kDecorrFftSize, k, 1);
  if (!decorrData) return fail();
  initConvToBinData(&convToBinData, kVirtualLs, kFftSize, kBlock);
  if (!convToBinData) return fail();
  initSpatialFilterParams(&spatialFilteringData, 0);
  if (!spatialFilteringData) return fail();

  float lsAzimuth_rad[kVirtualLs] = {};
  float lsElevation_rad[kVirtualLs] = {};
  // Besides the filters, this delivers the loudspeaker angles; the azimuths are needed below to
  // place the ambient channels.
  if (!ReadHrtfFilters(convToBinData->hrtfLeft, convToBinData->hrtfRight, kBins, kVirtualLs, lsAzimuth_rad,
                       lsElevation_rad) ||
      !ReadDecorrFilters(decorrData->filters, kDecorrFilterBins, k) ||
      !ReadGainTables(synthesisData->gainTable, kVirtualLs, kSynthGainTableSize)) {
    return fail();
  }
  updateDecorrFilters(decorrData);

  // The ambient channels start at yaw 0; this replaces the decorrelator's own target map.
  computeFixedAmbChData(ambChData, lsAzimuth_rad);
  // yaw_rad is 0 here because Reset cleared it at the top of DoInit.
  selectAmbientCh(ambChData, decorrData->target, decorrData->previousTarget, decorrData->moveFlags, yaw_rad);
  selectMicsForAmbientInBinaural(ambChData, fixedSpacData, synthesisData);
  // The frame tests for the selector: a device whose positions cannot serve one stays silent
  // until usable positions arrive with static metadata.
  unInitMicSelectorForSpac(fixedSpacData);
  initMicSelectorForSpac(fixedSpacData);

  // The ear buffers are borrowed scratch memory: convertToBinaural writes them and the output
  // converter reads them through these pointers in the same frame.
  binauralPointers[0] = commonSpacData->scratchA;
  binauralPointers[1] = commonSpacData->scratchB;
  synthesisMetadataControl->Attach(this);
  return 0;
}

int SynthesisBinProcessorVek::DoGetLatency() const { return kLatency; }

// Copies only the channel pointers, not the samples, so the host's data must stay valid until the
// frame is processed. A null table leaves null entries, which HostBuffersPresent then rejects.
void SynthesisBinProcessorVek::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  for (size_t i = 0; i < inputPointers.size(); ++i) inputPointers[i] = input ? input[i] : nullptr;
}

int SynthesisBinProcessorVek::SetAgcMode(vrprocessor::AGC_MODE mode) {
  if (ValidateAgcMode(mode) != 0) return 1;
  int const internal = MapAgcMode(mode);
  // The leading :: selects the free function; without it the name would resolve to this method.
  if (agc && agc->mode != internal) ::SetAgcMode(agc.get(), internal);
  return 0;
}

void SynthesisBinProcessorVek::StaticMetadataChanged(int bands, int channels) {
  // Runs inside the feeder's SetStaticMetadata call: nothing may escape.
  try {
    // The arrays written below were sized at Init for these two counts, so a record of another
    // shape must not reach them.
    if (bands != kBands || channels != config.inputChannels) {
      VEKLOGTAG_INFO(kLogTag, "static metadata: %d bands, %d microphones ignored (%d bands, %d microphones)", bands,
                     channels, kBands, config.inputChannels);
      return;
    }
    // The record is fetched separately from the callback's arguments, so its own counts are
    // compared again before anything is copied.
    StaticMetadata const* record = synthesisMetadataControl ? synthesisMetadataControl->GetStaticMetadata() : nullptr;
    if (!record || !synthesisData || !fixedSpacData || record->bands != kBands || record->mics != channels) return;
    record->GetDirectAndAmbientEq(synthesisData->directEq, synthesisData->ambientEq);
    record->GetMicPositionsCartesian(fixedSpacData->micX, fixedSpacData->micY, fixedSpacData->micZ);
    // On failure the old selector is already gone, so frames are refused until a later record
    // gives usable positions.
    if (ReInitMicSelector() != 0) {
      VEKLOGTAG_INFO(kLogTag, "static metadata: no microphone selector for the %d positions", channels);
    }
  } catch (std::exception const& e) {
    vrprocessor::NoteCurrentException();
    VEKLOGTAG_INFO(kLogTag, "static metadata: update failed: %s", e.what());
  } catch (...) {
    vrprocessor::NoteCurrentException();
    VEKLOGTAG_INFO(kLogTag, "static metadata: update failed");
  }
}

// The positions must be in fixedSpacData before this call. The old selector is released before the
// new one is built, so a negative result means that none exists.
int SynthesisBinProcessorVek::ReInitMicSelector() {
  if (!fixedSpacData || !synthesisData || !ambChData) return -1;
  selectMicsForAmbientInBinaural(ambChData, fixedSpacData, synthesisData);
  unInitMicSelectorForSpac(fixedSpacData);
  return initMicSelectorForSpac(fixedSpacData);
}

bool SynthesisBinProcessorVek::MicSelectorInitialized() const {
  return fixedSpacData != nullptr && fixedSpacData->selector != nullptr;
}

bool SynthesisBinProcessorVek::HostBuffersPresent() const {
  if (!outputBuffers) return false;
  // Interleaved output uses one pointer for both ears, planar output one for each.
  int const pointers = config.outputType == DataType::Planar ? kOutputChannels : 1;
  for (int ch = 0; ch < pointers; ++ch) {
    if (!outputBuffers[ch]) return false;
  }
  return std::none_of(inputPointers.begin(), inputPointers.end(), [](float const* p) { return !p; });
}

// All refusals come before the first transform, so a refused frame does not advance the overlap
// history or the smoothing state.
unsigned int SynthesisBinProcessorVek::DoProcess() {
  if (!MicSelectorInitialized() || !commonSpacData || !synthesisMetadataControl || !outputControl) return kNotReady;
  if (!HostBuffersPresent()) return kNotReady;
  SpatialMetaData* meta = spatialMetaData;
  // Only the first direction is rendered; the copy checks and cleans the record.
  if (copyDynamicMetadata(synthesisMetadataControl->GetDynamicMetadata(), kBands, meta) == 0) return kNotReady;

  CommonSpacData* common = commonSpacData;
  SynthesisData* synth = synthesisData;
  int const channels = static_cast<int>(inputPointers.size());

  // A host gain that is not finite mutes the frame and counts as 0.
  float const hostGain = outputControl->GetGain();
  // Mute is handed to the STFT rather than ending the frame early: the rest of the chain still
  // runs, so its running state keeps moving and the output stays continuous.
  bool const mute = outputControl->GetMute() || !std::isfinite(hostGain);
  float const gain = finiteOutputGain(hostGain);
  double yaw = 0.0;
  double pitch = 0.0;
  double roll = 0.0;
  if (listenerControl) {
    listenerControl->GetYaw(yaw);
    listenerControl->GetPitch(pitch);
    listenerControl->GetRoll(roll);
  }
  vrprocessor::Flip flip = vrprocessor::Flip::Off;
  if (sourceFlipControl) sourceFlipControl->GetFlip(flip);
  double sourceYaw = 0.0;
  if (sourceOrientationControl) sourceOrientationControl->GetYaw(sourceYaw);
  vrprocessor::AGC_MODE agcMode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(agcMode);
  // Cleaned before the angles are combined, because one NaN would spread through the rotation into
  // yaw_rad, which outlives the frame. A NaN yaw with a pitch of 0.2 becomes yaw 0 with pitch 0.2.
  yaw = finiteOrZero(yaw);
  pitch = finiteOrZero(pitch);
  roll = finiteOrZero(roll);
  preProcessYawPitchRollWithSourceOrientation(&yaw, &pitch, &roll, flip == vrprocessor::Flip::On,
                                              finiteOrZero(sourceYaw));

  // The STFT only reads through its input table.
  for (int ch = 0; ch < channels; ++ch) inputStft->input[ch] = const_cast<float*>(inputPointers[ch]);
  stft(inputStft, common->inputSpectra, channels, mute, nullptr);
  directionAnalysisDecoder(analysisData, meta, fixedSpacData, common->inputSpectra);
  // Must come before the AGC, the gain smoothing and the ambient channel choice, which use the
  // rotated azimuths or the updated yaw_rad.
  rotateDirections(meta, kBands, &yaw_rad, 0, yaw, pitch, roll);
  ProcessAgc(agc.get(), analysisData->bandEnergy, synth->ambientEq, meta->rotatedAzimuth, synth->bandGain, gain,
             innerGain);
  setGainSmoothing(gainSmoothData, meta, common->bandValuesA, common->bandValuesB, yaw_rad);
  // Updates the target map before spatialSynth reads it, so the ambience is panned with this
  // frame's map and decorrelateAndAdd later works on the same state.
  selectAmbientCh(ambChData, decorrData->target, decorrData->previousTarget, decorrData->moveFlags, yaw_rad);
  spatialSynth(synth, meta, fixedSpacData, spatialFilteringData, common->inputSpectra, common->bandValuesA,
               common->bandValuesB, common->speakerSpectra, common->decorrelatorSpectra, decorrData->target);
  istft(lsStft, common->speakerSpectra, common->speakerSignals, virtualLsChannels);
  istft(decorrStft, common->decorrelatorSpectra, common->decorrelatorSignals, decorrelatorChannels);
  // The decorrelated ambience is mixed into the loudspeaker signals first, so that the HRTF step
  // below filters direct sound and ambience together.
  decorrelateAndAdd(decorrData, common->speakerSignals, common->decorrelatorSignals);
  convertToBinaural(convToBinData, common->speakerSignals, common->scratchA, common->scratchB);
  // Works on the ear signals in place. Switching the AGC off skips only this stage; the band gains
  // from ProcessAgc above still apply.
  if (agcMode != vrprocessor::AGC_MODE::Off) ProcessAgc2(agc.get(), common->scratchA, common->scratchB, kBlock);
  outputConverter->Process(binauralPointers, outputBuffers, kBlock);
  return 0;
}
