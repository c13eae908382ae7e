// Records the AAC decoder parses a raw data block into (ISO/IEC 14496-3 subpart 4 syntax):
// channel elements with their individual channel streams, TNS side information, dynamic range
// information, and the program configuration and ADIF header records.
//
// Every array is sized for the largest value its index can take after the parser's checks:
// 8 windows or window groups, 51 scalefactor bands of a long window (52 band offsets), 120
// sections or bands of a group row, 4 TNS filters of order up to 31, 64 channels.
#ifndef AACDEC_AACDEC_RECORDS_H_
#define AACDEC_AACDEC_RECORDS_H_

#include <cstdint>

constexpr int kMaxWindows = 8;
constexpr int kMaxGroupBands = 120;   // entries of one group row of the band and section tables
constexpr int kMaxBands = 51;         // most scalefactor bands of one window
constexpr int kMaxChannels = 64;      // channel indices 0..63
constexpr int kFrameLines = 1024;     // spectral lines of one channel and frame
constexpr int kMaxTnsFilters = 4;
constexpr int kMaxTnsOrder = 32;

enum WindowSequence {
  ONLY_LONG_SEQUENCE = 0,
  LONG_START_SEQUENCE = 1,
  EIGHT_SHORT_SEQUENCE = 2,
  LONG_STOP_SEQUENCE = 3,
};

enum ElementId {
  ID_SCE = 0,
  ID_CPE = 1,
  ID_CCE = 2,
  ID_LFE = 3,
  ID_DSE = 4,
  ID_PCE = 5,
  ID_FIL = 6,
  ID_END = 7,
};

// Band codebooks with a meaning of their own.
constexpr int ZERO_HCB = 0;
constexpr int ESC_HCB = 11;
constexpr int RESERVED_HCB = 12;
constexpr int NOISE_HCB = 13;
constexpr int INTENSITY_HCB2 = 14;
constexpr int INTENSITY_HCB = 15;

// Frame error codes (the texts are the decoder's error messages).
constexpr int kErrNone = 0;
constexpr int kErrGainControl = 1;
constexpr int kErrPulseInShort = 2;  // also: a frame with another channel count than the stream
constexpr int kErrHuffmanCodebook = 3;
constexpr int kErrNegativeScalefactor = 4;
constexpr int kErrNoSyncword = 5;
constexpr int kErrCoupling = 6;
constexpr int kErrMainProfile = 7;
constexpr int kErrAdif = 8;
constexpr int kErrFrame = 666;  // too many elements or channels, or a frame not decodable

// TNS side information of one channel; coefficients are dequantised at parse time.
struct _TNSINFO {
  int32_t n_filt[kMaxWindows];
  int32_t coef_res[kMaxWindows];  // coefficient bits: coef_res + 3
  int32_t length[kMaxWindows][kMaxTnsFilters];
  int32_t order[kMaxWindows][kMaxTnsFilters];
  int32_t direction[kMaxWindows][kMaxTnsFilters];
  int32_t coef_compress[kMaxWindows][kMaxTnsFilters];
  float coef[kMaxWindows][kMaxTnsFilters][kMaxTnsOrder];  // reflection coefficients
};

// Long-term prediction side information (kept, not applied).
struct _LTPINFO {
  int32_t data_present;
  int32_t lag;
  int32_t coef;
  int32_t long_used[kMaxBands];
};

// One individual channel stream.
struct _INDIVIDUALCHANNELSTREAM {
  int32_t max_sfb;
  int32_t num_swb;  // bands of the window type
  int32_t num_window_groups;
  int32_t num_windows;
  int32_t window_sequence;
  int32_t window_group_length[kMaxWindows];
  int32_t window_shape;
  int32_t scale_factor_grouping;
  // Band offsets of each group in the grouped spectrum (band b of group g covers
  // sect_sfb_offset[g][b] .. sect_sfb_offset[g][b + 1] - 1 relative to the group start).
  int32_t sect_sfb_offset[kMaxWindows][kMaxGroupBands];
  int32_t swb_offset[kMaxBands + 1];  // band offsets of one window, num_swb + 1 entries
  int32_t sect_cb[kMaxWindows][kMaxGroupBands];
  int32_t sect_start[kMaxWindows][kMaxGroupBands];
  int32_t sect_end[kMaxWindows][kMaxGroupBands];
  int32_t sfb_cb[kMaxWindows][kMaxGroupBands];
  int32_t num_sec[kMaxWindows];
  int32_t global_gain;
  int32_t ms_mask_present;
  int32_t ms_used[kMaxWindows][kMaxBands];
  int32_t is_used;
  int32_t noise_used;
  int32_t pulse_data_present;
  int32_t tns_data_present;
  int32_t gain_control_data_present;
  int32_t predictor_data_present;
  // Per band: scale factor (codebooks 1..11), noise energy (13) or intensity position (14, 15).
  int32_t scale_factors[kMaxWindows][kMaxBands];
  int32_t number_pulse;
  int32_t pulse_start_sfb;
  int32_t pulse_offset[4];
  int32_t pulse_amp[4];
  _TNSINFO tns;
  _LTPINFO ltp[2];  // the second set: second channel of a common-window pair
};

// One channel element (SCE, CPE or LFE).
struct _ELEMENT {
  int32_t id;
  int32_t ch0;  // first channel's number
  int32_t ch1;  // second channel's number (CPE)
  int32_t element_instance_tag;
  int32_t common_window;
  _INDIVIDUALCHANNELSTREAM ics[2];
};

// Dynamic range information of the stream; the last values a frame carried.
struct _DRCINFO {
  float cut_factor;
  float boost_factor;
  int32_t enabled;
  int32_t present;  // set when a frame carried dynamic range information; never cleared
  int32_t num_bands;
  int32_t pce_instance_tag;
  int32_t excluded_chns_present;
  int32_t drc_band_top[17];
  int32_t prog_ref_level;
  int32_t dyn_rng_sgn[17];
  int32_t dyn_rng_ctl[17];
  int32_t exclude_mask[kMaxChannels];
  int32_t additional_excluded_chns[kMaxChannels];  // per group of seven channels
};

// Program configuration element; every field in syntax order.
struct _PROGCONFIG {
  int32_t element_instance_tag;
  int32_t object_type;
  int32_t sampling_frequency_index;
  int32_t num_front_channel_elements;
  int32_t num_side_channel_elements;
  int32_t num_back_channel_elements;
  int32_t num_lfe_channel_elements;
  int32_t num_assoc_data_elements;
  int32_t num_valid_cc_elements;
  int32_t mono_mixdown_present;
  int32_t mono_mixdown_element_number;
  int32_t stereo_mixdown_present;
  int32_t stereo_mixdown_element_number;
  int32_t matrix_mixdown_idx_present;
  int32_t matrix_mixdown_idx;
  int32_t pseudo_surround_enable;
  int32_t front_element_is_cpe[16];
  int32_t front_element_tag_select[16];
  int32_t side_element_is_cpe[16];
  int32_t side_element_tag_select[16];
  int32_t back_element_is_cpe[16];
  int32_t back_element_tag_select[16];
  int32_t lfe_element_tag_select[16];
  int32_t assoc_data_element_tag_select[16];
  int32_t cc_element_is_ind_sw[16];
  int32_t valid_cc_element_tag_select[16];
  int32_t channels;  // derived channel count
  int32_t comment_field_bytes;
  uint8_t comment_field_data[256];
};

// ADIF header.
struct _ADIFHEADER {
  int32_t copyright_id_present;
  char copyright_id[10];
  int32_t original_copy;
  int32_t home;
  int32_t bitstream_type;
  int32_t bitrate;
  int32_t num_program_config_elements;
  int32_t adif_buffer_fullness;
  _PROGCONFIG prog_config;
};

#endif  // AACDEC_AACDEC_RECORDS_H_
