/*
 * Wraps an AAC decoder handle so that coded frames go in and interleaved int16 PCM comes out. A
 * successful init opens the handle and fixes the channel count, which decode then uses to check
 * each frame's sample count. The PCM handed out is the decoder's own output and is not copied.
 * Without an open handle, decode, flush and setChannelOrder answer kAacDecoderNotOpen.
 */
#include "aac_decoder_adapter.h"

#include <climits>
#include <cstring>
#include <new>

#include "aacdec/aac_decoder.h"

namespace vekhost {
namespace {

constexpr int kMaxChannels = 64;
// The largest raw data block of one channel (6144 bits), and room beside it for the data stream
// elements that carry spatial metadata (two of at most 510 bytes, with their headers).
constexpr size_t kMaxBlockBytesPerChannel = 768;
// Two elements of 510 bytes take 1020 of these, which leaves 20 for their headers.
constexpr size_t kMetadataRoomBytes = 1040;

}  // namespace

const char* AacDecoderAdapterStatusText(int status) {
  switch (status) {
    case kAacDecoderOk: return "no error";
    case kAacDecoderBadArgument: return "a null or empty argument";
    case kAacDecoderOpenFailed: return "the AAC decoder could not be created";
    case kAacDecoderBadConfig: return "the AudioSpecificConfig was refused";
    case kAacDecoderBadChannels: return "the configuration gives no channel count in 1..64";
    case kAacDecoderNotOpen: return "the decoder is not initialised";
    case kAacDecoderFrameError: return "the frame failed to decode";
    case kAacDecoderShortFrame: return "the frame decoded to an unexpected sample count";
    default: return "unknown status";
  }
}

AacDecoderAdapter::~AacDecoderAdapter() { release(); }

void AacDecoderAdapter::release() {
  AACCD_ReleaseDecoder(&decoder_);
  decoder_ = nullptr;
  channels_ = 0;
  sampleRate_ = 0;
}

int AacDecoderAdapter::init(const vekaudiocodec::AudioDataContainer& csd,
                            vekaudiodecoder::AudioDecoderConfig& config) {
  lastInitStatus_ = open(csd, config);
  return lastInitStatus_;
}

int AacDecoderAdapter::open(const vekaudiocodec::AudioDataContainer& csd,
                            vekaudiodecoder::AudioDecoderConfig& config) {
  // The earlier decoder goes first, so a refusal further down cannot leave the old stream open.
  release();
  lastFrameError_ = 0;
  if (!csd.frame.data || csd.frame.size == 0) return kAacDecoderBadArgument;
  try {
    if (AACCD_CreateDecoder(&decoder_) != 0 || !decoder_) {
      decoder_ = nullptr;
      return kAacDecoderOpenFailed;
    }
    // Starts from the decoder's current settings, so only the output type changes.
    _DECODERCONF conf = *decoder_->GetCurrentConfiguration();
    conf.output_type = 1;  // interleaved int16
    decoder_->SetConfiguration(&conf);

    // The configuration form of Init takes a mutable buffer: hand it a copy.
    std::vector<uint8_t> asc(csd.frame.data, csd.frame.data + csd.frame.size);
    unsigned long rate = 0, channels = 0;
    int frameLength = 0;
    // The rate is later stored as an int, hence the INT_MAX bound; another frame length would
    // break the fixed 1024 reported in config.
    if (decoder_->Init(asc.data(), asc.size(), &rate, &channels, &frameLength) != 0 ||
        frameLength != kFrameLength || rate == 0 || rate > INT_MAX) {
      release();
      return kAacDecoderBadConfig;
    }
    if (channels < 1 || channels > kMaxChannels) {
      release();
      return kAacDecoderBadChannels;
    }
    channels_ = static_cast<int>(channels);
    sampleRate_ = static_cast<int>(rate);
    // For stereo this is 2 x 768 + 1040 = 2576 bytes, allocated here so that decode normally needs
    // no allocation.
    frame_.assign(kMaxBlockBytesPerChannel * channels + kMetadataRoomBytes, 0);
  } catch (...) {
    // An allocation can throw after the decoder was created, so it is released here too.
    release();
    return kAacDecoderOpenFailed;
  }
  // config is written only once everything has succeeded; a failed init leaves it untouched.
  config.channels = static_cast<int16_t>(channels_);
  config.sampleRate = sampleRate_;
  config.frameLength = kFrameLength;
  config.delay = kDelay;
  return kAacDecoderOk;
}

int AacDecoderAdapter::decode(const uint8_t* frame, uint32_t size, const uint8_t** pcm) {
  if (pcm) *pcm = nullptr;
  // The size is passed on as an int, hence the upper bound.
  if (!pcm || !frame || size == 0 || size > INT_MAX) return kAacDecoderBadArgument;
  if (!decoder_) return kAacDecoderNotOpen;
  if (size > frame_.size()) {
    // Only a frame larger than any before it gets here; the buffer keeps its new size.
    try {
      frame_.resize(size);
    } catch (...) {
      return kAacDecoderBadArgument;
    }
  }
  std::memcpy(frame_.data(), frame, size);
  _DECODERFRAMEINFO info{};
  void* out = decoder_->Decode(&info, frame_.data(), static_cast<int>(size));
  // Kept before the checks, so lastFrameError can explain a frame that is refused below.
  lastFrameError_ = info.error;
  if (!out) return kAacDecoderFrameError;
  if (info.error != 0) return kAacDecoderFrameError;
  // num_samples counts all channels together: a stereo frame must give 2048.
  if (info.num_samples != kFrameLength * channels_ || info.num_channels != channels_) {
    return kAacDecoderShortFrame;
  }
  *pcm = static_cast<const uint8_t*>(out);
  return kAacDecoderOk;
}

int AacDecoderAdapter::setChannelOrder(const int* order, int channels) {
  if (!decoder_) return kAacDecoderNotOpen;
  if (channels != channels_ || AACCD_SetChannelOrder(decoder_, order, channels) != 0)
    return kAacDecoderBadArgument;
  return kAacDecoderOk;
}

int AacDecoderAdapter::flush() {
  if (!decoder_) return kAacDecoderNotOpen;
  // The decoder stays open with its channel count and rate, so decoding goes on without another
  // init.
  decoder_->Reset();
  lastFrameError_ = 0;
  return kAacDecoderOk;
}

const char* AacDecoderAdapter::codecName() { return "aac"; }

}  // namespace vekhost
