// Syntax of the channel elements of an AAC raw data block (ISO/IEC 14496-3 subpart 4:
// single_channel_element and lfe_channel_element Table 4.4 and 4.9, channel_pair_element 4.5,
// ics_info 4.6, individual_channel_stream 4.50, section_data 4.52, scale_factor_data 4.53,
// pulse_data 4.7, tns_data 4.48, spectral_data 4.56, dynamic_range_info 4.59).
//
// Every parser returns 0 or a frame error code. Every field that indexes an array or bounds a
// loop is checked right after it is read: max_sfb against the band count of the window type,
// sections against max_sfb and the 120 entries of a group row, pulse positions against the 1024
// lines, excluded-channel groups against the 64 channels. Such a refusal is kErrFrame, before any
// array is touched.
#ifndef AACDEC_AACDEC_SYNTAX_H_
#define AACDEC_AACDEC_SYNTAX_H_

#include <cstdint>

#include "aacdec_bitstream.h"
#include "aacdec_records.h"

// Profile in ADTS numbering whose predictor data are long-term prediction data.
constexpr int kProfileLtp = 3;

// Reads ics_info into ics and derives its window grouping and band offsets. With profile 3 a set
// predictor_data_present carries LTP data (two sets in a common-window pair); with any other
// profile it fails with 7.
int ics_info(_INDIVIDUALCHANNELSTREAM* ics, CBitstream* bs, int sf_index, int profile,
             int common_window);
// Reads one individual channel stream; quant[1024] receives its quantised lines.
int individual_channel_stream(_INDIVIDUALCHANNELSTREAM* ics, int16_t* quant, CBitstream* bs,
                              int sf_index, int profile, int common_window);
// SCE or LFE (element id already read).
int single_lfe_channel_element(_ELEMENT* element, int16_t* quant, CBitstream* bs, int sf_index,
                               int profile);
// CPE (element id already read); quant0 and quant1 receive the two channels' lines.
int channel_pair_element(_ELEMENT* element, int16_t* quant0, int16_t* quant1, CBitstream* bs,
                         int sf_index, int profile);
// TNS side information of one channel; the coefficients are dequantised at once.
int tns_data(const _INDIVIDUALCHANNELSTREAM* ics, _TNSINFO* tns, CBitstream* bs);
// Reads dynamic_range_info into drc; returns its length in bytes, or -1 when it announces more
// excluded channels than the 64 the record holds.
int dynamic_range_info(_DRCINFO* drc, CBitstream* bs);

#endif  // AACDEC_AACDEC_SYNTAX_H_
