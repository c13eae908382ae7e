// Records the host fills to describe the tracks of a multi-track decoder and its output.
#ifndef VEKAUDIODECODER_DECODER_CONFIG_H_
#define VEKAUDIODECODER_DECODER_CONFIG_H_

#include <cstdint>

#include "vekaudiocodec/channel_layout.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"

namespace vekaudiodecoder {

// The kind of a track.
enum TrackType : int32_t {
  kTrackTypeLoudspeaker = 0,  // loudspeaker-layout channels
  kTrackTypeSpatial = 1,      // transport channels plus spatial metadata
  kTrackTypeAmbisonics = 2,   // first-order ambisonics
};

// Rendering hint of a track.
enum AudioRenderingGuidance : int32_t {
  kRenderingNoHeadTracking = 0,
  // With the render mode "binaural" the track's control offers the listener orientation. Any
  // other non-zero value selects head-tracked loudspeaker rendering without that control.
  kRenderingHeadTracking = 1,
};

// One track, copied by the decoder when the track is added.
struct VEK_API VekAudioMultiTrackDecoderConfig {
  TrackType type;
  // Raw PCM track: its PCM format (1, 2 or 3). Coded track (a host decoder): 0.
  vekaudiocodec::SampleFormat format;
  // frame: the codec-specific data (a coded track's codec configuration, for AAC the
  // AudioSpecificConfig, which an ADTS stream carries in its headers and a host builds from the
  // first; a raw PCM track's 6-byte description: sample rate in Hz as a big-endian uint32, which
  // must be 48000, channel count as a big-endian uint16, further bytes ignored). metaCount and
  // meta[0]:
  // the metadata configuration block of a spatial track whose configuration is given up front,
  // with its metadata version; for a loudspeaker-layout track, optionally the ChannelLayout
  // payload of its channels in the order the track delivers them (iso_chnl_read), read during
  // addTrack only. Without it a coded AAC track's channels are placed by its AudioSpecificConfig:
  // the layout of its channel configuration, or of a program config element the built-in layout
  // whose channels group by azimuth into the element's front, side, back and LFE lists (8.0's
  // centre and front pair, side pair, back pair and back centre is the octagon); a layout the
  // configuration cannot tell from another (7.1_iso_vek, configuration 7 like 7.1_iso) needs the
  // payload.
  vekaudiocodec::AudioDataContainer csd;
  AudioRenderingGuidance guidance;
};

// The output of the whole decoder; the host passes the same record to every addTrack and to init.
// addTrack copies the texts and the layout (with its positions); init reads them again when the
// spatial decoder is set up, so they stay valid until every track has started.
struct VEK_API VekAudioDecoderMixerConfig {
  int32_t format;                  // output SampleFormat: 1, 2 or 3
  int16_t channels;                // output channel count
  // Layout name for "loudspeakers" when layout is null; null takes the first built-in layout of
  // `channels` channels.
  const char* layoutName;
  const ISOChannelLayout* layout;  // explicit loudspeaker layout, or null
  // "binaural", "loudspeakers", "decomposition" or "ambisonics"
  const char* renderMode;
};

}  // namespace vekaudiodecoder

#endif  // VEKAUDIODECODER_DECODER_CONFIG_H_
