/*
 * Turns the Huffman codebooks into direct lookup tables, decodes codewords and escape values, and
 * derives the window groups and band offsets of a channel stream. A codeword of up to
 * kHuffLookupBits bits resolves in one table read; a longer one goes through a second table chosen
 * by its leading bits, and bits that match neither fall back to a bit-by-bit search. The tables
 * sit in one process-wide object built at the first request for a decoder, and each HuffDecoder is
 * a set of pointers into it. huffman_getescape expects a value that already carries its sign, so
 * sign bits are read before it.
 */
#include "aacdec_huffman.h"

#include <algorithm>
#include <vector>

namespace {

// The second-level tables of one book's codewords longer than kHuffLookupBits bits.
struct LongCodes {
  uint16_t offset[1 << kHuffLookupBits] = {};
  uint8_t bits[1 << kHuffLookupBits] = {};
  std::vector<int16_t> entries;
  explicit LongCodes(const HuffBook& book) {
    for (int i = 0; i < book.count; ++i) {
      const int extra = book.entries[i].length - kHuffLookupBits;
      if (extra <= 0) continue;
      const uint32_t prefix = book.entries[i].codeword >> extra;
      // The longest codeword under a prefix sets the index width of that prefix's table, so this
      // pass over the book must finish before offsets can be assigned.
      bits[prefix] = static_cast<uint8_t>(std::max<int>(bits[prefix], extra));
    }
    size_t size = 0;
    for (int p = 0; p < (1 << kHuffLookupBits); ++p) {
      offset[p] = static_cast<uint16_t>(size);
      if (bits[p]) size += size_t{1} << bits[p];
    }
    // Slots that no codeword fills stay -1, which sends kub_huffman_decode_long to the linear
    // search.
    entries.assign(size, -1);
    for (int i = 0; i < book.count; ++i) {
      const int extra = book.entries[i].length - kHuffLookupBits;
      if (extra <= 0) continue;
      const uint32_t codeword = book.entries[i].codeword;
      const uint32_t prefix = codeword >> extra;
      const int free = bits[prefix] - extra;  // bits after this codeword within the table's index
      // A codeword shorter than the table's index fills one slot for each value of the bits behind
      // it. With 3 index bits, a 12-bit codeword has extra 2 and free 1; if its last two bits are
      // 10, it fills slots 4 and 5.
      const uint32_t first = (codeword & ((1u << extra) - 1)) << free;
      for (uint32_t t = 0; t < (1u << free); ++t) {
        entries[offset[prefix] + first + t] = static_cast<int16_t>(i);
      }
    }
  }
};

// The decoders point into the arrays of this same object, so a copied or moved instance would
// carry pointers to the old one.
struct LookupTables {
  int16_t spectral[kAacNumSpectrumBooks + 1][1 << kHuffLookupBits];
  HuffCode codes[kAacNumSpectrumBooks + 1][1 << kHuffLookupBits];
  JointCodes joint[kAacNumSpectrumBooks + 1];
  int16_t scalefactor[1 << kHuffLookupBits];
  ScalefactorCode scalefactor_codes[1 << kHuffLookupBits];
  HuffDecoder spectral_decoders[kAacNumSpectrumBooks + 1];
  HuffDecoder scalefactor_decoder;
  std::vector<LongCodes> long_codes;  // the spectral books 0..11, then the scalefactor book
  LookupTables() {
    const LengthOrderedBooks& books = kub_huffman_books();
    // All books are added before any pointer is taken: LongCodes holds offset and bits inline, so
    // a vector that grew later would move them and leave the decoders dangling.
    for (int b = 0; b <= kAacNumSpectrumBooks; ++b) long_codes.emplace_back(books.spectral[b]);
    long_codes.emplace_back(books.scalefactor);
    for (int b = 0; b <= kAacNumSpectrumBooks; ++b) {
      Fill(books.spectral[b], spectral[b]);
      FillCodes(books.spectral[b], spectral[b], codes[b]);
      FillJoint(books.spectral[b], &joint[b]);
      const LongCodes& l = long_codes[b];
      spectral_decoders[b] = HuffDecoder{&books.spectral[b], spectral[b], codes[b], &joint[b],
                                         nullptr, l.offset, l.bits, l.entries.data()};
    }
    Fill(books.scalefactor, scalefactor);
    for (int i = 0; i < (1 << kHuffLookupBits); ++i) {
      const int e = scalefactor[i];
      // A codeword has at least one bit, so a packed value is 256 or more and 0 is free to mean a
      // longer codeword. Length 3 with index 59 packs to 3 * 256 + 59 = 827.
      scalefactor_codes[i] =
          e < 0 ? 0
                : static_cast<ScalefactorCode>(books.scalefactor.entries[e].length << 8 |
                                               books.scalefactor.entries[e].values[0]);
    }
    const LongCodes& l = long_codes.back();
    scalefactor_decoder = HuffDecoder{&books.scalefactor, scalefactor, nullptr, nullptr,
                                      scalefactor_codes, l.offset, l.bits, l.entries.data()};
  }
  // Every codeword whose sign bits (one per nonzero value of an unsigned book, in order; set
  // negates) fit the lookup with it, once per sign pattern, with the signs applied.
  static void FillJoint(const HuffBook& book, JointCodes* joint) {
    *joint = JointCodes{};
    for (int i = 0; i < book.count; ++i) {
      const HuffEntry& entry = book.entries[i];
      int nonzero = 0;
      for (int v = 0; v < book.dimension; ++v) nonzero += entry.values[v] != 0;
      const int signs = book.is_signed ? 0 : nonzero;
      const int length = entry.length + signs;
      // Skipped combinations keep length 0 from the clearing above, which tells the reader to use
      // HuffCode instead.
      if (length > kHuffLookupBits) continue;
      for (uint32_t s = 0; s < (1u << signs); ++s) {
        int16_t values[4] = {};
        bool escape = false;
        int bit = signs;
        for (int v = 0; v < book.dimension; ++v) {
          int value = entry.values[v];
          // The first nonzero value takes the highest bit of s, as its sign comes first in the
          // stream. The tests before --bit matter: a zero value must not use up a sign bit. For
          // values 1, 0, 2 and s = 01 the result is 1, 0, -2.
          if (value && signs && ((s >> --bit) & 1)) value = -value;
          values[v] = static_cast<int16_t>(value);
          escape |= value == 16 || value == -16;  // book 11's escape mark
        }
        const uint32_t first = ((entry.codeword << signs) | s) << (kHuffLookupBits - length);
        for (uint32_t t = 0; t < (1u << (kHuffLookupBits - length)); ++t) {
          joint->length[first | t] = static_cast<uint8_t>(length);
          joint->escape[first | t] = escape;
          std::copy_n(values, 4, joint->values[first | t]);
        }
      }
    }
  }
  // The codeword of each lookup index with its values (spectral values fit 8 bits: at most 16
  // in magnitude).
  static void FillCodes(const HuffBook& book, const int16_t* lookup, HuffCode* codes) {
    for (int i = 0; i < (1 << kHuffLookupBits); ++i) {
      // A longer codeword leaves the zeroed record, whose length 0 marks it as not held here.
      HuffCode c{};
      if (lookup[i] >= 0) {
        const HuffEntry& entry = book.entries[lookup[i]];
        c.length = entry.length;
        for (int v = 0; v < book.dimension && v < 4; ++v) {
          c.values[v] = static_cast<int8_t>(entry.values[v]);
          c.nonzero = static_cast<uint8_t>(c.nonzero + (entry.values[v] != 0));
        }
      }
      codes[i] = c;
    }
  }
  // The entry whose codeword is a prefix of the next kHuffLookupBits bits, or -1 when the
  // codeword is longer. The codes are prefix-free, so the lookup finds the entry the linear
  // search finds.
  static void Fill(const HuffBook& book, int16_t* table) {
    for (int i = 0; i < (1 << kHuffLookupBits); ++i) table[i] = -1;
    for (int i = 0; i < book.count; ++i) {
      const int length = book.entries[i].length;
      if (length > kHuffLookupBits) break;  // ordered by length
      // The codeword is moved to the top of the index and repeated for all values of the bits
      // below. The 3-bit codeword 101 gives first = 640 and fills 640 to 767.
      const uint32_t first = book.entries[i].codeword << (kHuffLookupBits - length);
      for (uint32_t s = 0; s < (1u << (kHuffLookupBits - length)); ++s) {
        table[first | s] = static_cast<int16_t>(i);
      }
    }
  }
};

const LookupTables& Lookup() {
  // Initialisation of a local static is thread-safe, so concurrent first callers wait for one
  // build.
  static const LookupTables tables;
  return tables;
}

}  // namespace

// The codebook indexes the array directly, so callers must keep it within 0..kAacNumSpectrumBooks.
const HuffDecoder& kub_huffman_decoder(int codebook) {
  return Lookup().spectral_decoders[codebook];
}

const HuffDecoder& kub_scalefactor_decoder() { return Lookup().scalefactor_decoder; }

// Needs a book of at least one entry, sorted by length, because code can only grow. On a null
// return the bits read so far stay consumed.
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

const HuffEntry* kub_huffman_decode_long(const HuffDecoder& decoder, CBitstream* bs) {
  const uint32_t bits = bs->PeekBits(32);  // codewords are at most 19 bits
  const uint32_t prefix = bits >> (32 - kHuffLookupBits);
  // The test also keeps the shift below valid, since extra = 0 would shift a 32-bit value by 32.
  if (const int extra = decoder.long_bits[prefix]) {
    const int i = decoder.long_entries[decoder.long_offset[prefix] +
                                       ((bits << kHuffLookupBits) >> (32 - extra))];
    if (i >= 0) {
      const HuffEntry& entry = decoder.book->entries[i];
      // Only the codeword's own length is skipped, not the full index width; the remaining index
      // bits belong to what follows.
      bs->SkipBits(entry.length);
      return &entry;
    }
  }
  // Nothing has been skipped yet, so the search starts again at the codeword's first bit.
  return kub_huffman_decode(*decoder.book, bs);
}

int huffman_spectral_data(int codebook, CBitstream* bs, int16_t* out) {
  const HuffDecoder& decoder = kub_huffman_decoder(codebook);
  const HuffEntry* entry = kub_huffman_lookup(decoder, bs);
  if (!entry) return kErrFrame;
  for (int i = 0; i < decoder.book->dimension; ++i) out[i] = entry->values[i];
  return 0;
}

int huffman_scale_factor(CBitstream* bs, int* index) {
  // The position is written back after a failed lookup too, so the caller's reader moves in both
  // cases.
  CBitstream reader = *bs;
  BitWindow window;
  const int result = kub_scalefactor_lookup(kub_scalefactor_decoder(), reader, window, index);
  *bs = reader;
  return result;
}

int16_t CBitstream::huffman_getescape(int16_t value) {
  if (value != 16 && value != -16) return value;
  // The prefix ends at the first 0; past the buffer end every bit is 0.
  int64_t ones = 0;
  while (GetBit()) ++ones;
  // With bits 1 0 00011 there is one leading 1, so width is 5, word is 3 and the magnitude is 32 +
  // 3 = 35; a value of -16 then gives -35.
  const int64_t width = ones + 4;
  uint32_t word;
  if (width > 16) {
    // Only the low 16 bits of the result are kept, so the upper bits of a wide word are passed
    // over, yet the reader still advances by the whole width.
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
  // Lengths from an earlier frame are cleared so that groups beyond num_window_groups read 0.
  for (int g = 0; g < kMaxWindows; ++g) ics->window_group_length[g] = 0;
  if (ics->window_sequence != EIGHT_SHORT_SEQUENCE) {
    ics->num_windows = 1;
    ics->num_window_groups = 1;
    ics->window_group_length[0] = 1;
    ics->num_swb = num_swb_long_window[sf_index];
    const uint16_t* offsets = swb_offset_long_window[sf_index];
    // The loop includes num_swb itself, because the last offset is the end of the last band.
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
    // Bit 6 belongs to window 1 and bit 0 to window 7; a set bit joins the window to the group
    // before it, a clear bit opens a new group. Grouping 1100101 gives lengths 3, 1, 2, 2, which
    // sum to 8.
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
      // Within a group, a band covers its lines from each window in the group, so its width is
      // multiplied by the group length. Band offsets 0, 4, 8 become 0, 12, 24 for three windows,
      // counted from the start of the group.
      offset += (offsets[b + 1] - offsets[b]) * ics->window_group_length[g];
    }
    ics->sect_sfb_offset[g][ics->num_swb] = offset;
  }
  return 0;
}
