// Huffman decoding of AAC spectral values and scalefactors, and the window grouping of an
// individual channel stream (ISO/IEC 14496-3 4.6.3, 4.6.2 and Table 4.A.1 to 4.A.12).
#ifndef AACDEC_AACDEC_HUFFMAN_H_
#define AACDEC_AACDEC_HUFFMAN_H_

#include <cstdint>

#include "aacdec_bitstream.h"
#include "aacdec_records.h"
#include "aacdec_tables.h"

// Decodes one codeword by a linear search through the length-ordered book: the code grows by
// one bit whenever the next entry is longer. Returns the entry, or null when the book ends
// without a match (a complete code always matches; the end test guards the table).
const HuffEntry* kub_huffman_decode(const HuffBook& book, CBitstream* bs);

// A codebook with its direct lookup of the codewords of up to kHuffLookupBits bits: the index of
// the entry whose codeword starts the next kHuffLookupBits bits, or -1 for a longer codeword.
constexpr int kHuffLookupBits = 10;
// A spectral codeword of up to kHuffLookupBits bits as the lookup gives it: its length, its
// values and how many of them are nonzero (the sign bits that follow it in an unsigned book).
// Length 0: the next bits start a longer codeword.
struct HuffCode {
  uint8_t length;
  uint8_t nonzero;
  int8_t values[4];
};
// Each spectral codeword together with its sign bits, where both fit kHuffLookupBits bits, by the
// next kHuffLookupBits bits: the bits of codeword and signs (0: the codeword or its sign bits reach
// past the lookup, HuffCode then serves), the values with their signs, and whether a value is book
// 11's escape mark (+-16). The lengths have an array of their own: the next lookup waits for
// them alone.
struct JointCodes {
  uint8_t length[1 << kHuffLookupBits];
  uint8_t escape[1 << kHuffLookupBits];
  int16_t values[1 << kHuffLookupBits][4];
};
// A scalefactor codeword of up to kHuffLookupBits bits: its length times 256 plus its index
// 0..120; 0 for a longer codeword.
using ScalefactorCode = uint16_t;
struct HuffDecoder {
  const HuffBook* book;
  const int16_t* lookup;  // [1 << kHuffLookupBits]
  const HuffCode* codes;  // [1 << kHuffLookupBits]; spectral books only
  const JointCodes* joint;  // spectral books only
  const ScalefactorCode* scalefactors;  // [1 << kHuffLookupBits]; the scalefactor book only
  // The codewords longer than kHuffLookupBits bits by their first kHuffLookupBits bits: for each
  // such prefix, a table (at long_offset, of 2^long_bits entries; long_bits 0: no such codeword)
  // of the entry whose codeword the next long_bits bits continue, or -1.
  const uint16_t* long_offset;  // [1 << kHuffLookupBits]
  const uint8_t* long_bits;     // [1 << kHuffLookupBits]
  const int16_t* long_entries;
};

// A codeword the lookup does not hold (longer than kHuffLookupBits bits) from the second-level
// tables: the entry the linear search finds (the code is prefix-free, so at most one codeword
// matches the next bits). Bits no codeword matches go to kub_huffman_decode (null then).
const HuffEntry* kub_huffman_decode_long(const HuffDecoder& decoder, CBitstream* bs);
// The decoders of spectral books 0..11 and of the scalefactor book, built once on first use
// (thread-safe); the decoder's Open builds them.
const HuffDecoder& kub_huffman_decoder(int codebook);
const HuffDecoder& kub_scalefactor_decoder();

// One codeword: the lookup, or the linear search for a longer codeword; null as
// kub_huffman_decode.
inline const HuffEntry* kub_huffman_lookup(const HuffDecoder& decoder, CBitstream* bs) {
  const int i = decoder.lookup[bs->PeekBits(kHuffLookupBits)];
  if (i < 0) return kub_huffman_decode_long(decoder, bs);
  bs->SkipBits(decoder.book->entries[i].length);
  return &decoder.book->entries[i];
}

// One scalefactor codeword of the scalefactor decoder into its index 0..120; 0 or kErrFrame. The
// reader is a caller's local copy read through the window (a longer codeword goes through a copy
// of its own), so that its position can stay in a register.
inline int kub_scalefactor_lookup(const HuffDecoder& decoder, CBitstream& bs, BitWindow& window,
                                  int* index) {
  window.Refill(bs);
  const ScalefactorCode code = decoder.scalefactors[window.Top(kHuffLookupBits)];
  if (code) {
    window.Skip(bs, code >> 8);
    *index = code & 0xFF;
    return 0;
  }
  CBitstream reader = bs;
  const HuffEntry* entry = kub_huffman_decode_long(decoder, &reader);
  bs = reader;
  window.Clear();
  if (!entry) return kErrFrame;
  *index = entry->values[0];
  return 0;
}

// Decodes one codeword of spectral book 1..11 into out[4] (books 1..4) or out[2] (5..11):
// signed values for books 1, 2, 5, 6, magnitudes for the others. Returns 0 or kErrFrame.
int huffman_spectral_data(int codebook, CBitstream* bs, int16_t* out);

// Decodes one scalefactor codeword into its index 0..120 (60: no change). Returns 0 or
// kErrFrame.
int huffman_scale_factor(CBitstream* bs, int* index);

// Fills num_windows, the window groups, num_swb and the band offsets of one window and of each
// group from window_sequence, scale_factor_grouping and the sampling-frequency index (0..11).
// Returns 0.
int kub_window_grouping_info(_INDIVIDUALCHANNELSTREAM* ics, int sf_index);

#endif  // AACDEC_AACDEC_HUFFMAN_H_
