/*
 * Builds two stages from a subclass's configuration, joins them by a link buffer and runs them as
 * one processor. DoInit calls BuildChain, which creates and initialises the stages, then
 * TakeStageControls, which caches the stage controls that ForwardControls and DoProcess use for
 * each block. Host mode changes travel down through the observer setters, and stage 1's
 * indications travel up through Update. Buffers must be set after Init, since Init replaces the
 * stages and the delay line that hold them.
 */
#include "compositeprocessor.h"
#include "allocation_note.h"

#include <algorithm>
#include <string>

#include "fio_trace.h"
#include "vrprocessor/control_factory.h"

using vrprocessor::DataType;
using vrprocessor::IProcessor;
using vrprocessor::ProcessorConfig;
using vrprocessor::metadatacontrol::DynamicMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

// The returned control belongs to the stage, so a cached result must be dropped when that stage is
// destroyed.
template <class I>
I* Lookup(IProcessor const* stage) {
  return vrprocessor::ControlFactory::GetControl<I, IProcessor>(stage);
}

}  // namespace

CompositeProcessor::CompositeProcessor() : linkSpectra(0, 0) {}

CompositeProcessor::~CompositeProcessor() { Reset(); }

// Hides the base class's Reset, which is why Uninit calls both. The stages go before the link
// storage because they were given pointers into it.
void CompositeProcessor::Reset() {
  stage2.reset();
  stage1.reset();
  analysisSource = nullptr;
  synthesisTarget = nullptr;
  stage1Output = nullptr;
  stage2Output = nullptr;
  outputTarget = nullptr;
  agcTarget = nullptr;
  listenerTarget = nullptr;
  focusTarget = nullptr;
  orientationTarget = nullptr;
  flipTarget = nullptr;
  decompositionTarget = nullptr;
  linkBuffer = BufferArray<float>();
  linkSpectra = SplitComplexArray(0, 0);
  syncDelay = 0;
}

void CompositeProcessor::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

void CompositeProcessor::SetInputBuffer(float const* const* input) {
  if (stage1) stage1->SetInputBuffer(input);
}

void CompositeProcessor::SetOutputBuffer(float* const* output) {
  if (compositeConfig.syncAudioAndMetadata) {
    // Reads as many pointers as the delay line has outputs. A null table leaves the previous
    // targets in place.
    if (output) std::copy_n(output, syncFifo.outputPointers.size(), syncFifo.outputPointers.begin());
  } else if (stage2) {
    stage2->SetOutputBuffer(output);
  }
}

void CompositeProcessor::AddTraces(FIO_TRACE* trace) {
  if (!trace) return;
  std::string const prefix = trace->namePrefix;
  // Catching everything ensures the prefix is restored even if a stage throws; a throw from stage
  // 1 also skips stage 2's groups.
  try {
    trace->namePrefix = prefix + ".ma1";
    ::AddTraces(stage1.get(), trace);
    trace->namePrefix = prefix + ".ma2";
    ::AddTraces(stage2.get(), trace);
  } catch (...) {
  }
  trace->namePrefix = prefix;
}

IProcessor* CompositeProcessor::Owner(int selector) const {
  if (selector == 0) return stage1.get();
  if (selector == 1) return stage2.get();
  return nullptr;
}

// Turns exceptions into status 1 and tears down any partial chain, so DoProcess finds either two
// initialised stages or none.
unsigned int CompositeProcessor::DoInit(ProcessorConfig const& c) {
  unsigned int status = 1;
  try {
    status = BuildChain(c);
  } catch (...) {
    vrprocessor::NoteCurrentException();
    status = 1;
  }
  if (status != 0) Reset();
  return status;
}

// The order matters: the link is allocated before the stages because stage 1 receives its pointers
// right after its Init, and stage 2 is initialised before its controls and latency are read.
unsigned int CompositeProcessor::BuildChain(ProcessorConfig const& c) {
  Reset();
  compositeConfig = DoGetConfig(c);
  CompositeConfig const& cc = compositeConfig;
  bool const spectral = cc.linkDataType == DataType::SplitComplex;
  // The configuration's default link type is Interleaved, which is refused here, so a chain has to
  // choose a type explicitly.
  if (!spectral && cc.linkDataType != DataType::Planar) return 1;

  ProcessorConfig first;
  first.inputChannels = c.inputChannels;
  first.inputType = c.inputType;
  first.frameSize = c.frameSize;
  first.sampleRate = c.sampleRate;
  first.device = c.device;
  first.outputChannels = cc.linkChannels;
  first.outputType = cc.linkDataType;

  ProcessorConfig second;
  second.inputChannels = cc.linkChannels;
  second.inputType = cc.linkDataType;
  second.outputChannels = c.outputChannels;
  second.frameSize = c.frameSize;
  second.sampleRate = c.sampleRate;
  second.lsConfig = c.lsConfig;
  // With synchronisation stage 2 writes planar blocks into the delay line, which is given the
  // host's layout instead.
  second.outputType = cc.syncAudioAndMetadata ? DataType::Planar : c.outputType;
  if (cc.deviceToStage2) second.device = c.device;

  if (spectral) {
    linkSpectra = SplitComplexArray(cc.linkChannels, c.frameSize + 1);
  } else {
    linkBuffer = BufferArray<float>(cc.linkChannels, c.frameSize);
  }

  vrprocessor::ProcessorFactory factory;
  stage1.reset(factory.CreateProcessor(cc.stage1Type));
  if (!stage1) return 1;
  if (InputFromProcessor()) MarkInputFromProcessor(stage1.get());  // a chain inside another processor
  if (unsigned int refused = stage1->Init(first)) return refused;
  if (spectral) {
    stage1->SetOutputBuffer(linkSpectra);
  } else {
    stage1->SetOutputBuffer(linkBuffer.pointers.data());
  }
  stage2.reset(factory.CreateProcessor(cc.stage2Type));
  if (!stage2) return 1;
  // Stage 2 reads the link in every chain, so it is marked whether or not the composite itself
  // sits inside another processor.
  MarkInputFromProcessor(stage2.get());
  if (unsigned int refused = stage2->Init(second)) return refused;
  return TakeStageControls();
}

// Needs both stages initialised. Analysis metadata with a selected owner, synthesis metadata when
// linked, and both output controls are mandatory and return 1 if missing. AGC, focus, orientation,
// flip and decomposition targets may stay null, and forwarding then skips them.
unsigned int CompositeProcessor::TakeStageControls() {
  CompositeConfig const& cc = compositeConfig;
  ProcessorConfig const& c = config;

  StaticMetadata const* staticRecord = nullptr;
  if (IProcessor* owner = Owner(cc.analysisMetadataOwner)) {
    analysisSource = Lookup<vrprocessor::IAnalysisMetadataControl>(owner);
    if (!analysisSource) return 1;
    staticRecord = analysisSource->GetStaticMetadata();
    if (!staticRecord) return 1;
  }
  if (cc.synthesisMetadataLink == 1) {
    synthesisTarget = Lookup<vrprocessor::ISynthesisMetadataControl>(stage2.get());
    if (!synthesisTarget) return 1;
    if (staticRecord) synthesisTarget->SetStaticMetadata(staticRecord);
    // Seed stage 2's copy of the dynamic record with the analysis's (sized at its Init), so that
    // the per-frame copy in DoProcess assigns into storage already there and allocates nothing.
    if (analysisSource) synthesisTarget->SetDynamicMetadata(analysisSource->GetDynamicMetadata());
  }
  if (cc.linkDataType == DataType::SplitComplex) {
    stage2->SetInputBuffer(linkSpectra);
  } else {
    stage2->SetInputBuffer(linkBuffer.pointers.data());
  }
  // The composite's own control takes its dimensions from the stage's static record before that
  // record is handed over.
  if (staticRecord && analysisMetadataControl) {
    analysisMetadataControl->Init(staticRecord->bands, staticRecord->directions, staticRecord->mics);
    analysisMetadataControl->SetStaticMetadata(staticRecord);
  }
  // Must come after stage 2's Init, whose latency it reads, and after analysisSource is set, whose
  // dynamic record prefills the queue.
  if (cc.syncAudioAndMetadata) setupAudioAndMetadataSync(c.frameSize, c.outputChannels, c.outputType);

  stage1Output = Lookup<vrprocessor::IOutputChannelControl>(stage1.get());
  stage2Output = Lookup<vrprocessor::IOutputChannelControl>(stage2.get());
  if (!stage1Output || !stage2Output) return 1;
  outputTarget = cc.outputOwner == 0 ? stage1Output : stage2Output;

  agcTarget = Lookup<vrprocessor::IAgcControl>(Owner(cc.agcOwner));
  // This is the starting mode; later changes arrive through SetAgcMode.
  if (agcTarget) agcTarget->SetMode(vrprocessor::AGC_MODE::Limiter);

  focusTarget = Lookup<vrprocessor::IFocusControl>(Owner(cc.focusOwner));
  // Replaces the composite's focus control with one that has as many beams as the stage. Copying
  // the stage's parameters means the first ForwardControls writes the same values back instead of
  // overwriting them with defaults.
  if (focusControl && focusTarget) {
    unsigned int const beams = focusTarget->GetBeamsAvailable();
    auto own = std::make_unique<FocusControl>(static_cast<int>(beams));
    for (unsigned int i = 0; i < beams; ++i)
      own->GetBeam(i)->SetFocusParams(focusTarget->GetBeam(i)->GetFocusParams());
    focusControl = std::move(own);
  }

  // A stage without listener support is accepted, but one that reports support and then yields no
  // control fails Init.
  if (vrprocessor::ControlFactory::SupportControl<vrprocessor::IListenerControl, IProcessor>(stage2.get())) {
    listenerTarget = Lookup<vrprocessor::IListenerControl>(stage2.get());
    if (!listenerTarget) return 1;
  }

  // The composite observes its own controls so that host changes reach its setters, which pass
  // them to stage 1. Each cast selects the observer base for that direction.
  if (hpFilterControl) hpFilterControl->Attach(static_cast<IHpFilterControlObserver*>(this));
  if (windNoiseControl) windNoiseControl->Attach(static_cast<IWindNoiseControlObserver*>(this));
  // The opposite direction: stage 1 reports wind to Update, which stores it in the composite's own
  // control.
  if (auto* wind = Lookup<vrprocessor::IWindNoiseControl>(stage1.get())) {
    wind->Attach(static_cast<vrprocessor::IWindNoiseIndicatorObserver*>(this));
  }

  // Yaw and flip share one owner selector, but each control is looked up separately and may be
  // absent.
  IProcessor* orientationOwner = Owner(cc.orientationOwner);
  orientationTarget = Lookup<vrprocessor::ISourceOrientationControl>(orientationOwner);
  flipTarget = Lookup<vrprocessor::ISourceFlipControl>(orientationOwner);
  if (decompositionControl) decompositionTarget = Lookup<vrprocessor::IDecompositionControl>(stage2.get());
  if (customControl) customControl->Attach(static_cast<ICustomControlObserver*>(this));

  if (sourceLocalizationControl) {
    sourceLocalizationControl->Attach(static_cast<ISourceLocalizationControlObserver*>(this));
  }
  if (auto* localization = Lookup<vrprocessor::ISourceLocalizationControl>(stage1.get())) {
    localization->Attach(static_cast<vrprocessor::ISourceLocalizationIndicationObserver*>(this));
  }
  return 0;
}

// Rounds stage 2's latency g up to n whole blocks, h samples, and delays the audio by the
// difference. For g = 300 and 256-sample frames, n = (300 + 255) / 256 = 2, h = 512 and the extra
// delay is 212, giving a line length of 256 + 212 = 468. With zero latency n is 0 and no delay is
// added. A negative latency counts as zero.
void CompositeProcessor::setupAudioAndMetadataSync(int frameSize, int channels, DataType outputType) {
  long long const g = std::max(stage2->GetLatency(), 0);
  long long const n = frameSize > 0 ? (g + frameSize - 1) / frameSize : 0;
  long long const h = n * frameSize;

  // n + 1 slots: n records in flight plus the one pushed before each pop.
  DynamicMetadata const* current = analysisSource ? analysisSource->GetDynamicMetadata() : nullptr;
  // Filling each slot with the current record gives it storage to copy into later, and the first n
  // published records are these initial ones.
  metadataQueue.assign(static_cast<std::size_t>(n + 1), current ? *current : DynamicMetadata());
  queueHead = 0;
  // Starting with n records queued creates the delay: each block then pushes one and publishes the
  // one from n blocks earlier.
  queueCount = analysisSource ? static_cast<std::size_t>(n) : 0;

  syncFifo = AudioFifo(channels, static_cast<int>(frameSize + (h - g)), frameSize,
                       outputType == DataType::Planar ? BufferType::Array : BufferType::Interleaved);
  // Has to follow the assignment above, since the write pointers belong to the new delay line.
  stage2->SetOutputBuffer(syncFifo.writePointers.data());
  syncDelay = static_cast<int>(h - g);
}

void CompositeProcessor::PushMetadata(DynamicMetadata const* m) {
  std::size_t const slots = metadataQueue.size();
  if (slots == 0) return;
  if (queueCount == slots) {  // cannot happen with one push per pop; keeps the newest
    queueHead = (queueHead + 1) % slots;
    --queueCount;
  }
  // The tail wraps around the ring: with 3 slots, head 2 and 2 records queued, the index is (2 +
  // 2) % 3 = 1.
  DynamicMetadata& slot = metadataQueue[(queueHead + queueCount) % slots];
  // A null record still takes a slot as an empty one, so the queue stays in step with the audio
  // blocks.
  if (m) {
    slot = *m;
  } else {
    slot = DynamicMetadata();
  }
  ++queueCount;
}

// The slot is handed over before the head moves past it. With n records left in n + 1 slots, the
// slot just released is the one the next push overwrites.
void CompositeProcessor::PublishOldestMetadata() {
  if (queueCount == 0) return;
  if (analysisMetadataControl) analysisMetadataControl->SetDynamicMetadata(&metadataQueue[queueHead]);
  queueHead = (queueHead + 1) % metadataQueue.size();
  --queueCount;
}

// Runs before stage 1 so that both stages work on the same control values for the whole block.
// AGC, filter, wind, custom and localisation modes are absent here because their setters forward
// them directly.
void CompositeProcessor::ForwardControls() {
  if (outputControl) {
    // No null check is needed: a chain that passed Init has all three output pointers. The gain
    // goes to one stage so it is not applied twice, while mute goes to both.
    outputTarget->SetGain(outputControl->GetGain());
    bool const mute = outputControl->GetMute();
    stage1Output->SetMute(mute);
    stage2Output->SetMute(mute);
  }
  if (focusControl && focusTarget) {
    // The smaller count bounds the loop, so neither side is indexed past its beams.
    unsigned int const beams = std::min(focusControl->GetBeamsAvailable(), focusTarget->GetBeamsAvailable());
    for (unsigned int i = 0; i < beams; ++i)
      focusTarget->GetBeam(i)->SetFocusParams(focusControl->GetBeam(i)->GetFocusParams());
  }
  if (sourceOrientationControl && orientationTarget) {
    // The locals start at neutral values, which are what gets forwarded if a getter leaves its
    // argument untouched.
    double yaw = 0.0;
    sourceOrientationControl->GetYaw(yaw);
    orientationTarget->SetYaw(yaw);
  }
  if (sourceFlipControl && flipTarget) {
    vrprocessor::Flip flip = vrprocessor::Flip::Off;
    sourceFlipControl->GetFlip(flip);
    flipTarget->SetFlip(flip);
  }
  if (decompositionControl && decompositionTarget) {
    decompositionTarget->SetDecompositionMode(decompositionControl->GetDecompositionMode());
  }
  if (listenerControl && listenerTarget) {
    double pitch = 0.0, roll = 0.0, yaw = 0.0;
    listenerControl->GetPitch(pitch);
    listenerControl->GetRoll(roll);
    listenerControl->GetYaw(yaw);
    listenerTarget->SetPitch(pitch);
    listenerTarget->SetRoll(roll);
    listenerTarget->SetYaw(yaw);
  }
}

unsigned int CompositeProcessor::DoProcess() {
  if (!stage1 || !stage2) return 1;
  ForwardControls();
  // A nonzero status from stage 1 does not stop the block: stage 2 and the metadata steps still
  // run, which keeps the queue and the delay line moving together.
  unsigned int const first = stage1->Process();
  if (analysisSource && synthesisTarget)
    synthesisTarget->SetDynamicMetadata(analysisSource->GetDynamicMetadata());
  unsigned int const second = stage2->Process();
  if (!compositeConfig.syncAudioAndMetadata) {
    // Without synchronisation, the composite publishes the analysis record only when it is not
    // being fed to stage 2.
    if (analysisSource && !synthesisTarget && analysisMetadataControl) {
      analysisMetadataControl->SetDynamicMetadata(analysisSource->GetDynamicMetadata());
    }
  } else {
    // Pushing before publishing matters when n is 0: the queue starts the block empty, and the
    // record just pushed is the one published.
    if (analysisSource) PushMetadata(analysisSource->GetDynamicMetadata());
    PublishOldestMetadata();
    // Comes after stage 2 has written its block into the line.
    syncFifo.Shift();
  }
  return first != 0 ? first : second;
}

// With synchronisation the last two terms add up to whole blocks. Latencies of 100 and 300 with an
// extra delay of 212 give 612, that is 100 plus two blocks of 256.
int CompositeProcessor::DoGetLatency() const {
  int const first = stage1 ? stage1->GetLatency() : 0;
  int const second = stage2 ? stage2->GetLatency() : 0;
  return first + second + syncDelay;
}

// ---- control forwarding

int CompositeProcessor::SetAgcMode(vrprocessor::AGC_MODE mode) {
  if (ValidateAgcMode(mode) != 0) return 1;
  return agcTarget ? agcTarget->SetMode(mode) : 1;
}

// Noise suppression is reached through the AGC control, so agcOwner decides which stage receives
// it.
int CompositeProcessor::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) {
  return agcTarget ? agcTarget->SetNoiseSuppression(mode) : 1;
}

void CompositeProcessor::GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) {
  // Set first so that the caller gets a defined value even without a target.
  mode = vrprocessor::NoiseSuppressionMode::Off;
  if (agcTarget) agcTarget->GetNoiseSuppression(mode);
}

// This and the setters below look stage 1's control up on each call, so they hold no pointer that
// Reset would have to clear.
int CompositeProcessor::SetCustomMode(vrprocessor::CustomControlMode mode) {
  auto* target = Lookup<vrprocessor::ICustomControl>(stage1.get());
  return target ? target->SetMode(mode) : 1;
}

vrprocessor::CustomControlMode CompositeProcessor::GetCustomMode() const {
  auto* target = Lookup<vrprocessor::ICustomControl>(stage1.get());
  return target ? target->GetMode() : vrprocessor::CustomControlMode::Mode0;
}

int CompositeProcessor::SetCutoff(vrprocessor::HpFilterCutoff cutoff) {
  auto* target = Lookup<vrprocessor::IHpFilterControl>(stage1.get());
  return target ? target->SetCutoff(cutoff) : 1;
}

void CompositeProcessor::GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const {
  cutoff = vrprocessor::HpFilterCutoff::Off;
  if (auto* target = Lookup<vrprocessor::IHpFilterControl>(stage1.get())) target->GetCutoff(cutoff);
}

int CompositeProcessor::SetIndicationMode(vrprocessor::WindIndicationMode mode) {
  auto* target = Lookup<vrprocessor::IWindNoiseControl>(stage1.get());
  return target ? target->SetIndicationMode(mode) : 1;
}

void CompositeProcessor::GetIndicationMode(vrprocessor::WindIndicationMode& mode) const {
  mode = vrprocessor::WindIndicationMode::Off;
  if (auto* target = Lookup<vrprocessor::IWindNoiseControl>(stage1.get())) target->GetIndicationMode(mode);
}

int CompositeProcessor::SetProcessingMode(vrprocessor::WindNoiseControlMode mode) {
  auto* target = Lookup<vrprocessor::IWindNoiseControl>(stage1.get());
  return target ? target->SetProcessingMode(mode) : 1;
}

void CompositeProcessor::GetProcessingMode(vrprocessor::WindNoiseControlMode& mode) const {
  mode = vrprocessor::WindNoiseControlMode::Off;
  if (auto* target = Lookup<vrprocessor::IWindNoiseControl>(stage1.get())) target->GetProcessingMode(mode);
}

// The parameter type separates this from the wind overload. The getters differ by shape: the wind
// one fills a reference, while the localisation one takes no argument and returns its value.
int CompositeProcessor::SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode mode) {
  auto* target = Lookup<vrprocessor::ISourceLocalizationControl>(stage1.get());
  return target ? target->SetIndicationMode(mode) : 1;
}

vrprocessor::SourceLocalizationIndicationMode CompositeProcessor::GetIndicationMode() const {
  auto* target = Lookup<vrprocessor::ISourceLocalizationControl>(stage1.get());
  return target ? target->GetIndicationMode() : vrprocessor::SourceLocalizationIndicationMode::Off;
}

int CompositeProcessor::SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode) {
  auto* target = Lookup<vrprocessor::ISourceLocalizationControl>(stage1.get());
  return target ? target->SetProcessingMode(mode) : 1;
}

vrprocessor::SourceLocalizationProcessingMode CompositeProcessor::GetProcessingMode() const {
  auto* target = Lookup<vrprocessor::ISourceLocalizationControl>(stage1.get());
  return target ? target->GetProcessingMode() : vrprocessor::SourceLocalizationProcessingMode::Off;
}

// Called through the observer attached to stage 1's wind control in TakeStageControls; the
// indication is dropped if the composite has no wind control.
void CompositeProcessor::Update(vrprocessor::WindParams params) {
  if (windNoiseControl) windNoiseControl->SetWindIndication(params);
}

void CompositeProcessor::Update(vrprocessor::SourceLocalizationParams const& params) {
  if (sourceLocalizationControl) sourceLocalizationControl->SetSourceLocalization(params);
}
