// The host codec a playback host hands to the decoder library for a coded AAC track: our own AAC
// decoder behind the library's AudioDecoder interface. It decodes raw data blocks configured from
// the track's AudioSpecificConfig (an MP4 track's decoder configuration, or the two bytes built
// from an ADTS header) into interleaved int16 PCM. The library pulls the spatial metadata out of
// the coded frames itself; the adapter ignores the data stream elements.
//
//   vekhost::AacDecoderAdapter aac;
//   decoder->addTrack(track, mixer, &aac);   // the library calls aac.init, then aac.decode per frame
//
// What init answers for every configuration it accepts: the configuration's channel count and
// sample rate, frame length 1024 samples per channel and delay 0. The decoder's own delay is one
// frame of overlap, which the encoding side already counts in its total delay (its coder's 2048
// samples), and the first decoded frame is kept, so nothing is added here.
//
// decode copies the frame into the adapter's own buffer (the AAC decoder reads a mutable buffer)
// and fails, with no PCM handed out, when the AAC decoder reports a frame error or a sample count
// other than 1024 x channels: the library trusts that length. A failed frame leaves the decoder
// usable; the next frame decodes as usual.
//
// init allocates (it opens the decoder and sizes the frame buffer for the largest frame of the
// channel count plus room for metadata); decode allocates nothing unless a frame is larger than
// any before it. One thread at a time.
#ifndef VEK_PLATFORM_HOST_AAC_DECODER_ADAPTER_H_
#define VEK_PLATFORM_HOST_AAC_DECODER_ADAPTER_H_

#include <cstdint>
#include <vector>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiodecoder/audio_decoder.h"

class IDecoder;

namespace vekhost {

// Results of AacDecoderAdapter's operations. The library reports any non-zero init result as a
// refused host codec (-3) and any non-zero decode or flush result as a failed frame (-5).
enum AacDecoderAdapterStatus : int {
  kAacDecoderOk = 0,
  kAacDecoderBadArgument = 1,    // null or empty configuration, null frame or output pointer
  kAacDecoderOpenFailed = 2,     // the AAC decoder could not be created
  kAacDecoderBadConfig = 3,      // the AudioSpecificConfig was refused (not AAC-LC, 960 samples...)
  kAacDecoderBadChannels = 4,    // the configuration gives no channel count in 1..64
  kAacDecoderNotOpen = 5,        // decode or flush before init
  kAacDecoderFrameError = 6,     // the AAC decoder reported a frame error (see lastFrameError)
  kAacDecoderShortFrame = 7,     // the frame decoded to another sample count than 1024 x channels
};

// A short English text for a status ("the frame failed to decode"); never null.
const char* AacDecoderAdapterStatusText(int status);

class AacDecoderAdapter final : public vekaudiodecoder::AudioDecoder {
 public:
  static constexpr int kFrameLength = 1024;  // samples per channel
  static constexpr int kDelay = 0;           // samples

  AacDecoderAdapter() = default;
  ~AacDecoderAdapter() override;
  AacDecoderAdapter(const AacDecoderAdapter&) = delete;
  AacDecoderAdapter& operator=(const AacDecoderAdapter&) = delete;

  // Opens a fresh decoder (releasing any earlier one) for csd.frame, an AudioSpecificConfig, and
  // fills config's output fields: channels, sampleRate (Hz), frameLength 1024, delay 0. Returns an
  // AacDecoderAdapterStatus; on failure no decoder is open.
  int init(const vekaudiocodec::AudioDataContainer& csd,
           vekaudiodecoder::AudioDecoderConfig& config) override;

  // Decodes one raw data block of `size` bytes. On success *pcm points to [1024 x channels] int16,
  // interleaved in the stream's element order (or the order setChannelOrder set), valid until the
  // next decode or init. On failure *pcm is null. Returns an AacDecoderAdapterStatus.
  int decode(const uint8_t* frame, uint32_t size, const uint8_t** pcm) override;

  // Clears the decoding history (overlap and noise state) for a new start. Returns a status.
  int flush() override;

  // After init: decode writes channel k of its output from the stream's channel order[k] (element
  // order), so that a host gets its own channel order without reordering each frame
  // (AACCD_SetChannelOrder); null restores element order. It holds until the next init. Returns
  // kAacDecoderOk, kAacDecoderNotOpen, or kAacDecoderBadArgument for a channel count other than
  // the stream's or an order that does not hold each of 0..channels - 1 once.
  int setChannelOrder(const int* order, int channels);

  // "aac".
  const char* codecName() override;

  // The result of the latest init (the library reports only that the host codec refused).
  int lastInitStatus() const { return lastInitStatus_; }
  // The AAC decoder's error code of the latest decode (0, 1..8 or 666; 0 after a success).
  int lastFrameError() const { return lastFrameError_; }
  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }

 private:
  int open(const vekaudiocodec::AudioDataContainer& csd, vekaudiodecoder::AudioDecoderConfig& config);
  void release();

  IDecoder* decoder_ = nullptr;
  std::vector<uint8_t> frame_;  // the frame handed to the AAC decoder, which takes it mutable
  int channels_ = 0;
  int sampleRate_ = 0;
  int lastFrameError_ = 0;
  int lastInitStatus_ = kAacDecoderOk;
};

}  // namespace vekhost

#endif  // VEK_PLATFORM_HOST_AAC_DECODER_ADAPTER_H_
