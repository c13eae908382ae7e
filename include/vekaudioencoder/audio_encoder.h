// The host codec interface: an encoder the host implements and hands to the library, which codes
// the processed transport channels with it. The library calls init once, then encode per frame.
#ifndef VEKAUDIOENCODER_AUDIO_ENCODER_H_
#define VEKAUDIOENCODER_AUDIO_ENCODER_H_

#include <cstdint>

#include "vekaudioencoder/audio_encoder_config.h"

namespace vekaudioencoder {

class AudioEncoder {
 public:
  // The host's own destruction; the library never destroys a host codec.
  virtual ~AudioEncoder() = default;
  // Reads the input fields of `config` and fills its output fields; 0 = success.
  virtual int init(AudioEncoderConfig& config) = 0;
  // Codes one frame of 16-bit interleaved PCM (frameLength samples per channel) into
  // out[0 .. maxOutputBytes-1] and stores the byte count in *outLength; 0 = success. The library
  // always passes null, null and 0 for the three trailing arguments.
  virtual int encode(const uint8_t* pcm, uint8_t* out, int* outLength, const void* reserved0,
                     const void* reserved1, int reserved2) = 0;
  // Drops the codec's state so that it can be initialised again; non-zero = failure.
  virtual int reset() = 0;
  // The codec's name, such as "aac"; selects the configuration writer, the metadata injector and
  // the validation row.
  virtual const char* name() = 0;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_AUDIO_ENCODER_H_
