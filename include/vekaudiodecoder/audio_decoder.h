// The host decoder interface: a decoder the host implements for coded tracks and hands to
// VekAudioMultiTrackDecoder::addTrack. The library calls init once, then decode once per frame,
// and flush at the end of the stream. It never destroys a host decoder; the host keeps it alive
// until the multi-track decoder is destroyed.
#ifndef VEKAUDIODECODER_AUDIO_DECODER_H_
#define VEKAUDIODECODER_AUDIO_DECODER_H_

#include <cstdint>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"

namespace vekaudiodecoder {

// The record exchanged through AudioDecoder::init. The library clears it, sets the input fields
// before the call and reads the output fields after it.
struct VEK_API AudioDecoderConfig {
  int16_t channels;          // out: channel count (1 to 64)
  int32_t sampleRate;        // out: Hz (above 0); tracks are decoded at 48000 Hz, and a track
                             // of any other rate is refused (-4, naming the rate at info level)
  int32_t delay;             // out: the decoder's own delay in samples (0 for a decoder that gives
                             // each frame's PCM for that frame); the library adds it to the
                             // delay that getTrackInfo reports and shifts nothing by it
  int32_t frameLength;       // out: samples per channel per decoded frame (1 to 8192)
  const char* role;          // in: "decoder"
  const char* outputFormat;  // in: "raw"
  int32_t sampleFormat;      // in: SampleFormat of the PCM decode returns; always 1 (int16)
  uint8_t hostData[64];      // the host's own; cleared before init, never read by the library
};

class VEK_API AudioDecoder {
 public:
  // The host's own destruction; never called by the library.
  virtual ~AudioDecoder() = default;
  // Prepares the decoder for the track's codec-specific data (csd.frame: for AAC the
  // AudioSpecificConfig) and fills the output fields of `config`; 0 = success.
  virtual int init(const vekaudiocodec::AudioDataContainer& csd, AudioDecoderConfig& config) = 0;
  // Decodes one coded frame of `size` bytes (read only) and stores a pointer to its PCM through
  // `pcm`: interleaved signed 16-bit, native order, exactly frameLength samples per channel,
  // valid until the next call.
  // 0 = success. The library trusts that length: a frame that does not decode to it must fail.
  virtual int decode(const uint8_t* frame, uint32_t size, const uint8_t** pcm) = 0;
  // Drops the decoder's state; 0 = success.
  virtual int flush() = 0;
  // The codec's name, such as "aac"; selects the validation row and the metadata extractor.
  virtual const char* codecName() = 0;
};

}  // namespace vekaudiodecoder

#endif  // VEKAUDIODECODER_AUDIO_DECODER_H_
