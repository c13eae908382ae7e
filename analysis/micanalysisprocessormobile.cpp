/*
 * Turns planar microphone input into a two-channel transport signal, as PCM or spectra, and
 * publishes spatial metadata with it. Initialisation loads the device's tunings, refuses unusable
 * ones, and then builds the processing modules around shared buffers. Each frame is filtered,
 * transformed, equalised and analysed for direction; wind, noise-microphone, focus and motor-noise
 * processing then work on transportSpectra, and the band gains are applied in one pass before
 * output. Modules keep pointers into the configuration, the analysis record and the buffers, so
 * the order of building and of release matters. The control callbacks forward to these same
 * modules.
 */
#include "micanalysisprocessormobile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "agc.h"
#include "agclimiter.h"
#include "bandtables.h"
#include "fio_trace.h"
#include "frontendcontrols.h"
#include "focuscheck.h"
#include "logger_registry.h"
#include "mobilefrontend.h"

using vrprocessor::DataType;

namespace {

constexpr char kLogTag[] = "Phone analysis";
constexpr int kFftSize = 2048;
// A real transform of 2048 points has 1025 distinct bins, from DC to Nyquist inclusive.
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kBands = 32;
// CheckDevice and Build must ask for the same kind, as the check that a parameter set exists
// covers only this one.
constexpr int kAgcProcessorKind = 4;
// Half the FFT size, in samples; DoGetLatency reports it for PCM output only.
constexpr int kLatency = 1024;
constexpr int kFrame960 = 960;
constexpr int kTransportChannels = 2;
constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;
constexpr char kTwoDirectionDevice[] = "xulproto";
// The most focus beams a device may ask for: each is a full beamformer with its own state, and the
// focus control offers one beam control per beam.
constexpr int kMaxFocusBeams = 16;
// Reported sources the per-frame result list is sized for at set-up (the tracker keeps about 16).
constexpr int kMaxSources = 32;

// Builds the table of configurations this processor accepts. Sizes, rates and channel counts use
// EQUAL, so a frame of 512 samples is refused rather than rounded to a listed size. Build relies
// on these limits, for example on there being two output channels.
SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {1024, kFrame960};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE_MOBILE<std::string>;
  r.inputChannelCounts = {2, 3, 4, 5, 6, 8, 11};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {kTransportChannels};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved, DataType::SplitComplex};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Off, vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::User,
                vrprocessor::AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false},
                {Control::InputSpatial, false},
                {Control::OutputChannel, true},
                {Control::Listener, false},
                {Control::Agc, true},
                {Control::AnalysisMetadata, true},
                {Control::Focus, true},
                {Control::HpFilter, true},
                {Control::WindNoise, true},
                {Control::Custom, true},
                {Control::SourceLocalization, true}};
  return r;
}

// Built once during static initialisation and used by the constructor of every instance.
SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicAnalysisProcessorMobile::Create() { return new MicAnalysisProcessorMobile(); }

MicAnalysisProcessorMobile::MicAnalysisProcessorMobile() { SetSupportedConfig(kRules); }

// Goes through Reset so that modules are released in its explicit order instead of the reverse
// order of member declaration.
MicAnalysisProcessorMobile::~MicAnalysisProcessorMobile() { Reset(); }

// Releases this class's modules before the base's state. Reset alone leaves the base untouched,
// which is what a failed DoInit and the start of Build use.
void MicAnalysisProcessorMobile::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

// Returns the members to their state before Build. It can run on a partly built processor, since
// resetting an empty pointer or clearing an empty vector does nothing.
void MicAnalysisProcessorMobile::Reset() {
  // The modules that borrow the configuration, the analysis record or the buffers go first.
  sourceLocalization.reset();
  noiseWind.reset();
  noiseMicrophone.reset();
  motorNoiseF.reset();
  motorNoiseT.reset();
  motorNoise.reset();
  audioFocus.reset();
  focusGain.reset();
  analysisStft.reset();
  synthesisStft.reset();
  spatialMetaData.reset();
  analysisData.reset();
  noiseMic.reset();
  hpFilter.reset();
  // Cleared only when it points at this object's own spectra; a pointer set to some other array is
  // left alone.
  if (inputSpectra == &spectra) inputSpectra = nullptr;
  spectra = SplitComplexArray(0, 0);
  equalisedSpectra = SplitComplexArray(0, 0);
  transportSpectra = SplitComplexArray(0, 0);
  outputPcm = BufferArray<float>();
  synthesisBuffer = BufferArray<float>();
  timeInput = BufferArray<float>();
  inputPointers.clear();
  // These are raw pointers into the gain vectors of noiseMic, which is already gone here, so they
  // must not be used again before Build refills them.
  noiseGains.clear();
  sourceParams.clear();
  eq.reset();
  channelMapper = ChannelMapper();
  twoDirections = false;
  // Released after the modules because they borrow from it: the high-pass filter keeps the
  // microphone gain array, and the analysis record keeps the tunings.
  deviceConfig.reset();
}

// Spectral output skips the synthesis transform and so reports no delay.
int MicAnalysisProcessorMobile::DoGetLatency() const {
  return config.outputType == DataType::SplitComplex ? 0 : kLatency;
}

// Stores the host's channel pointers in the device's order: with an input_mapping of 2, 0, 1, slot
// 0 reads host channel 2. Before Build the pointer list is empty and nothing is stored. A null
// buffer sets every slot to null, which makes DoProcess return 1.
void MicAnalysisProcessorMobile::SetInputBuffer(float const* const* in) {
  in = HostInput(in);
  int const channels = static_cast<int>(inputPointers.size());
  for (int i = 0; i < channels; ++i) inputPointers[i] = in ? in[channelMapper[i]] : nullptr;
}

// Every failure in Build, whether a non-zero return or an exception, ends in Reset, so Build can
// return early without cleaning up after itself.
unsigned int MicAnalysisProcessorMobile::DoInit(vrprocessor::ProcessorConfig const& c) {
  return BuildOrReset(kLogTag, c, [&] { return Build(c); }, [this] { Reset(); });
}

// Refuses tunings that would make the set-up or the frame loop read outside an array. It only
// reads the configuration, so it runs before any module is built, and it logs the reason for each
// refusal. Returns 0 when the device is accepted; deviceConfig must already be loaded.
unsigned int MicAnalysisProcessorMobile::CheckDevice(vrprocessor::ProcessorConfig const& c) const {
  char const* device = c.device.c_str();
  int const inputs = c.inputChannels;
  AP_Tunings const* ap = deviceConfig->GetApTunings();
  if (!ap) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no analysis tunings", device);
    return 1;
  }
  for (int j = 0; j < kTransportChannels; ++j) {
    // Both entries are used as indices into the two transport channels and into the microphone
    // position arrays.
    if (ap->output_mapping[j] != 0 && ap->output_mapping[j] != 1) {
      VEKLOGTAG_INFO(kLogTag, "device \"%s\": output_mapping[%d] %d refused (0 or 1)", device, j,
                     ap->output_mapping[j]);
      return 1;
    }
  }
  // SetInputBuffer indexes the host's channel array with this mapping and does no range check of
  // its own.
  if (!ChannelMapper(inputs, ap->input_mapping).IsValidFor(inputs)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": input_mapping names a channel outside 0..%d", device, inputs - 1);
    return 1;
  }
  // One gain per bin for each input: 4 inputs need 4 * 1025 = 4100. An empty table is accepted and
  // means no equalisation, while a short one is refused.
  size_t const eqGains = static_cast<size_t>(inputs) * kBins;
  if (!ap->deviceEqMicsBins.empty() && ap->deviceEqMicsBins.size() < eqGains) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": deviceEqMicsBins holds %zu gains, fewer than %zu", device,
                   ap->deviceEqMicsBins.size(), eqGains);
    return 1;
  }
  // initHpFilter takes a bare pointer and reads one gain per input, so the count can only be
  // checked here.
  if (deviceConfig->GetHpTuneMicParameterCount() < inputs) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": %d high-pass gains for %d inputs", device,
                   deviceConfig->GetHpTuneMicParameterCount(), inputs);
    return 1;
  }
  BF_tunings const* bf = deviceConfig->GetBfTunings();
  if (bf && bf->max_active_beam_count > kMaxFocusBeams) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": max_active_beam_count %d refused (at most %d)", device,
                   bf->max_active_beam_count, kMaxFocusBeams);
    return 1;
  }
  std::string reason;
  if (!checkAnalysisMobileTunings(ap, inputs, &reason, nullptr)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": ap_tunings refused: %s", device, reason.c_str());
    return 1;
  }
  if (!checkFocusTunings(bf, deviceConfig->GetSfTunings(), inputs, kBins, &reason)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": focus tunings refused: %s", device, reason.c_str());
    return 1;
  }
  // The wind record is mandatory, because Build dereferences it without a further test. The
  // sound-source record below is optional and is checked only when present.
  NoiseWindParameters const* wind = deviceConfig->GetNoiseWindParameters();
  if (!wind) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no noisewind record", device);
    return 1;
  }
  if (!algorithm::CheckNoiseWindParameters(*wind, inputs, &reason)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": noisewind refused: %s", device, reason.c_str());
    return 1;
  }
  SoundSourceParameters const* sources = deviceConfig->GetSoundSourceParameters();
  if (sources && !algorithm::CheckSoundSourceParameters(*sources, &reason)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": soundsource refused: %s", device, reason.c_str());
    return 1;
  }
  if (deviceConfig->GetAgcParameters(kAgcProcessorKind).empty()) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": no AGC parameter set for this processor", device);
    return 1;
  }
  return 0;
}

// Creates the modules in dependency order, then the buffers, then connects the two. Each raw
// pointer from an init function is handed to its owning member right after the success test, so
// that a later failure releases it through Reset.
unsigned int MicAnalysisProcessorMobile::Build(vrprocessor::ProcessorConfig const& c) {
  // A repeated initialisation must not keep modules that borrow from the previous device's
  // configuration.
  Reset();
  int const inputs = c.inputChannels;
  int const outputs = c.outputChannels;
  int const frames = c.frameSize;
  char const* device = c.device.c_str();
  // Both controls are dereferenced further down, so their absence has to fail here.
  if (!analysisMetadataControl || !focusControl) return 1;

  deviceConfig = devconfig::MakeDeviceConfig(c.device);
  if (!deviceConfig) return 1;
  if (CheckDevice(c) != 0) return 1;
  AP_Tunings const* ap = deviceConfig->GetApTunings();
  BF_tunings const* bf = deviceConfig->GetBfTunings();
  KubCaptureDevicePtr record = deviceConfig->GetKubCaptureDeviceConfig();
  twoDirections = record && record->nickname && std::strcmp(record->nickname, kTwoDirectionDevice) == 0;

  // Two band layouts are in use: this one follows the analysis tuning's band table, while
  // equaliserBands follows the equaliser and serves focus, AGC and noise suppression.
  algorithmUtils::BandLimits const analysisBands(c.sampleRate, kBins,
                                                 getFreqBandLimitsBins(ap->subband_q_index));
  AnalysisDataMobile* analysis = nullptr;
  if (!initAnalysisDataMobile(&analysis, ap, kBins, frames == kFrame960)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": analysis tunings not usable", device);
    return 1;
  }
  analysisData.reset(analysis);

  InitEq(eq, ap, kBands, kBins, outputs);
  algorithmUtils::BandLimits const equaliserBands(c.sampleRate, kBins, eq->FreqBandLimitsBins());
  // Points into storage owned by eq, so eq has to outlive this use of the limits.
  int const* eqLimits = eq->FreqBandLimitsBins().data();

  StftData* stftIn = nullptr;
  if (!initSTFT(&stftIn, kFftSize, frames, inputs, 0)) return 1;
  analysisStft.reset(stftIn);
  // The modules below are given this scale so that they interpret spectra as the analysis
  // transform produces them.
  float const fftScale = analysisStft->fft->forwardScale;

  SpatialMetaData* meta = nullptr;
  initSpatialMetaData(&meta, kBands);
  if (!meta) return 1;
  spatialMetaData.reset(meta);

  int const beamCount = bf->max_active_beam_count;
  // With a single beam the existing control is kept. With more, a new control gets one entry per
  // beam and all but beam 0 start switched off: a count of 3 switches off beams 1 and 2.
  if (beamCount >= 2) {
    focusControl = std::make_unique<FocusControl>(beamCount);
    for (int b = 1; b < beamCount; ++b)
      focusControl->GetBeam(b)->SetFocusEnable(vrprocessor::FocusEnable::Off);
  }
  audioFocus = std::make_unique<algorithm::AudioFocus>(
      *deviceConfig, analysisData.get(), static_cast<CaptureDeviceOrientation>(record->orientation), fftScale,
      kBins, beamCount, inputs, equaliserBands);
  // The module gets a plain pointer, so this must come after the possible replacement of
  // focusControl above.
  audioFocus->SetFocusControl(focusControl.get());

  // Reads the tunings through analysisData and the settings of focus beam 0, so both must exist by
  // now.
  InitAnalysisControl(analysisBands, outputs);

  StftData* stftOut = nullptr;
  if (!initSTFT(&stftOut, kFftSize, frames, outputs, 1)) return 1;
  synthesisStft.reset(stftOut);
  // Frames of 1024 samples get their own analysis windows; frames of 960 keep the ones initSTFT
  // set up.
  if (frames != kFrame960) SetMobileSpacStftWindows(analysisStft.get(), kFftSize);

  std::vector<const AgcParameters*> agcSets = deviceConfig->GetAgcParameters(kAgcProcessorKind);
  AgcData* agcState = nullptr;
  if (!initAgc(&agcState, kFftSize, frames, c.sampleRate, outputs, outputs, kBands, eqLimits, fftScale,
               &agcSets)) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": AGC parameters not usable", device);
    return 1;
  }
  agc.reset(agcState);
  // The transport goes to a lossy host codec, which overshoots limited peaks.
  SetLimiterCeiling(kAgcTransportCeiling);

  NoiseMicData* noise = nullptr;
  if (!initNoiseMic(&noise, kFftSize, c.sampleRate, outputs, kBands, eqLimits,
                    deviceConfig->GetNoiseMicParameters(), fftScale)) {
    return 1;
  }
  noiseMic.reset(noise);
  // Keeps the addresses of the gain vectors rather than copies, so the equaliser sees each frame's
  // new gains. Those vectors must not be reallocated while the list is in use.
  for (int ch = 0; ch < outputs; ++ch) noiseGains.push_back(noiseMic->channels[ch].gain.data());

  HpFilterData* hp = nullptr;
  // The filter borrows the gain array from deviceConfig, whose length CheckDevice has compared
  // with the input count.
  if (!initHpFilter(&hp, frames, inputs, deviceConfig->GetHpTuneMicParameters())) return 1;
  hpFilter.reset(hp);

  motorNoise = std::make_unique<algorithm::MotorNoise>(*deviceConfig);
  motorNoiseF = motorNoise->CreateMotorNoiseF();
  motorNoiseT = motorNoise->CreateMotorNoiseT();

  sourceLocalization = std::make_unique<algorithm::SourceLocalization>(
      *deviceConfig, *analysisMetadataControl, frames, c.sampleRate, fftScale);
  // Reserves room now so that filling the list per frame need not allocate within this size. The
  // source count is clamped to 0..32: 3 sectors and a source_num of 40 reserve 35 entries, and a
  // negative source_num adds none.
  if (SoundSourceParameters const* s = deviceConfig->GetSoundSourceParameters()) {
    sourceParams.reserve(s->sectors.size() +
                         static_cast<size_t>(std::min(std::max(s->source_num, 0), kMaxSources)));
  }

  noiseWind = algorithm::NoiseWind::MakeNoiseWind(inputs, c.sampleRate, fftScale, kFftSize, kBins,
                                                  analysisBands, *deviceConfig->GetNoiseWindParameters());
  if (!noiseWind) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": wind-noise processing not usable", c.device.c_str());
    return 1;
  }

  noiseMicrophone = algorithm::NoiseMicrophone::MakeNoiseMicrophone(
      deviceConfig->GetNoiseMicParameters(), outputs, fftScale, kBins, equaliserBands);
  if (!noiseMicrophone) {
    VEKLOGTAG_INFO(kLogTag, "device \"%s\": noise-microphone parameters not usable", c.device.c_str());
    return 1;
  }

  // The arrays must have their final size before the modules are given them below.
  spectra = SplitComplexArray(inputs, kBins);
  inputSpectra = &spectra;
  equalisedSpectra = SplitComplexArray(inputs, kBins);
  transportSpectra = SplitComplexArray(kTransportChannels, kBins);
  outputPcm = BufferArray<float>(outputs, frames);
  synthesisBuffer = BufferArray<float>(outputs, frames);
  channelMapper = ChannelMapper(inputs, ap->input_mapping);
  // Null until the host supplies buffers, so a DoProcess call before that returns 1.
  inputPointers.assign(inputs, nullptr);
  timeInput = BufferArray<float>(inputs, frames);
  // The analysis transform reads straight from timeInput, where the high-pass filter writes and
  // motor noise works in place, so no copy is needed between them.
  for (int ch = 0; ch < inputs; ++ch) analysisStft->input[ch] = timeInput.pointers[ch];

  focusGain = std::make_unique<algorithm::FocusGain>(bf);

  noiseWind->SetInputBufferF(equalisedSpectra);
  noiseWind->SetOutputBufferF(transportSpectra);
  // The tuning's version picks the suppressor: 1 enables this module, while 0 lets
  // SetNoiseSuppressionMode drive the noiseMic module instead.
  noiseMicrophone->SetEnable(deviceConfig->GetNoiseMicParameters()->version == 1);
  // Input and output are the same array, so this module changes the transport signal in place.
  noiseMicrophone->SetInputBuffer(transportSpectra);
  noiseMicrophone->SetOutputBuffer(transportSpectra);
  // Focus receives both the raw and the equalised microphone spectra.
  audioFocus->SetInputBuffer(spectra);
  audioFocus->SetInputBufferEqualized(equalisedSpectra);
  audioFocus->SetOutputBuffer(transportSpectra);
  audioFocus->SetMixingMode(vrprocessor::BeamMixingMode::Sum);
  motorNoiseT->SetInputBuffer(timeInput);
  motorNoiseT->SetOutputBuffer(timeInput);
  motorNoiseF->SetInputBuffer(equalisedSpectra);
  motorNoiseF->SetOutputBuffer(transportSpectra);

  // Attached last, when the modules that the callbacks forward to have been built.
  if (hpFilterControl) hpFilterControl->Attach(this);
  if (windNoiseControl) windNoiseControl->Attach(static_cast<IWindNoiseControlObserver*>(this));
  if (sourceLocalizationControl) {
    sourceLocalizationControl->Attach(static_cast<ISourceLocalizationControlObserver*>(this));
  }
  return 0;
}

// Fills the metadata the host can read before the first frame: band limits, microphone positions,
// neutral equalisation and the current focus settings.
void MicAnalysisProcessorMobile::InitAnalysisControl(algorithmUtils::BandLimits const& limits, int outputs) {
  namespace mc = vrprocessor::metadatacontrol;
  analysisMetadataControl->Init(kBands, twoDirections ? 2 : 1, outputs);
  AP_Tunings const* tunings = analysisData->tunings;
  std::vector<float> const highLimits = limits.HighLimitsHz();
  std::vector<float> ones(kBands, 1.0f);

  mc::StaticMetadata* s = analysisMetadataControl->MutableStaticMetadata();
  s->SetFreqBandIndex(static_cast<unsigned char>(tunings->subband_q_index));
  s->SetFreqBandHighLimits(highLimits.data());
  s->SetDirectAndAmbientEq(ones.data(), ones.data());
  s->SetMicPositionIndex({0, 0});
  // The tuning gives degrees; the record holds radians.
  std::vector<float> azimuth(outputs, 0.0f), elevation(outputs, 0.0f), distance(outputs, 0.0f);
  getMicPositions(tunings, azimuth.data(), elevation.data(), distance.data(), outputs);
  for (int j = 0; j < outputs; ++j) {
    azimuth[j] *= kDegreesToRadians;
    elevation[j] *= kDegreesToRadians;
  }
  // Puts the positions in the order of the output channels. Both entries are copied out first
  // because the mapping may swap them: with a mapping of 1, 0, writing azimuth[0] directly would
  // lose the value that azimuth[1] needs.
  if (outputs >= kTransportChannels) {
    int const m0 = tunings->output_mapping[0];
    int const m1 = tunings->output_mapping[1];
    float const az[2] = {azimuth[m0], azimuth[m1]};
    float const el[2] = {elevation[m0], elevation[m1]};
    float const r[2] = {distance[m0], distance[m1]};
    for (int j = 0; j < kTransportChannels; ++j) {
      azimuth[j] = az[j];
      elevation[j] = el[j];
      distance[j] = r[j];
    }
  }
  s->SetMicPositionsSpherical(azimuth.data(), elevation.data(), distance.data());
  mc::StaticFocusMetadata focus(kBands);
  focus.SetFreqBandHighLimits(highLimits);
  focus.SetGains(1.0f);
  focus.SetFocusEnable(true);
  s->SetFocusStaticMetadata(focus);

  mc::DynamicMetadata* dynamic = analysisMetadataControl->MutableDynamicMetadata();
  // Gives every direction defined values before the first analysis. On a two-direction device
  // DoProcess publishes to index 1 only, so index 0 is not updated by it.
  std::vector<float> zeros(kBands, 0.0f);
  for (int d = 0; d < dynamic->Directions(); ++d) {
    dynamic->GetDirectionMetadata(d)->SetMetadata(zeros.data(), zeros.data(), zeros.data());
  }
  vrprocessor::FocusParams const p = focusControl->GetBeam(0)->GetFocusParams();
  mc::DynamicFocusMetadata f;
  f.SetFocusParams(p.azimuth, p.elevation, p.sectorWidth, p.sectorHeight, p.gain, p.mode, p.outputMode);
  f.SetFocusStatus(true);
  dynamic->SetDynamicFocusMetadata(f);
}

// Writes the equalised microphone spectra to a second array and leaves the input as it was, since
// focus also reads the raw spectra. Without a gain table the spectra are copied, so later stages
// find valid data in out either way.
void MicAnalysisProcessorMobile::EqualizeMics(SplitComplexArray const& in, SplitComplexArray& out) {
  std::vector<float> const& gains = analysisData->tunings->deviceEqMicsBins;
  if (gains.empty()) {
    int const channels = std::min(in.channels, out.channels);
    int const bins = std::min(in.bins, out.bins);
    for (int ch = 0; ch < channels; ++ch) {
      std::copy_n(in.data[ch].real, bins, out.data[ch].real);
      std::copy_n(in.data[ch].imag, bins, out.data[ch].imag);
    }
    return;
  }
  algorithm::applyEQ(in, out, gains, kBins);
}

// Copies out whatever spatialMetaData holds at the time of the call, so where DoProcess calls it
// decides which frame's result the host sees. The energies are set for the record as a whole, not
// per direction.
void MicAnalysisProcessorMobile::PublishAnalysis(int direction) {
  vrprocessor::metadatacontrol::DynamicMetadata* dynamic = analysisMetadataControl->MutableDynamicMetadata();
  SpatialMetaData const* meta = spatialMetaData.get();
  dynamic->GetDirectionMetadata(direction)->SetMetadata(meta->azimuth, meta->elevation, meta->energyRatio);
  dynamic->SetEnergyBands(meta->energy);
}

// Processes one frame. All the checks come first, so a return of 1 leaves filter states, metadata
// and output buffers unchanged.
unsigned int MicAnalysisProcessorMobile::DoProcess() {
  if (!analysisData || !agc || !hpFilter || !noiseMic || !eq || !noiseWind || !audioFocus || !outputControl ||
      !analysisMetadataControl || !focusControl) {
    return 1;
  }
  for (float const* p : inputPointers)
    if (!p) return 1;
  bool const spectraOut = config.outputType == DataType::SplitComplex;
  if (spectraOut) {
    if (!outputSpectra || outputSpectra->channels < kTransportChannels) return 1;
  } else {
    if (!outputConverter || !outputBuffers) return 1;
    // Planar output needs one buffer per channel, interleaved output a single one.
    int const written = config.outputType == DataType::Planar ? config.outputChannels : 1;
    for (int j = 0; j < written; ++j)
      if (!outputBuffers[j]) return 1;
  }
  int const direction = twoDirections ? 1 : 0;
  if (!analysisMetadataControl->MutableDynamicMetadata() ||
      !analysisMetadataControl->MutableDynamicMetadata()->GetDirectionMetadata(direction)) {
    return 1;
  }

  // A host gain that is not finite mutes the frame and counts as 0.
  float const hostGain = outputControl->GetGain();
  bool const mute = outputControl->GetMute() || !std::isfinite(hostGain);
  float const gain = FrameOutputGain(hostGain, false);
  // Read once, so the gain applied to the frame and the focus metadata published at its end
  // describe the same settings.
  vrprocessor::FocusParams const focus = focusControl->GetBeam(0)->GetFocusParams();
  SpatialMetaData* meta = spatialMetaData.get();

  // The filter writes to timeInput rather than back to the host's buffers, which stay unmodified.
  ProcessHpFilter(hpFilter.get(), inputPointers.data(), timeInput.pointers.data());
  motorNoiseT->Process();
  stft(analysisStft.get(), spectra.data.data(), config.inputChannels, mute, nullptr);
  EqualizeMics(spectra, equalisedSpectra);

  // With PCM output the record still holds the previous frame's result here, including its wind
  // and motor-noise changes, so the metadata goes out one frame later to accompany the delayed
  // audio. Spectral output has no such delay and gets the current frame's analysis below.
  if (!spectraOut) PublishAnalysis(direction);
  directionAnalysisMobileFreqDomain(analysisData.get(), meta, equalisedSpectra.data.data());
  if (spectraOut) PublishAnalysis(direction);
  audioFocus->SetSpatialParams(meta->azimuth, meta->elevation, meta->energyRatio);

  sourceLocalization->Process();
  // Clearing keeps the capacity reserved in Build.
  sourceParams.clear();
  if (sourceLocalization->IsParamChanged(sourceParams) && sourceLocalizationControl) {
    sourceLocalizationControl->SetSourceLocalization(sourceParams);
  }

  // Writes into transportSpectra, which the stages after it continue to work on, so it has to run
  // before them.
  noiseWind->Process();
  noiseWind->ModifyMetaData(meta);
  vrprocessor::WindParams wind{false, 0};
  if (noiseWind->IsWindNoiseParamsChanged(wind) && windNoiseControl)
    windNoiseControl->SetWindIndication(wind);

  noiseMicrophone->Process();
  audioFocus->Process();
  motorNoiseF->Process();
  motorNoise->ModifyMetaData(meta);

  DSPSplitComplex* out = transportSpectra.data.data();
  int const* eqLimits = eq->FreqBandLimitsBins().data();
  // The gains are gathered before any is applied: the noise-mic step uses the AGC's band power,
  // focus adds its gain to the AGC's band gains, and eq->Process then applies the band and noise
  // gains to the spectra together.
  ProcessAgcMobileAnalysis(agc.get(), out, eqLimits, &eq->EqGains(), noiseMic->mode == 0, innerGain, gain);
  ProcessNoiseMicMobileAnalysis(noiseMic.get(), agc->bandPower.data());
  focusGain->AppendGain(agc->bandGains.data(), agc->bands, focus.gain,
                        focus.enable == vrprocessor::FocusEnable::On);
  eq->Process(out, agc->bandGains.data(), noiseGains.data());
  ProcessOutput();

  analysisMetadataControl->MutableDynamicMetadata()->SetDynamicFocusMetadata(
      vrprocessor::metadatacontrol::DynamicFocusMetadata(focus));
  return 0;
}

// Delivers the two transport channels in the mapped order. A z_rotate of 1 exchanges them: a
// mapping of 0, 1 then sends channel 1 first and channel 0 second.
void MicAnalysisProcessorMobile::ProcessOutput() {
  AP_Tunings const* tunings = analysisData->tunings;
  bool const swap = tunings->z_rotate == 1;
  int const m0 = tunings->output_mapping[0];
  int const m1 = tunings->output_mapping[1];
  int const first = swap ? m1 : m0;
  int const second = swap ? m0 : m1;
  if (config.outputType == DataType::SplitComplex) {
    // Copies no more bins than both arrays hold, as the host's array may be smaller.
    int const bins = std::min(transportSpectra.bins, outputSpectra->bins);
    DSPSplitComplex const& a = transportSpectra.data[first];
    DSPSplitComplex const& b = transportSpectra.data[second];
    std::copy_n(a.real, bins, outputSpectra->data[0].real);
    std::copy_n(a.imag, bins, outputSpectra->data[0].imag);
    std::copy_n(b.real, bins, outputSpectra->data[1].real);
    std::copy_n(b.imag, bins, outputSpectra->data[1].imag);
    return;
  }
  int const frames = config.frameSize;
  // Synthesis goes to its own buffer because the reordering copies below could not exchange two
  // channels in place.
  istft(synthesisStft.get(), transportSpectra.data.data(), synthesisBuffer.pointers.data(),
        config.outputChannels);
  std::copy_n(synthesisBuffer.pointers[first], frames, outputPcm.pointers[0]);
  std::copy_n(synthesisBuffer.pointers[second], frames, outputPcm.pointers[1]);
  // Limits the samples after reordering and before format conversion. It works on PCM, so the
  // spectral path returns before reaching it.
  ProcessAgcLimiter2(agc.get(), outputPcm.pointers.data(), frames, false);
  outputConverter->Process(outputPcm.pointers.data(), outputBuffers, frames);
}

int MicAnalysisProcessorMobile::SetCustomMode(vrprocessor::CustomControlMode mode) {
  if (!motorNoise) return 1;
  motorNoise->SetMode(mode);
  return 0;
}

vrprocessor::CustomControlMode MicAnalysisProcessorMobile::GetCustomMode() const {
  return motorNoise ? motorNoise->GetMode() : vrprocessor::CustomControlMode::Mode0;
}

// The mode always goes to the noise microphone and to focus, and to the noiseMic module only for
// version 0 tunings. Returns 1 before Build, and the mode is then not stored.
int MicAnalysisProcessorMobile::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) {
  if (!noiseMicrophone || !audioFocus || !noiseMic || !eq) return 1;
  noiseMicrophone->SetNoiseSuppressionMode(mode);
  audioFocus->SetNoiseSuppressionMode(mode);
  if (deviceConfig->GetNoiseMicParameters()->version == 0) {
    ApplyNoiseSuppressionMode(noiseMic.get(), eq->FreqBandLimitsBins().data(), mode);
  }
  return 0;
}

// Reports the noise microphone's mode for both tuning versions, since the setter updates that
// module in either case.
void MicAnalysisProcessorMobile::GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) {
  mode =
      noiseMicrophone ? noiseMicrophone->GetNoiseSuppressionMode() : vrprocessor::NoiseSuppressionMode::Off;
}

// A changed cutoff also clears the filter's states, so the signal restarts from silence at that
// point; setting the current cutoff again changes nothing.
int MicAnalysisProcessorMobile::SetCutoff(vrprocessor::HpFilterCutoff cutoff) {
  return ApplyHpFilterCutoff(hpFilter.get(), cutoff);
}

void MicAnalysisProcessorMobile::GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const {
  cutoff = ReadHpFilterCutoff(hpFilter.get());
}

int MicAnalysisProcessorMobile::SetIndicationMode(vrprocessor::WindIndicationMode mode) {
  if (!noiseWind) return 1;
  noiseWind->SetIndicationMode(mode);
  return 0;
}

void MicAnalysisProcessorMobile::GetIndicationMode(vrprocessor::WindIndicationMode& mode) const {
  mode = noiseWind ? noiseWind->GetIndicationMode() : vrprocessor::WindIndicationMode::Off;
}

// Focus is told the wind mode as well, so the two modules must be changed together here.
int MicAnalysisProcessorMobile::SetProcessingMode(vrprocessor::WindNoiseControlMode mode) {
  if (!noiseWind) return 1;
  noiseWind->SetProcessingMode(mode);
  if (audioFocus) audioFocus->SetWnrMode(mode);
  return 0;
}

void MicAnalysisProcessorMobile::GetProcessingMode(vrprocessor::WindNoiseControlMode& mode) const {
  mode = noiseWind ? noiseWind->GetProcessingMode() : vrprocessor::WindNoiseControlMode::Off;
}

// This overload and its getter serve source localisation; the overload for wind indication is told
// apart by the argument type.
int MicAnalysisProcessorMobile::SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode mode) {
  if (!sourceLocalization) return 1;
  sourceLocalization->SetIndicationMode(mode);
  return 0;
}

vrprocessor::SourceLocalizationIndicationMode MicAnalysisProcessorMobile::GetIndicationMode() const {
  return sourceLocalization ? sourceLocalization->GetIndicationMode()
                            : vrprocessor::SourceLocalizationIndicationMode::Off;
}

int MicAnalysisProcessorMobile::SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode) {
  if (!sourceLocalization) return 1;
  sourceLocalization->SetProcessingMode(mode);
  return 0;
}

vrprocessor::SourceLocalizationProcessingMode MicAnalysisProcessorMobile::GetProcessingMode() const {
  return sourceLocalization ? sourceLocalization->GetProcessingMode()
                            : vrprocessor::SourceLocalizationProcessingMode::Off;
}

// Registers the traces of a built processor and does nothing before that. The trace objects
// receive raw pointers to module data, so the modules must live as long as the traces are used.
void MicAnalysisProcessorMobile::AddTraces(FIO_TRACE* trace) {
  if (!trace || !agc || !noiseMic || !noiseWind || !audioFocus || !noiseMicrophone) return;
  int const rate = fio_frame_rate(config.sampleRate, config.frameSize);
  AddCaptureFrontEndTraces(agc.get(), noiseMic.get(), trace, config);
  noiseWind->AddTraces(trace, rate);
  audioFocus->AddTraces(trace, rate);
  noiseMicrophone->AddTraces(trace, rate);
  if (analysisData) {
    trace->add(kSpatialMetaDataTraceName, kSpatialMetaDataTraceOption, DirAnaMobileTraceGroup,
               {analysisData->traceData}, rate);
  }
  if (spatialMetaData) {
    trace->add(kSpatialMetaDataTraceName, kSpatialMetaDataTraceOption, SpatialMetaDataTraceGroup,
               {spatialMetaData.get()}, rate);
  }
}
