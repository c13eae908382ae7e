// The 25 built-in named loudspeaker layouts, indexed by table row. Lookups take the first match,
// so the order decides which layout a bare channel count selects (6 channels: "5.1"; 8: "7.1_iso";
// 16: "15.1").
#pragma once

#include "vekaudiocodec/channel_layout.h"

extern const ISOChannelLayout kIsoChannelLayoutRows[ISO_CHANNEL_LAYOUT_COUNT];

// The direction every LFE channel is rendered from, whatever its layout states: that of the LFE
// of "5.1", the first built-in layout with one (0/0).
VekLoudspeakerPos iso_lfe_position();

// A layout that ffmpeg's AAC encoder codes with a program config element whose element lists do
// not say where its channels are: ffmpeg fills the elements with the layout's channels in its own
// channel order (6.0, FL FR FC BC SL SR: the front pair FL FR, the front single FC, the side pair
// BC SL, the back single SR), and its decoder hands them back in that order.
struct FfmpegAacLayout {
  const char* name;      // ffmpeg's name of the layout
  const char* elements;  // the element lists as iso_aac_ffmpeg_layout spells them ("CS/C/S/")
  const char* order;     // ffmpeg's names of the channels in the coded order ("FL FR FC BC SL SR")
  int channels;
  const VekLoudspeakerPos* positions;  // [channels] DEGREES, in the coded order
  int lfeIndex;                        // -1 when none
  const char* alike;  // ffmpeg's layouts coded with the same lists, this one first, or null when none
};

constexpr int kFfmpegAacLayoutCount = 9;
extern const FfmpegAacLayout kFfmpegAacLayouts[kFfmpegAacLayoutCount];
