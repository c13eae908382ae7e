// The record exchanged with the host codec's init: the library clears it and fills the input
// fields, the host codec fills the output fields.
//
// What the library takes from a host codec (anything else fails init with -10 and an info-level
// log line that names the field):
// - name() "aac": the only codec whose frames carry the spatial metadata (data stream elements
//   of AAC-LC raw data blocks, announced in the AudioSpecificConfig that the library rewrites
//   with "spaC").
// - frameLength 1024: each encode call hands the codec one 1024-sample frame per channel.
// - delay 2048: the codec's delay in samples, two frames for an AAC-LC encoder (one frame of
//   look-ahead plus the overlap of the transform). The library delays each frame's metadata by
//   delay / frameLength frames, so that it travels in the coded frame that holds its audio; a
//   codec with another delay would put the metadata beside the wrong audio, so it is refused.
// - maxOutputBytes above 0: the library allocates a buffer of that many bytes and passes it to
//   every encode call; the codec never writes more. With embedded metadata the metadata and its
//   element headers are inserted behind the codec's output, up to 1836 bytes per frame in all.
// - codecConfigLength 1 to 512, channelLayoutLength 0 to 512.
// The PCM the library passes is 16-bit signed, native order, interleaved in transport channel
// order, whatever the encoder's input format.
#ifndef VEKAUDIOENCODER_AUDIO_ENCODER_CONFIG_H_
#define VEKAUDIOENCODER_AUDIO_ENCODER_CONFIG_H_

#include <cstdint>

#include "vekaudiocodec/export.h"

namespace vekaudioencoder {

struct VEK_API AudioEncoderConfig {
  // out: bytes one coded frame may take at most; above 0 (the library's buffer for encode)
  int32_t maxOutputBytes;
  // out: samples per channel per coded frame; 1024 for "aac"
  int32_t frameLength;
  // in: VekAudioEncoderCodecConfig::codecParameter, unchanged; its meaning is the host's (the
  // platform/host example reads it as the AAC bitrate of all transport channels together in
  // kbit/s, the metadata on top; 0 for 128 kbit/s per channel; above its largest, 575 for two
  // channels, its init fails)
  int16_t codecParameter;
  // in: what the transport channels hold: "array" for the spatial encoders ("vekaudio",
  // "vekaudio-masa": two channels whose spatial metadata travels with them), "loudspeakers" for
  // the "ls", "ambisonics" and "enhancement" encoders (channels to be played as they are)
  const char* encoderName;
  // in: "raw": the input is PCM
  const char* inputFormat;
  // in: "payload-overhead=2400;" when metadata of up to 2400 bits per frame is inserted into
  // each coded frame (the codec may lower its own bitrate by that much to keep the total), else
  // null
  const char* options;
  // in: transport channel count (outputChannels of the init configuration)
  int16_t channels;
  // in: channel-layout name of the output (outputLayout of the init configuration), or null
  const char* outputLayout;
  // in and out: Hz (48000 in); the codec may change it, and the encoder reports its value
  uint32_t sampleRate;
  // out: the codec configuration (AudioSpecificConfig for "aac"); the library rewrites it in
  // place to announce embedded metadata, so leave the rest of the 512 bytes to the library
  uint8_t codecConfigData[512];
  // out: bytes of codecConfigData; 1 to 512
  uint16_t codecConfigLength;
  // out: codec delay in samples; 2048 for "aac" (see above)
  int32_t delay;
  // in: always 1
  int32_t hostFlag;
  // out: ISO ChannelLayout payload of the coded output, or nothing
  uint8_t channelLayout[512];
  // out: bytes of channelLayout; 0 to 512
  uint16_t channelLayoutLength;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_AUDIO_ENCODER_CONFIG_H_
