/*
 * Renders one spatial stream into two stereo pairs by running two inner binaural processors over
 * the same input and metadata, then limiting and converting their four channels together. A new
 * static record arrives through StaticMetadataChanged, which tears down and rebuilds both inner
 * processors; host input may come before or after that, because it is remembered and forwarded
 * again. DoProcess tests its preconditions before it touches any inner state. The output channel
 * table points into buffers owned by the two ProcessorData members, so table, buffers and
 * processors are built and released together.
 */
#include "synthesislsprocessordec.h"

#include <algorithm>
#include <exception>
#include <string>

#include "agclimiter.h"
#include "allocation_note.h"
#include "logger_registry.h"
#include "synthesismetadata.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_factory.h"

using vrprocessor::DataType;
using vrprocessor::DecompositionMode;
using vrprocessor::metadatacontrol::DynamicMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

constexpr char kLogTag[] = "Decomposition synthesis";
// Each frame's lists are checked against this fixed size, not against the band count of the static
// record, so a frame with 24 entries per list is refused.
constexpr int kBands = 32;
constexpr int kOutputChannels = 4;
constexpr int kPairChannels = 2;
constexpr int kMaxDirections = 2;
constexpr unsigned int kNotReady = ~0u;

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {512, 1024};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  r.inputChannelCounts = {0};
  r.inputChannelCompare = ANY<int>;
  r.outputChannelCounts = {kOutputChannels};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar, DataType::SplitComplex};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Validated};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::OutputChannel, true}, {Control::Agc, true},
                {Control::SynthesisMetadata, true}, {Control::InputChannel, false},
                {Control::InputSpatial, false},   {Control::Listener, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* SynthesisLsProcessorDec::Create() { return new SynthesisLsProcessorDec(); }

SynthesisLsProcessorDec::SynthesisLsProcessorDec() { SetSupportedConfig(kRules); }

SynthesisLsProcessorDec::~SynthesisLsProcessorDec() { FreeAlgorithms(); }

// Forgets the host input too, whereas Reset keeps it, so that a static record set after Reset can
// rebuild without another SetInputBuffer call.
void SynthesisLsProcessorDec::Uninit() {
  FreeAlgorithms();
  inputPointers.clear();
  inputArray = nullptr;
  inputTableGiven = false;
  BaseProcessor::Reset();
}

void SynthesisLsProcessorDec::Reset() { FreeAlgorithms(); }

void SynthesisLsProcessorDec::FreeAlgorithms() {
  for (ProcessorData* d : {&remainder, &frontStereo}) {
    // The inner processor was given raw pointers into output, so it is destroyed before that
    // storage is released. metadataControl belongs to the processor and dangles from here until it
    // is nulled below.
    d->processor.reset();
    d->output = BufferArray<float>();
    d->metadataControl = nullptr;
  }
  outputChannels.pointers.clear();
}

unsigned int SynthesisLsProcessorDec::DoInit(vrprocessor::ProcessorConfig const& c) {
  FreeAlgorithms();
  int const layout = c.lsConfig.ChannelCount();
  // Tested after FreeAlgorithms, so a refused layout also leaves no inner processors behind.
  if (layout != 0 && layout != kOutputChannels) return 17;
  // The clamp matters because a negative count cast to size_t would ask for an enormous table.
  inputPointers.assign(static_cast<size_t>(std::max(c.inputChannels, 0)), nullptr);
  inputArray = nullptr;
  inputTableGiven = false;
  if (synthesisMetadataControl) synthesisMetadataControl->Attach(this);
  return 0;
}

int SynthesisLsProcessorDec::DoGetLatency() const { return config.frameSize; }

void SynthesisLsProcessorDec::SetInputBuffer(float const* const* input) {
  // Reads exactly the configured number of entries from the caller's table. A null table counts as
  // given, but its null entries then make HostBuffersPresent refuse the frame.
  for (size_t i = 0; i < inputPointers.size(); ++i) inputPointers[i] = input ? input[i] : nullptr;
  inputTableGiven = true;
  ForwardInput();
}

void SynthesisLsProcessorDec::SetInputBuffer(SplitComplexArray& input) {
  inputArray = &input;
  ForwardInput();
}

void SynthesisLsProcessorDec::ForwardInput() {
  for (ProcessorData* d : {&remainder, &frontStereo}) {
    if (!d->processor) continue;
    // Only the input form matching the configured type is handed on; the other may be stored but
    // stays unused. Nothing is forwarded until the host has supplied something.
    if (config.inputType == DataType::SplitComplex) {
      if (inputArray) d->processor->SetInputBuffer(*inputArray);
    } else if (inputTableGiven) {
      d->processor->SetInputBuffer(inputPointers.data());
    }
  }
}

void SynthesisLsProcessorDec::StaticMetadataChanged(int bands, int mics) {
  try {
    InitAlgorithms(bands, mics);
  } catch (std::exception const& e) {
    vrprocessor::NoteCurrentException();
    VEKLOGTAG_INFO(kLogTag, "rebuild failed: %s", e.what());
    // The exception may come after the first inner processor is already in place, so the
    // half-built state has to go.
    FreeAlgorithms();
  } catch (...) {
    vrprocessor::NoteCurrentException();
    VEKLOGTAG_INFO(kLogTag, "rebuild failed");
    FreeAlgorithms();
  }
}

int SynthesisLsProcessorDec::CreateProcessor(ProcessorData& data, StaticMetadata const* staticMetadata,
                                             DecompositionMode mode) {
  if (!staticMetadata) return 0;
  vrprocessor::ProcessorConfig inner;
  inner.inputChannels = staticMetadata->mics;
  inner.outputChannels = kPairChannels;
  inner.inputType = config.inputType;
  inner.outputType = DataType::Planar;
  inner.frameSize = config.frameSize;
  inner.sampleRate = config.sampleRate;

  vrprocessor::ProcessorFactory factory;
  // Everything is built in locals and moved into data only at the end, so each early return
  // destroys the new processor and leaves data as it was.
  std::unique_ptr<vrprocessor::IProcessor> p(
      factory.CreateProcessor(vrprocessor::ProcessorType::SynthesisBinProcessor));
  if (!p) return 0;
  if (unsigned int status = p->Init(inner)) {
    VEKLOGTAG_INFO(kLogTag, "inner renderer refused %d inputs (status %u)", inner.inputChannels, status);
    return 0;
  }
  auto* control = vrprocessor::ControlFactory::GetControl<vrprocessor::ISynthesisMetadataControl>(p.get());
  auto* agcControl = vrprocessor::ControlFactory::GetControl<vrprocessor::IAgcControl>(p.get());
  auto* decomposition = vrprocessor::ControlFactory::GetControl<vrprocessor::IDecompositionControl>(p.get());
  if (!control || !agcControl || !decomposition) return 0;
  control->SetStaticMetadata(staticMetadata);
  // A record of the largest size a frame hands on, so that the per-frame copies into the inner
  // control reuse its storage. The inner processor never renders it: every frame sets its own.
  DynamicMetadata const sized(kBands, kMaxDirections);
  control->SetDynamicMetadata(&sized);
  agcControl->SetMode(vrprocessor::AGC_MODE::Off);
  decomposition->SetDecompositionMode(mode);
  // One planar buffer per channel of the pair, each a frame long. The inner processor writes
  // straight into it, which is why its storage must survive the move below.
  BufferArray<float> output(kPairChannels, static_cast<size_t>(config.frameSize));
  p->SetOutputBuffer(output.pointers.data());

  data.output = std::move(output);  // moved vectors keep their storage, so the pointers stay valid
  data.metadataControl = control;
  data.processor = std::move(p);
  return 1;
}

void SynthesisLsProcessorDec::InitAlgorithms(int, int) {
  FreeAlgorithms();
  StaticMetadata const* s = synthesisMetadataControl ? synthesisMetadataControl->GetStaticMetadata() : nullptr;
  if (!s) return;
  // With 4 configured inputs, a record of 8 microphones stops here. The old processors are already
  // gone by then, so frames are refused until a matching record is set.
  if (s->mics != config.inputChannels) {
    VEKLOGTAG_INFO(kLogTag, "static metadata of %d microphones on a %d-channel input: not rendered", s->mics,
                   config.inputChannels);
    return;
  }
  // The second processor is not attempted when the first fails; the shared failure branch below
  // then releases whichever one was built.
  bool ok = CreateProcessor(remainder, s, DecompositionMode::Mode2) == 1 &&
            CreateProcessor(frontStereo, s, DecompositionMode::Mode1) == 1;
  if (ok) {
    // This order fixes the host's channel numbering. The pointers stay valid only while both
    // output buffers live, so FreeAlgorithms clears the table along with them.
    outputChannels.pointers = {remainder.output.pointers[0], remainder.output.pointers[1],
                               frontStereo.output.pointers[0], frontStereo.output.pointers[1]};
    AgcLimiterData* limiter = nullptr;
    ok = initAgcLimiter(&limiter, config.sampleRate, config.outputChannels) != nullptr;
    if (ok) agcLimiter.reset(limiter);
  }
  if (!ok) {
    FreeAlgorithms();
    return;
  }
  // The new inner processors know nothing of input set before this rebuild, so the remembered
  // pointers are passed on now.
  ForwardInput();
}

bool SynthesisLsProcessorDec::HostBuffersPresent() const {
  if (!outputBuffers) return false;
  // Planar output needs one pointer per channel, 4 here; interleaved output uses a single buffer,
  // so only entry 0 may be read.
  int const outputs = config.outputType == DataType::Planar ? config.outputChannels : 1;
  for (int j = 0; j < outputs; ++j)
    if (!outputBuffers[j]) return false;
  if (config.inputType == DataType::SplitComplex) return inputArray != nullptr;
  if (!inputTableGiven) return false;
  for (float const* p : inputPointers)
    if (!p) return false;
  return true;
}

unsigned int SynthesisLsProcessorDec::DoProcess() {
  // The processors are tested before the limiter because FreeAlgorithms does not release the
  // limiter, so its presence alone does not mean the processor is ready.
  if (!remainder.processor || !frontStereo.processor || !agcLimiter || !outputConverter || !outputControl ||
      !synthesisMetadataControl || !HostBuffersPresent()) {
    return kNotReady;
  }
  DynamicMetadata const* dynamic = synthesisMetadataControl->GetDynamicMetadata();
  // Checked before either inner processor runs, so a refused frame cannot advance one pair and not
  // the other.
  if (checkDynamicMetadata(dynamic, kBands) == 0) return kNotReady;

  // Mute acts as a gain of 0 rather than an early return, so the inner processors and the limiter
  // still run on muted frames.
  float const gain = outputControl->GetMute() ? 0.0f : innerGain * finiteOutputGain(outputControl->GetGain());
  for (ProcessorData* d : {&remainder, &frontStereo}) {
    d->metadataControl->SetDynamicMetadata(dynamic);
    // If the second processor fails, the first has already advanced by one frame; the host output
    // is still unwritten.
    if (unsigned int status = d->processor->Process()) return status;
  }
  vrprocessor::AGC_MODE mode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);
  // All four channels go through one call and are changed in place, since the converter reads the
  // same pointers next. The gain is passed with the limiter off as well, and without an AGC
  // control the limiter stays on.
  ProcessAgcLimiter(agcLimiter.get(), outputChannels.pointers.data(), config.frameSize,
                    mode != vrprocessor::AGC_MODE::Off, gain);
  outputConverter->Process(outputChannels.pointers.data(), outputBuffers, config.frameSize);
  return 0;
}
