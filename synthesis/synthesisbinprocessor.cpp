/*
 * Drives one audio frame at a time through a chain of separately built modules and owns the
 * buffers between them. StaticMetadataChanged builds everything through InitAlgorithms, which sets
 * the ready flag last; FreeAlgorithms clears it first, and DoProcess refuses frames while it is
 * false. A frame's spectra land in inputCopy, are narrowed to two channels in pairSpectra,
 * rendered into binauralSpectra, transformed back into outputBuffer, then limited and converted
 * for the host. The branch for a resting head skips the narrowing and rendering and copies the
 * first two channels directly. Mute and output gain act at the limiter, near the end of the chain.
 */
#include "synthesisbinprocessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "agclimiter.h"
#include "devconfig.h"
#include "fio_trace.h"
#include "logger_registry.h"
#include "rotation.h"
#include "synthesismetadata.h"

using vrprocessor::DataType;
using vrprocessor::DecompositionMode;
using vrprocessor::metadatacontrol::DynamicMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

constexpr char kLogTag[] = "Binaural synthesis";
constexpr int kBands = kSynthesisBinLDBands;
constexpr int kOutputChannels = 2;
constexpr int kFrame960 = 960;
constexpr int kFftSize960 = 2048;
// MonoAmount compares against this same value to avoid dividing by 5 - 5, so the two must change
// together.
constexpr float kNoTuningMonoSwitchGain = 5.0f;
// Largest head turn (DEGREES, per axis) at which binaural transport is passed on unrendered.
constexpr double kPassThroughLimit_deg = 1.0;
// Microphones closer than this (radians and radius units) count as one point.
constexpr float kCoincidentLimit = 1e-10f;
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {512, kFrame960, 1024};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {"", ""};
  r.deviceNameCompare = DEVICE_OPTIONAL<std::string>;
  r.inputChannelCounts = {2, 4, 8};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {kOutputChannels};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar, DataType::SplitComplex};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  // DoProcess calls the output, listener, AGC, metadata and decomposition controls without a null
  // test; those are the entries flagged true here.
  r.controls = {{Control::OutputChannel, true},     {Control::Listener, true},
                {Control::Agc, true},               {Control::SynthesisMetadata, true},
                {Control::Decomposition, true},     {Control::InputChannel, false},
                {Control::InputSpatial, false},     {Control::SourceOrientation, false},
                {Control::SourceFlip, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

// Listener angles are stored unchecked by the control.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// Copies sample values, not the pointers inside the structs, so `to` must already have storage for
// `bins` values in both its real and imaginary arrays.
void copySpectra(DSPSplitComplex const& from, DSPSplitComplex const& to, int bins) {
  std::copy_n(from.real, bins, to.real);
  std::copy_n(from.imag, bins, to.imag);
}

}  // namespace

vrprocessor::IProcessor* SynthesisBinProcessor::Create() { return new SynthesisBinProcessor(); }

SynthesisBinProcessor::SynthesisBinProcessor() { SetSupportedConfig(kRules); }

SynthesisBinProcessor::~SynthesisBinProcessor() {
  // Detaching comes before freeing, so that a new static record does not reach an object that is
  // being torn down.
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  FreeAlgorithms();
}

void SynthesisBinProcessor::Uninit() {
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  FreeAlgorithms();
  inputPointers.clear();
  // The qualifier matters: an unqualified call would pick this class's own Reset, which just frees
  // the algorithms again.
  BaseProcessor::Reset();
}

void SynthesisBinProcessor::Reset() { FreeAlgorithms(); }

unsigned int SynthesisBinProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  FreeAlgorithms();
  // Sizes the table and nulls it, so pointers stored earlier are dropped. Until SetInputBuffer
  // fills it again, time-domain frames are refused by InputAvailable.
  inputPointers.assign(static_cast<size_t>(c.inputChannels), nullptr);
  synthesisMetadataControl->Attach(this);
  return 0;
}

int SynthesisBinProcessor::DoGetLatency() const { return config.frameSize; }

void SynthesisBinProcessor::SetInputBuffer(float const* const* channels) {
  channels = HostInput(channels);
  // The loop is bounded by the table, not by the host's list, so a non-null list must hold at
  // least one pointer per configured input.
  for (size_t i = 0; i < inputPointers.size(); ++i) inputPointers[i] = channels ? channels[i] : nullptr;
}

void SynthesisBinProcessor::AddTraces(FIO_TRACE* trace) {
  if (!trace || !agcLimiter) return;
  AddAgcLimiterTraces(agcLimiter.get(), trace, fio_frame_rate(config.sampleRate, config.frameSize));
}

void SynthesisBinProcessor::StaticMetadataChanged(int bands, int channels) {
  rebuildOnStaticMetadata(
      kLogTag, [&] { return InitAlgorithms(bands, channels); }, [&] { FreeAlgorithms(); });
}

// An early return leaves the modules built so far in place, which is why StaticMetadataChanged
// hands over FreeAlgorithms beside this call.
bool SynthesisBinProcessor::InitAlgorithms(int bands, int channels) {
  int const inputs = config.inputChannels;
  if (bands != kBands || channels != inputs) {
    VEKLOGTAG_INFO(kLogTag, "static metadata: %d bands, %d microphones refused (%d bands, %d microphones)", bands,
                   channels, kBands, inputs);
    return false;
  }
  StaticMetadata const* record = synthesisMetadataControl ? synthesisMetadataControl->GetStaticMetadata() : nullptr;
  // The copy of kBands limits further down reads straight from the record and depends on this
  // check having passed.
  if (!record || !checkStaticBandLimits(*record, kBands, kLogTag)) return false;

  // 1. Transform sizes.
  int const frame = config.frameSize;
  // A 960-sample frame takes 2048 points rather than 1920, so it shares the 1025-bin layout of
  // 1024-sample frames. 2048 / 2 + 1 = 1025 is also the most the renderer's fixed work storage
  // holds.
  int const fftSize = frame == kFrame960 ? kFftSize960 : 2 * frame;
  numBins = fftSize / 2 + 1;
  outputBuffer = BufferArray<float>(kOutputChannels, static_cast<size_t>(frame));

  // 2, 3. Band limits, microphone geometry, binaural flag. Missing or non-finite positions count as 0.
  float limits_Hz[kBands];
  std::copy_n(record->bandHighLimits.data(), kBands, limits_Hz);
  std::vector<float> micAz_rad(static_cast<size_t>(inputs), 0.0f);
  std::vector<float> micEl_rad(static_cast<size_t>(inputs), 0.0f);
  std::vector<float> micRadius(static_cast<size_t>(inputs), 0.0f);
  for (int i = 0; i < inputs; ++i) {
    size_t const k = static_cast<size_t>(i);
    auto const at = [k](std::vector<float> const& v) {
      return k < v.size() && std::isfinite(v[k]) ? v[k] : 0.0f;
    };
    micAz_rad[k] = at(record->micAzimuth);
    micEl_rad[k] = at(record->micElevation);
    micRadius[k] = at(record->micRadius);
  }
  binauralMode = record->GetBinauralMode();
  // Compares just the first two microphones; both exist because the smallest accepted input count
  // is 2. If the record gives no positions, both sit at 0, the flag becomes true and MonoAmount
  // returns 1 for every frame.
  coincidentMics = std::fabs(micAz_rad[0] - micAz_rad[1]) < kCoincidentLimit &&
                   std::fabs(micEl_rad[0] - micEl_rad[1]) < kCoincidentLimit &&
                   std::fabs(micRadius[0] - micRadius[1]) < kCoincidentLimit;

  // 4. Mono switching from the device's beamforming tunings.
  monoSwitchGain = kNoTuningMonoSwitchGain;
  // These start from defaults on each rebuild, because the device may have no tuning. With a
  // tuning, supported mode 2 fixes the output mode at 1, mode 0 lets each frame's metadata choose
  // it, and other values keep it at 0.
  focusOutputMode = 0;
  followMetadataOutputMode = false;
  if (std::unique_ptr<devconfig::DeviceConfig> device = devconfig::MakeDeviceConfig(config.device)) {
    if (BF_tunings const* bf = device->GetBfTunings()) {
      monoSwitchGain = bf->zoom_mono_switch_gain;
      focusOutputMode = bf->supported_output_mode == 2 ? 1 : 0;
      followMetadataOutputMode = bf->supported_output_mode == 0;
    }
  }

  // 5 - 9. Modules.
  bool const timeInput = config.inputType != DataType::SplitComplex;
  StftData* stftIn = nullptr;
  // Split-complex input arrives already analysed, so inputStft stays null and ProcessInput returns
  // at once.
  if (timeInput) {
    inputStft.reset(initSTFT(&stftIn, fftSize, frame, inputs, 0));
    if (!inputStft) return false;
  }
  // DoProcess touches the corrector under this same flag, so it may stay null for other transport.
  if (binauralMode) {
    BinMetaEneCorrectorData* corrector = nullptr;
    initBinMetaEneCorrectorData(&corrector, kBands, limits_Hz, numBins);
    eneCorrector.reset(corrector);
    if (!eneCorrector) return false;
  }
  StftData* stftOut = nullptr;
  outputStft.reset(initSTFT(&stftOut, fftSize, frame, kOutputChannels, 1));
  if (!outputStft) return false;
  NearestEarSelector* selector = nullptr;
  initNearestEarSelector(&selector, inputs, micAz_rad.data(), micEl_rad.data());
  earSelector.reset(selector);
  if (!earSelector) return false;
  SpatialMetaData* meta = nullptr;
  initSpatialMetaData(&meta, kBands);
  spatialMetaData.reset(meta);
  if (!spatialMetaData) return false;

  // 10. Spectra.
  inputCopy = SplitComplexArray(inputs, numBins);
  if (timeInput) inputSpectra = &inputCopy;
  pairSpectra = SplitComplexArray(kOutputChannels, numBins);
  binauralSpectra = SplitComplexArray(kOutputChannels, numBins);

  // 11. Renderer.
  renderer.reset();
  renderer = std::make_unique<SynthesisBinLD>(numBins, limits_Hz);
  if (!renderer->interpolator) return false;

  ready = true;
  return true;
}

// The configuration, the host pointer table and the control links survive, so the next static
// record can rebuild without another Init. STFT history and smoothing state are lost.
void SynthesisBinProcessor::FreeAlgorithms() {
  ready = false;
  renderer.reset();
  inputStft.reset();
  outputStft.reset();
  spatialMetaData.reset();
  earSelector.reset();
  eneCorrector.reset();
  // Clears the pointer only if InitAlgorithms aimed it at the processor's own copy. An array
  // supplied by the caller stays registered across a rebuild.
  if (inputSpectra == &inputCopy) inputSpectra = nullptr;
  inputCopy = SplitComplexArray(0, 0);
  pairSpectra = SplitComplexArray(0, 0);
  binauralSpectra = SplitComplexArray(0, 0);
  outputBuffer = BufferArray<float>();
  numBins = 0;
}

// Angles are compared as given, without wrapping: a yaw of 0.5 passes, while 359.5 does not and is
// rendered.
bool SynthesisBinProcessor::isInPassThroughMode(double yaw, double pitch, double roll) const {
  return binauralMode && std::fabs(yaw) <= kPassThroughLimit_deg && std::fabs(pitch) <= kPassThroughLimit_deg &&
         std::fabs(roll) <= kPassThroughLimit_deg;
}

bool SynthesisBinProcessor::InputAvailable() const {
  int const inputs = config.inputChannels;
  if (config.inputType != DataType::SplitComplex) {
    if (static_cast<int>(inputPointers.size()) != inputs) return false;
    return std::none_of(inputPointers.begin(), inputPointers.end(), [](float const* p) { return !p; });
  }
  SplitComplexArray const* given = inputSpectra;
  // Larger arrays are accepted, since TakeInput copies just the first `inputs` channels and
  // numBins bins of each.
  if (!given || given->channels < inputs || given->bins < numBins) return false;
  if (static_cast<int>(given->data.size()) < inputs) return false;
  for (int ch = 0; ch < inputs; ++ch) {
    if (!given->data[ch].real || !given->data[ch].imag) return false;
  }
  return true;
}

bool SynthesisBinProcessor::OutputAvailable() const {
  if (!outputBuffers) return false;
  // Planar output needs one host pointer per channel, interleaved output a single one for both.
  int const pointers = config.outputType == DataType::Planar ? kOutputChannels : 1;
  for (int ch = 0; ch < pointers; ++ch) {
    if (!outputBuffers[ch]) return false;
  }
  return true;
}

// Repeats checks DoProcess has already made because it can also be called from outside. Each
// successful call advances the STFT history, so an extra call would feed the same frame in twice.
void SynthesisBinProcessor::ProcessInput(bool bypass) {
  if (!inputStft || config.inputType == DataType::SplitComplex) return;
  int const inputs = config.inputChannels;
  if (!InputAvailable()) return;
  // The STFT only reads through its input table.
  for (int ch = 0; ch < inputs; ++ch) inputStft->input[ch] = const_cast<float*>(inputPointers[ch]);
  stft(inputStft.get(), inputCopy.data.data(), inputs, bypass, nullptr);
}

// The bypass flag matters only for time-domain input. Given spectra are copied even when muted,
// and silence then comes from the zero gain at the limiter.
void SynthesisBinProcessor::TakeInput(bool bypass) {
  if (config.inputType != DataType::SplitComplex) {
    ProcessInput(bypass);
    return;
  }
  // The caller's spectra stay untouched: the energy correction scales this copy.
  for (int ch = 0; ch < config.inputChannels; ++ch) {
    copySpectra(inputSpectra->data[ch], inputCopy.data[ch], numBins);
  }
}

// With output mode 0 the blend is f / 5, so a focus gain of 2.5 gives 0.5. Otherwise it ramps from
// the switch gain up to 5: with a switch gain of 3, a focus gain of 3 gives 0, 4 gives (4 - 3) /
// (5 - 3) = 0.5 and 5 gives 1. The result is not clamped, because the renderer treats values at or
// below 0 as no blend and at or above 1 as full blend.
float SynthesisBinProcessor::MonoAmount(float focusGain) const {
  if (coincidentMics) return 1.0f;
  float const f = std::isnan(focusGain) ? 0.0f : focusGain;
  if (focusOutputMode != 0) {
    return f > monoSwitchGain && monoSwitchGain != 5.0f ? (f - monoSwitchGain) / (5.0f - monoSwitchGain) : 0.0f;
  }
  return f / 5.0f;
}

unsigned int SynthesisBinProcessor::DoProcess() {
  // Everything a frame needs is checked before any state moves.
  if (!ready || !OutputAvailable() || !InputAvailable()) return kNotReady;
  SpatialMetaData* meta = spatialMetaData.get();
  int const directions = copyDynamicMetadata(synthesisMetadataControl->GetDynamicMetadata(), kBands, meta);
  if (directions == 0) return kNotReady;
  bool const twoDirections = directions == 2;
  // Fetched after the copy has reported at least one direction, so no null test follows before the
  // focus data are read.
  DynamicMetadata const* dynamicRecord = synthesisMetadataControl->GetDynamicMetadata();

  bool const mute = outputControl->GetMute();
  // A muted frame still runs the whole chain, which keeps the transform history and the limiter
  // moving, so unmuting does not resume from stale audio.
  float const gain = mute ? 0.0f : innerGain * finiteOutputGain(outputControl->GetGain());
  double yaw = 0.0;
  double pitch = 0.0;
  double roll = 0.0;
  listenerControl->GetYaw(yaw);
  listenerControl->GetPitch(pitch);
  listenerControl->GetRoll(roll);
  yaw = finiteOrZero(yaw);
  pitch = finiteOrZero(pitch);
  roll = finiteOrZero(roll);

  vrprocessor::metadatacontrol::DynamicFocusMetadata const& focus = dynamicRecord->GetDynamicFocusMetadata();
  // Must run before MonoAmount, which reads focusOutputMode. Mono is the value used if the getter
  // leaves its argument unchanged.
  if (followMetadataOutputMode) {
    vrprocessor::OutputMode mode = vrprocessor::OutputMode::Mono;
    focus.GetFocusOutputMode(mode);
    focusOutputMode = static_cast<int32_t>(mode);
  }
  float focusGain = 0.0f;
  focus.GetFocusGain(focusGain);
  float const m = MonoAmount(focusGain);

  TakeInput(mute);
  DSPSplitComplex* in = inputCopy.data.data();
  DSPSplitComplex* out = binauralSpectra.data.data();
  DecompositionMode const mode = decompositionControl->GetDecompositionMode();

  // This branch applies no mono blend and does not touch the selector or the renderer, so their
  // smoothed state and any running ear switch stay frozen until the head moves further.
  if (mode == DecompositionMode::Mode0 && isInPassThroughMode(yaw, pitch, roll)) {
    copySpectra(in[0], out[0], numBins);
    copySpectra(in[1], out[1], numBins);
  } else {
    if (binauralMode) {
      // The correction scales inputCopy in place, so it has to precede the pair selection for the
      // chosen channels to carry it.
      binMetaEneCorrector_determineEq(eneCorrector.get(), meta, twoDirections ? 1 : 0);
      binMetaEneCorrector_applyEq(eneCorrector.get(), in);
    }
    // The renderer reads the rotated direction fields filled here, so this has to come before its
    // Process call.
    rotateDirections(meta, kBands, nullptr, twoDirections ? 1 : 0, yaw, pitch, roll);
    selectNearestEars(earSelector.get(), static_cast<float>(yaw), static_cast<float>(pitch),
                      static_cast<float>(roll));
    obtainTwoChannelsSTFT(earSelector.get(), renderer.get(), in, pairSpectra.data.data());
    renderer->Process(pairSpectra.data.data(), out, meta, m, twoDirections, mode);
  }

  int const frame = config.frameSize;
  istft(outputStft.get(), out, outputBuffer.pointers.data(), kOutputChannels);
  vrprocessor::AGC_MODE agcMode = vrprocessor::AGC_MODE::Off;
  agcControl->GetMode(agcMode);
  // Called even with AGC off, because this is where mute and output gain reach the signal; the
  // flag only tells it whether the AGC is on.
  ProcessAgcLimiter(agcLimiter.get(), outputBuffer.pointers.data(), frame, agcMode != vrprocessor::AGC_MODE::Off,
                    gain);
  // The host's buffers are first written here, after the steps that can refuse the frame.
  outputConverter->Process(outputBuffer.pointers.data(), outputBuffers, frame);
  return 0;
}
