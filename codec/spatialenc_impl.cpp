// The spatial encoder implementations and their registry (see spatialenc_impl.h).
#include "spatialenc_impl.h"

#include <algorithm>
#include <limits>
#include <map>
#include <new>

#include "allocation_note.h"
#include "capture_mgr.h"
#include "encoder_attributes.h"
#include "logger_registry.h"
#include "tuningparametermanager.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_factory.h"

namespace vraudio {

namespace {

// Turns planar microphone frames into interleaved output through an engine processor and, for the
// spatial metadata encoder, one metadata unit per frame. A mode picks a factory from a
// process-wide table, and the new encoder does nothing until init succeeds. Then processorInit
// selects the device's chain, builds the buffers, the processor, its control adapter and the
// observer adapter, and encode runs one frame through them. The derived encoders add a step after
// the base encode. Several members point into the processor, so the order in which they are
// released matters.
constexpr char kLogTag[] = "Spatial encoder";

template <class I>
I* controlOf(vrprocessor::IProcessor const* processor) {
  return vrprocessor::ControlFactory::GetControl<I, vrprocessor::IProcessor>(processor);
}

// The engine loudspeaker configuration of a named layout with `channels` channels; false when the
// name is unknown, the count does not match it or its positions are refused.
// Why a processor refused its configuration, in the host's terms: the rate, the microphone count
// of a phone, or the counts it got.
void logRefusedConfiguration(const KubCaptureDevice& device, const vrprocessor::ProcessorConfig& config, int type,
                             unsigned int status) {
  // Falls back from nickname to uuid to an empty string, so the %s conversions below do not get a
  // null pointer.
  const char* name = device.nickname ? device.nickname : (device.uuid ? device.uuid : "");
  constexpr int kRate_Hz = 48000;
  // Statuses of a processor's configuration check (Init) for the channel counts.
  constexpr unsigned int kRefusedInputChannels = 13;
  constexpr unsigned int kRefusedOutputChannels = 14;
  const int mics = device.config.ap_tunings.spac_max_num_inputs;
  // Causes are tried in this order and just the first match is logged: a 44100 Hz request with a
  // wrong microphone count reports the rate alone. A tuned count of 0 skips the microphone test.
  if (config.sampleRate != kRate_Hz) {
    VEKLOGTAG_INFO(kLogTag, "init refused: sample rate %d Hz, the processing chains take %d Hz", config.sampleRate,
                   kRate_Hz);
  } else if (device.devicetype == kDeviceTypeMobile && mics > 0 && config.inputChannels != mics) {
    VEKLOGTAG_INFO(kLogTag, "init refused: device \"%s\" takes %d microphone channels, got %d", name, mics,
                   config.inputChannels);
  } else if (status == kRefusedInputChannels || status == kRefusedOutputChannels) {
    const bool inputs = status == kRefusedInputChannels;
    VEKLOGTAG_INFO(kLogTag, "init refused: the processing chain of device \"%s\" does not take %d %s channels", name,
                   inputs ? config.inputChannels : config.outputChannels, inputs ? "input" : "output");
  } else {
    VEKLOGTAG_INFO(kLogTag,
                   "init refused: the processing chain of device \"%s\" (processor type %d) refused %d input and %d "
                   "output channels at %d Hz (status %u)",
                   name, type, config.inputChannels, config.outputChannels, config.sampleRate, status);
  }
}

// Writes out only on success, so a refused layout leaves the caller's configuration as it was.
bool layoutConfig(const char* name, int channels, vrprocessor::LoudspeakerConfig& out) {
  const ISOChannelLayout query = {name, channels, nullptr, -1, 0};
  vekaudiocodec::AudioCodecError error = vekaudiocodec::kCodecSuccess;
  vrprocessor::LoudspeakerConfig speakers = SetLoudSpeakerConfig(&query, error);
  if (error != vekaudiocodec::kCodecSuccess) {
    VEKLOGTAG_DEBUG(kLogTag, "layout \"%s\" with %d channels refused (%d)", name, channels, error);
    return false;
  }
  out = std::move(speakers);
  return true;
}

template <class Impl>
class ImplFactory : public VREncoderFactory {
 public:
  // The nothrow form makes a failed allocation come back as null, the same answer
  // VREncoder::create gives for an unknown mode.
  VREncoder* create(EncodingMode mode) override { return new (std::nothrow) Impl(mode); }
};

// The five factories of the registry, one per encoder.
using BaseEncoderImplFactory = ImplFactory<BaseEncoderImpl>;
using SpacMetaEncoderImplFactory = ImplFactory<SpacMetaEncoderImpl>;
using AmbisonicsEncoderImplFactory = ImplFactory<AmbisonicsEncoderImpl>;
using EnhancementEncoderImplFactory = ImplFactory<EnhancementEncoderImpl>;
using MasaMetaEncoderImplFactory = ImplFactory<MasaMetaEncoderImpl>;

using FactoryMap = std::map<EncodingMode, VREncoderFactory*>;

// Function-local statics are built on the first call, so an encoder created during another file's
// static initialisation still finds a complete table. The factories are declared before the map
// that points to them and therefore outlive it at exit.
const FactoryMap& factories() {
  static BaseEncoderImplFactory base;
  static SpacMetaEncoderImplFactory spac;
  static AmbisonicsEncoderImplFactory ambisonics;
  static EnhancementEncoderImplFactory enhancement;
  static MasaMetaEncoderImplFactory masa;
  static const FactoryMap map = {
      {EncodingMode::Base, &base},
      {EncodingMode::Spac, &spac},
      {EncodingMode::Ambisonics, &ambisonics},
      {EncodingMode::Enhancement, &enhancement},
      {EncodingMode::Masa, &masa},
  };
  return map;
}

// Builds the registry during static initialisation, before any host call.
[[maybe_unused]] const FactoryMap& kFactories = factories();

}  // namespace

VREncoder* VREncoder::create(EncodingMode mode) {
  const FactoryMap& map = factories();
  const auto it = map.find(mode);
  // The caller owns the new encoder; the registry keeps no pointer to it.
  return it == map.end() ? nullptr : it->second->create(mode);
}

// ---------------------------------------------------------------------------------------------
// SpatialCodecObserverControl

void SpatialCodecObserverControl::Update(vrprocessor::WindParams params) {
  if (!windObserver) return;
  // Two bytes: the windy flag as 0 or 1, then the low 8 bits of the level, so a level of 300 would
  // arrive as 44. The record lives on the stack and is valid only during the process call.
  const uint8_t record[2] = {static_cast<uint8_t>(params.windy ? 1 : 0), static_cast<uint8_t>(params.level & 0xFF)};
  windObserver->process(record, sizeof record);
}

void SpatialCodecObserverControl::Update(vrprocessor::SourceLocalizationParams const& params) {
  if (!soundSourceObserver) return;
  if (params.empty()) {
    // An empty list is still reported, as a null pointer with size 0, so the observer learns that
    // no source is left.
    soundSourceObserver->process(nullptr, 0);
    return;
  }
  // The member array is refilled on each report, so an observer that needs the records later must
  // copy them.
  sources_.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const vrprocessor::SourceLocalizationData& d = params[i];
    sources_[i].azimuth = static_cast<int16_t>(d.azimuth);
    sources_[i].elevation = static_cast<int8_t>(d.elevation);
    sources_[i].strength = static_cast<uint8_t>(d.strength);
    sources_[i].identifier = static_cast<uint32_t>(d.id);
  }
  // The second argument is a size in bytes, not a number of sources.
  soundSourceObserver->process(sources_.data(), sizeof(VekAudioSoundSource) * params.size());
}

// ---------------------------------------------------------------------------------------------
// BaseEncoderImpl

BaseEncoderImpl::~BaseEncoderImpl() {
  outputTable_.reset();
  outputBuffer_.reset();
  // The processor goes before the observer adapter attached to its controls, so it cannot notify
  // an adapter that is already destroyed.
  processor_.reset();
  observerControl_.reset();
  control_.reset();
}

void BaseEncoderImpl::reset() {
  outputTable_.reset();
  outputBuffer_.reset();
  // The codec control and the observer adapter hold the processor's controls: they go with it.
  processor_.reset();
  observerControl_.reset();
  control_.reset();
  // Makes encode refuse frames until another init succeeds.
  initialised_ = false;
}

bool BaseEncoderImpl::init(EncoderConfig const& config, EncoderInfo& info) {
  // Kept for encode, where the ambisonics encoder reads it; without attributes it is false.
  encodeProcessorOutput_ = config.attributes != nullptr && config.attributes->isEncodingOutput();
  initialised_ = processorInit(config, info);
  return initialised_;
}

int BaseEncoderImpl::getLatency() { return processor_ ? processor_->GetLatency() : -1; }

// Shared set-up for the encoders. It stops at the first failure and leaves initialised_ for the
// caller to set, because the metadata encoder has more to do before it is ready.
bool BaseEncoderImpl::processorInit(EncoderConfig const& config, EncoderInfo& info) {
  config_ = config;
  const CaptureDeviceManager manager(mode_, config.attributes, config.deviceName);
  // Cleared before the first check, so a refused call leaves no values from an earlier one.
  info = EncoderInfo{};
  info.metaConfig.version = -1;

  // Channel counts first: the chain table is keyed by a 16-bit count, and nothing is allocated
  // for a count the table cannot hold.
  constexpr int kMaxChannels = std::numeric_limits<int16_t>::max();
  // The upper bound also keeps the cast to short in the chain lookup lossless: 65538 channels
  // would otherwise turn into 2 and select the chain for two.
  if (config.inputChannels < 1 || config.inputChannels > kMaxChannels || config.outputChannels < 1 ||
      config.outputChannels > kMaxChannels) {
    VEKLOGTAG_INFO(kLogTag, "init refused: %d input and %d output channels (each takes 1 to %d)",
                   config.inputChannels, config.outputChannels, kMaxChannels);
    return false;
  }
  if (config.deviceName == nullptr) {
    VEKLOGTAG_INFO(kLogTag, "init refused: no device name");
    return false;
  }
  // The capture manager reports an unregistered device itself ("Unknown device ID").
  const CaptureDeviceManager::ChainEntry* entry = manager.getFormatConfig(static_cast<short>(config.outputChannels));
  const KubCaptureDevicePtr device = get_device_type(config.deviceName);
  if (!device) {
    VEKLOGTAG_INFO(kLogTag, "init refused: device \"%s\" is not in the loaded tuning document", config.deviceName);
    return false;
  }
  // Tested after the device, so an unknown device is logged as such and not as a missing chain.
  if (!entry) {
    VEKLOGTAG_INFO(kLogTag, "init refused: device \"%s\" has no processing chain for %d output channels in encoding "
                   "mode %d",
                   config.deviceName, config.outputChannels, static_cast<int>(mode_));
    return false;
  }
  const vrprocessor::ProcessorType type = std::get<0>(*entry);
  const int frameSize = std::get<1>(*entry);
  const int objectLayout = std::get<2>(*entry);

  // A layout name is used only when the manager asks for it; otherwise it may be null and is
  // ignored.
  const bool inputLayout = manager.inputLayoutRequired();
  const bool outputLayout = manager.outputLayoutRequired();
  if (inputLayout && config.inputLayout == nullptr) {
    VEKLOGTAG_INFO(kLogTag, "init refused: device \"%s\" needs an input layout name", config.deviceName);
    return false;
  }
  if (outputLayout && config.outputLayout == nullptr) {
    VEKLOGTAG_INFO(kLogTag, "init refused: the loudspeaker encoder needs an output layout name");
    return false;
  }

  if (!vrprocessor::VRProcessorInit()) return false;

  // Up to here a refusal leaves the earlier processor and buffers in place; from here on they are
  // gone.
  reset();
  // Sized for the larger channel count: 4 inputs, 2 outputs and a frame of 1024 give 4096 floats,
  // of which the interleaved output fills 2048.
  const size_t bufferChannels = static_cast<size_t>(std::max(config.inputChannels, config.outputChannels));
  outputTable_.reset(new (std::nothrow) float*[static_cast<size_t>(config.outputChannels)]());
  outputBuffer_.reset(new (std::nothrow) float[static_cast<size_t>(frameSize) * bufferChannels]());
  if (!outputTable_ || !outputBuffer_) {
    vrprocessor::NoteAllocationFailure();
    return false;
  }

  vrprocessor::ProcessorConfig processorConfig;
  processorConfig.inputChannels = config.inputChannels;
  processorConfig.outputChannels = config.outputChannels;
  // Input comes as one plane per channel and output as a single buffer: with 2 output channels,
  // sample 3 of the second channel is at index 3 * 2 + 1 = 7.
  processorConfig.inputType = vrprocessor::DataType::Planar;
  processorConfig.outputType = vrprocessor::DataType::Interleaved;
  processorConfig.frameSize = frameSize;
  processorConfig.sampleRate = config.sampleRate;
  processorConfig.device = device->nickname ? device->nickname : "";
  // Stays in place when neither layout is required.
  processorConfig.lsConfig = vrprocessor::LoudspeakerConfig(0);
  if (outputLayout && !layoutConfig(config.outputLayout, config.outputChannels, processorConfig.lsConfig)) {
    return false;
  }
  if (inputLayout && !layoutConfig(config.inputLayout, config.inputChannels, processorConfig.lsConfig)) {
    return false;
  }

  {
    // The factory ends with this block, while the processor lives on in processor_.
    vrprocessor::ProcessorFactory factory;
    processor_.reset(factory.CreateProcessor(type));
  }
  if (!processor_) {
    VEKLOGTAG_DEBUG(kLogTag, "processor type %d is not registered", static_cast<int>(type));
    return false;
  }
  const unsigned int status = processor_->Init(processorConfig);
  if (status != 0) {
    logRefusedConfiguration(*device, processorConfig, static_cast<int>(type), status);
    return false;
  }

  // A processor need not serve all of these interfaces, hence the null tests before the observers
  // are attached.
  const vrprocessor::IProcessor* p = processor_.get();
  auto* windNoise = controlOf<vrprocessor::IWindNoiseControl>(p);
  auto* sourceLocalization = controlOf<vrprocessor::ISourceLocalizationControl>(p);
  auto* custom = controlOf<vrprocessor::ICustomControl>(p);
  auto* focus = controlOf<vrprocessor::IFocusControl>(p);
  auto* agc = controlOf<vrprocessor::IAgcControl>(p);
  auto* outputChannel = controlOf<vrprocessor::IOutputChannelControl>(p);
  auto* sourceFlip = controlOf<vrprocessor::ISourceFlipControl>(p);
  auto* sourceOrientation = controlOf<vrprocessor::ISourceOrientationControl>(p);
  auto* hpFilter = controlOf<vrprocessor::IHpFilterControl>(p);

  // The arguments go by position, in another order than the lookups above; check the constructor
  // before adding or moving one.
  control_.reset(new (std::nothrow) SpatialCodecControl(agc, outputChannel, nullptr, focus, sourceFlip,
                                                        sourceOrientation, hpFilter, windNoise, custom,
                                                        config.paramWriter));
  if (!control_) {
    vrprocessor::NoteAllocationFailure();
    return false;
  }

  std::unique_ptr<SpatialCodecObserverControl> observers(new (std::nothrow) SpatialCodecObserverControl());
  if (!observers) {
    vrprocessor::NoteAllocationFailure();
    return false;
  }
  // Mode 2 receives wind records and mode 3 sound sources; an observer with another mode, or whose
  // control the processor lacks, is skipped. Of two observers with the same mode, the later one
  // gets the records.
  for (vekaudioencoder::VekEncoderObserver* observer : config_.observers) {
    if (observer == nullptr) continue;
    const int observerMode = observer->getMode();
    if (windNoise && observerMode == 2) {
      windNoise->Attach(observers.get());
      windNoise->SetIndicationMode(vrprocessor::WindIndicationMode::On);
      observers->windObserver = observer;
    } else if (sourceLocalization && observerMode == 3) {
      sourceLocalization->Attach(observers.get());
      sourceLocalization->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On);
      sourceLocalization->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On);
      observers->soundSourceObserver = observer;
    }
  }
  // The controls hold the adapter's raw address. Moving the unique_ptr does not move the adapter,
  // so the attachments stay valid.
  observerControl_ = std::move(observers);

  // Interleaved output needs one plane, so only entry 0 is set; the others stay null from the
  // zeroed allocation.
  outputTable_[0] = outputBuffer_.get();
  processor_->SetOutputBuffer(outputTable_.get());

  frameSize_ = frameSize;
  objectLayout_ = objectLayout;
  info.frameSize = frameSize;
  // Frames of the chain in one host frame: a length of 1920 with a frame size of 960 gives 2. A
  // length of -1 keeps the default of EncoderInfo.
  if (config.frameLength != -1) info.framesPerGroup = static_cast<uint8_t>(config.frameLength / frameSize);
  return true;
}

bool BaseEncoderImpl::encode(float** input, FrameInfo& frameInfo) {
  // Cleared first, so a refused or failed frame carries no stale output pointer.
  frameInfo = FrameInfo{};
  if (input == nullptr || !initialised_) return false;
  input_ = input;
  processor_->SetInputBuffer(input);
  if (processor_->Process() != 0) return false;
  // Points into the encoder's own buffer, which the next encode overwrites and reset frees.
  frameInfo.output = outputBuffer_.get();
  // Reached only after a processed frame, so a failing first frame does not mark the control as
  // running.
  control_->setRunning(true);
  return true;
}

// ---------------------------------------------------------------------------------------------
// AmbisonicsEncoderImpl

bool AmbisonicsEncoderImpl::encode(float** input, FrameInfo& frameInfo) {
  if (!BaseEncoderImpl::encode(input, frameInfo)) return false;
  if (encodeProcessorOutput_) {
    // Works in place on the buffer the base encode has just filled, so it must run exactly once
    // per frame.
    ambisonics4YoutubeInterleave(static_cast<unsigned long>(config_.outputChannels),
                                 static_cast<unsigned long>(frameSize_), frameInfo.output);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// SpacMetaEncoderImpl

SpacMetaEncoderImpl::~SpacMetaEncoderImpl() {
  // This destructor runs before the base one, so the box and sample are released while the
  // processor whose metadata they borrow still exists.
  box_.reset();
  sample_.reset();
  writer_.reset();
}

void SpacMetaEncoderImpl::reset() {
  box_.reset();
  sample_.reset();
  // Cleared, like the box and sample, before the base reset destroys the processor that it points
  // into.
  analysisControl_ = nullptr;
  BaseEncoderImpl::reset();
}

bool SpacMetaEncoderImpl::init(EncoderConfig const& config, EncoderInfo& info) {
  // A live encoder refuses a second init and stays usable; call reset first. The base init
  // rebuilds instead.
  if (initialised_) return false;
  // The box borrows the static metadata of the processor that processorInit replaces.
  reset();
  encodeProcessorOutput_ = config.attributes != nullptr && config.attributes->isEncodingOutput();
  // Calls processorInit and not the base init, which would mark the encoder as initialised before
  // its configuration box is written.
  if (!processorInit(config, info)) return false;

  // Without attributes the version is 1. A negative version would wrap to a huge unsigned value
  // and be refused by the test below.
  const unsigned long version =
      static_cast<unsigned long>(config.attributes != nullptr ? config.attributes->getVersion() : 1);
  // No writer exists for another version: the configuration box would not be written.
  if (version > 1) {
    VEKLOGTAG_INFO(kLogTag, "init refused: attribute \"version\" is %lu, it takes 0 or 1", version);
    return false;
  }
  // Needs framesPerGroup, which processorInit has just computed.
  writer_.reset(SpacMetaBitstreamWriter::create(mode_, version, info.framesPerGroup));
  if (!writer_) return false;

  analysisControl_ = controlOf<vrprocessor::IAnalysisMetadataControl>(processor_.get());
  const mdc::StaticMetadata* staticMetadata = analysisControl_ ? analysisControl_->GetStaticMetadata() : nullptr;
  // One test covers both a processor without the control and a control without metadata.
  if (staticMetadata == nullptr) {
    VEKLOGTAG_DEBUG(kLogTag, "the processor publishes no analysis metadata");
    return false;
  }

  SPACConfigBox templ{};
  templ.frameLength = static_cast<uint16_t>(frameSize_);
  templ.reserved = 0;
  templ.directions = static_cast<uint16_t>(staticMetadata->directions);
  templ.bands = static_cast<uint16_t>(staticMetadata->bands);
  templ.micGroupCount = 1;
  templ.micsPerGroup[0] = static_cast<uint8_t>(staticMetadata->mics);
  templ.micCount = static_cast<uint16_t>(staticMetadata->mics);
  templ.subframes = info.framesPerGroup;
  SPACSample* sample = nullptr;
  SPACConfigBox* box = nullptr;
  // Raw mode: the box and sample borrow the processor's metadata instead of owning copies.
  if (!createSpacBoxes(&sample, &box, &templ, true)) return false;
  box_.reset(box);
  sample_.reset(sample);
  // Must precede writeConfig, because it sets the box's metadata pointer and extension flags.
  convertStaticMetadata(box, staticMetadata);

  info.metaBufferSize = static_cast<int32_t>(sample->sizeHint);
  // The encoder becomes ready only when the configuration is written; otherwise the layout below
  // is still filled in, but init returns false.
  initialised_ = writer_->writeConfig(box, info.metaConfig);

  const int layoutBytes = iso_chnl_create(channelLayout_, nullptr, config.outputChannels, objectLayout_ != 0);
  // Points at storage in the encoder, so it must not be used after the encoder is destroyed.
  info.channelLayout = channelLayout_;
  info.channelLayoutLength = static_cast<uint32_t>(layoutBytes);
  return initialised_;
}

bool SpacMetaEncoderImpl::encode(float** input, FrameInfo& frameInfo) {
  // Also guards the pointers below: it fails unless init completed, and init completes only with
  // the box, sample, writer and analysis control in place.
  if (!BaseEncoderImpl::encode(input, frameInfo)) return false;
  // Read after the base encode, so the codes describe the frame just processed.
  quantizeDynamicMeta(box_.get(), sample_.get(), analysisControl_->GetDynamicMetadata());
  int bytes = 0;
  frameInfo.meta = writer_->writeSample(box_.get(), sample_.get(), bytes);
  // When no unit is written the size is forced to 0 and the frame still succeeds with its audio
  // output.
  frameInfo.metaBytes = frameInfo.meta ? bytes : 0;
  return true;
}

}  // namespace vraudio
