// Tables of the AAC decoder. The Huffman codebooks and the scalefactor-band tables are views on
// the shared AAC table module (codec/aac_tables); the decoder keeps no copy of its own.
#ifndef AACDEC_AACDEC_TABLES_H_
#define AACDEC_AACDEC_TABLES_H_

#include <cstdint>

#include "aac_tables.h"

// Rising halves of the Kaiser-Bessel-derived windows: alpha 4 over 2048 samples (kbd_long) and
// alpha 6 over 256 samples (kbd_short); the falling half is read backwards.
extern const float kbd_long[1024];
extern const float kbd_short[128];

// Sampling rate in Hz of each sampling-frequency index; 0 for the indices 12..14.
extern const uint64_t sample_rates[15];

// Sampling-frequency index of a rate by the nearest-rate thresholds of ISO/IEC 14496-3
// (92017 Hz and above: 0, ..., below 9391 Hz: 11).
int kub_rate_to_sf_index(uint64_t rate_hz);

// Band counts and band offsets of 1024-line (long) and 128-line (short) windows, by
// sampling-frequency index 0..11; each offset table holds band count + 1 entries.
inline const uint8_t (&num_swb_long_window)[kAacNumSfIndices] = aac_num_swb_1024;
inline const uint8_t (&num_swb_short_window)[kAacNumSfIndices] = aac_num_swb_128;
inline const uint16_t* const (&swb_offset_long_window)[kAacNumSfIndices] = aac_swb_offset_1024;
inline const uint16_t* const (&swb_offset_short_window)[kAacNumSfIndices] = aac_swb_offset_128;

// One codeword of a length-ordered codebook.
struct HuffEntry {
  uint8_t length;     // bits
  uint32_t codeword;  // most significant bit first
  int16_t values[4];  // spectral values (signed books with their sign), or the scalefactor index
};

// A codebook as a list ordered by non-decreasing codeword length.
struct HuffBook {
  const HuffEntry* entries;
  int count;
  int dimension;  // values per codeword: 4, 2, or 1 (scalefactors)
  int is_signed;
};

// The spectral codebooks 1..11 and the scalefactor codebook.
struct LengthOrderedBooks {
  HuffEntry book1[81], book2[81], book3[81], book4[81], book5[81], book6[81];
  HuffEntry book7[64], book8[64], book9[169], book10[169], book11[289];
  HuffEntry bookscl[kAacScalefactorEntries];
  HuffBook spectral[kAacNumSpectrumBooks + 1];  // at the book's number; entry 0 empty
  HuffBook scalefactor;
};

// Built once from the shared module on first use (thread-safe).
const LengthOrderedBooks& kub_huffman_books();

// TNS reflection coefficient of a signed code at 3- or 4-bit resolution.
float kub_tns_coefficient(int resolution_bits, int code);

// TNS_MAX_BANDS of the Main and LC profiles.
inline const uint8_t (&tns_max_bands_long)[kAacNumSfIndices] = aac_tns_max_bands_1024;
inline const uint8_t (&tns_max_bands_short)[kAacNumSfIndices] = aac_tns_max_bands_128;

#endif  // AACDEC_AACDEC_TABLES_H_
