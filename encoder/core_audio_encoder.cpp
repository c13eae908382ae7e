/*
 * Turns 16-bit PCM into coded frames through a borrowed host codec. init fills record_, lets the
 * host complete it, checks the answer and only then allocates the frame buffer; with embedded
 * metadata it also rewrites the codec configuration inside record_ and creates the injector.
 * encode relies on codec_, buffer_ and injector_ as init left them, and a non-null injector_ is
 * what makes it put metadata into the frame. The results handed to callers point into record_ or
 * into buffers that the next frame overwrites.
 */
#include "core_audio_encoder.h"

#include <new>

#include "codec.h"
#include "logger_registry.h"

namespace vekaudioencoder {

namespace {

constexpr char kPayloadOverheadOption[] = "payload-overhead=2400;";
constexpr uint16_t kCodecConfigCapacity = sizeof(AudioEncoderConfig::codecConfigData);

struct WriterDeleter {
  void operator()(AudioSpecificConfigWriter* w) const { AudioSpecificConfigWriter::destroy(w); }
};

}  // namespace

VekCoreAudioEncoder::~VekCoreAudioEncoder() = default;

// Only stores the pointer. init reads it for the payload option and rewrite_config for the mode,
// so set it before init and keep the object alive across both.
void VekCoreAudioEncoder::setInitAttributes(VekAudioEncoderAttributes* attributes) {
  attributes_ = attributes;
}

int VekCoreAudioEncoder::init(VekAudioEncoderConfig& config, AudioEncoder* codec,
                              const char* outputLayout, const char* encoderName, bool embedded) {
  if (!codec) {
    VEKLOG_INFO("Encoder init refused: no host codec");
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  codec_ = codec;
  // Dropping both here makes encode answer kCodecErrorWrongState if init returns before the
  // allocation below. A null codec returns earlier and leaves the previous setup as it was.
  buffer_.reset();
  injector_.reset();

  record_ = AudioEncoderConfig{};
  record_.codecParameter = config.codecConfig ? config.codecConfig->codecParameter : 0;
  record_.sampleRate =
      config.initConfig ? static_cast<uint32_t>(config.initConfig->sampleRate) : 0;
  record_.encoderName = encoderName;
  record_.outputLayout = outputLayout;
  record_.hostFlag = 1;
  record_.channels = config.initConfig ? config.initConfig->outputChannels : 0;
  record_.inputFormat = "raw";
  // The condition reads (embedded && compensate) ? option : nullptr, so the host gets the option
  // only when both hold.
  const bool compensate = !attributes_ || attributes_->useAudioEncoderPayloadCompensation();
  record_.options = embedded && compensate ? kPayloadOverheadOption : nullptr;

  if (const int rc = codec_->init(record_); rc != 0) {
    VEKLOG_INFO("Encoder init refused: the host codec refused its configuration (%d channels, %u Hz, "
                "parameter %d; its init returned %d)",
                static_cast<int>(record_.channels), record_.sampleRate, static_cast<int>(record_.codecParameter), rc);
    return vekaudiocodec::kCodecErrorHostInit;
  }
  // Both lengths come from the host, so they are bounded before the validator, the rewrite or the
  // caller uses them to read the fixed arrays.
  if (record_.codecConfigLength > kCodecConfigCapacity || record_.channelLayoutLength > sizeof record_.channelLayout) {
    VEKLOG_INFO("Encoder init refused: the host codec reported %u configuration bytes and %u channel-layout "
                "bytes (at most %u each)",
                static_cast<unsigned>(record_.codecConfigLength), static_cast<unsigned>(record_.channelLayoutLength),
                static_cast<unsigned>(kCodecConfigCapacity));
    return vekaudiocodec::kCodecErrorUnsupportedCodec;
  }
  // The validator logs which field does not match.
  if (!vekaudiocodec::VekAudioTrackValidator(codec_->name()).validConfig(record_))
    return vekaudiocodec::kCodecErrorUnsupportedCodec;

  config.frameLength = record_.frameLength;
  config.codecReserved = -1;
  config.sampleRate = static_cast<int32_t>(record_.sampleRate);
  // Added, not assigned: a caller's delay of 100 and a codec delay of 1024 give 1124, and a second
  // init with the same config adds the codec's delay again.
  config.totalDelay += record_.delay;

  try {
    buffer_.reset(new uint8_t[static_cast<size_t>(record_.maxOutputBytes)]());
  } catch (...) {
    return vekaudiocodec::kCodecErrorAllocation;
  }

  if (embedded) {
    const int rc = rewrite_config();
    if (rc != 0) return rc;
    injector_.reset(MetaInjector::create(codec_->name()));
    if (!injector_) {
      VEKLOG_INFO("Encoder init refused: no metadata injector for the host codec \"%s\"", codec_->name());
      return vekaudiocodec::kCodecErrorNoInjector;
    }
    MetaInjectorConfig injectorConfig = {static_cast<int32_t>(record_.sampleRate)};
    const int irc = injector_->init(injectorConfig);
    if (irc != 0) return irc;
  }

  // Published after the rewrite, so the length is that of the final configuration.
  config.codecConfigData = record_.codecConfigData;
  config.codecConfigLength = record_.codecConfigLength;
  return vekaudiocodec::kCodecSuccess;
}

// Works in place: the writer gets the record's own array with its full capacity, and only the new
// length is copied back. A failing writer leaves the stored length unchanged.
int VekCoreAudioEncoder::rewrite_config() {
  std::unique_ptr<AudioSpecificConfigWriter, WriterDeleter> writer(
      AudioSpecificConfigWriter::create(codec_ ? codec_->name() : nullptr));
  if (!writer) return vekaudiocodec::kCodecErrorAllocation;
  // init never gets here with an oversized length, but this method is public and record_ keeps the
  // reported length after such a refusal.
  const uint16_t length =
      record_.codecConfigLength > kCodecConfigCapacity ? kCodecConfigCapacity
                                                       : record_.codecConfigLength;
  writer->init(record_.codecConfigData, length, kCodecConfigCapacity);
  const ConfigWriterMode mode = attributes_ && attributes_->userDataVekConfig()
                                    ? kConfigWriterProgramConfig
                                    : kConfigWriterChannelConfiguration;
  vekaudiocodec::CodecData rewritten;
  const int rc = writer->rewrite_config(rewritten, mode);
  if (rc != 0) return rc;
  record_.codecConfigLength = static_cast<uint16_t>(rewritten.size);
  return vekaudiocodec::kCodecSuccess;
}

// Checks record_ as it is now, so after an embedded init it sees the rewritten configuration, not
// the host's first answer.
int VekCoreAudioEncoder::validate() const {
  if (!codec_) return vekaudiocodec::kCodecErrorUnsupportedCodec;
  return vekaudiocodec::VekAudioTrackValidator(codec_->name()).validConfig(record_)
             ? vekaudiocodec::kCodecSuccess
             : vekaudiocodec::kCodecErrorUnsupportedCodec;
}

int VekCoreAudioEncoder::encode(uint8_t* pcm16, vekaudiocodec::AudioDataContainer& out) {
  if (!codec_ || !buffer_) return vekaudiocodec::kCodecErrorWrongState;
  int length = 0;
  if (codec_->encode(pcm16, buffer_.get(), &length, nullptr, nullptr, 0) != 0)
    return vekaudiocodec::kCodecErrorCodecFailure;
  // A host that reports more than it may have written would make the injector read past the
  // buffer.
  if (length < 0 || length > record_.maxOutputBytes) return vekaudiocodec::kCodecErrorCodecFailure;
  out.frame.data = buffer_.get();
  out.frame.size = static_cast<uint32_t>(length);
  // Without an injector the metadata slots stay untouched for the caller.
  if (!injector_) return vekaudiocodec::kCodecSuccess;

  // Copies are needed because out.frame is also the injector's output, while the input is passed
  // by reference.
  const vekaudiocodec::CodecData meta = out.meta[0];
  const vekaudiocodec::CodecData frame = out.frame;
  const int rc = injector_->inject(frame, meta, out.frame, 0);
  // The slots are cleared even when the injection failed, so this metadata is not offered again
  // with a later frame.
  out.metaCount = 0;
  for (vekaudiocodec::CodecData& slot : out.meta) slot = vekaudiocodec::CodecData{};
  return rc;
}

}  // namespace vekaudioencoder
