/*
 * Parses the elements of an AAC raw data block into channel records and quantised spectral lines,
 * refusing values that would index outside them. single_lfe_channel_element and
 * channel_pair_element both lead into individual_channel_stream, which calls the other readers in
 * bitstream order. That order also carries data: ics_info sets max_sfb and the grouping,
 * section_data turns them into sections and the per-band book, scale_factor_data walks the bands,
 * and spectral_data turns the sections into line ranges. A nonzero code from a step ends the
 * channel at once and leaves its record partly filled. The CDecoder methods work on the decoder's
 * own reader and handle data stream and fill elements, the latter passing dynamic range data on to
 * the DRC record.
 */
#include "aacdec_syntax.h"

#include <algorithm>

#include "aacdec_decoder.h"
#include "aacdec_huffman.h"
#include "aacdec_tables.h"

namespace {

constexpr int kMaxLtpLongBands = 40;
constexpr int kExtDynamicRange = 11;
constexpr int kExcludeGroupChannels = 7;
// The division rounds down, so nine full groups fill 63 mask entries; a tenth would need entries
// up to 69.
constexpr int kMaxExcludeGroups = kMaxChannels / kExcludeGroupChannels;  // 9

// Needs max_sfb to be read already. Without data_present the lag, coefficient and flags keep their
// former values, so a user of the record must test data_present first.
void ltp_data(_INDIVIDUALCHANNELSTREAM* ics, _LTPINFO* ltp, CBitstream* bs) {
  ltp->data_present = static_cast<int32_t>(bs->GetBit());
  if (!ltp->data_present) return;
  ltp->lag = static_cast<int32_t>(bs->GetBits(11));
  ltp->coef = static_cast<int32_t>(bs->GetBits(3));
  // Limits the number of flags in the bitstream as well as the array index: with max_sfb 49 only
  // 40 bits are read.
  const int bands = std::min(ics->max_sfb, kMaxLtpLongBands);
  for (int sfb = 0; sfb < bands; ++sfb) ltp->long_used[sfb] = static_cast<int32_t>(bs->GetBit());
}

// Splits each window group's bands into runs that share one codebook, stored both per section (for
// spectral_data) and per band (for scale_factor_data).
int section_data(_INDIVIDUALCHANNELSTREAM* ics, CBitstream* bs) {
  const int len_bits = ics->window_sequence == EIGHT_SHORT_SEQUENCE ? 3 : 5;
  // The all-ones length means that another piece follows. For a long window 35 bands are coded as
  // 31 and 4, and exactly 31 bands as 31 and 0; for short windows the escape is 7.
  const uint32_t escape = (1u << len_bits) - 1;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int k = 0;
    int i = 0;
    while (k < ics->max_sfb) {
      // Zero-length sections do not advance k: the row and the data bound the loop.
      if (i >= kMaxGroupBands || bs->Overrun()) return kErrFrame;
      const int cb = static_cast<int>(bs->GetBits(4));
      int length = 0;
      uint32_t piece;
      do {
        piece = bs->GetBits(len_bits);
        length += static_cast<int>(piece);
        // Tested after each piece, so a chain of escapes ends as soon as it passes max_sfb, and
        // the store into sfb_cb below stays inside the coded bands.
        if (k + length > ics->max_sfb) return kErrFrame;
      } while (piece == escape);
      ics->sect_cb[g][i] = cb;
      ics->sect_start[g][i] = k;
      ics->sect_end[g][i] = k + length;
      for (int sfb = k; sfb < k + length; ++sfb) ics->sfb_cb[g][sfb] = cb;
      k += length;
      ++i;
    }
    // With max_sfb 0 this is 0, and spectral_data then reads nothing for the group.
    ics->num_sec[g] = i;
  }
  return 0;
}

// Reads through a local copy of the reader, so that its position stays in a register; the copy
// goes back once at the end (also after an error).
int scale_factor_data(_INDIVIDUALCHANNELSTREAM* ics, CBitstream* bs) {
  const HuffDecoder& sf = kub_scalefactor_decoder();
  CBitstream r = *bs;
  BitWindow window;
  // Scale factors, intensity positions and noise energies are coded as differences within their
  // own kind, so each has its own running value. None is reset at a new group; each carries on
  // from the last band of its kind.
  int scale_factor = ics->global_gain;
  int is_position = 0;
  int noise_energy = ics->global_gain - 90;
  bool first_noise = true;
  int result = 0;
  for (int g = 0; g < ics->num_window_groups && !result; ++g) {
    for (int sfb = 0; sfb < ics->max_sfb && !result; ++sfb) {
      const int cb = ics->sfb_cb[g][sfb];
      int index = 0;
      switch (cb) {
        case ZERO_HCB:
          // A band without lines takes no bits here and leaves the running values alone.
          ics->scale_factors[g][sfb] = 0;
          break;
        case RESERVED_HCB:
          result = kErrHuffmanCodebook;
          break;
        case NOISE_HCB:
          ics->noise_used = 1;
          if (first_noise) {
            window.Refill(r);
            // The first noise band of the channel holds a plain 9-bit number instead of a Huffman
            // codeword. With global_gain 150 and 300 read, the energy is 60 + 300 - 256 = 104.
            noise_energy += static_cast<int>(window.Top(9)) - 256;
            window.Skip(r, 9);
            first_noise = false;
          } else {
            if (kub_scalefactor_lookup(sf, r, window, &index)) {
              result = kErrFrame;
              // Leaves only the switch; the tests of result in both loop conditions then end the
              // parse.
              break;
            }
            noise_energy += index - kAacScalefactorIndexOffset;
          }
          ics->scale_factors[g][sfb] = noise_energy;
          break;
        case INTENSITY_HCB2:
        case INTENSITY_HCB:
          ics->is_used = 1;
          if (kub_scalefactor_lookup(sf, r, window, &index)) {
            result = kErrFrame;
            break;
          }
          is_position += index - kAacScalefactorIndexOffset;
          ics->scale_factors[g][sfb] = is_position;
          break;
        default:
          if (kub_scalefactor_lookup(sf, r, window, &index)) {
            result = kErrFrame;
            break;
          }
          // A table index equal to the offset means no change from the previous spectral band;
          // smaller indices lower the value.
          scale_factor += index - kAacScalefactorIndexOffset;
          if (scale_factor < 0) {
            result = kErrNegativeScalefactor;
            break;
          }
          ics->scale_factors[g][sfb] = scale_factor;
          break;
      }
    }
  }
  *bs = r;
  return result;
}

// number_pulse holds the count minus one, so 0 stands for one pulse and 3 for four; this is why
// the loops here and in kub_pulse_decode run up to and including it.
void pulse_data(_INDIVIDUALCHANNELSTREAM* ics, CBitstream* bs) {
  ics->number_pulse = static_cast<int32_t>(bs->GetBits(2));
  ics->pulse_start_sfb = static_cast<int32_t>(bs->GetBits(6));
  for (int i = 0; i <= ics->number_pulse; ++i) {
    ics->pulse_offset[i] = static_cast<int32_t>(bs->GetBits(5));
    ics->pulse_amp[i] = static_cast<int32_t>(bs->GetBits(4));
  }
}

// Adds the pulses to the quantised lines of a long window.
int kub_pulse_decode(const _INDIVIDUALCHANNELSTREAM* ics, int16_t* quant) {
  // The 6-bit start band can reach 63. A value equal to num_swb still has an offset entry, the end
  // of the last band, and is then refused by the line check in the loop.
  if (ics->pulse_start_sfb > ics->num_swb) return kErrFrame;
  int k = ics->swb_offset[ics->pulse_start_sfb];
  for (int i = 0; i <= ics->number_pulse; ++i) {
    k += ics->pulse_offset[i];
    if (k >= kFrameLines) return kErrFrame;
    const int amp = ics->pulse_amp[i];
    // The amplitude enlarges the magnitude: with amplitude 3, a line of 5 becomes 8 and one of -5
    // becomes -8. A zero line takes the negative branch and becomes -3.
    quant[k] = static_cast<int16_t>(quant[k] > 0 ? quant[k] + amp : quant[k] - amp);
  }
  return 0;
}

// Gives the magnitudes v[0..n) of an unsigned book their sign bits: one per nonzero value, in
// order, the first in the top bit of `signs`; a set bit negates. Without branches on the bits.
template <int kDim>
inline void ApplySigns(int16_t* v, uint32_t signs) {
  for (int i = 0; i < kDim; ++i) {
    // A zero value has no sign bit, so it neither uses nor shifts one out. With {3, 0, 1, 2} and
    // sign bits 1, 0, 1 the result is {-3, 0, 1, -2}.
    const uint32_t nonzero = v[i] != 0;
    const int16_t negate = static_cast<int16_t>((signs >> 31) & nonzero);
    signs <<= nonzero;
    // Two's complement negation: for negate 1, 3 ^ -1 is -4, and adding 1 gives -3; for negate 0
    // both steps change nothing.
    v[i] = static_cast<int16_t>((v[i] ^ -negate) + negate);
  }
}

// The escape of book 11's value +-16 (huffman_getescape) from the window of the next bits, where
// its prefix is at most 8 ones (magnitudes below 8192, the 21 bits inside the 32 the window holds);
// a longer one through the reader.
inline int16_t ReadEscape(CBitstream& r, BitWindow& window, int16_t value) {
  window.Refill(r);
  const uint32_t top = window.Top(32);
  // __builtin_clz is undefined for 0, so 32 ones in a row need their own case.
  const int ones = ~top ? __builtin_clz(~top) : 32;
  if (ones > 8) {
    CBitstream reader = r;
    value = reader.huffman_getescape(value);
    r = reader;
    // The reader has moved on without the window, whose bits now belong to an earlier position.
    window.Clear();
    return value;
  }
  // The prefix of ones ends with a zero, and ones + 4 bits follow below an implied leading 1. For
  // the bits 1 0 00011, ones is 1 and width 5, so the magnitude is 32 + 3 = 35 and 7 bits are
  // used.
  const int width = ones + 4;
  const int magnitude = (1 << width) + static_cast<int>((top << (ones + 1)) >> (32 - width));
  window.Skip(r, ones + 1 + width);
  return static_cast<int16_t>(value < 0 ? -magnitude : magnitude);
}

// The codewords of one section of book kBook over lines [start, end): kDim values per codeword,
// the unsigned books' sign bits, book 11's escapes. A codeword whose sign bits fit the lookup with
// it comes from one look at the next bits with its signs applied (JointCode); a codeword of up to
// kHuffLookupBits bits with more sign bits from the same look at 32 bits (HuffCode); a longer one
// from the linear search. The position lives in a local copy of the reader, so that it stays in a
// register; each book has its own loop, so that the values of a codeword go to their lines as
// fixed-size stores.
template <int kBook>
int spectral_section(const HuffDecoder& decoder, CBitstream* bs, int16_t* quant, int start,
                     int end) {
  constexpr int kDim = kBook <= 4 ? 4 : 2;
  // These books hold the sign within their values, so no sign bits follow their codewords.
  constexpr bool kSigned = kBook == 1 || kBook == 2 || kBook == 5 || kBook == 6;
  CBitstream r = *bs;
  const JointCodes& joint = *decoder.joint;
  BitWindow window;
  for (int k = start; k < end; k += kDim) {
    window.Refill(r);
    const uint32_t index = window.Top(kHuffLookupBits);
    // A length of 0 means that the joint table has no entry for these bits, and the codeword and
    // its signs are taken separately below.
    const int length = joint.length[index];
    int16_t v[kDim];
    bool escape = false;
    if (length) {
      for (int i = 0; i < kDim; ++i) v[i] = joint.values[index][i];
      escape = kBook == ESC_HCB && joint.escape[index];
      window.Skip(r, length);
    } else {
      const HuffCode& code = decoder.codes[index];
      int nonzero = 0;
      if (code.length) {
        for (int i = 0; i < kDim; ++i) v[i] = code.values[i];
        // The number of nonzero values is also the number of sign bits to take after the codeword.
        nonzero = code.nonzero;
        r.SkipBits(code.length);
      } else {
        CBitstream reader = r;
        const HuffEntry* entry = kub_huffman_decode_long(decoder, &reader);
        r = reader;
        if (!entry) {
          *bs = r;
          return kErrFrame;
        }
        for (int i = 0; i < kDim; ++i) {
          v[i] = entry->values[i];
          nonzero += v[i] != 0;
        }
      }
      if (!kSigned && nonzero) {
        // The signs of all values of a codeword come before its first escape, so they must be
        // consumed here; ReadEscape then takes the sign from +16 or -16.
        ApplySigns<kDim>(v, r.PeekBits(32));
        r.SkipBits(nonzero);
      }
      // This branch moved the reader directly. Without clearing, ReadEscape or the next Refill
      // would go on with bits from before the codeword.
      window.Clear();
      if (kBook == ESC_HCB) {
        for (int i = 0; i < kDim; ++i) escape |= v[i] == 16 || v[i] == -16;
      }
    }
    if (kBook == ESC_HCB && escape) {
      for (int i = 0; i < kDim; ++i) {
        // Escapes follow in the order of their values, so for {16, -16} the first one read belongs
        // to the first line.
        if (v[i] == 16 || v[i] == -16) v[i] = ReadEscape(r, window, v[i]);
      }
    }
    for (int i = 0; i < kDim; ++i) quant[k + i] = v[i];
  }
  *bs = r;
  return 0;
}

int spectral_data(const _INDIVIDUALCHANNELSTREAM* ics, int16_t* quant, CBitstream* bs) {
  using Section = int (*)(const HuffDecoder&, CBitstream*, int16_t*, int, int);
  // Indexed by codebook number. The null entry for book 0 is not called, because zero sections are
  // skipped before the lookup.
  static constexpr Section kSections[ESC_HCB + 1] = {
      nullptr,               spectral_section<1>, spectral_section<2>,  spectral_section<3>,
      spectral_section<4>,   spectral_section<5>, spectral_section<6>,  spectral_section<7>,
      spectral_section<8>,   spectral_section<9>, spectral_section<10>, spectral_section<11>};
  // Only sections with coded lines are written below, so zero, noise and intensity bands and the
  // lines above max_sfb get their zeros here.
  std::fill_n(quant, kFrameLines, int16_t{0});
  int group_start = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    for (int s = 0; s < ics->num_sec[g]; ++s) {
      const int cb = ics->sect_cb[g][s];
      if (cb == ZERO_HCB || cb == NOISE_HCB || cb == INTENSITY_HCB2 || cb == INTENSITY_HCB) {
        continue;
      }
      if (cb > ESC_HCB) return kErrFrame;  // 12 is refused by the scalefactor data already
      // Section bounds are band numbers, and sect_sfb_offset turns them into lines relative to the
      // start of the group.
      const int start = group_start + ics->sect_sfb_offset[g][ics->sect_start[g][s]];
      const int end = group_start + ics->sect_sfb_offset[g][ics->sect_end[g][s]];
      if (int r = kSections[cb](kub_huffman_decoder(cb), bs, quant, start, end)) return r;
    }
    group_start += 128 * ics->window_group_length[g];
  }
  return 0;
}

// Returns the number of groups, which is also their length in bytes, since seven channel flags and
// the continuation bit make eight bits. It returns -1 when a group beyond the limit is announced.
int excluded_channels(_DRCINFO* drc, CBitstream* bs) {
  int groups = 0;
  int channel = 0;
  uint32_t additional;
  do {
    // Tested before the group is read, so that no mask entry past the last full group is written.
    if (groups >= kMaxExcludeGroups) return -1;
    for (int i = 0; i < kExcludeGroupChannels; ++i) {
      drc->exclude_mask[channel++] = static_cast<int32_t>(bs->GetBit());
    }
    additional = bs->GetBit();
    drc->additional_excluded_chns[groups++] = static_cast<int32_t>(additional);
  } while (additional);
  return groups;
}

// The second channel of a common-window pair: what ics_info and the M/S mask set in the first
// (the rest of the record is the second channel's own parse).
void CopyIcsInfo(const _INDIVIDUALCHANNELSTREAM& from, _INDIVIDUALCHANNELSTREAM* to) {
  to->max_sfb = from.max_sfb;
  to->num_swb = from.num_swb;
  to->num_window_groups = from.num_window_groups;
  to->num_windows = from.num_windows;
  to->window_sequence = from.window_sequence;
  std::copy_n(from.window_group_length, kMaxWindows, to->window_group_length);
  to->window_shape = from.window_shape;
  to->scale_factor_grouping = from.scale_factor_grouping;
  for (int g = 0; g < from.num_window_groups; ++g) {
    // One entry more than there are bands, because the end of a band is the offset of the next.
    std::copy_n(from.sect_sfb_offset[g], from.num_swb + 1, to->sect_sfb_offset[g]);
    std::copy_n(from.ms_used[g], kMaxBands, to->ms_used[g]);
  }
  std::copy_n(from.swb_offset, from.num_swb + 1, to->swb_offset);
  to->ms_mask_present = from.ms_mask_present;
  to->predictor_data_present = from.predictor_data_present;
  to->ltp[0] = from.ltp[0];
  to->ltp[1] = from.ltp[1];
}

}  // namespace

// sf_index must be 0 to 11, as it selects the band count before any other check. The LTP and
// prediction flags are cleared first, since short windows and an unset flag don't write them and
// those of the previous frame would remain.
int ics_info(_INDIVIDUALCHANNELSTREAM* ics, CBitstream* bs, int sf_index, int profile,
             int common_window) {
  bs->GetBit();  // ics_reserved_bit
  ics->window_sequence = static_cast<int32_t>(bs->GetBits(2));
  ics->window_shape = static_cast<int32_t>(bs->GetBit());
  ics->predictor_data_present = 0;
  ics->ltp[0].data_present = 0;
  ics->ltp[1].data_present = 0;
  ics->scale_factor_grouping = 0;
  if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) {
    ics->max_sfb = static_cast<int32_t>(bs->GetBits(4));
    if (ics->max_sfb > num_swb_short_window[sf_index]) {
      // The refused count doesn't stay in the record, so later loops over its bands find none
      // instead of running past the tables.
      ics->max_sfb = 0;
      return kErrFrame;
    }
    ics->scale_factor_grouping = static_cast<int32_t>(bs->GetBits(7));
  } else {
    ics->max_sfb = static_cast<int32_t>(bs->GetBits(6));
    if (ics->max_sfb > num_swb_long_window[sf_index]) {
      ics->max_sfb = 0;
      return kErrFrame;
    }
    ics->predictor_data_present = static_cast<int32_t>(bs->GetBit());
    if (ics->predictor_data_present) {
      if (profile != kProfileLtp) return kErrMainProfile;
      ltp_data(ics, &ics->ltp[0], bs);
      // In a common-window pair the second channel has no ics_info of its own; its LTP set is read
      // here, and CopyIcsInfo hands both sets over.
      if (common_window) ltp_data(ics, &ics->ltp[1], bs);
    }
  }
  // Comes last because it derives the groups and offsets from the window sequence and grouping
  // bits just read.
  return kub_window_grouping_info(ics, sf_index);
}

int individual_channel_stream(_INDIVIDUALCHANNELSTREAM* ics, int16_t* quant, CBitstream* bs,
                              int sf_index, int profile, int common_window) {
  ics->global_gain = static_cast<int32_t>(bs->GetBits(8));
  // With a common window, channel_pair_element has already filled the window and band fields.
  // Otherwise no M/S mask is sent either, so an old one is switched off.
  if (!common_window) {
    ics->ms_mask_present = 0;
    if (int r = ics_info(ics, bs, sf_index, profile, 0)) return r;
  }
  // scale_factor_data only sets these flags, so they must be cleared for each channel.
  ics->is_used = 0;
  ics->noise_used = 0;
  if (int r = section_data(ics, bs)) return r;
  if (int r = scale_factor_data(ics, bs)) return r;
  ics->pulse_data_present = static_cast<int32_t>(bs->GetBit());
  if (ics->pulse_data_present) pulse_data(ics, bs);
  ics->tns_data_present = static_cast<int32_t>(bs->GetBit());
  if (ics->tns_data_present) {
    if (int r = tns_data(ics, &ics->tns, bs)) return r;
  }
  ics->gain_control_data_present = static_cast<int32_t>(bs->GetBit());
  if (ics->gain_control_data_present) return kErrGainControl;
  if (int r = spectral_data(ics, quant, bs)) return r;
  if (ics->pulse_data_present) {
    // Pulses are read before the spectrum but can be added only after it, since spectral_data
    // clears and rewrites quant. An error in the spectral data is therefore reported ahead of this
    // one.
    if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) return kErrPulseInShort;
    if (int r = kub_pulse_decode(ics, quant)) return r;
  }
  return 0;
}

int single_lfe_channel_element(_ELEMENT* element, int16_t* quant, CBitstream* bs, int sf_index,
                               int profile) {
  element->element_instance_tag = static_cast<int32_t>(bs->GetBits(4));
  element->common_window = 0;
  return individual_channel_stream(&element->ics[0], quant, bs, sf_index, profile, 0);
}

int channel_pair_element(_ELEMENT* element, int16_t* quant0, int16_t* quant1, CBitstream* bs,
                         int sf_index, int profile) {
  element->element_instance_tag = static_cast<int32_t>(bs->GetBits(4));
  element->common_window = static_cast<int32_t>(bs->GetBit());
  _INDIVIDUALCHANNELSTREAM& first = element->ics[0];
  if (element->common_window) {
    if (int r = ics_info(&first, bs, sf_index, profile, 1)) return r;
    first.ms_mask_present = static_cast<int32_t>(bs->GetBits(2));
    for (int g = 0; g < first.num_window_groups; ++g) {
      for (int sfb = 0; sfb < first.max_sfb; ++sfb) {
        // Flags are in the bitstream only for mask value 1. Other values store zeros, so ms_used
        // must be read together with ms_mask_present.
        first.ms_used[g][sfb] = first.ms_mask_present == 1 ? static_cast<int32_t>(bs->GetBit()) : 0;
      }
    }
    // Must follow the mask loop and precede the second channel's stream, which skips ics_info and
    // relies on these fields.
    CopyIcsInfo(first, &element->ics[1]);
  }
  if (int r = individual_channel_stream(&first, quant0, bs, sf_index, profile,
                                        element->common_window)) {
    return r;
  }
  const int r = individual_channel_stream(&element->ics[1], quant1, bs, sf_index, profile,
                                          element->common_window);
  return r > 0 ? r : 0;
}

int tns_data(const _INDIVIDUALCHANNELSTREAM* ics, _TNSINFO* tns, CBitstream* bs) {
  const bool is_short = ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  // Clears all windows, not just those in use, so that a long frame after a short one shows no
  // leftover filters.
  for (int w = 0; w < kMaxWindows; ++w) {
    tns->n_filt[w] = 0;
    tns->coef_res[w] = 0;
  }
  for (int w = 0; w < ics->num_windows; ++w) {
    tns->n_filt[w] = static_cast<int32_t>(bs->GetBits(is_short ? 1 : 2));
    if (!tns->n_filt[w]) continue;
    // Stored as the resolution in bits, 3 or 4, which kub_tns_coefficient takes directly.
    tns->coef_res[w] = static_cast<int32_t>(bs->GetBit()) + 3;
    for (int f = 0; f < tns->n_filt[w]; ++f) {
      tns->length[w][f] = static_cast<int32_t>(bs->GetBits(is_short ? 4 : 6));
      tns->order[w][f] = static_cast<int32_t>(bs->GetBits(is_short ? 3 : 5));
      tns->direction[w][f] = 0;
      tns->coef_compress[w][f] = 0;
      // A filter of order 0 has no direction, compression or coefficient bits, but its length
      // still counts when TNS_Core places the next filter.
      if (!tns->order[w][f]) continue;
      tns->direction[w][f] = static_cast<int32_t>(bs->GetBit());
      tns->coef_compress[w][f] = static_cast<int32_t>(bs->GetBit());
      const int width = tns->coef_res[w] - tns->coef_compress[w][f];
      for (int i = 0; i < tns->order[w][f]; ++i) {
        const int raw = static_cast<int>(bs->GetBits(width));
        // For width 3, a raw 5 is at least 4 and becomes 5 - 8 = -3, while 3 stays 3.
        const int code = raw >= (1 << (width - 1)) ? raw - (1 << width) : raw;  // sign-extended
        // Compression shortens the code by one bit but not its step size, so the table follows
        // coef_res and not width.
        tns->coef[w][f][i] = kub_tns_coefficient(tns->coef_res[w], code);
      }
    }
  }
  return 0;
}

int dynamic_range_info(_DRCINFO* drc, CBitstream* bs) {
  // The first byte is the 4-bit extension type, already read by extension_payload, plus the four
  // presence flags spread through this function.
  int bytes = 1;
  drc->num_bands = 1;
  if (bs->GetBit()) {  // pce_tag_present
    drc->pce_instance_tag = static_cast<int32_t>(bs->GetBits(4));
    bs->SkipBits(4);  // drc_tag_reserved_bits
    ++bytes;
  }
  drc->excluded_chns_present = static_cast<int32_t>(bs->GetBit());
  if (drc->excluded_chns_present) {
    const int groups = excluded_channels(drc, bs);
    if (groups < 0) return -1;
    bytes += groups;
  }
  if (bs->GetBit()) {  // drc_bands_present
    // An increment of 3 gives 4 bands: one byte here, 4 for the band tops and 4 for the gains
    // below, 10 with the first byte if nothing else is present.
    drc->num_bands += static_cast<int32_t>(bs->GetBits(4));  // drc_band_incr
    bs->SkipBits(4);                                          // drc_interpolation_scheme
    ++bytes;
    for (int i = 0; i < drc->num_bands; ++i) {
      drc->drc_band_top[i] = static_cast<int32_t>(bs->GetBits(8));
      ++bytes;
    }
  }
  if (bs->GetBit()) {  // prog_ref_level_present
    drc->prog_ref_level = static_cast<int32_t>(bs->GetBits(7));
    bs->SkipBits(1);  // prog_ref_level_reserved_bits
    ++bytes;
  }
  // Runs for the single default band too, so at least one gain is always read.
  for (int i = 0; i < drc->num_bands; ++i) {
    drc->dyn_rng_sgn[i] = static_cast<int32_t>(bs->GetBit());
    drc->dyn_rng_ctl[i] = static_cast<int32_t>(bs->GetBits(7));
    ++bytes;
  }
  return bytes;
}

// Returns the number of payload bytes, up to 510, so a nonzero result is a length and not an error
// code.
int CDecoder::data_stream_element(_DECODERFRAMEINFO* info) {
  bs.GetBits(4);  // element_instance_tag
  const bool align = bs.GetBit() != 0;
  int count = static_cast<int>(bs.GetBits(8));
  if (count == 255) count += static_cast<int>(bs.GetBits(8));
  // Alignment comes after the count and before the payload; elsewhere it would shift every byte
  // that follows.
  if (align) bs.ByteAlign();
  // A ring: byte by byte, each at dse_count modulo its size.
  constexpr int kRing = static_cast<int>(sizeof(info->dse_data));
  for (int i = 0; i < count; ++i) {
    info->dse_data[info->dse_count % kRing] = static_cast<uint8_t>(bs.GetBits(8));
    // The counter itself is not wrapped, so it gives the total written, while the newest bytes
    // replace the oldest once the ring is full.
    ++info->dse_count;
  }
  return count;
}

int CDecoder::fill_element() {
  int count = static_cast<int>(bs.GetBits(4));
  // The escape byte counts from 14: a 0 gives 14 bytes and a 255 gives 269.
  if (count == 15) count += static_cast<int>(bs.GetBits(8)) - 1;
  while (count > 0 && !bs.Overrun()) {
    const int used = extension_payload(count);
    if (used < 0) return kErrFrame;
    // A payload that used nothing would leave count unchanged and repeat the loop without end.
    if (used == 0) break;
    count -= used;
  }
  return 0;
}

int CDecoder::extension_payload(int count) {
  const int type = static_cast<int>(bs.GetBits(4));
  if (type == kExtDynamicRange) {
    drc.present = 1;
    return dynamic_range_info(&drc, &bs);
  }
  bs.SkipBits(4);
  // The type, the 4 bits above and these bits add up to 8 * count: for 3 bytes, 4 + 4 + 16 = 24.
  // An unhandled payload is thus passed over whole.
  bs.SkipBits(8 * static_cast<int64_t>(count - 1));
  return count;
}
