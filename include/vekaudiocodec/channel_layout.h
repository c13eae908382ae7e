// Named loudspeaker layouts and the ways the codec describes its channels with them.
//
// One built-in table of 25 named layouts (mono to 36 channels) serves two descriptions of the
// same channels:
// - the payload of an ISO/IEC 14496-12 'chnl' box (ChannelLayout, 12.2.4): iso_chnl_create;
// - the engine's loudspeaker configuration (positions in degrees, LFE marks):
//   vraudio::SetLoudSpeakerConfig.
// Angles in the table are DEGREES, azimuth positive to the left, elevation positive upwards.
//
//   uint8_t chnl[ISO_CHNL_MAX_PAYLOAD_BYTES];
//   int chnlBytes = iso_chnl_create(chnl, nullptr, 2, false);  // 10 bytes for "stereo"
//
//   ISOChannelLayout query = {"5.1", 6, nullptr, -1, 0};      // a name and a count, no positions
//   vekaudiocodec::AudioCodecError error;
//   vrprocessor::LoudspeakerConfig speakers = vraudio::SetLoudSpeakerConfig(&query, error);
//   if (error != vekaudiocodec::kCodecSuccess) { /* unknown layout or count mismatch */ }
//
// Two helpers reorder four-channel first-order ambisonic frames between the engine's channel
// order and the order written on output (engine channel m(k) at output position k,
// m = (2, 0, 1, 3)).
//
// Nothing here allocates except SetLoudSpeakerConfig (the configuration it returns). The table
// is constant; every function may run concurrently with any other.
#ifndef VEKAUDIOCODEC_CHANNEL_LAYOUT_H_
#define VEKAUDIOCODEC_CHANNEL_LAYOUT_H_

#include <cstdint>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"
#include "vrprocessor/loudspeaker_config.h"

// One loudspeaker direction of a layout.
struct VEK_API VekLoudspeakerPos {
  int16_t azimuth;   // degrees, -180 .. 180, positive to the left
  int8_t elevation;  // degrees, -90 .. 90
};

// A named loudspeaker layout. The built-in rows fill every field. A caller's record may be a query
// (positions null: a name, or a null name and a channel count) or an explicit layout (positions
// non-null: the caller guarantees `channels` entries behind the pointer for as long as the record
// is read).
struct VEK_API ISOChannelLayout {
  const char* name;                    // zero-terminated, may be null in a query
  int32_t channels;                    // number of channels
  const VekLoudspeakerPos* positions;  // [channels], in channel order; null in a query
  int32_t lfeIndex;                    // channel index of the LFE channel, -1 when none
  int8_t definedLayout;                // ISO defined-layout code, 0 for explicit positions
};

// Number of built-in layouts.
constexpr int ISO_CHANNEL_LAYOUT_COUNT = 25;
// Most channels of a built-in layout.
constexpr int ISO_CHANNEL_LAYOUT_MAX_CHANNELS = 36;
// Longest payload iso_chnl_create writes for a built-in layout: 2 + 4 x 36 bytes.
constexpr int ISO_CHNL_MAX_PAYLOAD_BYTES = 2 + 4 * ISO_CHANNEL_LAYOUT_MAX_CHANNELS;

// [in] name: with a name, the first row whose name equals it (exact byte comparison, case
//      sensitive); with a null name, the first row that has `channels` channels.
// Returns the row (static storage) or null when no row matches.
VEK_API const ISOChannelLayout* iso_find_layout(const char* name, int channels);

// Writes a ChannelLayout payload (without the box header, version and flags).
// [out] dst: at least ISO_CHNL_MAX_PAYLOAD_BYTES bytes; the size is not checked.
// [in] name: layout name, or null to choose the layout by `channels` (as iso_find_layout).
// [in] channels: channel count for the lookup by count; the object count when objectStructured.
// [in] objectStructured: true writes stream_structure 2 and object_count = channels (low byte),
//      2 bytes; no lookup.
// Otherwise: stream_structure 1 and the defined-layout code; the two layouts with a defined
// code ("5.1_iso", "7.1_iso") are followed by an 8-byte omittedChannelsMap of 0 (10 bytes), every
// other layout by one explicit position per channel: speaker_position 126, azimuth (16 bits, most
// significant byte first), elevation (8 bits); 2 + 4 x channels bytes.
// Returns the payload length in bytes; 0, nothing written, when no layout matches or dst is null.
VEK_API int iso_chnl_create(uint8_t* dst, const char* name, int channels, bool objectStructured);

// Reads a channel-structured ChannelLayout payload back, the inverse of iso_chnl_create: the
// defined layouts "5.1_iso" (code 6) and "7.1_iso" (code 7), or one explicit position per channel
// (speaker_position 126 each, as iso_chnl_create writes them).
// [in] payload: [bytes]; may be null.
// [out] positions: [maxChannels] DEGREES; entries past the result are untouched.
// [out] lfeIndex: the defined layout's LFE channel, -1 for explicit positions (an explicit entry
//       cannot mark an LFE); may be null.
// Returns the channel count; 0 (nothing written) for an object-structured or unknown defined
// layout, a speaker_position other than 126, a length that is not 2 + 4 x channels, more than
// maxChannels channels or an azimuth outside -180 .. 180 or elevation outside -90 .. 90.
int iso_chnl_read(const uint8_t* payload, int bytes, VekLoudspeakerPos* positions, int maxChannels,
                  int* lfeIndex);

// The layout an AAC channel_configuration (1 to 7) stands for, in the order an AAC decoder
// returns the channels: 1 "mono", 2 "stereo", 3 C L R (0, 30, -30), 4 "4.0", 5 "5.0_iso",
// 6 "5.1_iso", 7 "7.1_iso". Null for 0 (a program config element) and any other value.
const ISOChannelLayout* iso_aac_configuration_layout(int channelConfiguration);

namespace vraudio {

// The engine loudspeaker configuration of a layout record.
// [in] layout: a query (positions null) is looked up with iso_find_layout by its name, or by its
//      channel count when the name is null, and its channel count must equal the row's; an
//      explicit layout is used as it is.
// [out] error: 0; -12 (kCodecErrorInvalidLayout) for a null layout, an unknown layout, a
//      channel-count mismatch, an explicit layout of fewer than one channel, or a layout that
//      the configuration refuses (an angle out of range, an LFE index outside the channels, or,
//      with two or more loudspeakers, positions that ValidatePositions refuses).
// Returns an empty configuration (0 loudspeakers) when no layout was found or the count does not
// match; otherwise the filled configuration, also when its positions were refused.
VEK_API vrprocessor::LoudspeakerConfig SetLoudSpeakerConfig(const ISOChannelLayout* layout,
                                                            vekaudiocodec::AudioCodecError& error);

// Reorders interleaved four-channel frames in place: each frame (a0, a1, a2, a3) becomes
// (a2, a0, a1, a3). Does nothing unless channels is 4 (or when samples is null).
// [in,out] samples: [frames x channels], interleaved.
VEK_API void ambisonics4YoutubeInterleave(unsigned long channels, unsigned long frames, float* samples);

// Splits interleaved four-channel frames into planar channels with the inverse reordering:
// interleaved positions 0, 1, 2, 3 go to planar channels 2, 0, 1, 3.
// [out] planar: 4 channel pointers, each [frames].
// [in] interleaved: [frames x 4].
// Returns false, writing nothing, unless channels is 4 and both pointers (and every channel
// pointer) are non-null.
VEK_API bool ambisonics4YoutubeDeinterleave(float** planar, const float* interleaved, unsigned long channels,
                                            unsigned long frames);

}  // namespace vraudio

#endif  // VEKAUDIOCODEC_CHANNEL_LAYOUT_H_
