// Serving the raw-input and control-text observers of an encoder that runs without a host codec.
//
// With a host codec, encode hands each frame's input PCM to the mode-0 observer and the frame's
// control lines to the mode-1 observer itself. Without one it serves neither, because the host
// may still change the frame (a capture host records what it actually stores): the host calls
// postWriter after each encode instead.
//
//   encoder->encode(pcm, out);                          // no host codec
//   vekaudioencoder::postWriter(encoder, pcm, bytes);   // bytes = frameLength x channels x sample size
#ifndef VEKAUDIOENCODER_POST_WRITER_H_
#define VEKAUDIOENCODER_POST_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "vekaudiocodec/export.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace vekaudioencoder {

// Gives data[0 .. length-1] to the encoder's mode-0 observer (when set), then flushes the frame's
// control lines to its mode-1 observer, also when the first refused, so that the control text's
// frame counter advances once per call. 0; -25 when an observer refuses; -2 for a null encoder
// or one the library did not create.
VEK_API int postWriter(VekAudioEncoder* encoder, const uint8_t* data, size_t length);

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_POST_WRITER_H_
