// Post-capture re-encoding.
//
// The re-encoder rebuilds the capture's encoder from the static line of the control text (with
// the encoder attributes that a version-2 text carries beside it), then
// replays the microphone audio frame by frame and, before each frame, the control events stamped
// with it. Because the encoder path depends only on its input, the tuning document and these
// events, re-encoding an unedited version gives the capture's own output. A seek starts over with
// a new inner encoder: either cold at the target frame (fast) or by re-encoding the frames before
// it (exact), which also warms up the analysis, the metadata ring and the host codec.
#include "post_capture.h"

#include <algorithm>
#include <new>

#include "base_encoder.h"
#include "encoder_attributes.h"
#include "logger_registry.h"
#include "param_event.h"
#include "param_writer.h"
#include "vekaudioformat/sample_format_scaler.h"

namespace vekaudioencoder {

using vekaudiocodec::AudioCodecError;
using vekaudiocodec::AudioDataContainer;

namespace {

// Largest channel count usableInput() accepts: 25 passes, while 0, 26 and negative counts are
// refused.
constexpr int kMaxInputChannels = 25;
constexpr const char* kLogTag = "Post-capture";

// The static line must describe a microphone input the encoder and the frame-size computation can
// take: the encoder itself lets a negative channel count through.
bool usableInput(const VekAudioEncoderInitConfig& init) {
  const bool formatOk = init.inputFormat == vekaudiocodec::kSampleFormatInt16 ||
                        init.inputFormat == vekaudiocodec::kSampleFormatInt24 ||
                        init.inputFormat == vekaudiocodec::kSampleFormatFloat;
  // The lower bound matters for memory as well: doInit() casts the channel count to size_t when it
  // sizes the frame buffer, so a negative count would turn into a huge multiplier.
  return formatOk && init.inputChannels >= 1 && init.inputChannels <= kMaxInputChannels;
}

// A null store makes the cast fail and falls through to the default, so it counts as on.
bool binauralFlag(vekaudiocodec::VekAudioMeta* meta) {
  if (auto* attributes = dynamic_cast<VekAudioEncoderAttributes*>(meta)) {
    return attributes->isBinauralMeta();
  }
  // Any other store: the same rule, absent means on.
  int value = 1;
  // The result of getInt32Data() is ignored on purpose of the default: value stays 1 unless the
  // store writes to it. Only exactly 1 counts as on, so a stored 2 gives false.
  if (meta != nullptr) {
    meta->getInt32Data("binaural", value);
  }
  return value == 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PostCaptureAudioControl

PostCaptureAudioControl::PostCaptureAudioControl(vekaudiocodec::AudioControl* inner, ParamReader* reader)
    : inner_(inner), reader_(reader) {}

// Callers come here only after the inner control returned 0, so the list never gains a change the
// encoder refused. The valueInt and valueDouble slots are both always passed, and type tells which
// one counts. Without a reader there is no frame counter to stamp with, and nothing is recorded.
void PostCaptureAudioControl::record(CodecControllerID controller, uint32_t selector, ControlValueType type,
                                     int32_t valueInt, double valueDouble) {
  if (reader_ == nullptr) {
    return;
  }
  paramfile::ParamEvent event(reader_->getFrameCount(), controller, selector, type, valueInt, valueDouble, false,
                              nullptr, nullptr);
  // The reader's list is the one the replay walks; the reader hands it out read-only, but it is
  // its own mutable member. An event the vocabulary refuses is simply not inserted.
  auto& events = const_cast<std::vector<paramfile::ParamEvent>&>(reader_->getEvents());
  try {
    event.add(events);
  } catch (const std::bad_alloc&) {
    // The change itself took effect; only its record is lost.
  }
}

// This form has no key, so the event gets selector 0 and the value goes into the double slot.
AudioCodecError PostCaptureAudioControl::setState(CodecControllerID controller, double value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  const AudioCodecError result = inner_->setState(controller, value);
  if (result == 0) record(controller, 0, kControlValueDouble, 0, value);
  return result;
}

// The code is itself the setting: it is stored as the selector with no value, so code 7 becomes
// selector 7 with kControlValueNone.
AudioCodecError PostCaptureAudioControl::setState(CodecControllerID controller, unsigned int code) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  const AudioCodecError result = inner_->setState(controller, code);
  if (result == 0) record(controller, code, kControlValueNone, 0, 0.0);
  return result;
}

// The key becomes the selector and the value goes into the double slot, with the int slot left at
// 0.
AudioCodecError PostCaptureAudioControl::setState(CodecControllerID controller, unsigned int key, double value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  const AudioCodecError result = inner_->setState(controller, key, value);
  if (result == 0) record(controller, key, kControlValueDouble, 0, value);
  return result;
}

// The mirror of the real-valued form: key 3 with value 5 is recorded as selector 3,
// kControlValueInt, 5 and 0.0.
AudioCodecError PostCaptureAudioControl::setState(CodecControllerID controller, unsigned int key, int value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  const AudioCodecError result = inner_->setState(controller, key, value);
  if (result == 0) record(controller, key, kControlValueInt, value, 0.0);
  return result;
}

// Because no event is made, a seek does not replay this change into the inner encoder it builds,
// and an export does not list it. A host that still wants it after a seek has to set it again.
AudioCodecError PostCaptureAudioControl::setState(CodecControllerID controller, unsigned int selector1,
                                                  unsigned int selector2, double value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->setState(controller, selector1, selector2, value);
}

AudioCodecError PostCaptureAudioControl::setState(CodecControllerID controller, unsigned int selector1,
                                                  unsigned int selector2, int value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->setState(controller, selector1, selector2, value);
}

// The getters ask the live inner encoder and do not consult the event list, so they show the state
// reached by the replayed events and the host's own sets together.
AudioCodecError PostCaptureAudioControl::getState(CodecControllerID controller, double& value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->getState(controller, value);
}

AudioCodecError PostCaptureAudioControl::getState(CodecControllerID controller, unsigned int& code) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->getState(controller, code);
}

AudioCodecError PostCaptureAudioControl::getState(CodecControllerID controller, unsigned int key, double& value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->getState(controller, key, value);
}

AudioCodecError PostCaptureAudioControl::getState(CodecControllerID controller, unsigned int key, int& value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->getState(controller, key, value);
}

AudioCodecError PostCaptureAudioControl::getState(CodecControllerID controller, unsigned int selector1,
                                                  unsigned int selector2, double& value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->getState(controller, selector1, selector2, value);
}

AudioCodecError PostCaptureAudioControl::getState(CodecControllerID controller, unsigned int selector1,
                                                  unsigned int selector2, int& value) {
  if (inner_ == nullptr) return vekaudiocodec::kCodecErrorNoSuchController;
  return inner_->getState(controller, selector1, selector2, value);
}

// ---------------------------------------------------------------------------------------------
// VekAudioPostCapture

VekAudioPostCapture* VekAudioPostCapture::create() { return new (std::nothrow) VekAudioPostCaptureImpl(); }

void VekAudioPostCapture::destroy(VekAudioPostCapture* post) {
  if (post != nullptr) {
    post->destroy();
  }
}

const char* VekAudioPostCapture::version() { return VekAudioEncoder::version(); }

// config_ keeps pointers to two members of this same object. That is why doInit() refills those
// members by value instead of replacing them.
VekAudioPostCaptureImpl::VekAudioPostCaptureImpl() {
  config_.initConfig = &initConfig_;
  config_.codecConfig = &codecConfig_;
}

VekAudioPostCaptureImpl::~VekAudioPostCaptureImpl() {
  // The control points into the inner encoder: drop it first.
  control_.reset();
  encoder_.reset();
  reader_.reset();
}

// Requires an object made with plain new, as create() does; no member may be touched after this
// call.
void VekAudioPostCaptureImpl::destroy() { delete this; }

// The order matters because the control holds a bare pointer into the encoder. A pointer the host
// got earlier from getControl() dies here too, so it must be fetched again after a seek.
void VekAudioPostCaptureImpl::dropInnerEncoder() {
  control_.reset();
  encoder_.reset();
}

// With 10 complete frames, counter 9 gives 9 and counter 10 gives -1, even though encode() may
// still deliver one padded frame. Needs reader_ and, for a right answer, info_.frameCount to be
// set first.
void VekAudioPostCaptureImpl::updateNextFrame() {
  const uint64_t counter = reader_->getFrameCount();
  // Past the last complete frame only a zero-padded part frame can follow.
  info_.nextFrame = counter >= info_.frameCount ? -1 : static_cast<int64_t>(counter);
}

// Shared by doInit() and doSeek(), each of which has just put a fresh encoder into encoder_. On
// failure it returns the code with no control made and leaves it to the caller to drop the
// encoder.
int VekAudioPostCaptureImpl::initInnerEncoder() {
  for (VekEncoderObserver* observer : observers_) {
    const int result = encoder_->setObserver(observer);
    if (result != 0) {
      return result;
    }
  }
  // The attributes have to be in place before init(): the spatial encoders fix their metadata
  // placement and the size of their delay ring during initialisation.
  reader_->getConfig()->setInitMeta(encoder_->getInitMetaControl());
  const int result = encoder_->init(config_, codec_);
  if (result != 0) {
    return result;
  }
  control_ = std::make_unique<PostCaptureAudioControl>(encoder_->getControl(), reader_.get());
  return 0;
}

// Turns a failed allocation into an error code. The frame buffer is allocated before initialised_
// is set, so a failure there still allows another init().
int VekAudioPostCaptureImpl::init(FileReader* mic, FileReader* ctrl, AudioEncoder* codec,
                                  VekAudioEncoderOutConfig& out) {
  try {
    return doInit(mic, ctrl, codec, out);
  } catch (const std::bad_alloc&) {
    dropInnerEncoder();
    return vekaudiocodec::kCodecErrorAllocation;
  }
}

int VekAudioPostCaptureImpl::doInit(FileReader* mic, FileReader* ctrl, AudioEncoder* codec,
                                    VekAudioEncoderOutConfig& out) {
  // Only a successful init is final; after a failed one the call may be repeated.
  if (initialised_) {
    return vekaudiocodec::kCodecErrorPostCaptureState;
  }
  // The control borrows reader_, which is replaced below, so it must not outlive the old reader.
  dropInnerEncoder();
  mic_ = mic;
  if (mic_ == nullptr) {
    return vekaudiocodec::kCodecErrorWrongState;
  }

  std::unique_ptr<ParamReader, ReaderDeleter> reader(ParamReader::create(ctrl));
  if (reader == nullptr) {
    VEKLOGTAG_DEBUG(kLogTag, "the control text has no version line this library reads");
    return vekaudiocodec::kCodecErrorWrongState;
  }
  reader_ = std::move(reader);
  if (!reader_->Init(ctrl)) {
    VEKLOGTAG_DEBUG(kLogTag, "the control text's configuration cannot be re-created");
    return vekaudiocodec::kCodecErrorWrongState;
  }

  codec_ = codec;
  // Cleared so that a repeated init takes over no field from an earlier control text.
  initConfig_ = {};
  codecConfig_ = {};
  const char* mode = reader_->getConfig()->setInitConfig(initConfig_, codecConfig_);
  if (mode == nullptr || !usableInput(initConfig_)) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
  // Kept as a copy because every seek creates the encoder by this name again and exportControl()
  // writes it out.
  modeName_ = mode;

  encoder_.reset(VekAudioEncoder::create(modeName_.c_str()));
  if (encoder_ == nullptr) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
  const int result = initInnerEncoder();
  if (result != 0) {
    dropInnerEncoder();
    return result;
  }

  // The pointer fields are copied as pointers. Some lead into the inner encoder, such as the
  // 6-byte record of the spatial family without a host codec, so they last no longer than that
  // encoder, which a seek replaces.
  out.frameLength = config_.frameLength;
  out.sampleRate = config_.sampleRate;
  out.codecConfigData = config_.codecConfigData;
  out.codecConfigLength = config_.codecConfigLength;
  out.codecReserved = config_.codecReserved;
  out.metaOutOfBand = config_.metaOutOfBand;
  out.metaConfig = config_.metaConfig;
  out.channelLayout = config_.channelLayout;
  out.channelLayoutLength = config_.channelLayoutLength;
  out.totalDelay = config_.totalDelay;

  const size_t sampleBytes = vekaudioformat::SampleFormatScaler::getBufferSize(initConfig_.inputFormat);
  // A length of zero or less becomes 0 rather than a huge unsigned number. The buffer is then
  // empty, the frame count is 0 and encode() reports the end of input.
  const size_t frameLength = config_.frameLength > 0 ? static_cast<size_t>(config_.frameLength) : 0;
  // One interleaved frame: 4 channels of 2-byte samples with a frame length of 1024 need 4 x 2 x
  // 1024 = 8192 bytes.
  frameBuffer_.assign(static_cast<size_t>(initConfig_.inputChannels) * sampleBytes * frameLength, 0);

  initialised_ = true;
  usable_ = true;
  // Rounds down to complete frames: 20000 bytes with 8192-byte frames give 2, and the remaining
  // 3616 bytes form the padded part frame. The empty check keeps the division defined.
  info_.frameCount = frameBuffer_.empty() ? 0 : mic_->size() / frameBuffer_.size();
  updateNextFrame();
  return 0;
}

// Reads one frame, replays the events due for it, then encodes it. The events must come before the
// encoding so that they act on this frame and not on the next.
int VekAudioPostCaptureImpl::encode(AudioDataContainer& out) {
  if (!initialised_) {
    return vekaudiocodec::kCodecErrorPostCaptureState;
  }
  if (!usable_) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
  const unsigned long wanted = static_cast<unsigned long>(frameBuffer_.size());
  const unsigned long got = wanted == 0 ? 0 : mic_->read(frameBuffer_.data(), wanted);
  // Returns before any event is replayed, so further calls at the end leave the reader's counter
  // alone.
  if (got == 0) {
    info_.nextFrame = -1;
    return vekaudiocodec::kCodecErrorEndOfInput;
  }
  // The tail would otherwise still hold samples of the previous frame. Zero bytes are silence in
  // all three formats usableInput() lets through.
  if (got < wanted) {
    std::fill(frameBuffer_.begin() + static_cast<std::ptrdiff_t>(got), frameBuffer_.end(), uint8_t{0});
  }
  // Replayed events go to the inner control directly, so they are not recorded a second time.
  reader_->setDynamicEvents(encoder_->getControl());
  // Done before the encoding, so nextFrame is refreshed even when the inner encoder fails; the
  // audio has been consumed by then in either case.
  updateNextFrame();
  return encoder_->encode(frameBuffer_.data(), out);
}

// Running out of memory ends in the same state as any late failure: no inner encoder, usable_
// false, but initialised_ still true, so another seek can recover.
int VekAudioPostCaptureImpl::seek(unsigned long frame, bool fast) {
  try {
    return doSeek(frame, fast);
  } catch (const std::bad_alloc&) {
    dropInnerEncoder();
    usable_ = false;
    return vekaudiocodec::kCodecErrorAllocation;
  }
}

int VekAudioPostCaptureImpl::doSeek(unsigned long frame, bool fast) {
  if (!initialised_) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
  const uint64_t frameBytes = frameBuffer_.size();
  if (fast) {
    // frame x frameBytes >= N, computed as frame >= ceil(N / frameBytes) so that a huge frame
    // number cannot wrap below N.
    const uint64_t audioBytes = mic_->size();
    // Rounds up so that the part frame is a valid target: 20000 bytes with 8192-byte frames give 2
    // + 1 = 3, so frames 0 to 2 are accepted and 3 is refused.
    const uint64_t framesStarted = frameBytes == 0 ? 0 : audioBytes / frameBytes + (audioBytes % frameBytes != 0);
    if (frame >= framesStarted) {
      return vekaudiocodec::kCodecErrorCodecFailure;
    }
  }
  // After the check above, the product stays below the size of the audio and cannot overflow. An
  // exact seek rewinds to the start. A failure up to this point leaves the old inner encoder in
  // place and usable.
  const int seekResult = mic_->seek(fast ? static_cast<unsigned long>(frame * frameBytes) : 0UL);
  if (seekResult != 0) {
    return seekResult;
  }

  // From here on a failure leaves no usable inner encoder.
  usable_ = false;
  // The host codec is reused, not rebuilt, so it must lose its state before the new inner encoder
  // is initialised with it.
  if (codec_ != nullptr && codec_->reset() != 0) {
    dropInnerEncoder();
    return vekaudiocodec::kCodecErrorHostInit;
  }
  dropInnerEncoder();
  encoder_.reset(VekAudioEncoder::create(modeName_.c_str()));
  if (encoder_ == nullptr) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
  const int initResult = initInnerEncoder();
  if (initResult != 0) {
    dropInnerEncoder();
    return initResult;
  }
  // Set before the exact replay because encode() refuses to run while it is false.
  usable_ = true;

  int result = 0;
  if (fast) {
    // The audio before the target is skipped, so the reader is given the target frame number in a
    // single call.
    reader_->setDynamicEvents(encoder_->getControl(), frame);
  } else {
    // The audio was rewound to byte 0, so the event counter has to start at 0 with it, or events
    // would land on the wrong frames.
    reader_->resetFrameCount();
    AudioDataContainer scratch;
    // There is no range check for an exact seek: with 3 frames of input, a target of 5 encodes
    // frames 0 to 2 and the fourth call returns the end-of-input code, which becomes the result.
    for (unsigned long i = 0; i < frame && result == 0; ++i) {
      result = encode(scratch);
    }
  }
  // At the end of input encode() has already set nextFrame to -1, and that stays.
  if (result != vekaudiocodec::kCodecErrorEndOfInput) {
    updateNextFrame();
  }
  return result;
}

int VekAudioPostCaptureImpl::exportControl(VekEncoderObserver* observer) {
  if (!initialised_) {
    return vekaudiocodec::kCodecErrorPostCaptureState;
  }
  if (!usable_) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
  try {
    ControlParametersExportWriter writer(observer);
    const bool binaural = binauralFlag(encoder_->getInitMetaControl());
    // The inner encoder holds the attributes the text set again: the export carries them on.
    const auto* base = dynamic_cast<const VekAudioBaseEncoder*>(encoder_.get());
    const StreamAttributes attributes = base != nullptr ? base->streamAttributes() : StreamAttributes{};
    // getEvents() is the list that record() adds to, so changes the host made through the control
    // are exported together with those from the text.
    if (!writer.write(config_, binaural, modeName_.c_str(), reader_->getEvents(), attributes)) {
      return vekaudiocodec::kCodecErrorCodecFailure;
    }
  } catch (const std::bad_alloc&) {
    return vekaudiocodec::kCodecErrorAllocation;
  }
  return 0;
}

// Null before init and after a seek that lost the encoder.
vekaudiocodec::AudioControl* VekAudioPostCaptureImpl::getControl() {
  return initialised_ && usable_ ? control_.get() : nullptr;
}

// Does not depend on usable_: the reader survives seeks, so the list can still be reached after a
// failed one.
ControlEventList* VekAudioPostCaptureImpl::getControlEventList() {
  return initialised_ ? reader_.get() : nullptr;
}

int VekAudioPostCaptureImpl::setObserver(VekEncoderObserver* observer) {
  if (observer == nullptr) {
    return vekaudiocodec::kCodecErrorNullArgument;
  }
  const int mode = observer->getMode();
  if (mode != 2 && mode != 3) {
    return vekaudiocodec::kCodecErrorObserverMode;
  }
  try {
    // Only stored here; initInnerEncoder() does the attaching. An observer added after init is
    // therefore first attached by the next seek, and each one must stay alive as long as seeks can
    // happen. Duplicates are not filtered out.
    observers_.push_back(observer);
  } catch (const std::bad_alloc&) {
    return vekaudiocodec::kCodecErrorAllocation;
  }
  return 0;
}

}  // namespace vekaudioencoder
