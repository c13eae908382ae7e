// Output loudspeaker layout: channel count, the direction of each channel and which channels are
// LFE channels. An empty layout (0 channels) stands for the default layout of the output channel
// count. Angles are degrees at this interface (azimuth -180 .. 180, positive to the left; elevation
// -90 .. 90) and radians inside.
#pragma once

#include <cstdint>
#include <memory>

#include "vekaudiocodec/export.h"

namespace vrprocessor {

// The kind of one layout or input channel.
enum class ChannelMetadata : int32_t {
  Object = 0,  // a positioned source whose gain falls with its distance; layouts never hold it
  Loudspeaker = 1,
  Lfe = 2,  // counted apart, takes no part in panning
};

class VEK_API LoudspeakerConfig {
 public:
  // `count` channels at the default layout for `count`, all loudspeakers. 0 is the empty layout.
  explicit LoudspeakerConfig(int count = 0);
  LoudspeakerConfig(LoudspeakerConfig const& other);
  LoudspeakerConfig(LoudspeakerConfig&& other) noexcept;
  LoudspeakerConfig& operator=(LoudspeakerConfig const& other);
  LoudspeakerConfig& operator=(LoudspeakerConfig&& other) noexcept;
  ~LoudspeakerConfig();

  // A moved-from object behaves as LoudspeakerConfig(0) in every accessor, copy and comparison.
  int ChannelCount() const;
  int LFEChannelCount() const;
  // Re-initialises as the constructor does. Returns 0.
  int SetChannelCount(int count);

  // Returns 1 for an index out of range, else 0 and the direction in degrees.
  int GetLoudspeakerPosition(int index, double& azimuth, double& elevation) const;
  // Returns 1 for an index out of range, an azimuth outside -180 .. 180 or an elevation outside
  // -90 .. 90 (bounds valid, NaN refused), else stores the direction and returns 0.
  int SetLoudspeakerPosition(int index, double azimuth, double elevation);
  // Both return 1 and change nothing for an index out of range, else 0.
  int GetChannelMetadata(int index, ChannelMetadata& kind) const;
  int SetChannelMetadata(int index, ChannelMetadata kind);

  // Layout check of the non-LFE channels: 0 usable, 2 no loudspeaker, 3 more than 38, 4 horizontal
  // ring incomplete, 5 / 6 a loudspeaker less than 20 degrees above / below the horizon, 7 two
  // loudspeakers that are not a left-first horizontal pair, 8 two loudspeakers closer than about
  // 10 degrees, 1 anything else.
  int ValidatePositions() const;
  // 9 when more than `allowed` channels are LFE channels, else 0.
  int ValidateLFECount(int allowed) const;

  bool operator==(LoudspeakerConfig const& other) const;
  bool operator!=(LoudspeakerConfig const& other) const { return !(*this == other); }

  struct LoudspeakerConfigImpl;

 private:
  std::unique_ptr<LoudspeakerConfigImpl> impl_;
};

}  // namespace vrprocessor
