// AAC encoder noiseless coding (ISO/IEC 14496-3 subclause 4.6.3, Tables 4.4 section_data,
// 4.47 scale_factor_data, 4.50 spectral_data): codebook descriptors over the shared table module,
// bit counting of all spectral codebooks at once, greedy sectioning, the Huffman, section and
// scalefactor writers, the scalefactor preparation and an exhaustive section search.
//
// The `write` flag of the writers: 0 counts only (the bit buffer may then be null), 1 writes.
// Unusable codebooks carry the sentinel kAacUnusableBits (1000000). Per-frame calls allocate nothing.
#pragma once

#include <cstdint>

#include "aac_bitstream.h"
#include "aac_records.h"
#include "aac_tables.h"

struct AACHuffmanCodebook {
  int number;  // 1..11 spectral, 12 scalefactors
  int escape;
  int isSigned;
  int dimension;
  int lav;
  int base;                  // (signed ? 2 lav : lav) + 1
  int entries;               // base^dimension
  int half;                  // entries / 2
  const AacHuffCode* table;  // [entries], a view on codec/aac_tables
};

struct AACHuffmanTables {
  int numBooks;                 // 12
  AACHuffmanCodebook book[13];  // at their own number, 1..12
};

// Views on the table module: hftable1..11 the spectral books, hftable12 the scalefactor book.
extern const AacHuffCode* const hftable1;
extern const AacHuffCode* const hftable2;
extern const AacHuffCode* const hftable3;
extern const AacHuffCode* const hftable4;
extern const AacHuffCode* const hftable5;
extern const AacHuffCode* const hftable6;
extern const AacHuffCode* const hftable7;
extern const AacHuffCode* const hftable8;
extern const AacHuffCode* const hftable9;
extern const AacHuffCode* const hftable10;
extern const AacHuffCode* const hftable11;
extern const AacHuffCode* const hftable12;
extern const AacHuffCode* const huffman_tables[12];  // hftable1 .. hftable12
constexpr int num_of_cb = 12;
// Codebook parameters by book number - 1 (entry 11: the scalefactor book, 1-dimensional, range 120),
// constant views on aac_book_params of the table module.
extern const int escape_tbl[12];
extern const int sign_tbl[12];
extern const int dim_tbl[12];
extern const int range_tbl[12];

struct AACSection {
  int codebook;
  int length;  // bands
  int start;
  int bits;  // spectral bits + side cost; kAacUnusableBits = unusable
};

struct AACSectionData {
  int numSections[kAacMaxGroups];
  AACSection section[kAacMaxGroups][kAacMaxSfb];
  int spectralBits;
  int sideBits;
};

using AACBandCounts = int32_t[kAacMaxSfb][kAacNumHcb];  // per group: [band][codebook]

AACHuffmanTables* LoadHuffmanEncTables();                           // null when allocation fails
AACHuffmanTables* CloseHuffmanEncTables(AACHuffmanTables* tables);  // null accepted; returns null
AACHuffmanCodebook InitHuffmanInfo(int number, int isSigned, int dimension, int lav, int escape);
// Side cost of sections: long 9 + 5 floor(n / 31), n 0..51; short 7 + 3 floor(n / 7), n 0..15.
void InitNoiselessCounter(AACNoiselessCounter* counter, int isShort);

int GetHufIndex_1_2(int w, int x, int y, int z);
int GetHufIndex_3_4(int w, int x, int y, int z);
int GetHufIndex_5_6(int a, int b);
int GetHufIndex_7_8(int a, int b);
int GetHufIndex_9_10(int a, int b);
int GetHufIndex_11(int a, int b);
// Identity tables of the tuple digits (entry i is i): a signed book's value v reads entry v + LAV,
// an unsigned book's |v|, book 11 min(|v|, 16). GetHuffmanVector forms every index from them; the
// counters compute the same index directly with the GetHufIndex functions.
extern const uint8_t hIndex1[3];    // books 1, 2
extern const uint8_t hIndex3[3];    // books 3, 4
extern const uint8_t hIndex5[9];    // books 5, 6
extern const uint8_t hIndex7[8];    // books 7, 8
extern const uint8_t hIndex9[13];   // books 9, 10
extern const uint8_t hIndex11[17];  // book 11
// Escape sequence of |v| >= 16: N ones, a zero, the N + 4 low bits; returns the code, *length 2N + 5.
uint32_t CalculateAACEscSequence(int v, int* length);
// Codebook index of one tuple (dimension values at `values`) from the identity tables; for book 11
// *escapeNeeded tells whether a value needs an escape sequence. Values beyond the book's range are
// clamped into it, so the index always lies within the book's entries (0 for a book outside 1..11).
int GetHuffmanVector(int book, const int16_t* values, int* escapeNeeded);

// counts[12] for n values (n a multiple of 4) with largest magnitude maxAbs (clamped to 16).
void CountFastHufBits(const AACHuffmanTables* tables, const int16_t* values, int n, int32_t* counts,
                      int maxAbs);
void CountHufCb_1_11(const AACHuffmanTables* tables, const int16_t* values, int n, int32_t* counts,
                     int maxAbs);
void CountHufCb_5_11(const AACHuffmanTables* tables, const int16_t* values, int n, int32_t* counts,
                     int maxAbs);
void CountHufCb_11_esc(const AACHuffmanTables* tables, const int16_t* values, int n, int32_t* counts,
                       int maxAbs);
void HufSfbCount(const AACHuffmanTables* tables, const int16_t* values, int peakIndex, int n,
                 int32_t* counts);
void NoiselessSfbCount(const AACHuffmanTables* tables, const int16_t* values, int n, int32_t* counts);

// Per group and band below max_sfb: counts (into counts[group]) and the cheapest codebook (into
// channel->codebook). fixedBands may be null. Returns 0 when the running total exceeds budget
// (unless ignoreBudget), else 1.
int CountHufSfbAAC(AACChannelData* channel, const int16_t* values, AACSectionData* sections,
                   AACBandCounts* counts, const AACHuffmanTables* tables,
                   const uint8_t (*fixedBands)[kAacMaxSfb], int budget, int ignoreBudget);
int NoiselessCount(AACChannelData* channel, const int16_t* values, AACBandCounts* counts,
                   const AACHuffmanTables* tables, int budget);  // 0, or 1000000 over budget

// Greedy sectioning over counts; writes the codebooks into channel->codebook and the sections.
// Returns the spectral + section bits of all groups.
int ApplyAACSectioning(AACChannelData* channel, AACSectionData* sections, int* gains, AACBandCounts* counts);
int GetMergeGain(const AACSection* sections, const int32_t (*counts)[kAacNumHcb],
                 const AACNoiselessCounter* side, int a, int b);
int NoiselessMerge(AACChannelData* channel, const AACHuffmanTables* tables, AACSectionData* sections);
int NoiselessMerge2(AACChannelData* channel, const AACHuffmanTables* tables, AACSectionData* sections,
                    const int16_t* values, const uint8_t (*fixedBands)[kAacMaxSfb], int budget,
                    int ignoreBudget);

// Writers; each returns the bits written (or counted).
int HuffmanEncodeRegion(AACBitStream* bs, const AACHuffmanCodebook* book, const int16_t* values, int start,
                        int n, int write, int limit);
int HuffmanEncodeFrame(AACBitStream* bs, const AACHuffmanTables* tables, AACChannelData* channel,
                       const uint8_t (*codebooks)[kAacMaxSfb], int write);
int EncodeCodebooks(AACBitStream* bs, const uint8_t (*codebooks)[kAacMaxSfb], const AACChannelData* channel,
                    int write);
// Running values (scalefactor, intensity position, noise energy) advance by the difference actually
// written, and with write set each band's slot is set to the value a decoder reconstructs.
int EncodeScaleFactors(AACBitStream* bs, const AACHuffmanTables* tables, AACChannelData* channel,
                       const uint8_t (*codebooks)[kAacMaxSfb], int write);
int SfacSingleCount(const AACHuffmanTables* tables, int delta);
int GetNextScaleFactor(int groups, int bands, const int16_t (*scalefactors)[kAacMaxSfb],
                       const uint8_t (*codebooks)[kAacMaxSfb], int group, int band, const int* zeroCounts);
void PreCheckScaleFactors(const AACHuffmanTables* tables, AACChannelData* channel);
void CheckScaleFactors(const AACHuffmanTables* tables, AACChannelData* channel,
                       const uint8_t (*codebooks)[kAacMaxSfb]);

// Exhaustive search over uniform section widths minWidth..maxWidth (at most max_sfb): each group is
// cut into sections of the width (a section stops before a special band), each taking the cheaper
// of the first two books able to code its peak. With shortFirst, every width is also tried with a
// shorter first section (1 .. width - 1 bands) in each group. The cheapest cut wins (ties keep the
// narrower width, then the full first section); its codebooks go into channel->codebook (special
// bands keep theirs) and the result is its total bits (spectral + section side cost).
int search_hcb(int peak, int* second);
int search_huff_tbl(const AACHuffmanTables* tables, const int16_t* values, int start, int n, int peak,
                    int* book);
int bit_search(const AACHuffmanTables* tables, AACChannelData* channel, int minWidth, int maxWidth,
               int shortFirst);
