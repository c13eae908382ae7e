// The host codec interface: an encoder the host implements and hands to the library, which codes
// the processed transport channels with it. The library calls init once (from the encoder's
// init), then encode once per encode call of the encoder, on the caller's thread. What the
// library takes from init is in audio_encoder_config.h: for "aac" frames of 1024 samples and a
// delay of 2048. platform/host/aac_encoder_adapter.h of the source tree (installed under
// share/vekaudio/examples/host) is a complete host codec over the SDK's own AAC-LC encoder.
#ifndef VEKAUDIOENCODER_AUDIO_ENCODER_H_
#define VEKAUDIOENCODER_AUDIO_ENCODER_H_

#include <cstdint>

#include "vekaudiocodec/export.h"
#include "vekaudioencoder/audio_encoder_config.h"

namespace vekaudioencoder {

class VEK_API AudioEncoder {
 public:
  // The host's own destruction; the library never destroys a host codec.
  virtual ~AudioEncoder() = default;
  // Reads the input fields of `config` and fills its output fields; 0 = success.
  virtual int init(AudioEncoderConfig& config) = 0;
  // Codes one frame of 16-bit signed interleaved PCM (frameLength samples per channel, transport
  // channel order; read only) into out[0 .. maxOutputBytes-1] and stores the byte count in
  // *outLength (0 to maxOutputBytes); 0 = success, anything else makes the encoder's encode give
  // -5. The library always passes null, null and 0 for the three trailing arguments.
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
