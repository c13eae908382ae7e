// The loudspeaker layout an AAC program config element describes. The element lists its channel
// elements in front, side, back and LFE groups and names no positions; a layout is told by the
// grouping its channels take there. A built-in layout's channels group by azimuth (front below
// 60 degrees either side, side up to 120, back beyond; LFE channels apart), a mirrored pair at one
// elevation is one channel pair element, any other channel a single channel element, and each
// group lists its elements in one order: front from the centre outwards on the horizontal layer,
// then on the upper layers and then the lower ones; side front to back; back from the outside to
// the back centre. The AAC encoder's program config elements take this grouping (quad, 7.0, 8.0,
// 10.0, 13.0, 14.0).
#ifndef VEK_CODEC_AAC_CHANNEL_LAYOUT_H_
#define VEK_CODEC_AAC_CHANNEL_LAYOUT_H_

#include "asc_reader.h"
#include "channel_layout_table.h"
#include "vekaudiocodec/channel_layout.h"

// [in] config: a configuration read by ReadMP4AudioConfig with channel configuration 0.
// [out] positions: [maxChannels] DEGREES, in the order the element lists the channels (front,
//       side, back, then LFE); entries past the layout's channel count are untouched.
// [out] lfeIndex: the LFE channel in that order, -1 when none; may be null.
// Returns the first built-in layout of config's channel count whose grouping matches the
// element's lists, element for element (single or pair); null, nothing written, when none does
// (an element that lists every channel in front, as microphone arrays are coded) or when the
// layout has more than maxChannels channels. Allocates nothing.
const ISOChannelLayout* iso_aac_program_layout(const vekaudiocodec::MP4AudioConfig& config,
                                               VekLoudspeakerPos* positions, int maxChannels, int* lfeIndex);

// An element of a program config element that the built-in layouts give no place.
struct AacUnplacedElement {
  int group;    // 0 front, 1 side, 2 back, 3 LFE
  int element;  // its index in that group's list
  bool pair;    // a channel pair element
  int tag;      // its element_instance_tag
  int channel;  // its first channel in the order the element lists the channels
};

// The lists of a program config element hold at most 15 + 15 + 15 + 3 channel elements.
constexpr int kAacMaxProgramElements = 48;

struct AacUnplacedElements {
  int count = 0;
  AacUnplacedElement elements[kAacMaxProgramElements];
};

// The layout of a program config element that no built-in layout's grouping matches (another
// encoder's lists), told by its elements alone: each group takes the places the built-in layouts
// give its pairs and its singles on the horizontal layer, in listing order, from the first layout
// that has as many (front: pairs at +-30 and +-45, a single at 0; side pairs at +-110 without
// back elements, at +-90 with them; back pairs at +-135 without side elements, at +-150 with
// them, a single at 180), or from the first that has the most; the LFE channel at
// iso_lfe_position(). An element beyond those places has none (a single side element, a second
// single in front or behind, more pairs in a group than any built-in layout has there, a second
// LFE element): its channels are placed straight ahead (0/0), where the LFE is, and listed in
// `unplaced`.
// [in] config: a configuration read by ReadMP4AudioConfig with channel configuration 0.
// [out] positions: [maxChannels] DEGREES, in the order the element lists the channels.
// [out] lfeIndex: the LFE channel in that order, -1 when none; may be null.
// [out] unplaced: the elements without a place, in listing order; may be null.
// Returns the channel count; 0, nothing written, when every element is in front (as microphone
// arrays are coded: no layout) but for one pair and one single there (channel configuration 3's
// front, which ffmpeg's 3.0 lists pair first: L R at +-30, C at 0), or when the layout has more
// than maxChannels channels. Allocates nothing.
int iso_aac_element_layout(const vekaudiocodec::MP4AudioConfig& config, VekLoudspeakerPos* positions,
                           int maxChannels, int* lfeIndex, AacUnplacedElements* unplaced);

// The layout of ffmpeg's AAC encoder that a program config element is, when its comment names
// that encoder (it begins "Lavc") and its lists are those of a layout whose channels ffmpeg codes
// elsewhere than the lists place them (kFfmpegAacLayouts: 6.0, 6.0(front), 7.0, octagonal, 4.1,
// 5.1(side), 6.1, 7.1(wide), hexadecagonal); where ffmpeg codes several layouts with the same
// lists, the first of them (the row's `alike` names them all). Null otherwise: another
// encoder's program config element, or one of ffmpeg's whose lists say where its channels are.
// [in] config: a configuration read by ReadMP4AudioConfig.
const FfmpegAacLayout* iso_aac_ffmpeg_layout(const vekaudiocodec::MP4AudioConfig& config);

#endif  // VEK_CODEC_AAC_CHANNEL_LAYOUT_H_
