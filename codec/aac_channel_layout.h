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

// The layout of a program config element that no built-in layout's grouping matches (another
// encoder's lists), told by its elements alone: each group takes the places the built-in layouts
// give its pairs and its singles on the horizontal layer, in listing order, from the first layout
// that has as many (front: pairs at +-30 and +-45, a single at 0; side pairs at +-110 without
// back elements, at +-90 with them; back pairs at +-135 without side elements, at +-150 with
// them, a single at 180); the LFE channel at iso_lfe_position().
// [in] config: a configuration read by ReadMP4AudioConfig with channel configuration 0.
// [out] positions: [maxChannels] DEGREES, in the order the element lists the channels.
// [out] lfeIndex: the LFE channel in that order, -1 when none; may be null.
// Returns the channel count; 0, nothing written, when an element has no such place (a single
// side element, more pairs or singles in a group than any built-in layout has, more than one LFE
// element), when every element is in front (as microphone arrays are coded: no layout) or when
// the layout has more than maxChannels channels. Allocates nothing.
int iso_aac_element_layout(const vekaudiocodec::MP4AudioConfig& config, VekLoudspeakerPos* positions,
                           int maxChannels, int* lfeIndex);

#endif  // VEK_CODEC_AAC_CHANNEL_LAYOUT_H_
