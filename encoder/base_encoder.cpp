/*
 * Turns interleaved PCM into processed audio plus metadata, one frame per call, with or without a
 * host codec behind it. init snapshots the attribute store, and doInit then runs the pre-init
 * actions, the virtual post_init, the post-init actions and the static control line in that order;
 * a failure rolls everything back. encode cuts the frame into processing blocks, passes them
 * through vr_ into the shared output_ buffer and, when core_ exists, codes that buffer and serves
 * the observers. The processing chain and core_ hold plain pointers to attributes_, so the store
 * has to outlive both.
 */
#include "base_encoder.h"

#include <cstring>
#include <new>

#include "actions.h"
#include "control.h"
#include "logger_registry.h"
#include "tuningparametermanager.h"
#include "allocation_note.h"

namespace vekaudioencoder {

using vekaudiocodec::AudioDataContainer;
using vekaudiocodec::CodecData;
using vekaudioformat::SampleFormatScaler;

// Sample n counts across all channels, so channel j of frame i sits at (firstFrame + i) * channels
// + j. With 2 channels, firstFrame 1024, i 0 and j 1, n is 2049, which is byte 4098 for 16-bit
// input. The caller guarantees that pcm covers those frames and that each dst array holds the
// given number of samples.
void deinterleaveBlock(const uint8_t* pcm, vekaudiocodec::SampleFormat format, int channels, size_t firstFrame,
                       int frames, float* const* dst) {
  const size_t stride = static_cast<size_t>(channels);
  for (int j = 0; j < channels; ++j) {
    float* out = dst[j];
    for (int i = 0; i < frames; ++i) {
      const size_t n = (firstFrame + static_cast<size_t>(i)) * stride + static_cast<size_t>(j);
      switch (format) {
        case vekaudiocodec::kSampleFormatInt16: {
          int16_t v;
          // Copied bytewise because pcm is a byte pointer with no promise of 2-byte alignment.
          std::memcpy(&v, pcm + 2 * n, sizeof v);
          out[i] = static_cast<float>(v) * vekaudioformat::iInt16;
          break;
        }
        case vekaudiocodec::kSampleFormatInt24: {
          const uint8_t* b = pcm + 3 * n;
          // The three little-endian bytes go into the top of a 32-bit word, so the 24-bit sign bit
          // becomes the word's sign bit and no separate sign extension is needed. Bytes 00 00 80
          // give 0x80000000, the most negative value. That is also why the factor is the 32-bit
          // one.
          const uint32_t word = (static_cast<uint32_t>(b[2]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                                (static_cast<uint32_t>(b[0]) << 8);
          out[i] = static_cast<float>(static_cast<int32_t>(word)) * vekaudioformat::iInt32;
          break;
        }
        case vekaudiocodec::kSampleFormatFloat:
          std::memcpy(&out[i], pcm + 4 * n, sizeof(float));
          break;
        // Any other format yields silence rather than leaving old samples in the block.
        default:
          out[i] = 0.0f;
          break;
      }
    }
  }
}

VekAudioBaseEncoder::VekAudioBaseEncoder(vraudio::EncodingMode mode, const char* creationName)
    : mode_(mode), creationName_(creationName), attributes_(new VekAudioEncoderAttributes()) {}

// vr_ and core_ were given attributes_.get(), and vr_ also the address of paramWriter_. Releasing
// them in the body means both are gone before those members are destroyed.
VekAudioBaseEncoder::~VekAudioBaseEncoder() {
  for (auto& buffer : channelBuffers_) buffer.reset();
  vr_.reset();
  output_.reset();
  core_.reset();
}

// Valid only for an object created with new; the pointer is dead afterwards.
void VekAudioBaseEncoder::destroy() { delete this; }

// The name is the scope that post-init actions are matched against, so changing a string here
// silently skips the tuning actions written for it. Every mode other than Base and Spac, Masa
// included, answers "ambisonics".
const char* VekAudioBaseEncoder::modeName() const {
  switch (mode_) {
    case vraudio::EncodingMode::Base:
      return "ls";
    case vraudio::EncodingMode::Spac:
      return "vekaudio";
    default:
      return "ambisonics";
  }
}

// Null until initialised_ is set. The post-init actions reach the control through here, so
// post_init has to have set the flag by then; otherwise an action that applies fails with
// kCodecErrorNullArgument.
vekaudiocodec::AudioControl* VekAudioBaseEncoder::getControl() {
  if (!initialised_ || !vr_) return nullptr;
  return vr_->getControl();
}

vekaudiocodec::VekAudioMeta* VekAudioBaseEncoder::getInitMetaControl() { return attributes_.get(); }

// A second observer of mode 0 or 1 replaces the first, while those of modes 2 and 3 accumulate,
// duplicates included. Other modes are accepted and ignored. init_vr hands the accumulated list
// over once, so such observers belong before init.
int VekAudioBaseEncoder::setObserver(VekEncoderObserver* observer) {
  if (observer == nullptr) return vekaudiocodec::kCodecErrorNullArgument;
  try {
    switch (observer->getMode()) {
      case 0:
        rawObserver_ = observer;
        break;
      case 1:
        paramWriter_.observer = observer;
        break;
      case 2:
      case 3:
        indicationObservers_.push_back(observer);
        break;
      default:
        break;
    }
  } catch (...) {
    return vekaudiocodec::kCodecErrorAllocation;
  }
  return vekaudiocodec::kCodecSuccess;
}

int VekAudioBaseEncoder::get_raw_audio_frame_length() const { return vrInfo_.frameSize; }

int VekAudioBaseEncoder::post_init(VekAudioEncoderConfig& config, AudioEncoder*) {
  // Every encoder of the registry overrides this; the base only prepares the record.
  reset();
  // The two pointers are saved first because the next assignment wipes the record. The wipe
  // matters for fields that are added to, such as totalDelay in init_vr, which would otherwise
  // grow with each init on the same record.
  VekAudioEncoderInitConfig* const initPointer = config.initConfig;
  VekAudioEncoderCodecConfig* const codecPointer = config.codecConfig;
  config = VekAudioEncoderConfig{};
  config.initConfig = initPointer;
  config.codecConfig = codecPointer;
  config.sampleRate = initPointer->sampleRate;
  const int rawLength = get_raw_audio_frame_length();
  config.frameLength = rawLength == 0 ? -1 : rawLength;
  // The channel buffers and channelTable_ have kMaxInputChannels entries, and deinterleaveBlock
  // indexes the table by channel without a check of its own.
  if (static_cast<int>(initPointer->inputChannels) > kMaxInputChannels) {
    VEKLOG_INFO("Encoder init refused: %d input channels, the encoder takes at most %d",
                static_cast<int>(initPointer->inputChannels), kMaxInputChannels);
    return vekaudiocodec::kCodecErrorTooManyChannels;
  }
  scaler_.setSampleFormats(initPointer->inputFormat, initPointer->outputFormat);
  return vekaudiocodec::kCodecSuccess;
}

// Leaves core_, settings_ and the attributes alone: post_init calls this after doInit has already
// created core_, so clearing it here would lose the host codec. undoInit clears those parts
// itself.
void VekAudioBaseEncoder::reset() {
  for (int j = 0; j < kMaxInputChannels; ++j) {
    channelBuffers_[j].reset();
    channelTable_[j] = nullptr;
  }
  vr_.reset();
  vrInfo_ = vraudio::EncoderInfo{};
  output_.reset();
  outputBytes_ = 0;
  initialised_ = false;
}

// Called after each processed block with the block's index; the base keeps no metadata.
void VekAudioBaseEncoder::subframe_meta_storage(vraudio::FrameInfo&, AudioDataContainer&, int) {}

void VekAudioBaseEncoder::frame_meta_storage(vraudio::FrameInfo&, AudioDataContainer&) {}

// Called when a block after the first fails, so that an encoder gathering metadata per block can
// discard what the earlier blocks left.
void VekAudioBaseEncoder::drop_frame_meta() {}

bool VekAudioBaseEncoder::embeddedMeta() const { return false; }

// Setting the flag opens both encode and getControl.
int VekAudioBaseEncoder::finalize_init() {
  initialised_ = true;
  return vekaudiocodec::kCodecSuccess;
}

int VekAudioBaseEncoder::init(VekAudioEncoderConfig& config, AudioEncoder* codec) {
  // Returns before the snapshot and the undo, so a repeated init leaves the running encoder
  // untouched.
  if (initialised_) {
    VEKLOG_INFO("Encoder init refused: the encoder is initialised already (create a new one)");
    return vekaudiocodec::kCodecErrorWrongState;
  }
  // What init itself writes into the attribute store ("encode-processor-output", the pre-init
  // actions, MASA's "version") must not outlive a failed init.
  VekAudioEncoderAttributes before;
  try {
    before.copyContent(*attributes_);
  } catch (...) {
    return vekaudiocodec::kCodecErrorAllocation;
  }
  int rc = vekaudiocodec::kCodecErrorAllocation;
  // Called for its side effect: a failure noted before this init must not be blamed on it by the
  // check after doInit.
  vrprocessor::TakeAllocationFailure();
  try {
    rc = doInit(config, codec);
  } catch (...) {
    // Only allocations throw here.
  }
  // Memory that ran out below a component that reports only failure (a processor's status, a
  // null factory result) is still an allocation failure, and so is one that a component
  // survived by leaving a part of itself out.
  if (vrprocessor::TakeAllocationFailure()) rc = vekaudiocodec::kCodecErrorAllocation;
  if (rc != 0) undoInit(before);
  return rc;
}

// The swap puts the snapshot back and leaves the failed init's content in before, which dies when
// init returns. The processing chain and the codec wrapper go first, since both point at the
// store.
void VekAudioBaseEncoder::undoInit(VekAudioEncoderAttributes& before) {
  reset();
  core_.reset();
  settings_ = nullptr;
  attributes_->swapContent(before);
  // Lines the post-init actions recorded before one of them failed belong to no frame.
  paramWriter_.pendingLines.clear();
  paramWriter_.frameCounter = 0;
}

// The order is fixed by what each step reads: pre-init actions write attributes that post_init's
// components use, and post-init actions need the live control. The static line comes last, so a
// refused action leaves none behind.
int VekAudioBaseEncoder::doInit(VekAudioEncoderConfig& config, AudioEncoder* codec) {
  if (initialised_) return vekaudiocodec::kCodecErrorWrongState;
  if (config.initConfig == nullptr) {
    VEKLOG_INFO("Encoder init refused: no init configuration (initConfig is null)");
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  const VekAudioEncoderInitConfig& initConfig = *config.initConfig;

  settings_ = &vekaudiocodec::encoderApiSettingsWithoutHostCodec();
  if (codec != nullptr) {
    attributes_->setProcessorOutputEncoding();
    core_.reset(new VekCoreAudioEncoder());
    settings_ = &vekaudiocodec::encoderApiSettingsWithHostCodec();
  } else {
    // A wrapper left by an earlier init with a host codec must not serve this one.
    core_.reset();
  }
  int rc = vekaudiocodec::validateCodecAPISettings(initConfig, settings_);

  TuningParameterManager& devices = TuningParameterManager::getInstance();
  if (rc == 0) {
    const BaseActions* initActions = devices.getInitActions(initConfig.deviceName);
    if (initActions != nullptr) rc = EncoderInitActions(this).execute(initActions);
  }
  if (rc == 0) rc = post_init(config, codec);
  const BaseActions* ctrlActions = devices.getPostCtrlActions(initConfig.deviceName);
  if (rc == 0 && ctrlActions != nullptr) rc = EncoderCtrlActions(this).execute(ctrlActions, modeName());
  // A failure after the encoder went live (a refused post-init action) must not leave an encoder
  // that encodes without ever having written its static control line: init undoes it all.
  if (rc != 0) return rc;

  if (!paramWriter_.writeStaticConfig(config, attributes_->isBinauralMeta(), creationName_, streamAttributes()))
    return vekaudiocodec::kCodecErrorObserverRefused;
  // Reached only on success, so after a failed init the attributes can still be changed for
  // another try.
  attributes_->setReadOnly();
  return vekaudiocodec::kCodecSuccess;
}

// Carries only what deviates from the defaults, and reads core_, so it is meaningful only once
// doInit has settled the host codec. An encoding-output flag that agrees with the presence of
// core_ is omitted; the flag set without a host codec adds key 2 with value 1.
StreamAttributes VekAudioBaseEncoder::streamAttributes() const {
  const VekAudioEncoderAttributes& a = *attributes_;
  StreamAttributes carried;
  // Keys in the order of kStreamAttributeKeys.
  if (mode_ != vraudio::EncodingMode::Masa && a.getVersion() != 1) carried.add(0, a.getVersion());
  if (!a.useAudioEncoderPayloadCompensation()) carried.add(1, 0);
  if (a.isEncodingOutput() != (core_ != nullptr)) carried.add(2, a.isEncodingOutput() ? 1 : 0);
  if (a.userDataVekConfig()) carried.add(3, 1);
  return carried;
}

int VekAudioBaseEncoder::base_init(VekAudioEncoderConfig& config, AudioEncoder* codec, const char* encoderName) {
  // The qualified call bypasses virtual dispatch, so an override of post_init can use base_init
  // without recursing into itself.
  int rc = VekAudioBaseEncoder::post_init(config, codec);
  if (rc != 0) return rc;
  const VekAudioEncoderInitConfig& initConfig = *config.initConfig;

  if (core_) {
    if (config.codecConfig == nullptr) {
      VEKLOG_INFO("Encoder init refused: a host codec needs a codec configuration (codecConfig is null)");
      return vekaudiocodec::kCodecErrorInvalidArgument;
    }
    core_->setInitAttributes(attributes_.get());
    rc = core_->init(config, codec, initConfig.outputLayout, encoderName, embeddedMeta());
    if (rc != 0) return rc;
  }

  // Runs after the host codec's init because it copies config.frameLength into the processing
  // chain's configuration, and before the length is read below because it fills vrInfo_.
  rc = init_vr(config);
  if (rc != 0) return rc;

  frameLength_ = core_ ? config.frameLength : get_raw_audio_frame_length();
  config.frameLength = frameLength_;
  // Each encode call runs whole processing blocks; a remainder would run the last block past the
  // caller's input and the output buffer.
  const int frameSize = vrInfo_.frameSize;
  // A 1024-sample frame with 256-sample blocks passes as 4 blocks; 1000 samples leave 232 over and
  // are refused. Testing frameSize < 1 first also keeps the remainder from dividing by zero.
  if (frameSize < 1 || frameLength_ < frameSize || frameLength_ % frameSize != 0) {
    VEKLOG_INFO("Encoder init refused: a frame of %d samples is not a whole number of the processing chain's "
                "%d-sample blocks%s",
                frameLength_, frameSize, core_ ? " (this encoder runs without a host codec)" : "");
    reset();
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }

  inputChannels_ = initConfig.inputChannels;
  outputChannels_ = initConfig.outputChannels;
  // The host codec is fed 16-bit samples whatever output format the host asked for.
  const vekaudiocodec::SampleFormat target =
      core_ ? vekaudiocodec::kSampleFormatInt16 : initConfig.outputFormat;
  outputScaler_.setSampleFormats(vekaudiocodec::kSampleFormatFloat, target);

  const vekaudiocodec::SampleFormat sized =
      initConfig.outputFormat == vekaudiocodec::kSampleFormatNone ? initConfig.inputFormat : initConfig.outputFormat;
  // For 1024 samples, 2 channels and float output this is 4 * 2 * 1024 = 8192 bytes. With a host
  // codec the conversion writes only 4096 of them, and the larger size stays.
  outputBytes_ = SampleFormatScaler::getBufferSize(sized) * static_cast<size_t>(outputChannels_) *
                 static_cast<size_t>(frameLength_);
  // Never smaller than the conversion writes (16-bit with a host codec).
  const size_t converted = SampleFormatScaler::getBufferSize(target) * static_cast<size_t>(outputChannels_) *
                           static_cast<size_t>(frameLength_);
  if (converted > outputBytes_) outputBytes_ = converted;
  // This form of new reports failure as null, hence the check below. The minimum of one byte keeps
  // a zero size from looking special, and the trailing parentheses zero the buffer.
  output_.reset(new (vrprocessor::noted) uint8_t[outputBytes_ == 0 ? 1 : outputBytes_]());
  if (!output_) return vekaudiocodec::kCodecErrorAllocation;
  return vekaudiocodec::kCodecSuccess;
}

int VekAudioBaseEncoder::init_vr(VekAudioEncoderConfig& config) {
  config.channelLayout = nullptr;
  config.channelLayoutLength = 0;
  vr_.reset(vraudio::VREncoder::create(mode_));
  if (!vr_) return vekaudiocodec::kCodecErrorAllocation;

  const VekAudioEncoderInitConfig& initConfig = *config.initConfig;
  vrConfig_ = vraudio::EncoderConfig{};
  vrConfig_.frameLength = config.frameLength;
  vrConfig_.sampleRate = initConfig.sampleRate;
  vrConfig_.inputChannels = initConfig.inputChannels;
  vrConfig_.inputLayout = initConfig.inputLayout;
  vrConfig_.outputChannels = initConfig.outputChannels;
  vrConfig_.outputLayout = initConfig.outputLayout;
  vrConfig_.deviceName = initConfig.deviceName;
  vrConfig_.attributes = attributes_.get();
  vrConfig_.paramWriter = &paramWriter_;
  vrConfig_.observers = indicationObservers_;

  const bool ok = vr_->init(vrConfig_, vrInfo_);
  // The strings are the host's and borrowed for init only.
  vrConfig_.inputLayout = nullptr;
  vrConfig_.outputLayout = nullptr;
  vrConfig_.deviceName = nullptr;
  if (!ok) return vekaudiocodec::kCodecErrorWrongState;

  // Added to the record's value, not assigned, so a delay already entered there is kept.
  config.totalDelay += vr_->getLatency();

  const int channels = initConfig.inputChannels;
  const size_t frameSize = static_cast<size_t>(vrInfo_.frameSize);
  for (int j = 0; j < channels && j < kMaxInputChannels; ++j) {
    // Each buffer holds one processing block, not a whole frame, and is refilled for every block.
    // channelTable_ is the plain pointer view of these buffers that the processing chain takes.
    channelBuffers_[j].reset(new (vrprocessor::noted) float[frameSize == 0 ? 1 : frameSize]());
    if (!channelBuffers_[j]) return vekaudiocodec::kCodecErrorAllocation;
    channelTable_[j] = channelBuffers_[j].get();
  }
  return vekaudiocodec::kCodecSuccess;
}

// base_init has made frameLength a multiple of the block size, so the loop ends exactly at the
// frame's end. With 256-sample blocks, 2 output channels and 16-bit output, block 2 starts at s =
// 512 and writes from byte 2 * 512 * 2 = 2048. kCodecErrorInvalidArgument is returned for null
// input alone, which encode relies on.
int VekAudioBaseEncoder::encode_spatial(const uint8_t* pcm, AudioDataContainer& out, int frameLength,
                                        uint8_t* buffer, const SampleFormatScaler& scaler) {
  if (pcm == nullptr) return vekaudiocodec::kCodecErrorInvalidArgument;
  out.metaCount = 0;
  for (CodecData& slot : out.meta) slot = CodecData{};

  const int frameSize = vrInfo_.frameSize;
  const size_t bytesOut = SampleFormatScaler::getBufferSize(scaler.getOutFormat());
  const size_t blockSamples = static_cast<size_t>(outputChannels_) * static_cast<size_t>(frameSize);
  vraudio::FrameInfo frameInfo;
  int block = 0;
  for (int s = 0; s < frameLength; s += frameSize, ++block) {
    deinterleaveBlock(pcm, scaler_.getInFormat(), inputChannels_, static_cast<size_t>(s), frameSize, channelTable_);
    if (!vr_->encode(channelTable_, frameInfo) || frameInfo.output == nullptr) {
      // Metadata already stored for earlier blocks would describe a frame that is never delivered,
      // so it is dropped and the slots are cleared again. At block 0 nothing has been stored yet.
      if (block > 0) drop_frame_meta();
      out.metaCount = 0;
      for (CodecData& slot : out.meta) slot = CodecData{};
      return vekaudiocodec::kCodecErrorWrongState;
    }
    scaler.convert(reinterpret_cast<const uint8_t*>(frameInfo.output),
                   buffer + bytesOut * static_cast<size_t>(s) * static_cast<size_t>(outputChannels_), blockSamples);
    subframe_meta_storage(frameInfo, out, block);
  }
  // frameInfo is reused by all blocks, so this hook sees it as the last block left it.
  frame_meta_storage(frameInfo, out);
  return vekaudiocodec::kCodecSuccess;
}

// The raw observer gets the input bytes, and a refusal by either side gives the same code.
int VekAudioBaseEncoder::serveFrameObservers(const uint8_t* data, size_t length) {
  int rc = vekaudiocodec::kCodecSuccess;
  if (rawObserver_ != nullptr && !rawObserver_->process(data, length)) rc = vekaudiocodec::kCodecErrorObserverRefused;
  // The control lines go out even after a refused input, so that the frame counter keeps step.
  if (!paramWriter_.writeDynamicEvents()) rc = vekaudiocodec::kCodecErrorObserverRefused;
  return rc;
}

int VekAudioBaseEncoder::encode(const uint8_t* pcm, AudioDataContainer& out) {
  if (!initialised_) return vekaudiocodec::kCodecErrorWrongState;
  const int processed = encode_spatial(pcm, out, frameLength_, output_.get(), outputScaler_);
  // Null input is no frame at all: the observers are not served and the control lines' frame
  // counter does not move.
  if (processed == vekaudiocodec::kCodecErrorInvalidArgument) return processed;

  if (!core_) {
    if (processed != 0) {
      out.frame = CodecData{};
      return processed;
    }
    // The output points into the encoder's own buffer, valid until the next encode overwrites it
    // or the encoder is reset or destroyed. This path serves no observers; postWriter is the way
    // to do that.
    out.frame.data = output_.get();
    out.frame.size = static_cast<uint32_t>(static_cast<size_t>(frameLength_) *
                                           outputScaler_.getOutFormatBufferSize() *
                                           static_cast<size_t>(outputChannels_));
    out.frame.version = 0;
    return vekaudiocodec::kCodecSuccess;
  }

  // With a host codec the capture keeps every frame of microphone audio and its control lines:
  // a failed processing block or metadata too large for the frame still serves the observers.
  int coded = processed;
  if (processed == 0) {
    coded = core_->encode(output_.get(), out);
    // Oversized metadata is let through to the observers and still reported at the end; other
    // codec errors end the call here.
    if (coded != 0 && coded != vekaudiocodec::kCodecErrorMetadataSize) return coded;
  } else {
    out.frame = CodecData{};
  }
  const size_t inputBytes =
      scaler_.getInFormatBufferSize() * static_cast<size_t>(frameLength_) * static_cast<size_t>(inputChannels_);
  const int served = serveFrameObservers(pcm, inputBytes);
  // A processing or codec error outranks an observer's refusal, which is reported only for an
  // otherwise good frame.
  return coded != 0 ? coded : served;
}

// Each call also writes the pending control lines, so it should be made once per frame to keep the
// counter in step.
int VekAudioBaseEncoder::postWriter(const uint8_t* data, size_t length) { return serveFrameObservers(data, length); }

}  // namespace vekaudioencoder
