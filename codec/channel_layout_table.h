// The 25 built-in named loudspeaker layouts, indexed by table row. Lookups take the first match,
// so the order decides which layout a bare channel count selects (6 channels: "5.1"; 8: "7.1_iso";
// 16: "15.1").
#pragma once

#include "vekaudiocodec/channel_layout.h"

extern const ISOChannelLayout kIsoChannelLayoutRows[ISO_CHANNEL_LAYOUT_COUNT];

// The direction every LFE channel is rendered from, whatever its layout states: that of the LFE
// of "5.1", the first built-in layout with one (0/0).
VekLoudspeakerPos iso_lfe_position();
