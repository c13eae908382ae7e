/*
 * Turns loudspeaker channels into two transport channels and spatial metadata by playing them to a
 * simulated microphone device and analysing the result with an inner processor. Init builds the
 * chain in order: buffers, simulator, inner processor, then the links to the inner controls. In
 * each frame the host's inputs are rendered into the microphone buffers, the inner processor reads
 * those and writes straight to the host's outputs, and its dynamic metadata is copied to this
 * processor's own control. The inner processor keeps using the microphone buffers it was given at
 * Init, so they must stay in place as long as it exists.
 */
#include "lsanalysisprocessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "allocation_note.h"
#include "logger_registry.h"
#include "supportedconfig.h"
#include "vrprocessor/control_factory.h"

using vrprocessor::DataType;

namespace {

constexpr char kLogTag[] = "Loudspeaker analysis";
// The three counts below size the vectors in InitAnalysisControl, which refuses an inner processor
// that publishes other numbers.
constexpr int kBands = 32;
constexpr int kDirections = 1;
constexpr int kTransportChannels = 2;
constexpr int kLatency_samples = 603;
constexpr char kInnerDevice[] = "yr1AnalysisMicEq";

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {kVekSimulatorFrameSize};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  // The empty name, or any device the registry knows (an encoder passes its device's name). Two
  // empty names skip the device/channel-count check, which does not apply to layout input.
  r.deviceNames = {"", ""};
  r.deviceNameCompare = DEVICE_OPTIONAL<std::string>;
  r.inputChannelCounts = {0};
  // Together with the 0 above this means one input or more, with no upper bound.
  r.inputChannelCompare = GREATER<int>;
  r.outputChannelCounts = {kTransportChannels};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::EmptyOrInput};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::OutputChannel, true}, {Control::AnalysisMetadata, true}, {Control::InputChannel, false},
                {Control::InputSpatial, false}, {Control::Listener, false},        {Control::Focus, false},
                {Control::Agc, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

// Degrees to radians in double precision, narrowed to float; a non-finite angle counts as 0.
float ToRadians(double degrees) {
  // Without this check a NaN or infinite layout angle would reach the simulator. As an example of
  // the normal path, 90 degrees becomes about 1.5708.
  if (!std::isfinite(degrees)) return 0.0f;
  return static_cast<float>(degrees * 3.1415927410125732 / 180.0);
}

}  // namespace

vrprocessor::IProcessor* LsAnalysisProcessor::Create() { return new LsAnalysisProcessor(); }

LsAnalysisProcessor::LsAnalysisProcessor() { SetSupportedConfig(kRules); }

LsAnalysisProcessor::~LsAnalysisProcessor() { Reset(); }

void LsAnalysisProcessor::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

// Also serves as the clean-up after a failed Init, so it must work on a partly built object.
void LsAnalysisProcessor::Reset() {
  simulator.reset();
  // Both controls belong to the inner processor, so the pointers are dropped before it is
  // destroyed. The microphone buffers go after it, because it was handed their pointer table.
  innerMetadataControl = nullptr;
  innerOutputControl = nullptr;
  analysisProcessor.reset();
  inputPointers.clear();
  micBuffers = BufferArray<float>();
}

vrprocessor::ProcessorType LsAnalysisProcessor::GetVekAnalysisProcessorType() const {
  return vrprocessor::ProcessorType::MicAnalysisProcessorVek;
}

int LsAnalysisProcessor::DoGetLatency() const { return kLatency_samples; }

void LsAnalysisProcessor::SetInputBuffer(float const* const* inputs) {
  inputs = HostInput(inputs);
  // The vector's size, set at Init, decides how many entries are read, so inputs must hold one
  // pointer per configured channel. Init sets all entries back to null, so the host has to call
  // this again after each Init.
  for (size_t i = 0; i < inputPointers.size(); ++i) inputPointers[i] = inputs ? inputs[i] : nullptr;
}

void LsAnalysisProcessor::SetOutputBuffer(float* const* outputs) {
  // The pointers are kept nowhere in this class. Each Init makes a new inner processor, so outputs
  // set before it do not carry over.
  if (analysisProcessor) analysisProcessor->SetOutputBuffer(outputs);
}

void LsAnalysisProcessor::ProcessInput(float const* const* inputs, float* const* microphones) {
  processVekSimulator(simulator.get(), inputs, microphones);
}

unsigned int LsAnalysisProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  try {
    unsigned int const result = Build(c);
    // Build can stop at any step and leaves the pieces made so far in place; they are removed
    // here.
    if (result != 0) Reset();
    return result;
  } catch (std::exception const& e) {
    // Reached for example when a vector cannot be allocated. The exception becomes the same result
    // 1 as an ordinary refusal.
    vrprocessor::NoteCurrentException();
    VEKLOGTAG_INFO(kLogTag, "set-up failed: %s", e.what());
    Reset();
    return 1;
  }
}

// The order of the steps is fixed: the inner processor is given the microphone buffers made first,
// and both control steps query the inner processor.
unsigned int LsAnalysisProcessor::Build(vrprocessor::ProcessorConfig const& c) {
  Reset();
  if (!CreateBuffers(c.inputChannels, c.frameSize)) return 1;
  if (!CreateVekSimulator(c.inputChannels, c.frameSize, c.lsConfig)) {
    VEKLOGTAG_INFO(kLogTag, "no simulated device for %d inputs at frame size %d", c.inputChannels, c.frameSize);
    return 1;
  }
  if (!CreateAnalysisProcessor(c)) return 1;
  if (!InitAnalysisControl()) return 1;
  if (!InitOutputChannelControl()) {
    VEKLOGTAG_INFO(kLogTag, "the inner analysis offers no output control");
    return 1;
  }
  return 0;
}

bool LsAnalysisProcessor::CreateBuffers(int inputs, int frameSize) {
  if (inputs < 1 || frameSize < 1) return false;
  inputPointers.assign(inputs, nullptr);
  micBuffers = BufferArray<float>(kVekSimulatorMics, frameSize);
  return true;
}

bool LsAnalysisProcessor::CreateVekSimulator(int inputs, int frameSize, vrprocessor::LoudspeakerConfig const& layout) {
  // Held in a named local because used may refer to it until the loop ends. It describes all
  // inputs only when the given layout is empty; otherwise it is built with 0 channels and not
  // read.
  vrprocessor::LoudspeakerConfig const defaults(layout.ChannelCount() == 0 ? inputs : 0);
  vrprocessor::LoudspeakerConfig const& used = layout.ChannelCount() == 0 ? defaults : layout;
  std::vector<float> azimuths(inputs, 0.0f), elevations(inputs, 0.0f);
  for (int i = 0; i < inputs; ++i) {
    double az = 0.0, el = 0.0;
    if (used.GetLoudspeakerPosition(i, az, el) != 0) continue;  // a missing entry stays straight ahead
    azimuths[i] = ToRadians(az);
    elevations[i] = ToRadians(el);
  }
  // Starts as null, so a simulator that could not be made shows up as a null pointer after the
  // call.
  VekSimulatorData* sim = nullptr;
  initVekSimulatorData(&sim, inputs, azimuths.data(), elevations.data(), frameSize);
  simulator.reset(sim);
  return simulator != nullptr;
}

bool LsAnalysisProcessor::CreateAnalysisProcessor(vrprocessor::ProcessorConfig const& c) {
  // Virtual, so LsAnalysisProcessorBin gets its own chain through this same code. This works
  // because it runs during Init and not in the constructor.
  vrprocessor::ProcessorType const type = GetVekAnalysisProcessorType();
  vrprocessor::ProcessorFactory factory;
  analysisProcessor.reset(factory.CreateProcessor(type));
  if (!analysisProcessor) {
    VEKLOGTAG_INFO(kLogTag, "inner analysis type %d not registered", static_cast<int>(type));
    return false;
  }
  MarkInputFromProcessor(analysisProcessor.get());  // the simulated microphones, not host PCM
  // Copying the outer configuration keeps the frame size, sample rate and output data type. The
  // type has to match the host's, since the inner processor writes directly into the host's
  // buffers.
  vrprocessor::ProcessorConfig inner = c;
  inner.inputChannels = kVekSimulatorMics;
  inner.outputChannels = kTransportChannels;
  inner.device = kInnerDevice;
  // The layout describes the loudspeakers, which the simulator has already used; the inner inputs
  // are microphone signals.
  inner.lsConfig = vrprocessor::LoudspeakerConfig(0);
  unsigned int const status = analysisProcessor->Init(inner);
  if (status != 0) {
    VEKLOGTAG_INFO(kLogTag, "inner analysis type %d refused its configuration (%u)", static_cast<int>(type), status);
    return false;
  }
  // Set once. ProcessInput refills the same buffers in each frame, so DoProcess need not pass them
  // again.
  analysisProcessor->SetInputBuffer(micBuffers.pointers.data());
  return true;
}

bool LsAnalysisProcessor::InitAnalysisControl() {
  using vrprocessor::metadatacontrol::StaticMetadata;
  if (!analysisMetadataControl) return false;
  analysisMetadataControl->Init(kBands, kDirections, kTransportChannels);
  innerMetadataControl =
      vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(analysisProcessor.get());
  StaticMetadata const* source = innerMetadataControl ? innerMetadataControl->GetStaticMetadata() : nullptr;
  // Must come before the copying below: the getters write into vectors sized by these constants,
  // and a larger source would run past their ends.
  if (!source || source->bands != kBands || source->directions != kDirections ||
      source->mics != kTransportChannels) {
    VEKLOGTAG_INFO(kLogTag, "the inner analysis publishes no metadata of %d bands, %d direction, %d microphones",
                   kBands, kDirections, kTransportChannels);
    return false;
  }
  StaticMetadata* own = analysisMetadataControl->MutableStaticMetadata();
  std::vector<float> a(kBands), b(kBands);
  own->SetFreqBandIndex(source->GetFreqBandIndex());
  source->GetFreqBandHighLimits(a.data());
  own->SetFreqBandHighLimits(a.data());
  // a is used again here; the band limits it held have already been handed to the own record.
  source->GetDirectAndAmbientEq(a.data(), b.data());
  own->SetDirectAndAmbientEq(a.data(), b.data());
  // Takes at most two indices, so a list of eight gives its first two and a list of one is copied
  // as it is.
  size_t const indexCount = std::min<size_t>(2, source->micPositionIndex.size());
  own->SetMicPositionIndex(std::vector<unsigned char>(source->micPositionIndex.begin(),
                                                      source->micPositionIndex.begin() + indexCount));
  std::vector<float> azimuth(kTransportChannels), elevation(kTransportChannels), radius(kTransportChannels);
  source->GetMicPositionsSpherical(azimuth.data(), elevation.data(), radius.data());
  own->SetMicPositionsSpherical(azimuth.data(), elevation.data(), radius.data());
  return true;
}

bool LsAnalysisProcessor::InitOutputChannelControl() {
  innerOutputControl =
      vrprocessor::ControlFactory::GetControl<vrprocessor::IOutputChannelControl>(analysisProcessor.get());
  // Without this control the host's gain and mute could not reach the inner processor, so its
  // absence makes Init fail.
  return innerOutputControl != nullptr;
}

unsigned int LsAnalysisProcessor::DoProcess() {
  if (!simulator || !analysisProcessor || !innerOutputControl || !innerMetadataControl || !outputControl ||
      !analysisMetadataControl) {
    return 1;
  }
  // All inputs are checked before any control or buffer is touched, so a refused frame changes
  // nothing.
  for (float const* p : inputPointers)
    if (!p) return 1;
  // Gain and mute are passed on before the inner Process so that they apply to this frame.
  innerOutputControl->SetMute(outputControl->GetMute());
  innerOutputControl->SetGain(outputControl->GetGain());
  ProcessInput(inputPointers.data(), micBuffers.pointers.data());
  unsigned int const status = analysisProcessor->Process();
  // On a failed frame the own control keeps the dynamic metadata of the last good one.
  if (status != 0) return status;
  analysisMetadataControl->SetDynamicMetadata(innerMetadataControl->GetDynamicMetadata());
  return 0;
}
