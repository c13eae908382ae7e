#include "aac_encoder_adapter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vekaudiocodec/channel_layout.h"

namespace vekhost {
namespace {

constexpr char kOverheadKey[] = "payload-overhead";

// Reads "payload-overhead=N;" from an options text of "key=value;" pairs. *bits stays -1 when the
// key is absent; the last occurrence counts. False for a value that is not a whole decimal number
// in 0 .. INT_MAX.
bool ParsePayloadOverhead(const char* options, long* bits) {
  *bits = -1;
  if (!options) return true;
  const char* p = options;
  while (*p) {
    const char* end = std::strchr(p, ';');
    if (!end) end = p + std::strlen(p);
    const char* eq = static_cast<const char*>(std::memchr(p, '=', size_t(end - p)));
    const size_t keyLength = sizeof(kOverheadKey) - 1;
    if (eq && size_t(eq - p) == keyLength && std::memcmp(p, kOverheadKey, keyLength) == 0) {
      const char* value = eq + 1;
      if (value == end || *value < '0' || *value > '9') return false;
      errno = 0;
      char* stop = nullptr;
      const long v = std::strtol(value, &stop, 10);
      if (errno != 0 || stop != end || v > INT_MAX) return false;
      *bits = v;
    }
    p = *end ? end + 1 : end;
  }
  return true;
}

// True when the AAC encoder's layout table holds `name` for some channel count.
bool AacKnowsLayout(const char* name) {
  if (!name) return false;
  for (int16_t channels = 1; channels <= kAacMaxChannels; ++channels) {
    AACEncoderConfig scratch = {};
    AACEncoderUserConfig user = {};
    user.layoutName = name;
    user.channels = channels;
    int16_t lookupChannels = channels, lookupBitrate = 128;
    if (SetEncodingChannelLayoutConfig(&scratch, &user, &lookupChannels, &lookupBitrate) == 0) return true;
  }
  return false;
}

// The AAC layout a channel count is coded in when the output layout names none the AAC encoder
// knows: every channel full band, so never a layout with an LFE element (null: the plain layout of
// the count, a centre and a pair for 3). Counts whose only layouts carry an LFE have none.
bool PlainLayoutOfCount(int channels, const char** name) {
  static const char* const kByCount[kAacMaxChannels + 1] = {
      nullptr, "mono", "stereo", nullptr, "quad", "5.0", nullptr, "7.0", "8.0", nullptr, "10.0", nullptr, nullptr,
      "13.0", "14.0"};
  if (channels < 1 || channels > kAacMaxChannels) return false;
  *name = kByCount[channels];
  return *name != nullptr || channels == 3;
}

// Codes the channels of `named` (positions in its channel order) on the channels of the plain
// layout `plain` that config's channelMap codes: each channel of `named` goes to the coded channel
// at its own position, so a decoder of the plain layout plays and places it right. False, config
// unchanged, unless the positions of `named` are those of `plain` in another order.
bool MapOntoPlainLayout(const ISOChannelLayout& named, const ISOChannelLayout& plain, AACEncoderConfig* config) {
  if (named.channels != plain.channels || named.channels > kAacMaxChannels || named.lfeIndex >= 0) return false;
  VekLoudspeakerPos coded[kAacMaxChannels];
  for (int j = 0; j < plain.channels; ++j) coded[config->channelMap[j]] = plain.positions[j];
  int16_t map[kAacMaxChannels];
  bool taken[kAacMaxChannels] = {};
  for (int i = 0; i < named.channels; ++i) {
    int k = 0;
    while (k < plain.channels && (taken[k] || coded[k].azimuth != named.positions[i].azimuth ||
                                  coded[k].elevation != named.positions[i].elevation))
      ++k;
    if (k == plain.channels) return false;
    taken[k] = true;
    map[i] = int16_t(k);
  }
  std::copy_n(map, named.channels, config->channelMap);
  return true;
}

}  // namespace

bool AacEncoderAdapter::codesWithoutLfe(int channels) {
  const char* name = nullptr;
  return PlainLayoutOfCount(channels, &name);
}

AacEncoderAdapter::~AacEncoderAdapter() { AACEncoderClose(encoder_); }

const char* AacAdapterStatusText(int status) {
  switch (status) {
    case kAacAdapterOk:
      return "success";
    case kAacAdapterBadArgument:
      return "a channel count outside 1 to 14 or a negative bitrate";
    case kAacAdapterBadOptions:
      return "a malformed payload-overhead option";
    case kAacAdapterNoLayout:
      return "no AAC channel layout for the output layout and channel count";
    case kAacAdapterNoTuning:
      return "no AAC tuning for the channels and bitrate";
    case kAacAdapterOtherSampleRate:
      return "the AAC encoder would code these channels and bitrate at a sample rate other than 48000 Hz";
    case kAacAdapterNoPayloadRoom:
      return "the coded frame leaves no room for the metadata";
    case kAacAdapterOpenFailed:
      return "the AAC encoder refused the configuration";
    case kAacAdapterNotOpen:
      return "no AAC encoder open";
    case kAacAdapterFrameFailed:
      return "the AAC encoder failed to code a frame";
    case kAacAdapterBitrateTooHigh:
      return "the bitrate is more than a coded frame can hold";
    default:
      return "unknown status";
  }
}

int AacEncoderAdapter::init(vekaudioencoder::AudioEncoderConfig& config) {
  lastInitStatus_ = open(config);
  return lastInitStatus_;
}

int AacEncoderAdapter::open(vekaudioencoder::AudioEncoderConfig& config) {
  reset();
  const int channels = config.channels;
  if (channels < 1 || channels > kAacMaxChannels || config.codecParameter < 0) return kAacAdapterBadArgument;
  if (config.sampleRate != uint32_t(kSampleRate)) return kAacAdapterOtherSampleRate;

  long overheadBits = -1;
  if (!ParsePayloadOverhead(config.options, &overheadBits)) return kAacAdapterBadOptions;
  // Our encoder's largest raw data block does not depend on the bitrate, so the room for the
  // payload is a bound on the channel count, checked once here.
  const int maxBlockBytes = kMaxBlockBytesPerChannel * channels;
  if (overheadBits >= 0 && long(maxBlockBytes) + (overheadBits + 7) / 8 > kMaxFrameWithPayloadBytes)
    return kAacAdapterNoPayloadRoom;

  // Layout by name only when the AAC encoder knows the name; a known name must fit the count.
  // Otherwise the count's layout without LFE, which the channel-layout payload then names too
  // unless the output layout has positions of its own; a built-in layout is then coded only when
  // its positions are those of the count's layout, each channel on the coded channel at its
  // position.
  const ISOChannelLayout* isoRow = config.outputLayout ? iso_find_layout(config.outputLayout, 0) : nullptr;
  if (isoRow && isoRow->channels != channels) return kAacAdapterNoLayout;
  const char* layout = config.outputLayout;
  const bool plain = !AacKnowsLayout(layout);
  if (plain && !PlainLayoutOfCount(channels, &layout)) return kAacAdapterNoLayout;
  const char* chnlName = isoRow ? config.outputLayout : (layout && iso_find_layout(layout, 0) ? layout : nullptr);

  AACEncoderUserConfig user = {};
  user.msSwitch = 2;  // M/S and intensity stereo as the tuning row chooses
  user.isSwitch = 2;
  user.pnsSwitch = 0;
  user.bitrateKbps = int16_t(config.codecParameter != 0 ? config.codecParameter : kDefaultKbpsPerChannel * channels);
  user.sampleRate = uint32_t(kSampleRate);
  user.channels = int16_t(channels);
  user.layoutName = layout;
  user.outputFormat = 0;  // raw data blocks
  user.arrayMode = 0;
  config_ = AACEncoderConfig{};
  const int found = LoadAACEncoderConfiguration(&config_, &user);
  if (config_.numElements == 0) return kAacAdapterNoLayout;
  if (plain && isoRow) {
    const ISOChannelLayout* plainRow = layout ? iso_find_layout(layout, 0) : nullptr;
    if (!plainRow || !MapOntoPlainLayout(*isoRow, *plainRow, &config_)) return kAacAdapterNoLayout;
  }
  if (found != 1) return kAacAdapterNoTuning;
  if (config_.sampleRate != kSampleRate) return kAacAdapterOtherSampleRate;
  if (AACEncoderMaxOutputBytes(&config_, 0) != maxBlockBytes) return kAacAdapterOpenFailed;
  if (config_.bitrateKbps > maxBitrateKbps(channels)) return kAacAdapterBitrateTooHigh;

  aligned_.reset(new (std::nothrow) int16_t[size_t(kFrameLength) * size_t(channels)]);
  if (!aligned_) return kAacAdapterOpenFailed;
  encoder_ = AACEncoderOpen(&config_);
  if (!encoder_) return kAacAdapterOpenFailed;

  const int ascBytes = AACGetMP4ConfigInfo(&config_, config.codecConfigData, int(sizeof(config.codecConfigData)));
  static_assert(sizeof(config.channelLayout) >= size_t(ISO_CHNL_MAX_PAYLOAD_BYTES), "chnl payload room");
  const int layoutBytes = iso_chnl_create(config.channelLayout, chnlName, channels, false);
  if (ascBytes <= 0) {
    reset();
    return kAacAdapterOpenFailed;
  }
  config.codecConfigLength = uint16_t(ascBytes);
  config.channelLayoutLength = uint16_t(layoutBytes);
  config.maxOutputBytes = maxBlockBytes;
  config.frameLength = kFrameLength;
  config.delay = kDelay;
  config.sampleRate = uint32_t(kSampleRate);
  maxOutputBytes_ = maxBlockBytes;
  channels_ = channels;
  return kAacAdapterOk;
}

int AacEncoderAdapter::encode(const uint8_t* pcm, uint8_t* out, int* outLength, const void*, const void*, int) {
  if (outLength) *outLength = 0;
  if (!encoder_) return kAacAdapterNotOpen;
  if (!pcm || !out || !outLength) return kAacAdapterBadArgument;
  const int16_t* samples = reinterpret_cast<const int16_t*>(pcm);
  if (reinterpret_cast<uintptr_t>(pcm) % alignof(int16_t) != 0) {
    std::memcpy(aligned_.get(), pcm, sizeof(int16_t) * size_t(kFrameLength) * size_t(channels_));
    samples = aligned_.get();
  }
  const int written = AACEncodeFrame(encoder_, samples, out, maxOutputBytes_, nullptr, 0);
  if (written <= 0) return kAacAdapterFrameFailed;
  *outLength = written;
  return kAacAdapterOk;
}

int AacEncoderAdapter::reset() {
  AACEncoderClose(encoder_);
  encoder_ = nullptr;
  maxOutputBytes_ = 0;
  channels_ = 0;
  return kAacAdapterOk;
}

const char* AacEncoderAdapter::name() { return "aac"; }

int AacEncoderAdapter::maxBitrateKbps(int channels) {
  // The mean frame must stay below the largest block, which leaves the bit reservoir some room.
  return int((long(kMaxBlockBytesPerChannel) * channels * 8 * kSampleRate / kFrameLength - 1) / 1000);
}

int AacEncoderAdapter::audioBitrateKbps() const { return encoder_ ? config_.bitrateKbps : 0; }

}  // namespace vekhost
