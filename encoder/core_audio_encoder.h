// The wrapper around the host's AudioEncoder: configures it for the transport channels, checks its
// answer, rewrites its AudioSpecificConfig for embedded metadata and inserts each frame's metadata
// into the coded frame.
#pragma once

#include <cstdint>
#include <memory>

#include "encoder_attributes.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudioencoder/audio_encoder.h"
#include "vekaudioencoder/audio_encoder_config.h"
#include "vekaudioencoder/encoder_config.h"
#include "vekaudioencoder/meta_injector.h"

namespace vekaudioencoder {

class VekCoreAudioEncoder {
 public:
  VekCoreAudioEncoder() = default;
  ~VekCoreAudioEncoder();
  VekCoreAudioEncoder(const VekCoreAudioEncoder&) = delete;
  VekCoreAudioEncoder& operator=(const VekCoreAudioEncoder&) = delete;

  // Borrowed; may be null (then payload compensation is on and the configuration mode is 0).
  void setInitAttributes(VekAudioEncoderAttributes* attributes);

  // Configures `codec` (borrowed, must outlive the wrapper). encoderName: "loudspeakers" or
  // "array"; embedded: the metadata travels inside the coded frames. On 0, config.codecConfigData
  // points into the wrapper and stays valid for its lifetime. Allocates the coded-frame buffer.
  // Codes: -9 null codec; -3 host init refused; -10 codec answer not accepted; -1 no memory or no
  // configuration writer; -24/-4 from the rewrite; -21 no injector or unsupported rate.
  int init(VekAudioEncoderConfig& config, AudioEncoder* codec, const char* outputLayout,
           const char* encoderName, bool embedded);

  // Codes one frame of 16-bit PCM. out.frame then describes the coded frame (valid until the next
  // call). With embedded metadata, out.meta[0] is inserted into the frame and all metadata slots
  // are cleared; if the metadata cannot be carried (-22) out.frame still holds the frame without
  // it. Codes: -4 before init; -5 host failure or a reported length outside the buffer; -22, -4
  // from the injector. Allocates nothing.
  int encode(uint8_t* pcm16, vekaudiocodec::AudioDataContainer& out);

  // Re-checks the stored codec answer: 0 or -10.
  int validate() const;
  // Repeats the configuration rewrite on the stored record: the writer's code, or -1 when no
  // writer exists for the codec name.
  int rewrite_config();

  // The record the host codec filled at init (frame length, delay, channel layout, ...).
  const AudioEncoderConfig& codecRecord() const { return record_; }

 private:
  struct InjectorDeleter {
    void operator()(MetaInjector* m) const { MetaInjector::destroy(m); }
  };

  std::unique_ptr<uint8_t[]> buffer_;  // maxOutputBytes bytes
  AudioEncoder* codec_ = nullptr;
  AudioEncoderConfig record_ = {};
  std::unique_ptr<MetaInjector, InjectorDeleter> injector_;
  VekAudioEncoderAttributes* attributes_ = nullptr;
};

}  // namespace vekaudioencoder
