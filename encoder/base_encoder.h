// The common encoder behind every name of the registry: the initialisation sequence (format checks,
// the capture device's tuning actions, the optional host-codec wrapper, the spatial encoder) and
// the per-frame path (de-interleave and scale the PCM, run the spatial encoder block by block,
// convert the processed blocks, then code them with the host codec or return them).
//
// init, in order:
//   1. -4 when initialised; -9 for a null initConfig.
//   2. With a host codec: attribute "encode-processor-output" 1 and a new wrapper; the allowed
//      formats are input 1, 2, 3 and output 0, else input 1, 2, 3 and output 1, 3 (-11).
//   3. The device's "pre-init" actions on the attribute store, the variant's post_init, then the
//      device's "post-init" actions on the control, scoped by modeName(). Their codes come back
//      unchanged (-9, -13, -14, -15, ...).
//   4. The static control lines, with the name the encoder was created by and the attributes
//      that change the coded stream (-25 when refused).
//   5. The attribute store becomes read-only.
// Any failure leaves the encoder as it was before init: no live encoder, no wrapper, the attribute
// store with the host's own attributes only (what init and the device's actions wrote is undone)
// and still writable, no control lines and the control text's frame counter at 0. init may then
// run again and behaves as on a new encoder.
//
// Frame length: the host codec's (1024 for "aac") or the variant's own; it must be a whole number
// of processing blocks (-9 otherwise, so MASA's 960-sample blocks cannot run under a 1024-sample
// host codec).
//
// All allocation happens in init; encode allocates nothing. One thread drives an encoder; the
// observers are called on it from init, encode and postWriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec.h"
#include "core_audio_encoder.h"
#include "encoder_attributes.h"
#include "param_writer.h"
#include "vekaudioformat/sample_format_scaler.h"
#include "vekaudioencoder/vr_audio_encoder.h"
#include "vrspatialenc_interface.h"

namespace vekaudioencoder {

// The most input channels an encoder accepts.
constexpr int kMaxInputChannels = 25;

// De-interleaves `frames` frames starting at frame `firstFrame` of interleaved `pcm` (`channels`
// channels of `format`) into channel buffers dst[0 .. channels-1], each at least `frames` floats:
//   format 1  int16 x 2^-15
//   format 2  packed 24-bit little-endian b0 b1 b2, read as the 32-bit word b2 b1 b0 00, x 2^-31
//   format 3  float as is
//   others    0
void deinterleaveBlock(const uint8_t* pcm, vekaudiocodec::SampleFormat format, int channels, size_t firstFrame,
                       int frames, float* const* dst);

class VekAudioBaseEncoder : public VekAudioEncoder {
 public:
  VekAudioBaseEncoder(vraudio::EncodingMode mode, const char* creationName);
  ~VekAudioBaseEncoder() override;
  VekAudioBaseEncoder(const VekAudioBaseEncoder&) = delete;
  VekAudioBaseEncoder& operator=(const VekAudioBaseEncoder&) = delete;

  void destroy() override;
  int init(VekAudioEncoderConfig& config, AudioEncoder* codec) override;
  int encode(const uint8_t* pcm, vekaudiocodec::AudioDataContainer& out) override;
  vekaudiocodec::AudioControl* getControl() override;
  vekaudiocodec::VekAudioMeta* getInitMetaControl() override;
  int setObserver(VekEncoderObserver* observer) override;

  // Samples per channel one encode call consumes without a host codec; 0 before the spatial
  // encoder exists. Base: the processing block.
  virtual int get_raw_audio_frame_length() const;
  // The variant's part of init. Base: resets and prepares the record (sample rate, frame length,
  // the channel limit, the sample formats) without making an encoder.
  virtual int post_init(VekAudioEncoderConfig& config, AudioEncoder* codec);
  // Frees the channel buffers, the spatial encoder and the output buffer; uninitialised. The
  // wrapper, the attribute store and the observers stay.
  virtual void reset();
  // Per block k (0-based) and per frame, after the block's processing. Base: nothing.
  virtual void subframe_meta_storage(vraudio::FrameInfo& frameInfo, vekaudiocodec::AudioDataContainer& out,
                                     int block);
  virtual void frame_meta_storage(vraudio::FrameInfo& frameInfo, vekaudiocodec::AudioDataContainer& out);
  // A block after block 0 failed: undo what this frame's subframe_meta_storage calls stored, so
  // that the failed frame leaves the metadata as it was before the frame. Base: nothing.
  virtual void drop_frame_meta();
  // The spatial metadata travels inside the coded frames. Base: false.
  virtual bool embeddedMeta() const;

  // Without a host codec the host hands each frame's input here after encode: the mode-0 observer
  // receives data[0 .. length-1], then the frame's control lines go to the mode-1 observer (also
  // after a refused input). -25 when an observer refuses.
  int postWriter(const uint8_t* data, size_t length);

  // Post-init action scope: "ls" (mode 0), "vekaudio" (mode 1), "ambisonics" (every other mode).
  const char* modeName() const;
  // The name the encoder is created by; written into the static control line.
  const char* creationName() const { return creationName_; }
  // The attributes besides "binaural" that change the coded stream and that this encoder holds at
  // other values than a new encoder of the same name would act on with the same static line and
  // host codec: "version" (1; MASA sets 0 itself), "payload-compensation" (1),
  // "encode-processor-output" (1 with a host codec, else 0) and "vek-decoder-config" (0). The
  // control text carries them (version 2), so that a re-encoder can set them again.
  StreamAttributes streamAttributes() const;

 protected:
  // reset, clear the outputs, the host codec, the spatial encoder, the frame length check and
  // the output buffer. encoderName: what the host codec is told ("loudspeakers" or "array").
  int base_init(VekAudioEncoderConfig& config, AudioEncoder* codec, const char* encoderName);
  // Creates and initialises the spatial encoder (-1 no memory, -4 refused) and the channel
  // buffers; adds the processor latency to config.totalDelay.
  int init_vr(VekAudioEncoderConfig& config);
  int finalize_init();
  // Runs the blocks of one frame: -9 null pcm; -4 the processor failed a block (the remaining
  // blocks are not run, no metadata item is returned and the delay ring is left as it was before
  // the frame); 0 otherwise.
  int encode_spatial(const uint8_t* pcm, vekaudiocodec::AudioDataContainer& out, int frameLength,
                     uint8_t* buffer, const vekaudioformat::SampleFormatScaler& scaler);

  int doInit(VekAudioEncoderConfig& config, AudioEncoder* codec);
  // After a failed init: back to the state of a new encoder with the host's attributes `before`
  // (taken by swapping, so that nothing is allocated) and its observers.
  void undoInit(VekAudioEncoderAttributes& before);
  // The mode-0 observer gets data[0 .. length-1], then the frame's control lines go out whatever
  // it answered, so that the frame counter keeps step: 0 or -25.
  int serveFrameObservers(const uint8_t* data, size_t length);

  bool initialised_ = false;
  const vekaudiocodec::VekCodecAPISettings* settings_ = nullptr;
  vekaudioformat::SampleFormatScaler scaler_;  // (input format, output format) of the host's PCM
  vraudio::EncodingMode mode_;
  const char* creationName_;
  std::unique_ptr<vraudio::VREncoder> vr_;
  vraudio::EncoderConfig vrConfig_;
  vraudio::EncoderInfo vrInfo_;
  std::unique_ptr<float[]> channelBuffers_[kMaxInputChannels];  // [frameSize] each, inputChannels_ of them
  float* channelTable_[kMaxInputChannels] = {};
  std::unique_ptr<uint8_t[]> output_;  // processed PCM of one frame
  size_t outputBytes_ = 0;
  std::unique_ptr<VekCoreAudioEncoder> core_;
  int32_t frameLength_ = 0;
  int inputChannels_ = 0;
  int outputChannels_ = 0;
  std::unique_ptr<VekAudioEncoderAttributes> attributes_;
  VekEncoderObserver* rawObserver_ = nullptr;  // mode 0, not owned
  ParamWriter paramWriter_;                    // mode-1 observer and pending lines
  std::vector<VekEncoderObserver*> indicationObservers_;  // modes 2 and 3, not owned
  // Made in init: float blocks to the coded or returned sample format.
  vekaudioformat::SampleFormatScaler outputScaler_;
};

}  // namespace vekaudioencoder
