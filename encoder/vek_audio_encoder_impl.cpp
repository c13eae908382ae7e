/*
 * Completes the initialisation of the loudspeaker and spatial encoders and passes the spatial
 * metadata through a delay ring that matches the host codec's delay. Each post_init starts with
 * base_init, whose results the spatial path needs to size the ring. While frames are encoded,
 * storeAndFetch swaps the newest unit for the one now due, either per block or once per frame.
 * Which of the two applies is held in embedded_, set at initialisation, so a later attribute
 * change does not disturb a running ring.
 */
#include "vek_audio_encoder_impl.h"

#include <new>

namespace vekaudioencoder {

using vekaudiocodec::AudioDataContainer;
using vekaudiocodec::CodecData;

int VekAudioLsEncoder::post_init(VekAudioEncoderConfig& config, AudioEncoder* codec) {
  const int rc = base_init(config, codec, "loudspeakers");
  if (rc != 0) return rc;
  finalize_init();
  // Without a host codec there is no codec record to copy from, and these fields keep what
  // base_init left in them.
  if (core_) {
    const AudioEncoderConfig& record = core_->codecRecord();
    config.channelLayout = record.channelLayout;
    config.channelLayoutLength = record.channelLayoutLength;
    config.frameLength = frameLength_;
  }
  return vekaudiocodec::kCodecSuccess;
}

VekAudioSpacEncoder::~VekAudioSpacEncoder() { ring_.reset(); }

void VekAudioSpacEncoder::reset() {
  // With the ring gone, storeAndFetch returns empty units until post_init makes a new one.
  ring_.reset();
  VekAudioBaseEncoder::reset();
}

int VekAudioSpacEncoder::get_raw_audio_frame_length() const {
  return embeddedMeta() ? 1024 : vrInfo_.frameSize;
}

int VekAudioSpacEncoder::get_metabuffer_size() const { return vrInfo_.metaBufferSize; }

bool VekAudioSpacEncoder::embeddedMeta() const { return attributes_->isEmbeddedMeta(); }

int VekAudioSpacEncoder::init_meta(VekAudioEncoderConfig& config, AudioEncoder* codec) {
  const int rc = base_init(config, codec, "array");
  if (rc != 0) return rc;

  const bool embedded = embeddedMeta();
  embedded_ = embedded;
  unsigned delay = 0;
  unsigned capacity = 1;
  if (core_) {
    const AudioEncoderConfig& record = core_->codecRecord();
    // The validator accepted the codec's frame length, so the division is defined.
    delay = static_cast<unsigned>(record.delay) / static_cast<unsigned>(record.frameLength);
    capacity = 2 * (delay % 256);
    // For a codec delay of 2048 and frames of 1024, the embedded case has delay 2 and capacity 4.
    // With 4 blocks per group, the other case scales these to 8 and 16.
    if (!embedded) {
      delay *= vrInfo_.framesPerGroup;
      capacity *= vrInfo_.framesPerGroup;
    }
    // A codec without delay still needs a slot to pass each unit through.
    if (capacity == 0) capacity = 1;
  }
  // The ring takes the delay as 8 bits and the capacity as 16 bits, so larger values are refused
  // here instead of being cut off by the casts below.
  if (delay > 255 || capacity > 0xFFFF || get_metabuffer_size() < 0) return vekaudiocodec::kCodecErrorInvalidArgument;
  ring_.reset(vraudio::create_metacontainer_storage(static_cast<uint16_t>(capacity),
                                                    static_cast<uint32_t>(get_metabuffer_size()),
                                                    static_cast<uint8_t>(delay), delay % 256 != 0));
  if (!ring_) return vekaudiocodec::kCodecErrorAllocation;

  config.metaOutOfBand = embedded ? 0 : 1;
  config.metaConfig = vrInfo_.metaConfig;
  return finalize_init();
}

int VekAudioSpacEncoder::post_init(VekAudioEncoderConfig& config, AudioEncoder* codec) {
  const int rc = init_meta(config, codec);
  if (rc != 0) return rc;
  if (core_) {
    config.channelLayout = vrInfo_.channelLayout;
    config.channelLayoutLength = vrInfo_.channelLayoutLength;
  } else {
    const uint32_t rate = static_cast<uint32_t>(config.sampleRate);
    const uint16_t channels = static_cast<uint16_t>(outputChannels_);
    // A rate of 48000 is 0x0000BB80 and gives 00 00 BB 80; 2 channels add 00 02.
    codecRecord_[0] = static_cast<uint8_t>(rate >> 24);
    codecRecord_[1] = static_cast<uint8_t>(rate >> 16);
    codecRecord_[2] = static_cast<uint8_t>(rate >> 8);
    codecRecord_[3] = static_cast<uint8_t>(rate);
    codecRecord_[4] = static_cast<uint8_t>(channels >> 8);
    codecRecord_[5] = static_cast<uint8_t>(channels);
    config.codecConfigData = codecRecord_;
    config.codecConfigLength = sizeof codecRecord_;
  }
  return vekaudiocodec::kCodecSuccess;
}

// The item serves as input and output: the call overwrites its data and size with the unit due
// now. If there is no ring or the call fails, the result is empty.
CodecData VekAudioSpacEncoder::storeAndFetch(const vraudio::FrameInfo& frameInfo) {
  vraudio::MetaContainerItem item{};
  item.data = frameInfo.meta;
  item.size = frameInfo.meta ? static_cast<uint64_t>(frameInfo.metaBytes) : 0;
  item.operation = vraudio::kMetaContainerStoreFetch;
  CodecData result;
  if (ring_ && vraudio::process_metacontainer_storage(ring_.get(), &item) == 0) {
    result.data = item.size ? item.data : nullptr;
    result.size = static_cast<uint32_t>(item.size);
  }
  return result;
}

void VekAudioSpacEncoder::subframe_meta_storage(vraudio::FrameInfo& frameInfo, AudioDataContainer& out, int block) {
  if (embedded_ || block < 0 || block >= AudioDataContainer::kMaxMeta) return;
  // Must precede the store of block 0, because drop_frame_meta goes back to exactly this state.
  if (block == 0 && ring_) ringAtFrameStart_ = *ring_;
  out.meta[block] = storeAndFetch(frameInfo);
  out.metaCount = static_cast<int16_t>(block + 1);
}

void VekAudioSpacEncoder::drop_frame_meta() {
  // Embedded units are stored once per frame, after the last block, so a failed frame stored none.
  if (embedded_ || !ring_) return;
  *ring_ = ringAtFrameStart_;
}

void VekAudioSpacEncoder::frame_meta_storage(vraudio::FrameInfo& frameInfo, AudioDataContainer& out) {
  if (!embedded_) return;
  out.meta[0] = storeAndFetch(frameInfo);
  out.metaCount = 1;
}

int VekAudioMasaEncoder::get_raw_audio_frame_length() const { return 960; }

int VekAudioMasaEncoder::post_init(VekAudioEncoderConfig& config, AudioEncoder* codec) {
  // Has to come before the base class's post_init, which reads the attribute once to choose the
  // ring's scale and metaOutOfBand.
  attributes_->setInt32Data("version", 0);
  return VekAudioSpacEncoder::post_init(config, codec);
}

}  // namespace vekaudioencoder
