// The five encoders of the registry.
//
//   class                       mode  host codec told  frame length without a host codec  metadata
//   VekAudioLsEncoder           0     "loudspeakers"   the processing block               none
//   VekAudioAmbisonicsEncoder   2     "loudspeakers"   the processing block               none
//   VekAudioEnhancementEncoder  3     "loudspeakers"   the processing block               none
//   VekAudioSpacEncoder         1     "array"          1024 embedded, else the block      embedded or beside
//   VekAudioMasaEncoder         4     "array"          960                                always beside
//
// The spatial family keeps each block's metadata unit in a delay ring so that it lines up with the
// host codec's delayed audio: the delay is the codec delay in codec frames (2048 / 1024 = 2 for
// "aac"), in blocks when the metadata travels beside the frames (one ring item per block), and the
// ring holds twice the delay. The first `delay` units come back at once and then once more (warm-up:
// units 0, 1, 0, 1, 2, 3, ... for delay 2). Without a host codec nothing is delayed.
//   embedded   one unit per frame (the finished group of blocks) in out.meta[0], which the host-codec
//              wrapper inserts into the coded frame
//   beside     one unit per block k in out.meta[k], out.metaCount = blocks per frame
// Returned units point into the ring and stay valid until the ring reuses the slot (the next
// `delay` frames at least). A frame whose processing fails leaves the ring as it was before it,
// as it leaves the host codec: the units of the frames that were coded stay in step with them.
//
// Without a host codec the spatial family's codecConfigData is a 6-byte record: the sampling rate
// (4 bytes) and the output channel count (2 bytes), both big-endian.
#pragma once

#include <cstdint>
#include <memory>

#include "base_encoder.h"
#include "meta_container_storage.h"

namespace vekaudioencoder {

class VekAudioLsEncoder : public virtual VekAudioBaseEncoder {
 public:
  VekAudioLsEncoder() : VekAudioBaseEncoder(vraudio::EncodingMode::Base, "ls") {}
  ~VekAudioLsEncoder() override = default;

  int post_init(VekAudioEncoderConfig& config, AudioEncoder* codec) override;
};

class VekAudioAmbisonicsEncoder : public VekAudioLsEncoder {
 public:
  VekAudioAmbisonicsEncoder() : VekAudioBaseEncoder(vraudio::EncodingMode::Ambisonics, "ambisonics") {}
};

class VekAudioEnhancementEncoder : public VekAudioLsEncoder {
 public:
  VekAudioEnhancementEncoder() : VekAudioBaseEncoder(vraudio::EncodingMode::Enhancement, "enhancement") {}
};

class VekAudioSpacEncoder : public virtual VekAudioBaseEncoder {
 public:
  VekAudioSpacEncoder() : VekAudioBaseEncoder(vraudio::EncodingMode::Spac, "vekaudio") {}
  ~VekAudioSpacEncoder() override;

  void reset() override;
  int get_raw_audio_frame_length() const override;
  // Bytes of the largest metadata unit.
  virtual int get_metabuffer_size() const;
  int post_init(VekAudioEncoderConfig& config, AudioEncoder* codec) override;
  void frame_meta_storage(vraudio::FrameInfo& frameInfo, vekaudiocodec::AudioDataContainer& out) override;
  void subframe_meta_storage(vraudio::FrameInfo& frameInfo, vekaudiocodec::AudioDataContainer& out,
                             int block) override;
  // Puts the ring back to where block 0 of the failed frame found it. The slots stored since then
  // are the next ones to be stored into, so none of them is read before it is stored again.
  void drop_frame_meta() override;
  // Attribute "version" 1 (or absent).
  bool embeddedMeta() const override;

  // The ring's delay in items and its slot count (0 before init).
  int ringDelay() const { return ring_ ? ring_->delay : 0; }
  int ringCapacity() const { return ring_ ? ring_->slotCount : 0; }

 protected:
  // base_init with the name "array", the delay ring and the metadata configuration; finalises.
  int init_meta(VekAudioEncoderConfig& config, AudioEncoder* codec);
  // Stores the block's unit and returns the unit due now.
  vekaudiocodec::CodecData storeAndFetch(const vraudio::FrameInfo& frameInfo);

  struct RingDeleter {
    void operator()(vraudio::MetaContainerStorage* ring) const { vraudio::close_metacontainer_storage(ring); }
  };
  std::unique_ptr<vraudio::MetaContainerStorage, RingDeleter> ring_;
  vraudio::MetaContainerStorage ringAtFrameStart_{};  // the ring's indices before block 0's store
  uint8_t codecRecord_[6] = {};
  bool embedded_ = false;  // embeddedMeta() as init found it
};

class VekAudioMasaEncoder : public VekAudioSpacEncoder {
 public:
  VekAudioMasaEncoder() : VekAudioBaseEncoder(vraudio::EncodingMode::Masa, "vekaudio-masa") {}

  int get_raw_audio_frame_length() const override;
  // Sets "version" to 0 first: the MASA layout never travels inside the coded frames.
  int post_init(VekAudioEncoderConfig& config, AudioEncoder* codec) override;
};

}  // namespace vekaudioencoder
