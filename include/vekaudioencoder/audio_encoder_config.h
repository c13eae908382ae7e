// The record exchanged with the host codec's init: the library fills the input fields, the host
// codec fills the output fields. The library checks the outputs of an "aac" codec against the
// frame length and delay it expects before coding any frame.
#ifndef VEKAUDIOENCODER_AUDIO_ENCODER_CONFIG_H_
#define VEKAUDIOENCODER_AUDIO_ENCODER_CONFIG_H_

#include <cstdint>

namespace vekaudioencoder {

struct AudioEncoderConfig {
  int32_t maxOutputBytes;           // out: capacity one coded frame needs; must be above 0
  int32_t frameLength;              // out: samples per channel per coded frame
  int16_t codecParameter;           // in: VekAudioEncoderCodecConfig::codecParameter
  const char* encoderName;          // in: "loudspeakers" or "array"
  const char* inputFormat;          // in: "raw"
  const char* options;              // in: "payload-overhead=2400;" or null
  int16_t channels;                 // in: transport channels
  const char* outputLayout;         // in: channel-layout name of the output, or null
  uint32_t sampleRate;              // in and out: Hz; the codec may change it
  uint8_t codecConfigData[512];     // out: codec configuration (AudioSpecificConfig)
  uint16_t codecConfigLength;       // out: bytes of codecConfigData; must not be 0
  int32_t delay;                    // out: codec delay in samples
  int32_t hostFlag;                 // in: always 1
  uint8_t channelLayout[512];       // out: ChannelLayout payload of the coded output
  uint16_t channelLayoutLength;     // out: bytes of channelLayout
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_AUDIO_ENCODER_CONFIG_H_
