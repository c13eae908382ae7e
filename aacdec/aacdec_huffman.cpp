#include "aacdec_huffman.h"

namespace {

// Direct lookup of the codewords of up to kLookupBits bits: the entry whose codeword is a prefix
// of the next kLookupBits bits, or -1 when the codeword is longer (then the linear search runs).
// The codes are prefix-free, so the lookup finds the entry the linear search finds.
constexpr int kLookupBits = 10;

struct LookupTables {
  int16_t spectral[kAacNumSpectrumBooks + 1][1 << kLookupBits];
  int16_t scalefactor[1 << kLookupBits];
  LookupTables() {
    const LengthOrderedBooks& books = kub_huffman_books();
    for (int b = 0; b <= kAacNumSpectrumBooks; ++b) Fill(books.spectral[b], spectral[b]);
    Fill(books.scalefactor, scalefactor);
  }
  static void Fill(const HuffBook& book, int16_t* table) {
    for (int i = 0; i < (1 << kLookupBits); ++i) table[i] = -1;
    for (int i = 0; i < book.count; ++i) {
      const int length = book.entries[i].length;
      if (length > kLookupBits) break;  // ordered by length
      const uint32_t first = book.entries[i].codeword << (kLookupBits - length);
      for (uint32_t s = 0; s < (1u << (kLookupBits - length)); ++s) {
        table[first | s] = static_cast<int16_t>(i);
      }
    }
  }
};

const LookupTables& Lookup() {
  static const LookupTables tables;
  return tables;
}

const HuffEntry* Decode(const HuffBook& book, const int16_t* table, CBitstream* bs) {
  const int i = table[bs->PeekBits(kLookupBits)];
  if (i < 0) return kub_huffman_decode(book, bs);
  bs->SkipBits(book.entries[i].length);
  return &book.entries[i];
}

}  // namespace

const HuffEntry* kub_huffman_decode(const HuffBook& book, CBitstream* bs) {
  int length = book.entries[0].length;
  uint32_t code = bs->GetBits(length);
  for (int i = 0; i < book.count; ++i) {
    const HuffEntry& entry = book.entries[i];
    while (entry.length > length) {
      code = (code << 1) | bs->GetBit();
      ++length;
    }
    if (code == entry.codeword) return &entry;
  }
  return nullptr;
}

int huffman_spectral_data(int codebook, CBitstream* bs, int16_t* out) {
  const HuffBook& book = kub_huffman_books().spectral[codebook];
  const HuffEntry* entry = Decode(book, Lookup().spectral[codebook], bs);
  if (!entry) return kErrFrame;
  for (int i = 0; i < book.dimension; ++i) out[i] = entry->values[i];
  return 0;
}

int huffman_scale_factor(CBitstream* bs, int* index) {
  const HuffEntry* entry = Decode(kub_huffman_books().scalefactor, Lookup().scalefactor, bs);
  if (!entry) return kErrFrame;
  *index = entry->values[0];
  return 0;
}

int16_t CBitstream::huffman_getescape(int16_t value) {
  if (value != 16 && value != -16) return value;
  // The prefix ends at the first 0; past the buffer end every bit is 0.
  int64_t ones = 0;
  while (GetBit()) ++ones;
  const int64_t width = ones + 4;
  uint32_t word;
  if (width > 16) {
    SkipBits(width - 16);
    word = GetBits(16);
  } else {
    word = GetBits(static_cast<int>(width));
  }
  // 2^width + word, held in 16 bits.
  const uint32_t magnitude = ((width < 16 ? (1u << width) : 0u) + word) & 0xFFFF;
  const uint32_t result = value < 0 ? (0u - magnitude) & 0xFFFF : magnitude;
  return static_cast<int16_t>(static_cast<uint16_t>(result));
}

int kub_window_grouping_info(_INDIVIDUALCHANNELSTREAM* ics, int sf_index) {
  for (int g = 0; g < kMaxWindows; ++g) ics->window_group_length[g] = 0;
  if (ics->window_sequence != EIGHT_SHORT_SEQUENCE) {
    ics->num_windows = 1;
    ics->num_window_groups = 1;
    ics->window_group_length[0] = 1;
    ics->num_swb = num_swb_long_window[sf_index];
    const uint16_t* offsets = swb_offset_long_window[sf_index];
    for (int b = 0; b <= ics->num_swb; ++b) {
      ics->swb_offset[b] = offsets[b];
      ics->sect_sfb_offset[0][b] = offsets[b];
    }
    return 0;
  }
  ics->num_windows = 8;
  ics->num_window_groups = 1;
  ics->window_group_length[0] = 1;
  for (int i = 0; i < 7; ++i) {
    if (ics->scale_factor_grouping & (1 << (6 - i))) {
      ++ics->window_group_length[ics->num_window_groups - 1];
    } else {
      ics->window_group_length[ics->num_window_groups++] = 1;
    }
  }
  ics->num_swb = num_swb_short_window[sf_index];
  const uint16_t* offsets = swb_offset_short_window[sf_index];
  for (int b = 0; b <= ics->num_swb; ++b) ics->swb_offset[b] = offsets[b];
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int offset = 0;
    for (int b = 0; b < ics->num_swb; ++b) {
      ics->sect_sfb_offset[g][b] = offset;
      offset += (offsets[b + 1] - offsets[b]) * ics->window_group_length[g];
    }
    ics->sect_sfb_offset[g][ics->num_swb] = offset;
  }
  return 0;
}
