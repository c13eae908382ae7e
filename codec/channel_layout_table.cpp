// The built-in loudspeaker layouts: positions in degrees (azimuth positive to the left, elevation
// positive upwards), in channel order. The LFE channel of the ".1" layouts carries a nominal
// direction that the engine ignores (it takes no part in panning).
#include "channel_layout_table.h"

namespace {

// "mono"
constexpr VekLoudspeakerPos kPos_mono[1] = {
    {0, 0},
};
// "stereo"
constexpr VekLoudspeakerPos kPos_stereo[2] = {
    {30, 0}, {-30, 0},
};
// "quad"
constexpr VekLoudspeakerPos kPos_quad[4] = {
    {45, 0}, {-45, 0}, {135, 0}, {-135, 0},
};
// "4.0"
constexpr VekLoudspeakerPos kPos_4_0[4] = {
    {0, 0}, {45, 0}, {-45, 0}, {180, 0},
};
// "5.0"
constexpr VekLoudspeakerPos kPos_5_0[5] = {
    {30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0},
};
// "5.0_protools"
constexpr VekLoudspeakerPos kPos_5_0_protools[5] = {
    {30, 0}, {0, 0}, {-30, 0}, {110, 0}, {-110, 0},
};
// "5.0_iso"
constexpr VekLoudspeakerPos kPos_5_0_iso[5] = {
    {0, 0}, {30, 0}, {-30, 0}, {110, 0}, {-110, 0},
};
// "5.1"
constexpr VekLoudspeakerPos kPos_5_1[6] = {
    {30, 0}, {-30, 0}, {0, 0}, {0, 0}, {110, 0}, {-110, 0},
};
// "5.1_iso"
constexpr VekLoudspeakerPos kPos_5_1_iso[6] = {
    {0, 0}, {30, 0}, {-30, 0}, {110, 0}, {-110, 0}, {0, -15},
};
// "7.0"
constexpr VekLoudspeakerPos kPos_7_0[7] = {
    {30, 0}, {0, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0},
};
// "7.0_nuendo"
constexpr VekLoudspeakerPos kPos_7_0_nuendo[7] = {
    {30, 0}, {-30, 0}, {0, 0}, {150, 0}, {-150, 0}, {90, 0}, {-90, 0},
};
// "7.1_iso"
constexpr VekLoudspeakerPos kPos_7_1_iso[8] = {
    {0, 0}, {30, 0}, {-30, 0}, {45, 0}, {-45, 0}, {110, 0}, {-110, 0}, {0, -15},
};
// "7.1_iso_vek"
constexpr VekLoudspeakerPos kPos_7_1_iso_vek[8] = {
    {0, 0}, {30, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}, {0, -15},
};
// "8.0"
constexpr VekLoudspeakerPos kPos_8_0[8] = {
    {0, 0}, {-45, 0}, {-90, 0}, {-135, 0}, {180, 0}, {135, 0}, {90, 0}, {45, 0},
};
// "10.0"
constexpr VekLoudspeakerPos kPos_10_0[10] = {
    {30, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}, {45, 30}, {-45, 30}, {135, 30},
    {-135, 30},
};
// "13.0"
constexpr VekLoudspeakerPos kPos_13_0[13] = {
    {30, 0}, {0, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}, {30, 30}, {0, 30}, {-30, 30},
    {110, 30}, {-110, 30}, {0, 90},
};
// "14.0"
constexpr VekLoudspeakerPos kPos_14_0[14] = {
    {30, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}, {45, 30}, {-45, 30}, {135, 30},
    {-135, 30}, {45, -25}, {-45, -25}, {135, -25}, {-135, -25},
};
// "15.0"
constexpr VekLoudspeakerPos kPos_15_0[15] = {
    {30, 0}, {-30, 0}, {0, 0}, {150, 0}, {-150, 0}, {100, 0}, {-100, 0}, {50, 30}, {-50, 30},
    {125, 30}, {-125, 30}, {50, -25}, {-50, -25}, {125, -25}, {-125, -25},
};
// "15.1"
constexpr VekLoudspeakerPos kPos_15_1[16] = {
    {30, 0}, {-30, 0}, {0, 0}, {0, 0}, {150, 0}, {-150, 0}, {100, 0}, {-100, 0}, {50, 30},
    {-50, 30}, {125, 30}, {-125, 30}, {50, -25}, {-50, -25}, {125, -25}, {-125, -25},
};
// "16.0"
constexpr VekLoudspeakerPos kPos_16_0[16] = {
    {45, 0}, {-45, 0}, {0, 0}, {180, 0}, {90, 0}, {-90, 0}, {135, 0}, {-135, 0}, {45, 45},
    {-45, 45}, {135, 45}, {-135, 45}, {45, -45}, {-45, -45}, {135, -45}, {-135, -45},
};
// "12.0"
constexpr VekLoudspeakerPos kPos_12_0[12] = {
    {45, 0}, {-45, 0}, {135, 0}, {-135, 0}, {45, 45}, {-45, 45}, {135, 45}, {-135, 45}, {45, -45},
    {-45, -45}, {135, -45}, {-135, -45},
};
// "6.0"
constexpr VekLoudspeakerPos kPos_6_0[6] = {
    {45, 0}, {-45, 0}, {135, 0}, {-135, 0}, {0, 90}, {0, -90},
};
// "24.0"
constexpr VekLoudspeakerPos kPos_24_0[24] = {
    {0, 0}, {15, 0}, {30, 0}, {45, 0}, {60, 0}, {75, 0}, {90, 0}, {105, 0}, {120, 0}, {135, 0},
    {150, 0}, {165, 0}, {180, 0}, {-165, 0}, {-150, 0}, {-135, 0}, {-120, 0}, {-105, 0}, {-90, 0},
    {-75, 0}, {-60, 0}, {-45, 0}, {-30, 0}, {-15, 0},
};
// "36_internal"
constexpr VekLoudspeakerPos kPos_36_internal[36] = {
    {0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}, {60, 0}, {70, 0}, {80, 0}, {90, 0},
    {100, 0}, {110, 0}, {120, 0}, {130, 0}, {140, 0}, {150, 0}, {160, 0}, {170, 0}, {180, 0},
    {-170, 0}, {-160, 0}, {-150, 0}, {-140, 0}, {-130, 0}, {-120, 0}, {-110, 0}, {-100, 0},
    {-90, 0}, {-80, 0}, {-70, 0}, {-60, 0}, {-50, 0}, {-40, 0}, {-30, 0}, {-20, 0}, {-10, 0},
};
// "33_3D_internal"
constexpr VekLoudspeakerPos kPos_33_3D_internal[33] = {
    {0, 90}, {0, 60}, {0, 30}, {0, 0}, {0, -30}, {0, -60}, {30, 0}, {60, 30}, {60, 0}, {60, -30},
    {90, 60}, {90, 0}, {90, -60}, {120, 30}, {120, 0}, {120, -30}, {150, 0}, {180, 60}, {180, 30},
    {180, 0}, {180, -30}, {180, -60}, {-150, 0}, {-120, 30}, {-120, 0}, {-120, -30}, {-90, 60},
    {-90, 0}, {-90, -60}, {-60, 30}, {-60, 0}, {-60, -30}, {-30, 0},
};

}  // namespace

// "5.1_iso" and "7.1_iso" carry an ISO defined-layout code (6, 7); every other row is described by
// its explicit positions.
const ISOChannelLayout kIsoChannelLayoutRows[ISO_CHANNEL_LAYOUT_COUNT] = {
    {"mono", 1, kPos_mono, -1, 0},
    {"stereo", 2, kPos_stereo, -1, 0},
    {"quad", 4, kPos_quad, -1, 0},
    {"4.0", 4, kPos_4_0, -1, 0},
    {"5.0", 5, kPos_5_0, -1, 0},
    {"5.0_protools", 5, kPos_5_0_protools, -1, 0},
    {"5.0_iso", 5, kPos_5_0_iso, -1, 0},
    {"5.1", 6, kPos_5_1, 3, 0},
    {"5.1_iso", 6, kPos_5_1_iso, 5, 6},
    {"7.0", 7, kPos_7_0, -1, 0},
    {"7.0_nuendo", 7, kPos_7_0_nuendo, -1, 0},
    {"7.1_iso", 8, kPos_7_1_iso, 7, 7},
    {"7.1_iso_vek", 8, kPos_7_1_iso_vek, 7, 0},
    {"8.0", 8, kPos_8_0, -1, 0},
    {"10.0", 10, kPos_10_0, -1, 0},
    {"13.0", 13, kPos_13_0, -1, 0},
    {"14.0", 14, kPos_14_0, -1, 0},
    {"15.0", 15, kPos_15_0, -1, 0},
    {"15.1", 16, kPos_15_1, 3, 0},
    {"16.0", 16, kPos_16_0, -1, 0},
    {"12.0", 12, kPos_12_0, -1, 0},
    {"6.0", 6, kPos_6_0, -1, 0},
    {"24.0", 24, kPos_24_0, -1, 0},
    {"36_internal", 36, kPos_36_internal, -1, 0},
    {"33_3D_internal", 33, kPos_33_3D_internal, -1, 0},
};

namespace {

// ffmpeg's layouts, each channel where the built-in layouts put a loudspeaker of its kind: FL FR at
// +-30 (at +-45 outside FLC FRC, which take +-30, as channel configuration 7's pairs), FC at 0, SL
// SR at +-110, or +-90 with back channels, BL BR at +-135, or +-150 with side channels, BC at 180,
// WL WR (wide) at +-60 and the top layer at 30 degrees up (TFL TFR +-45, TFC 0, TBL TBR +-135, TBC
// 180). ffmpeg codes its LFE channel as a single channel in the side group.
// ffmpeg "6.0": FL FR FC BC SL SR
constexpr VekLoudspeakerPos kFfmpeg_6_0[6] = {
    {30, 0}, {-30, 0}, {0, 0}, {180, 0}, {90, 0}, {-90, 0},
};
// ffmpeg "6.0(front)": FL FR FLC FRC SL SR
constexpr VekLoudspeakerPos kFfmpeg_6_0_front[6] = {
    {45, 0}, {-45, 0}, {30, 0}, {-30, 0}, {110, 0}, {-110, 0},
};
// ffmpeg "7.0": FL FR FC BL BR SL SR
constexpr VekLoudspeakerPos kFfmpeg_7_0[7] = {
    {30, 0}, {-30, 0}, {0, 0}, {150, 0}, {-150, 0}, {90, 0}, {-90, 0},
};
// ffmpeg "octagonal": FL FR FC BL BR BC SL SR
constexpr VekLoudspeakerPos kFfmpeg_octagonal[8] = {
    {30, 0}, {-30, 0}, {0, 0}, {150, 0}, {-150, 0}, {180, 0}, {90, 0}, {-90, 0},
};
// ffmpeg "4.1": FL FR FC LFE BC
constexpr VekLoudspeakerPos kFfmpeg_4_1[5] = {
    {30, 0}, {-30, 0}, {0, 0}, {0, 0}, {180, 0},
};
// ffmpeg "5.1(side)": FL FR FC LFE SL SR
constexpr VekLoudspeakerPos kFfmpeg_5_1_side[6] = {
    {30, 0}, {-30, 0}, {0, 0}, {0, 0}, {110, 0}, {-110, 0},
};
// ffmpeg "6.1": FL FR FC LFE BC SL SR
constexpr VekLoudspeakerPos kFfmpeg_6_1[7] = {
    {30, 0}, {-30, 0}, {0, 0}, {0, 0}, {180, 0}, {90, 0}, {-90, 0},
};
// ffmpeg "7.1(wide)": FL FR FC LFE BL BR FLC FRC
constexpr VekLoudspeakerPos kFfmpeg_7_1_wide[8] = {
    {45, 0}, {-45, 0}, {0, 0}, {0, 0}, {135, 0}, {-135, 0}, {30, 0}, {-30, 0},
};
// ffmpeg "hexadecagonal": FL FR FC BL BR BC SL SR TFL TFC TFR TBL TBC TBR WL WR
constexpr VekLoudspeakerPos kFfmpeg_hexadecagonal[16] = {
    {30, 0},  {-30, 0}, {0, 0},    {150, 0},  {-150, 0}, {180, 0},   {90, 0}, {-90, 0},
    {45, 30}, {0, 30},  {-45, 30}, {135, 30}, {180, 30}, {-135, 30}, {60, 0}, {-60, 0},
};

}  // namespace

// ffmpeg's decoder hands the channels of the other program config elements of its encoder (2.1,
// 3.0(back), 3.1, quad, quad(side), 5.0(side), hexagonal) to the places their lists give, as the
// built-in layouts' do: they have no row.
const FfmpegAacLayout kFfmpegAacLayouts[kFfmpegAacLayoutCount] = {
    {"6.0", "CS/C/S/", "FL FR FC BC SL SR", 6, kFfmpeg_6_0, -1, nullptr},
    {"6.0(front)", "CC/C//", "FL FR FLC FRC SL SR", 6, kFfmpeg_6_0_front, -1, nullptr},
    {"7.0", "CS/C/C/", "FL FR FC BL BR SL SR", 7, kFfmpeg_7_0, -1, "7.0 or 7.0(front)"},
    {"octagonal", "CS/C/CS/", "FL FR FC BL BR BC SL SR", 8, kFfmpeg_octagonal, -1, nullptr},
    {"4.1", "CS/S/S/", "FL FR FC LFE BC", 5, kFfmpeg_4_1, 3, nullptr},
    {"5.1(side)", "CS/S/C/", "FL FR FC LFE SL SR", 6, kFfmpeg_5_1_side, 3, nullptr},
    {"6.1", "CS/S/CS/", "FL FR FC LFE BC SL SR", 7, kFfmpeg_6_1, 3, "6.1, 6.1(back) or 6.1(front)"},
    {"7.1(wide)", "CS/S/CC/", "FL FR FC LFE BL BR FLC FRC", 8, kFfmpeg_7_1_wide, 3,
     "7.1(wide) or 7.1(wide-side)"},
    {"hexadecagonal", "CSCS/CC/CSCS/", "FL FR FC BL BR BC SL SR TFL TFC TFR TBL TBC TBR WL WR", 16,
     kFfmpeg_hexadecagonal, -1, nullptr},
};
