/*
 * Turns each frame of input channels and metadata into rotated, limited ambisonics, and owns the
 * modules that do it. Init only sizes the pointer tables and attaches to the metadata control; a
 * static record arriving there builds the modules, and `ready` is set once the last one exists. A
 * frame then passes through shared storage: the transform fills the input spectra, the synthesis
 * writes the output spectra, the inverse transform fills outputBuffer, and rotator and limiter
 * work on that buffer before conversion to the host layout. Transform, corrector and synthesis
 * share one metadata record, so their order in DoProcess matters.
 */
#include "synthesisshprocessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "agclimiter.h"
#include "binmetaenecorrector.h"
#include "devconfig.h"
#include "fio_trace.h"
#include "logger_registry.h"
#include "shencoding.h"
#include "shrotator.h"
#include "shsynthesis.h"
#include "spatialmetadata.h"
#include "synthesismetadata.h"
#include "tftransform.h"

using vrprocessor::DataType;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

constexpr char kLogTag[] = "Ambisonic synthesis";
constexpr int kBands = 32;
// Equals the largest entry of inputChannelCounts below. The two change together, because
// InitAlgorithms refuses a record with more microphones than this.
constexpr int kMaxChannels = 8;
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {512, 1024};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {"", ""};
  r.deviceNameCompare = DEVICE_OPTIONAL<std::string>;
  r.inputChannelCounts = {2, 4, 8};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {1, 4, 9, 16, 25};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {0.7f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::OutputChannel, true},     {Control::Agc, true},
                {Control::SynthesisMetadata, true}, {Control::SourceOrientation, true},
                {Control::SourceFlip, true},        {Control::InputChannel, false},
                {Control::InputSpatial, false},     {Control::Listener, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* SynthesisShProcessor::Create() { return new SynthesisShProcessor(); }

SynthesisShProcessor::SynthesisShProcessor() { SetSupportedConfig(kRules); }

SynthesisShProcessor::~SynthesisShProcessor() {
  // Detaching comes first, so that a new static record cannot call StaticMetadataChanged on an
  // object that is being torn down.
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  FreeAlgorithms();
}

// Goes further than Reset: the processor also leaves the control's observers, so static records
// rebuild nothing until DoInit attaches again.
void SynthesisShProcessor::Uninit() {
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  FreeAlgorithms();
  inputPointers.clear();
  analysisPointers.clear();
  BaseProcessor::Reset();
}

// The processor stays attached, so the next static record builds the modules again; until then
// DoProcess returns kNotReady.
void SynthesisShProcessor::Reset() { FreeAlgorithms(); }

unsigned int SynthesisShProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  FreeAlgorithms();
  // A negative count would become a huge size_t, hence the clamp to 0.
  inputPointers.assign(static_cast<size_t>(std::max(c.inputChannels, 0)), nullptr);
  analysisPointers.assign(inputPointers.size(), nullptr);
  synthesisMetadataControl->Attach(this);
  return 0;
}

int SynthesisShProcessor::DoGetLatency() const { return kLatency; }

// Copies the channel pointers but not the samples, which DoProcess reads later and which must
// therefore still be valid then.
void SynthesisShProcessor::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  for (size_t i = 0; i < inputPointers.size(); ++i) inputPointers[i] = input ? input[i] : nullptr;
}

void SynthesisShProcessor::AddTraces(FIO_TRACE* trace) {
  if (!trace || !agcLimiter) return;
  AddAgcLimiterTraces(agcLimiter.get(), trace, fio_frame_rate(config.sampleRate, config.frameSize));
}

// When InitAlgorithms returns false or throws, the modules built so far are still in place; the
// second lambda is what frees them.
void SynthesisShProcessor::StaticMetadataChanged(int bands, int channels) {
  rebuildOnStaticMetadata(
      kLogTag, [&] { return InitAlgorithms(bands, channels); }, [&] { FreeAlgorithms(); });
}

bool SynthesisShProcessor::InitAlgorithms(int bands, int channels) {
  // The init calls below overwrite the member pointers, so modules from an earlier build would
  // leak if they were not freed here.
  FreeAlgorithms();
  StaticMetadata const* record =
      synthesisMetadataControl ? synthesisMetadataControl->GetStaticMetadata() : nullptr;
  int const inputs = config.inputChannels;
  // The announced counts, the record's own and the configuration must all agree. The getters below
  // receive no array lengths, while limits_Hz has kBands entries and x, y and z have `channels`.
  // With 4 configured inputs, a record of 8 microphones is refused here.
  if (!record || bands != kBands || channels != inputs || record->bands != bands ||
      record->mics != channels || channels < 1 || channels > kMaxChannels) {
    VEKLOGTAG_INFO(kLogTag, "static metadata: %d bands, %d microphones refused (%d bands, %d microphones)",
                   bands, channels, kBands, inputs);
    return false;
  }
  if (!checkStaticBandLimits(*record, bands, kLogTag)) return false;

  float limits_Hz[kBands] = {};
  std::vector<float> directEq(kBands, 1.0f), ambientEq(kBands, 1.0f);
  std::vector<float> x(static_cast<size_t>(channels)), y(x.size()), z(x.size());
  record->GetFreqBandHighLimits(limits_Hz);
  record->GetDirectAndAmbientEq(directEq.data(), ambientEq.data());
  record->GetMicPositionsCartesian(x.data(), y.data(), z.data());
  binauralMode = record->GetBinauralMode();
  // The output count is (order + 1) squared, so 16 outputs mean order 3.
  int const order = getShOrder(config.outputChannels);
  int const frame = config.frameSize;

  device = devconfig::MakeDeviceConfig(config.device);
  VrDeviceConfig const* vrDevice = device ? device->GetVrDeviceConfig() : nullptr;
  if (!vrDevice) {
    VEKLOGTAG_INFO(kLogTag, "static metadata: no device configuration for \"%s\"", config.device.c_str());
    return false;
  }
  if (binauralMode) {
    // Only its per-band gains are read, so its bin count is the frame size.
    initBinMetaEneCorrectorData(&corrector, kBands, limits_Hz, frame);
    if (!corrector) return false;
  }
  initSpatialMetaData(&metadata, kBands);
  if (!metadata) return false;
  // `common` has to exist before the synthesis, which is initialised with it.
  initCommonSynthesisData(&common, channels, frame, kBands, limits_Hz, static_cast<float>(config.sampleRate));
  if (!common) return false;
  initShSynthesisData(&synthesis, common, ambientEq.data(), channels, vrDevice, order);
  if (!synthesis) return false;
  shSynthesis_SetMicPositions(synthesis, x.data(), y.data(), z.data());
  initTfTransformData(&transform, frame, channels, config.outputChannels, kBands);
  if (!transform) return false;
  initShRotatorData(&rotator, order, frame);
  if (!rotator) return false;
  outputBuffer = BufferArray<float>(config.outputChannels, frame);
  // Set last, after everything that can fail or throw, so DoProcess never sees a partly built
  // chain.
  ready = true;
  return true;
}

// Has to stay repeatable: DoInit, InitAlgorithms and the rebuild helper may all call it on a
// processor that is already freed. Storing each free call's result back into its member is what
// resets the pointers.
void SynthesisShProcessor::FreeAlgorithms() {
  device.reset();
  metadata = freeSpatialMetaData(metadata);
  transform = freeTfTransformData(transform);
  common = freeCommonSynthesisData(common);
  synthesis = freeShSynthesisData(synthesis);
  rotator = freeShRotatorData(rotator);
  corrector = freeBinMetaEneCorrectorData(corrector);
  outputBuffer = BufferArray<float>();
  ready = false;
  binauralMode = false;
}

bool SynthesisShProcessor::HostBuffersPresent() const {
  if (!outputBuffers) return false;
  // Interleaved output uses a single host pointer whatever the channel count; 16 planar outputs
  // need 16.
  int const pointers = config.outputType == DataType::Planar ? config.outputChannels : 1;
  for (int k = 0; k < pointers; ++k) {
    if (!outputBuffers[k]) return false;
  }
  return std::none_of(inputPointers.begin(), inputPointers.end(), [](float const* p) { return !p; });
}

unsigned int SynthesisShProcessor::DoProcess() {
  if (!ready || !outputControl || !synthesisMetadataControl || !HostBuffersPresent()) return kNotReady;
  int const directions =
      copyDynamicMetadata(synthesisMetadataControl->GetDynamicMetadata(), kBands, metadata);
  // Leaving before the transform keeps the filter bank and the metadata delay line where they
  // were, so a refused frame does not advance them.
  if (directions == 0) return kNotReady;
  bool const twoDirections = directions == 2;

  bool const mute = outputControl->GetMute();
  // Mute only zeroes the gain. The whole chain still runs, so its state keeps following the input
  // while the output is silent.
  float const gain = mute ? 0.0f : innerGain * finiteOutputGain(outputControl->GetGain());
  vrprocessor::Flip flip = vrprocessor::Flip::Off;
  if (sourceFlipControl) sourceFlipControl->GetFlip(flip);
  double yaw = 0.0;
  if (sourceOrientationControl) sourceOrientationControl->GetYaw(yaw);
  // A NaN or infinite yaw counts as no rotation, so it cannot spread into the output samples.
  if (!std::isfinite(yaw)) yaw = 0.0;

  // The transform only reads through its input table.
  for (size_t ch = 0; ch < inputPointers.size(); ++ch)
    analysisPointers[ch] = const_cast<float*>(inputPointers[ch]);
  // Has to precede the corrector and the synthesis: at 512 samples it swaps the first direction in
  // `metadata` for the previous frame's, and both must read the swapped values. A second direction
  // passes through undelayed.
  processTfTransformAndSyncMetadata(transform, analysisPointers.data(), metadata);
  if (binauralMode) {
    // The gains belong to this frame, so they are computed and handed over before the synthesis
    // runs.
    binMetaEneCorrector_determineEq(corrector, metadata, twoDirections ? 1 : 0);
    shSynthesis_SetBinMetaEqForCurrentFrame(synthesis, corrector->eqGains);
  }
  processShSynthesis(synthesis, common, transform->inputSpectra, transform->outputSpectra, metadata,
                     twoDirections);
  float* const* out = outputBuffer.pointers.data();
  processInverseTfTransform(transform, out);
  processShRotator(rotator, out, flip == vrprocessor::Flip::On, static_cast<float>(yaw));
  // Without an AGC control the limiter stays on.
  vrprocessor::AGC_MODE agcMode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(agcMode);
  ProcessAgcLimiter(agcLimiter.get(), out, config.frameSize, agcMode != vrprocessor::AGC_MODE::Off, gain);
  outputConverter->Process(out, outputBuffers, config.frameSize);
  return 0;
}
