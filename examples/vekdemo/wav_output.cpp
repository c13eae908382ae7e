#include "wav_output.h"

#include <cmath>
#include <vector>

#include "vekaudiocodec/channel_layout.h"
#include "vrprocessor/loudspeaker_config.h"

namespace vekdemo {
namespace {

constexpr int kMaxStandardChannels = 7;
constexpr double kNoPosition = 1000.0;  // the LFE channel, which has no direction

// The standard layouts our loudspeaker layouts meet, by position in channel order (azimuths in
// degrees, at elevation 0; kNoPosition for the LFE channel).
struct StandardLayout {
  uint32_t mask;
  int channels;
  double azimuths_deg[kMaxStandardChannels];
};
constexpr StandardLayout kStandardLayouts[] = {
    {kWavFrontLeft | kWavFrontRight | kWavBackLeft | kWavBackRight, 4, {45, -45, 135, -135}},  // quad
    {kWavFrontLeft | kWavFrontRight | kWavFrontCenter | kWavBackLeft | kWavBackRight,
     5,
     {30, -30, 0, 110, -110}},
    {kWavFrontLeft | kWavFrontRight | kWavFrontCenter | kWavLfe | kWavBackLeft | kWavBackRight,
     6,
     {30, -30, 0, kNoPosition, 110, -110}},
    {kWavFrontLeft | kWavFrontRight | kWavFrontCenter | kWavBackLeft | kWavBackRight | kWavSideLeft |
         kWavSideRight,
     7,
     {30, -30, 0, 150, -150, 90, -90}},
};

// Positions within half a degree: the engine keeps them as single-precision radians.
constexpr double kToleranceDeg = 0.5;

template <typename Position>
uint32_t MatchStandard(int channels, Position&& position) {
  for (const StandardLayout& s : kStandardLayouts) {
    if (s.channels != channels) continue;
    bool same = true;
    for (int c = 0; c < channels && same; ++c) {
      double azimuth = 0.0, elevation = 0.0;
      const bool lfe = !position(c, azimuth, elevation);
      same = s.azimuths_deg[c] == kNoPosition
                 ? lfe
                 : !lfe && std::fabs(azimuth - s.azimuths_deg[c]) < kToleranceDeg &&
                       std::fabs(elevation) < kToleranceDeg;
    }
    if (same) return s.mask;
  }
  return 0;
}

// libsndfile's channel-map names of the mask bits, bit 0 first.
constexpr int kChannelMapIds[] = {
    SF_CHANNEL_MAP_LEFT,
    SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
};

}  // namespace

uint32_t WavChannelMask(const ISOChannelLayout& layout) {
  if (!layout.positions) return 0;
  return MatchStandard(layout.channels, [&layout](int c, double& azimuth, double& elevation) {
    azimuth = layout.positions[c].azimuth;
    elevation = layout.positions[c].elevation;
    return c != layout.lfeIndex;
  });
}

uint32_t WavChannelMask(const vrprocessor::LoudspeakerConfig& layout) {
  return MatchStandard(layout.ChannelCount(), [&layout](int c, double& azimuth, double& elevation) {
    vrprocessor::ChannelMetadata kind = vrprocessor::ChannelMetadata::Loudspeaker;
    layout.GetChannelMetadata(c, kind);
    layout.GetLoudspeakerPosition(c, azimuth, elevation);
    return kind != vrprocessor::ChannelMetadata::Lfe;
  });
}

SNDFILE* OpenWavOutput(const std::string& path, const std::string& shownPath, int sampleRate, int channels,
                       int subtype, uint32_t channelMask, std::string& error) {
  std::vector<int> map;
  for (int bit = 0; bit < int(sizeof kChannelMapIds / sizeof kChannelMapIds[0]); ++bit)
    if (channelMask & (uint32_t(1) << bit)) map.push_back(kChannelMapIds[bit]);
  if (channelMask != 0 && int(map.size()) != channels) {
    error = "cannot write '" + shownPath + "': a channel mask for " + std::to_string(map.size()) +
            " channels on " + std::to_string(channels);
    return nullptr;
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = (map.empty() ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) | subtype;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    error = "cannot write '" + shownPath + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  // libsndfile answers true when the map gives a mask; without one it would guess its own.
  if (!map.empty() &&
      sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof map[0])) != SF_TRUE) {
    sf_close(file);
    error = "cannot write '" + shownPath + "': the WAV writer refused its channel mask";
    return nullptr;
  }
  return file;
}

}  // namespace vekdemo
