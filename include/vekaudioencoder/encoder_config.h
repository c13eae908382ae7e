// Records the host fills to initialise an encoder, and the observer through which the encoder
// hands data back (input PCM or control-parameter text).
#ifndef VEKAUDIOENCODER_ENCODER_CONFIG_H_
#define VEKAUDIOENCODER_ENCODER_CONFIG_H_

#include <cstddef>
#include <cstdint>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"

namespace vekaudioencoder {

// What the host fills before init. The strings are borrowed for the duration of init.
struct VEK_API VekAudioEncoderInitConfig {
  int16_t inputChannels;                     // interleaved microphone channels, at most 25
  const char* inputLayout;                   // channel-layout name of the input, or null
  vekaudiocodec::SampleFormat inputFormat;   // format of the input PCM
  int32_t sampleRate;                        // Hz
  int16_t outputChannels;                    // transport channels
  const char* outputLayout;                  // channel-layout name of the output, or null
  vekaudiocodec::SampleFormat outputFormat;  // processed output format without a host codec
  const char* deviceName;                    // capture-device identifier or nickname
};

// Handed unchanged to the host codec.
struct VEK_API VekAudioEncoderCodecConfig {
  int16_t codecParameter;
};

// Passed to init: the host sets the two pointers, init fills the rest. Returned pointers point
// into the encoder and stay valid until it is reset or destroyed.
struct VEK_API VekAudioEncoderConfig {
  VekAudioEncoderInitConfig* initConfig;    // input, not null
  VekAudioEncoderCodecConfig* codecConfig;  // input, needed with a host codec
  int32_t frameLength;                      // samples per channel per encode call
  int32_t sampleRate;                       // Hz of the output
  const uint8_t* codecConfigData;
  uint32_t codecConfigLength;  // bytes
  int32_t codecReserved;
  int16_t metaOutOfBand;  // 1: metadata beside the coded frames
  vekaudiocodec::CodecData metaConfig;
  const uint8_t* channelLayout;
  uint32_t channelLayoutLength;  // bytes
  // samples by which the output lags the input; the host feeds this many samples of silence
  // behind the capture to get its end out (see vr_audio_encoder.h)
  int32_t totalDelay;
};

// Implemented by the host. Mode 0 receives the raw input PCM of each frame; mode 1 the
// control-parameter text (the static lines once, then the event lines of each frame).
class VEK_API VekEncoderObserver {
 public:
  virtual int getMode() const = 0;
  // data: length bytes, not terminated. true = accepted.
  virtual bool process(const void* data, size_t length) = 0;
  virtual ~VekEncoderObserver() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_ENCODER_CONFIG_H_
