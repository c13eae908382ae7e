// The host codec a capture host hands to the encoder library: our own AAC-LC encoder behind the
// library's AudioEncoder interface. It codes the library's 16-bit transport channels into raw data
// blocks (no ADTS headers) and never carries caller bytes itself; the library inserts the spatial
// metadata into the coded frames afterwards.
//
//   vekhost::AacEncoderAdapter aac;
//   encoder->init(config, &aac);   // the library calls aac.init, then aac.encode per frame
//
// What init answers, for every configuration it accepts:
// - frame length 1024 samples per channel, delay 2048 samples (the encoder's two frames of coding
//   delay), sample rate 48000 Hz;
// - maxOutputBytes 768 x channels, the largest raw data block of our encoder at any bitrate;
// - the AudioSpecificConfig of the opened encoder and the 'chnl' payload of the output layout.
//
// The bitrate, config.codecParameter, is the AAC rate of all transport channels together in
// kbit/s; 0 stands for 128 kbit/s per channel. The spatial metadata comes on top of it. init
// fails for a bitrate the coded frame cannot hold (above maxBitrateKbps).
//
// config.options may hold "payload-overhead=N;": the library will add at most N bits to each coded
// frame. Room for them is kept by a bound, not by lowering the bitrate: init fails when
// 768 x channels + ceil(N / 8) bytes exceed 1836, the most one frame may hold with its metadata.
// Other keys are ignored; a malformed number fails init.
//
// The coding layout is the output layout's name when the AAC encoder knows that name, else a
// layout of the channel count in which every channel is full band, never one with an LFE element:
// 1 mono, 2 stereo, 3 centre and pair, 4 quad, 5 5.0, 7 7.0, 8 8.0, 10 10.0, 13 13.0, 14 14.0
// (codesWithoutLfe); 6, 9, 11 and 12 channels need a layout name (6: 5.1 codes its sixth channel
// as LFE). A built-in layout the AAC encoder does not know is coded in the count's layout only
// when it has that layout's positions in another channel order ("5.0_iso" and "5.0_protools" as
// 5.0, "7.0_nuendo" as 7.0; one with other positions fails init with kAacAdapterNoLayout): each
// channel is coded on the channel at its position, so a decoder of the coded layout plays and
// places it right without the 'chnl' payload. init fails (never codes at a wrong speed) when the
// tuning row for the channels and bitrate codes at a rate other than 48000 Hz, as stereo below
// 96 kbit/s does.
//
// init allocates (it opens the encoder); encode allocates nothing. One thread at a time.
#ifndef VEK_PLATFORM_HOST_AAC_ENCODER_ADAPTER_H_
#define VEK_PLATFORM_HOST_AAC_ENCODER_ADAPTER_H_

#include <cstdint>
#include <memory>

#include "aacenc/aac_encoder.h"
#include "aacenc/aac_encoder_config.h"
#include "vekaudioencoder/audio_encoder.h"
#include "vekaudioencoder/audio_encoder_config.h"

namespace vekhost {

// Results of AacEncoderAdapter's operations. The library reports any non-zero init result as a
// refused host codec and any non-zero encode result as a failed frame.
enum AacAdapterStatus : int {
  kAacAdapterOk = 0,
  kAacAdapterBadArgument = 1,      // channels outside 1..14, a negative bitrate, a null pointer
  kAacAdapterBadOptions = 2,       // a malformed payload-overhead number
  kAacAdapterNoLayout = 3,         // no AAC layout for the name or the channel count
  kAacAdapterNoTuning = 4,         // no tuning row for the channels and bitrate
  kAacAdapterOtherSampleRate = 5,  // input not at 48000 Hz, or the tuning row codes at another rate
  kAacAdapterNoPayloadRoom = 6,    // 768 x channels + payload overhead above 1836 bytes
  kAacAdapterOpenFailed = 7,       // the encoder refused the record
  kAacAdapterNotOpen = 8,          // encode before init or after reset
  kAacAdapterFrameFailed = 9,      // the encoder wrote no bytes
  kAacAdapterBitrateTooHigh = 10,  // a mean frame at the bitrate fills the largest block (maxBitrateKbps)
};

// A short English text for a status ("no tuning row for the channels and bitrate"); never null.
const char* AacAdapterStatusText(int status);

class AacEncoderAdapter final : public vekaudioencoder::AudioEncoder {
 public:
  static constexpr int kFrameLength = 1024;        // samples per channel
  static constexpr int kDelay = 2048;              // samples
  static constexpr int kSampleRate = 48000;        // Hz
  static constexpr int kMaxBlockBytesPerChannel = 768;
  static constexpr int kMaxFrameWithPayloadBytes = 1836;
  static constexpr int kDefaultKbpsPerChannel = 128;

  AacEncoderAdapter() = default;
  ~AacEncoderAdapter() override;
  AacEncoderAdapter(const AacEncoderAdapter&) = delete;
  AacEncoderAdapter& operator=(const AacEncoderAdapter&) = delete;

  // Opens a fresh encoder for config's input fields (closing any earlier one) and fills the output
  // fields. Returns an AacAdapterStatus; on failure no encoder is open.
  int init(vekaudioencoder::AudioEncoderConfig& config) override;

  // Codes one frame. pcm: [1024 x channels] int16, interleaved in transport-channel order.
  // out: at least maxOutputBytes bytes. *outLength receives the byte count of the raw data block
  // (0 on failure). The trailing arguments are ignored. Returns an AacAdapterStatus.
  int encode(const uint8_t* pcm, uint8_t* out, int* outLength, const void* reserved0,
             const void* reserved1, int reserved2) override;

  // Closes the encoder; the next init opens a fresh one. Returns 0.
  int reset() override;

  // "aac".
  const char* name() override;

  // True when init codes `channels` channels without a layout name (all full band, see above).
  static bool codesWithoutLfe(int channels);
  // The highest bitrate init accepts for `channels` channels, in kbit/s: below the rate whose mean
  // frame fills maxOutputBytes (288 kbit/s per channel), where the encoder has no bit reservoir
  // left and fails every frame. 575 for 2 channels.
  static int maxBitrateKbps(int channels);
  // The AAC audio bitrate of the open encoder in kbit/s (after the encoder's clamping), 0 when
  // none is open.
  int audioBitrateKbps() const;
  // The result of the latest init (the library reports only that the host codec refused).
  int lastInitStatus() const { return lastInitStatus_; }
  // The configuration record of the open encoder (coding rate, tools, layout). Valid while open.
  const AACEncoderConfig& codingConfig() const { return config_; }

 private:
  int open(vekaudioencoder::AudioEncoderConfig& config);

  AACEncoder* encoder_ = nullptr;
  AACEncoderConfig config_ = {};  // read by the encoder on every frame: lives as long as it
  int maxOutputBytes_ = 0;
  int channels_ = 0;
  int lastInitStatus_ = kAacAdapterOk;
  std::unique_ptr<int16_t[]> aligned_;  // [1024 x channels], for PCM that is not 16-bit aligned
};

}  // namespace vekhost

#endif  // VEK_PLATFORM_HOST_AAC_ENCODER_ADAPTER_H_
