#include "aacdec_transport.h"

namespace {

constexpr uint32_t kSyncword = 0xFFF;
constexpr int kSyncBits = 12;
// Bits a header check looks at behind a syncword: the longest fixed header.
constexpr int kCheckBits = 18;

// floor(v / 8) for negative v too.
int64_t FloorDiv8(int64_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

// The fixed header in the 16-bit layout of the new syntax.
uint32_t FixedHeader16(const _ADTSTRANSPORT* t) {
  const uint32_t word = static_cast<uint32_t>(t->fixed_header);
  return t->old_syntax ? (word >> 2) & 0xFFFF : word & 0xFFFF;
}

enum class Candidate { kAccepted, kRejected, kBadRateIndex };

// Looks at the fixed header behind a syncword candidate without consuming bits. The first
// accepted header becomes the reference that every later header must repeat.
Candidate CheckCandidate(_ADTSTRANSPORT* t, const CBitstream& bs) {
  const int stored_bits = t->old_syntax ? 18 : 16;
  if (!t->reference_fixed) {
    const uint32_t word = bs.PeekBits(stored_bits);
    const uint32_t word16 = t->old_syntax ? word >> 2 : word;
    if (((word16 >> 13) & 3) != 0) return Candidate::kRejected;  // layer
    // The sampling-frequency index indexes the rate and band tables, which end at 11.
    if (((word16 >> 6) & 15) > 11) return Candidate::kBadRateIndex;
    uint32_t reference = word;
    int fixed_bits = stored_bits;
    // In the old syntax an MPEG-2 header (ID 1) has no emphasis field.
    if (t->old_syntax && ((word >> 17) & 1)) {
      reference = word >> 2;
      fixed_bits = 16;
    }
    t->reference_header = static_cast<int32_t>(reference);
    t->fixed_bits = static_cast<int16_t>(fixed_bits);
    t->reference_fixed = 1;
    t->fixed_header = static_cast<int32_t>(word);
    return Candidate::kAccepted;
  }
  if (bs.PeekBits(t->fixed_bits) != static_cast<uint32_t>(t->reference_header)) {
    return Candidate::kRejected;
  }
  t->fixed_header = static_cast<int32_t>(bs.PeekBits(stored_bits));
  return Candidate::kAccepted;
}

// Shifts bits through a 12-bit register until a candidate passes the header check. Returns
// kSyncHeaderRead when one did (the position stands behind its syncword).
int Search(_ADTSTRANSPORT* t, CBitstream* bs, size_t length) {
  uint32_t reg;
  int32_t count;
  if (t->partial) {
    reg = static_cast<uint32_t>(t->saved_register);
    count = t->saved_count;
  } else if (length >= 3) {
    bs->ByteAlign();
    reg = bs->GetBits(kSyncBits);
    count = kSyncBits;
  } else {
    t->bytes_needed = 6;
    return kSyncNeedMoreData;
  }
  for (;;) {
    while (reg != kSyncword && bs->BitsLeft() > 0) {
      if (count >= kMaxSyncSearchBits) {
        t->partial = 0;
        return kSyncFailed;
      }
      reg = ((reg << 1) & 0xFFE) | bs->GetBit();
      ++count;
    }
    if (bs->BitsLeft() < kCheckBits) {
      t->partial = 1;
      t->saved_register = static_cast<int32_t>(reg);
      t->saved_count = count;
      t->skip_bits = static_cast<int16_t>(bs->GetProcessedBits() & 7);
      t->bytes_needed = 18;
      return kSyncNeedMoreData;
    }
    // A rejected candidate resumes the search one bit after its first bit.
    reg &= 0x7FF;
    switch (CheckCandidate(t, *bs)) {
      case Candidate::kAccepted:
        t->partial = 0;
        return kSyncHeaderRead;
      case Candidate::kBadRateIndex:
        t->partial = 0;
        return kSyncFailed;
      case Candidate::kRejected:
        break;
    }
  }
}

// Reads the header behind the syncword at the position once 15 bytes are available from the
// header's first byte; otherwise asks for the shortfall and resumes at the same position.
int ReadHeader(_ADTSTRANSPORT* t, CBitstream* bs, size_t length, int* frame_length) {
  const int64_t pos = bs->GetProcessedBits();
  const int64_t available = static_cast<int64_t>(length) - FloorDiv8(pos - kSyncBits);
  if (available < kMaxAdtsHeaderBytes) {
    t->bytes_needed = static_cast<int32_t>(kMaxAdtsHeaderBytes - available);
    t->skip_bits = static_cast<int16_t>(pos & 7);
    return kSyncNeedMoreData;
  }
  bs->SkipBits(t->fixed_bits);
  t->variable_header = static_cast<int32_t>(bs->GetBits(28));
  const AdtsHeaderFields h = mp2GetHeaderFields(t);
  if (!h.protection_absent) {
    if (!t->old_syntax) {
      for (int i = 0; i < h.number_of_raw_data_blocks_in_frame; ++i) {
        t->raw_data_block_position[i] = static_cast<int32_t>(bs->GetBits(16));
      }
    }
    t->crc_check = static_cast<uint16_t>(bs->GetBits(16));
  }
  t->header_bytes = static_cast<int16_t>(mp2HeaderBits(t) / 8);
  t->state = kTransportSearching;
  *frame_length = h.frame_length;
  return kSyncHeaderRead;
}

void ResetTransport(_ADTSTRANSPORT* t, int old_syntax) {
  *t = _ADTSTRANSPORT{};
  t->sync_length = kSyncBits;
  t->syncword = static_cast<int16_t>(kSyncword);
  t->old_syntax = old_syntax;
}

}  // namespace

void mp2InitTransport(_ADTSTRANSPORT* t) { ResetTransport(t, 0); }

void mp2SetOldSyntax(_ADTSTRANSPORT* t) { ResetTransport(t, 1); }

int mp2SyncTransport(_ADTSTRANSPORT* t, const unsigned char* buffer, size_t length,
                     int* frame_length, int* bits_processed) {
  CBitstream bs;
  bs.InitBits(buffer, length);
  int dummy_length = 0;
  if (!frame_length) frame_length = &dummy_length;
  if (t->skip_bits) {
    bs.SkipBits(t->skip_bits);
    t->skip_bits = 0;
  }
  if (t->state == kTransportIdle) t->state = kTransportSearching;
  int result = kSyncFailed;
  if (t->state == kTransportSearching) {
    result = Search(t, &bs, length);
    if (result == kSyncHeaderRead) t->state = kTransportHeaderFound;
  }
  if (t->state == kTransportHeaderFound) result = ReadHeader(t, &bs, length, frame_length);
  if (bits_processed) *bits_processed = static_cast<int>(bs.GetProcessedBits());
  return result;
}

int mp2GetTranportFrameLength(const _ADTSTRANSPORT* t) {
  if (t->state != kTransportSearching && t->state != kTransportHeaderFound) return 0;
  return (t->variable_header >> 13) & 0x1FFF;
}

int mp2IsOldMPEG4ADTS(const _ADTSTRANSPORT* t) {
  return t->old_syntax && ((FixedHeader16(t) >> 15) & 1) == 0;
}

AdtsHeaderFields mp2GetHeaderFields(const _ADTSTRANSPORT* t) {
  const uint32_t f = FixedHeader16(t);
  const uint32_t v = static_cast<uint32_t>(t->variable_header);
  AdtsHeaderFields h;
  h.id = (f >> 15) & 1;
  h.layer = (f >> 13) & 3;
  h.protection_absent = (f >> 12) & 1;
  h.profile = (f >> 10) & 3;
  h.sampling_frequency_index = (f >> 6) & 15;
  h.channel_configuration = (f >> 2) & 7;
  h.frame_length = (v >> 13) & 0x1FFF;
  h.number_of_raw_data_blocks_in_frame = v & 3;
  return h;
}

int mp2HeaderBits(const _ADTSTRANSPORT* t) {
  const AdtsHeaderFields h = mp2GetHeaderFields(t);
  if (!t->old_syntax) {
    return h.protection_absent ? 56 : 72 + 16 * h.number_of_raw_data_blocks_in_frame;
  }
  // An old MPEG-4 header (ID 0) ends 2 bits into a byte. Only its whole bytes count: the payload
  // starts in the byte that holds the header's last 2 bits (Decode skips them), so the payload
  // length runs from that byte to the frame's end.
  const int f = t->fixed_bits;
  return h.protection_absent ? f + 40 : f + 56;
}

int kub_get_adif_header(_ADIFHEADER* header, CBitstream* bs, int single_fullness) {
  *header = _ADIFHEADER{};
  bs->SkipBits(32);  // "ADIF"
  header->copyright_id_present = static_cast<int32_t>(bs->GetBits(1));
  if (header->copyright_id_present) {
    for (int i = 0; i < 9; ++i) header->copyright_id[i] = static_cast<char>(bs->GetBits(8));
  }
  header->original_copy = static_cast<int32_t>(bs->GetBits(1));
  header->home = static_cast<int32_t>(bs->GetBits(1));
  header->bitstream_type = static_cast<int32_t>(bs->GetBits(1));
  header->bitrate = static_cast<int32_t>(bs->GetBits(23));
  header->num_program_config_elements = static_cast<int32_t>(bs->GetBits(4));
  const auto fullness = [&]() {
    return header->bitstream_type == 0 ? static_cast<int32_t>(bs->GetBits(20)) : 0;
  };
  if (single_fullness) header->adif_buffer_fullness = fullness();
  for (int i = 0; i <= header->num_program_config_elements; ++i) {
    if (!single_fullness) header->adif_buffer_fullness = fullness();
    program_config_element(&header->prog_config, bs);
  }
  return bs->ByteAlign();
}

int program_config_element(_PROGCONFIG* pce, CBitstream* bs) {
  *pce = _PROGCONFIG{};
  const auto bits = [bs](int n) { return static_cast<int32_t>(bs->GetBits(n)); };
  pce->element_instance_tag = bits(4);
  pce->object_type = bits(2);
  pce->sampling_frequency_index = bits(4);
  pce->num_front_channel_elements = bits(4);
  pce->num_side_channel_elements = bits(4);
  pce->num_back_channel_elements = bits(4);
  pce->num_lfe_channel_elements = bits(2);
  pce->num_assoc_data_elements = bits(3);
  pce->num_valid_cc_elements = bits(4);
  pce->mono_mixdown_present = bits(1);
  if (pce->mono_mixdown_present) pce->mono_mixdown_element_number = bits(4);
  pce->stereo_mixdown_present = bits(1);
  if (pce->stereo_mixdown_present) pce->stereo_mixdown_element_number = bits(4);
  pce->matrix_mixdown_idx_present = bits(1);
  if (pce->matrix_mixdown_idx_present) {
    pce->matrix_mixdown_idx = bits(2);
    pce->pseudo_surround_enable = bits(1);
  }
  const auto channel_elements = [&](int count, int32_t* is_cpe, int32_t* tag) {
    for (int i = 0; i < count; ++i) {
      is_cpe[i] = bits(1);
      tag[i] = bits(4);
      pce->channels += is_cpe[i] ? 2 : 1;
    }
  };
  channel_elements(pce->num_front_channel_elements, pce->front_element_is_cpe,
                   pce->front_element_tag_select);
  channel_elements(pce->num_side_channel_elements, pce->side_element_is_cpe,
                   pce->side_element_tag_select);
  channel_elements(pce->num_back_channel_elements, pce->back_element_is_cpe,
                   pce->back_element_tag_select);
  for (int i = 0; i < pce->num_lfe_channel_elements; ++i) {
    pce->lfe_element_tag_select[i] = bits(4);
    ++pce->channels;
  }
  for (int i = 0; i < pce->num_assoc_data_elements; ++i) {
    pce->assoc_data_element_tag_select[i] = bits(4);
  }
  for (int i = 0; i < pce->num_valid_cc_elements; ++i) {
    pce->cc_element_is_ind_sw[i] = bits(1);
    pce->valid_cc_element_tag_select[i] = bits(4);
    pce->channels += 2;
  }
  bs->ByteAlign();
  pce->comment_field_bytes = bits(8);
  for (int i = 0; i < pce->comment_field_bytes; ++i) {
    pce->comment_field_data[i] = static_cast<uint8_t>(bits(8));
  }
  pce->comment_field_data[pce->comment_field_bytes] = 0;
  return 0;
}
