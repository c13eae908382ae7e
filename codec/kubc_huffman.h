// Table-driven Huffman decoding of the AAC scalefactor codebook and spectral codebooks 1 to 11
// (ISO/IEC 14496-3 Tables 4.A.1 to 4.A.12) for the data-stream editor.
//
// A decoder is a list of sub-tables of 16-bit entries and, per sub-table, the number of bits that
// index it. An entry with bit 15 set points to another sub-table (its index in the low 10 bits);
// otherwise the low 10 bits are the symbol and bits 10-14 the codeword bits that this sub-table
// level consumes (0 marks a bit pattern that is no codeword). Symbols are the codebook indices of
// the shared table module (codec/aac_tables): for the scalefactor book the difference + 60, for a
// spectral book the position of the tuple in aac_spectrum_book[book].
//
// The tables are built from the shared module once, during static initialisation (and at the
// latest on the first decode); 8 index bits per level.
#ifndef VEKAUDIOCODEC_KUBC_HUFFMAN_H_
#define VEKAUDIOCODEC_KUBC_HUFFMAN_H_

#include <cstdint>

#include "kubc_bitstream.h"

struct KUBC_huffman_decoder {
  const uint16_t* const* tables;  // [sub-table count] sub-tables of 1 << tableBits[i] entries
  const uint8_t* tableBits;       // [sub-table count] index width of each sub-table
};

extern const KUBC_huffman_decoder KUBC_huffman_decoder_scalefactor;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_1;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_2;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_3;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_4;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_5;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_6;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_7;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_8;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_9;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_10;
extern const KUBC_huffman_decoder KUBC_huffman_decoder_spectrum_11;

// The spectral decoder of book 1..11; null for any other book.
const KUBC_huffman_decoder* KUBC_huffman_SpectrumDecoder(int book) noexcept;

// Decoding outcome beyond success, for callers that tell bad data from cut data.
enum KUBC_huffman_status : int {
  KUBC_HUFFMAN_OK = 0,
  KUBC_HUFFMAN_INVALID = 1,    // the bits are no codeword
  KUBC_HUFFMAN_TRUNCATED = 2,  // the data end inside the codeword
};

// Decodes one symbol; returns a KUBC_huffman_status. On failure the reader stands after the bits
// that were looked at.
int KUBC_huffman_Decode(const KUBC_huffman_decoder* decoder, KUBC_bitreader* reader,
                        uint32_t* symbol) noexcept;
// Decodes one symbol: 0, or 1 on an invalid or truncated codeword.
int KUBC_huffman_Get(const KUBC_huffman_decoder* decoder, KUBC_bitreader* reader,
                     uint32_t* symbol) noexcept;
// Decodes count symbols into symbols[0 .. count-1]; 1 at the first failure.
int KUBC_huffman_Read(const KUBC_huffman_decoder* decoder, KUBC_bitreader* reader, uint32_t count,
                      uint32_t* symbols) noexcept;

#endif  // VEKAUDIOCODEC_KUBC_HUFFMAN_H_
