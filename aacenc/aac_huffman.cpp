// AAC encoder noiseless coding: codebook descriptors, bit counting and the Huffman writers;
// see aac_huffman.h.
#include "aac_huffman.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// Chooses and writes the Huffman-coded parts of an AAC channel: quantised spectrum, section data
// and scalefactors. The counting functions price a band in the spectral books so that a caller can
// pick one; the encoders then take the chosen books, either from an argument or, when that is
// null, from the channel. Most encoders run in two modes: with write zero they return the bit
// count and leave the stream alone, and with write set they emit the same bits. CheckScaleFactors
// should run before EncodeScaleFactors, so that the differences fit the scalefactor book.
const AacHuffCode* const hftable1 = aac_spectrum_codes_01;
const AacHuffCode* const hftable2 = aac_spectrum_codes_02;
const AacHuffCode* const hftable3 = aac_spectrum_codes_03;
const AacHuffCode* const hftable4 = aac_spectrum_codes_04;
const AacHuffCode* const hftable5 = aac_spectrum_codes_05;
const AacHuffCode* const hftable6 = aac_spectrum_codes_06;
const AacHuffCode* const hftable7 = aac_spectrum_codes_07;
const AacHuffCode* const hftable8 = aac_spectrum_codes_08;
const AacHuffCode* const hftable9 = aac_spectrum_codes_09;
const AacHuffCode* const hftable10 = aac_spectrum_codes_10;
const AacHuffCode* const hftable11 = aac_spectrum_codes_11;
const AacHuffCode* const hftable12 = aac_scalefactor_codes;
// Indexed by book number minus one, as are the four parameter tables below, so book 1 sits at 0
// and the scalefactor book at 11.
const AacHuffCode* const huffman_tables[12] = {
    aac_spectrum_codes_01, aac_spectrum_codes_02, aac_spectrum_codes_03, aac_spectrum_codes_04,
    aac_spectrum_codes_05, aac_spectrum_codes_06, aac_spectrum_codes_07, aac_spectrum_codes_08,
    aac_spectrum_codes_09, aac_spectrum_codes_10, aac_spectrum_codes_11, aac_scalefactor_codes};

// Per book 1..11 from the module's constexpr parameters, then the scalefactor book's value.
#define AAC_BOOK_FIELD(f, scalefactorBook)                                                      \
  {                                                                                             \
    aac_book_params[1].f, aac_book_params[2].f, aac_book_params[3].f, aac_book_params[4].f,     \
        aac_book_params[5].f, aac_book_params[6].f, aac_book_params[7].f, aac_book_params[8].f, \
        aac_book_params[9].f, aac_book_params[10].f, aac_book_params[11].f, scalefactorBook     \
  }
const int escape_tbl[12] = AAC_BOOK_FIELD(escape, 0);
const int sign_tbl[12] = AAC_BOOK_FIELD(isSigned, 0);
const int dim_tbl[12] = AAC_BOOK_FIELD(dimension, 1);
const int range_tbl[12] = AAC_BOOK_FIELD(lav, 120);
#undef AAC_BOOK_FIELD

AACHuffmanCodebook InitHuffmanInfo(int number, int isSigned, int dimension, int lav, int escape) {
  AACHuffmanCodebook b{};
  b.number = number;
  b.isSigned = isSigned;
  b.dimension = dimension;
  b.lav = lav;
  b.escape = escape;
  // A signed book has 2 * lav + 1 values per digit, an unsigned one lav + 1, as its signs are sent
  // separately. Book 1, with lav 1 and dimension 4, has base 3 and 81 entries.
  b.base = (isSigned ? 2 * lav : lav) + 1;
  b.entries = 1;
  for (int i = 0; i < dimension; ++i) b.entries *= b.base;
  // In a signed book this is the index of the all-zero vector, 40 for book 1; in the 121-entry
  // scalefactor book it is 60, a difference of zero.
  b.half = b.entries / 2;
  b.table = (number >= 1 && number <= 12) ? huffman_tables[number - 1] : nullptr;
  return b;
}

// The caller owns the result and releases it with CloseHuffmanEncTables. A failed allocation
// returns null.
AACHuffmanTables* LoadHuffmanEncTables() {
  AACHuffmanTables* t = new (std::nothrow) AACHuffmanTables{};
  if (!t) return nullptr;
  t->numBooks = num_of_cb;
  // Books 1..11 and the scalefactor book 12 (121 one-dimensional entries, difference + 60).
  for (int b = 1; b <= num_of_cb; ++b) {
    t->book[b] = InitHuffmanInfo(b, sign_tbl[b - 1], dim_tbl[b - 1], range_tbl[b - 1], escape_tbl[b - 1]);
  }
  return t;
}

AACHuffmanTables* CloseHuffmanEncTables(AACHuffmanTables* tables) {
  delete tables;
  return nullptr;
}

// sideBits[n] is the price of a section n bands long, matching what EncodeCodebooks emits: 4 bits
// for the book plus one length field, and another field each time the run reaches the escape
// length. A long-block run of 31 costs 14 bits.
void InitNoiselessCounter(AACNoiselessCounter* c, int isShort) {
  c->numEntries = int16_t(isShort ? 16 : 52);
  std::fill_n(c->sideBits, kAacMaxSfb, int16_t(0));
  for (int n = 0; n < c->numEntries; ++n)
    c->sideBits[n] = int16_t(isShort ? 7 + 3 * (n / 7) : 9 + 5 * (n / 31));
}

// Adding 1 turns digits -1..1 into 0..2 for a base-3 index. These index helpers do not check their
// range, except GetHufIndex_11, so callers must rule out larger values first.
int GetHufIndex_1_2(int w, int x, int y, int z) { return 27 * (w + 1) + 9 * (x + 1) + 3 * (y + 1) + (z + 1); }
int GetHufIndex_3_4(int w, int x, int y, int z) { return 27 * w + 9 * x + 3 * y + z; }
int GetHufIndex_5_6(int a, int b) { return 9 * (a + 4) + (b + 4); }
int GetHufIndex_7_8(int a, int b) { return 8 * a + b; }
int GetHufIndex_9_10(int a, int b) { return 13 * a + b; }
// Magnitudes from 16 up share digit 16, which announces that an escape sequence follows.
int GetHufIndex_11(int a, int b) { return 17 * std::min(std::abs(a), 16) + std::min(std::abs(b), 16); }

// Meant for magnitudes of at least 16. The code is n ones, a zero, then the low n + 4 bits, the
// leading one being implied. For 100, n is 2 and the length 9: 11, 0, 100100, which is 420.
uint32_t CalculateAACEscSequence(int v, int* length) {
  const int a = std::abs(v);
  int n = 0;
  while ((a >> (n + 5)) != 0) ++n;  // N = floor(log2 |v|) - 4
  if (length) *length = 2 * n + 5;
  const uint32_t ones = ((1u << n) - 1u) << (n + 5);  // N ones, then a zero
  return ones | (uint32_t(a) & ((1u << (n + 4)) - 1u));
}

const uint8_t hIndex1[3] = {0, 1, 2};
const uint8_t hIndex3[3] = {0, 1, 2};
const uint8_t hIndex5[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t hIndex7[8] = {0, 1, 2, 3, 4, 5, 6, 7};
const uint8_t hIndex9[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const uint8_t hIndex11[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

namespace {

// Digit of one value: its entry in the identity table, the value clamped to what the table holds
// (a value beyond the book's range, which sectioning never assigns to it, reads the nearest digit).
inline int signedDigit(const uint8_t* table, int lav, int v) { return table[std::clamp(v, -lav, lav) + lav]; }
inline int magnitudeDigit(const uint8_t* table, int lav, int v) { return table[std::min(std::abs(v), lav)]; }

}  // namespace

// Digits are packed with the first value most significant. Only book 11 can report an escape; for
// the others, values beyond the range are clamped and the excess is lost.
int GetHuffmanVector(int book, const int16_t* v, int* escapeNeeded) {
  if (escapeNeeded) *escapeNeeded = 0;
  switch (book) {
    case 1:
    case 2:
      return 27 * signedDigit(hIndex1, 1, v[0]) + 9 * signedDigit(hIndex1, 1, v[1]) +
             3 * signedDigit(hIndex1, 1, v[2]) + signedDigit(hIndex1, 1, v[3]);
    case 3:
    case 4:
      return 27 * magnitudeDigit(hIndex3, 2, v[0]) + 9 * magnitudeDigit(hIndex3, 2, v[1]) +
             3 * magnitudeDigit(hIndex3, 2, v[2]) + magnitudeDigit(hIndex3, 2, v[3]);
    case 5:
    case 6:
      return 9 * signedDigit(hIndex5, 4, v[0]) + signedDigit(hIndex5, 4, v[1]);
    case 7:
    case 8:
      return 8 * magnitudeDigit(hIndex7, 7, v[0]) + magnitudeDigit(hIndex7, 7, v[1]);
    case 9:
    case 10:
      return 13 * magnitudeDigit(hIndex9, 12, v[0]) + magnitudeDigit(hIndex9, 12, v[1]);
    case 11:
      if (escapeNeeded) *escapeNeeded = std::abs(v[0]) >= 16 || std::abs(v[1]) >= 16;
      return 17 * magnitudeDigit(hIndex11, 16, v[0]) + magnitudeDigit(hIndex11, 16, v[1]);
    default:
      return 0;
  }
}

namespace {

inline int signBits(const int16_t* v, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += v[i] != 0;
  return s;
}

inline int escBits(int v) {
  int len = 0;
  if (std::abs(v) >= 16) CalculateAACEscSequence(v, &len);
  return len;
}

inline int len(const AacHuffCode* t, int idx) { return int(t[idx].length); }

void fillUnusable(int32_t* counts) { std::fill_n(counts, kAacNumHcb, kAacUnusableBits); }

}  // namespace

// Prices all eleven books in one pass for magnitudes up to 2. Books 1, 2, 5 and 6 have signs
// inside the codeword; the rest pay one extra bit per nonzero value. Lines left over after the
// last group of four are not counted, so n should be a multiple of 4.
void CountHufCb_1_11(const AACHuffmanTables*, const int16_t* v, int n, int32_t* c, int maxAbs) {
  int32_t b[kAacNumHcb] = {0};
  for (int i = 0; i + 3 < n; i += 4) {
    const int16_t* q = v + i;
    // A value of 2 would index outside the signed base-3 tables, so books 1 and 2 are looked up
    // only when the peak allows it.
    if (maxAbs <= 1) {
      const int idx = GetHufIndex_1_2(q[0], q[1], q[2], q[3]);
      b[1] += len(hftable1, idx);
      b[2] += len(hftable2, idx);
    }
    const int s4 = signBits(q, 4);
    const int i3 = GetHufIndex_3_4(std::abs(q[0]), std::abs(q[1]), std::abs(q[2]), std::abs(q[3]));
    b[3] += len(hftable3, i3) + s4;
    b[4] += len(hftable4, i3) + s4;
    for (int p = 0; p < 4; p += 2) {
      const int x = q[p], y = q[p + 1];
      const int i5 = GetHufIndex_5_6(x, y);
      b[5] += len(hftable5, i5);
      b[6] += len(hftable6, i5);
      const int ax = std::abs(x), ay = std::abs(y), s2 = (x != 0) + (y != 0);
      b[7] += len(hftable7, GetHufIndex_7_8(ax, ay)) + s2;
      b[8] += len(hftable8, GetHufIndex_7_8(ax, ay)) + s2;
      b[9] += len(hftable9, GetHufIndex_9_10(ax, ay)) + s2;
      b[10] += len(hftable10, GetHufIndex_9_10(ax, ay)) + s2;
      b[11] += len(hftable11, GetHufIndex_11(ax, ay)) + s2;
    }
  }
  for (int k = 1; k < kAacNumHcb; ++k) c[k] = b[k];
  if (maxAbs > 1) c[1] = c[2] = kAacUnusableBits;
  c[0] = maxAbs == 0 ? 0 : kAacUnusableBits;
}

// Each book pair is looked up only while the peak fits its range, because a larger value would
// give a wrong or out-of-range index. A peak of 5 leaves books 7 to 11 usable.
void CountHufCb_5_11(const AACHuffmanTables*, const int16_t* v, int n, int32_t* c, int maxAbs) {
  int32_t b[kAacNumHcb] = {0};
  for (int i = 0; i + 1 < n; i += 2) {
    const int x = v[i], y = v[i + 1];
    const int ax = std::abs(x), ay = std::abs(y), s2 = (x != 0) + (y != 0);
    if (maxAbs <= 4) {
      const int i5 = GetHufIndex_5_6(x, y);
      b[5] += len(hftable5, i5);
      b[6] += len(hftable6, i5);
    }
    if (maxAbs <= 7) {
      b[7] += len(hftable7, GetHufIndex_7_8(ax, ay)) + s2;
      b[8] += len(hftable8, GetHufIndex_7_8(ax, ay)) + s2;
    }
    if (maxAbs <= 12) {
      b[9] += len(hftable9, GetHufIndex_9_10(ax, ay)) + s2;
      b[10] += len(hftable10, GetHufIndex_9_10(ax, ay)) + s2;
    }
    b[11] += len(hftable11, GetHufIndex_11(ax, ay)) + s2;
  }
  fillUnusable(c);
  if (maxAbs <= 4) c[5] = b[5], c[6] = b[6];
  if (maxAbs <= 7) c[7] = b[7], c[8] = b[8];
  if (maxAbs <= 12) c[9] = b[9], c[10] = b[10];
  c[11] = b[11];
}

// From magnitude 16 on, only book 11 can represent the band, so its count includes the escape
// sequences and the other books are marked unusable.
void CountHufCb_11_esc(const AACHuffmanTables*, const int16_t* v, int n, int32_t* c, int) {
  int32_t bits = 0;
  for (int i = 0; i + 1 < n; i += 2) {
    const int x = v[i], y = v[i + 1];
    bits += len(hftable11, GetHufIndex_11(x, y)) + (x != 0) + (y != 0) + escBits(x) + escBits(y);
  }
  fillUnusable(c);
  c[11] = bits;
}

// The peak alone selects the counter: up to 2, 3 to 15, or 16 and above. It must not be smaller
// than the true peak, since the counters rely on it to keep their table lookups in range.
void CountFastHufBits(const AACHuffmanTables* t, const int16_t* values, int n, int32_t* counts, int maxAbs) {
  maxAbs = std::clamp(maxAbs, 0, 16);
  if (maxAbs <= 2) {
    CountHufCb_1_11(t, values, n, counts, maxAbs);
  } else if (maxAbs < 16) {
    CountHufCb_5_11(t, values, n, counts, maxAbs);
  } else {
    CountHufCb_11_esc(t, values, n, counts, maxAbs);
  }
  counts[0] = maxAbs == 0 ? 0 : kAacUnusableBits;
}

// Saves a scan when the peak position is already known. peakIndex is relative to values and has to
// point at the largest magnitude.
void HufSfbCount(const AACHuffmanTables* t, const int16_t* values, int peakIndex, int n, int32_t* counts) {
  const int peak = std::abs(int(values[peakIndex]));
  CountFastHufBits(t, values, n, counts, peak);
  counts[0] = peak == 0 ? 0 : kAacUnusableBits;
}

void NoiselessSfbCount(const AACHuffmanTables* t, const int16_t* values, int n, int32_t* counts) {
  CountFastHufBits(t, values, n, counts, FindMaxCoef(values, n));
}

// Emits the codeword of each vector, then the signs of its nonzero values, then its escapes, which
// is the order a decoder reads. In book 11 the pair (20, -3) uses index 17 * 16 + 3 = 275, sign
// bits 0 and 1, and a 5-bit escape holding 4.
int HuffmanEncodeRegion(AACBitStream* bs, const AACHuffmanCodebook* book, const int16_t* values, int start,
                        int n, int write, int limit) {
  const int dim = book->dimension;
  const int16_t* v = values + start;
  int bits = 0;
  for (int i = 0; i + dim - 1 < n; i += dim) {
    int esc = 0;
    const int idx = GetHuffmanVector(book->number, v + i, &esc);
    const AacHuffCode& code = book->table[idx];
    bits += int(code.length);
    if (write) BsPutBits(bs, int(code.length), code.codeword);
    if (!book->isSigned) {
      for (int k = 0; k < dim; ++k) {
        if (v[i + k] != 0) {
          ++bits;
          if (write) BsPutBits(bs, 1, v[i + k] < 0 ? 1u : 0u);
        }
      }
    }
    if (book->escape && esc) {
      for (int k = 0; k < dim; ++k) {
        if (std::abs(v[i + k]) >= 16) {
          int l = 0;
          const uint32_t e = CalculateAACEscSequence(v[i + k], &l);
          bits += l;
          if (write) BsPutBits(bs, l, e);
        }
      }
    }
    // While counting, a region that has already passed twice the limit is abandoned, and 32000
    // tells the caller it is too expensive. Writing never stops early, as that would leave a
    // truncated region in the stream.
    if (!write && limit > 0 && bits > 2 * limit) return 32000;
  }
  return bits;
}

int HuffmanEncodeFrame(AACBitStream* bs, const AACHuffmanTables* t, AACChannelData* ch,
                       const uint8_t (*codebooks)[kAacMaxSfb], int write) {
  if (!codebooks) codebooks = ch->codebook;
  int bits = 0;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->maxSfb; ++b) {
      const int cb = codebooks[g][b];
      // Book 0 means all zeros and books above 11 carry no spectral lines, so neither puts
      // anything in this part of the stream.
      if (cb == 0 || cb > 11) continue;
      const int start = ch->sfbOffset[g][b];
      bits += HuffmanEncodeRegion(bs, &t->book[cb], ch->quantSpec, start, ch->sfbOffset[g][b + 1] - start,
                                  write, 0);
    }
  }
  return bits;
}

// Neighbouring bands with the same book form one section, and sections never cross a group
// boundary because each group restarts at band 0.
int EncodeCodebooks(AACBitStream* bs, const uint8_t (*codebooks)[kAacMaxSfb], const AACChannelData* ch,
                    int write) {
  if (!codebooks) codebooks = ch->codebook;
  const bool isShort = ch->windowSequence == kEightShort;
  const int lenBits = isShort ? 3 : 5, esc = isShort ? 7 : 31;
  int bits = 0;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    int b = 0;
    while (b < ch->maxSfb) {
      const int cb = codebooks[g][b];
      int run = 1;
      while (b + run < ch->maxSfb && codebooks[g][b + run] == cb) ++run;
      bits += 4;
      if (write) BsPutBits(bs, 4, uint32_t(cb));
      int rest = run;
      // The escape length means that another length field follows, so a run of exactly 31 is sent
      // as 31 and then 0. A short-block run of 9 is sent as 7 and 2, 10 bits with the book number.
      while (rest >= esc) {
        bits += lenBits;
        if (write) BsPutBits(bs, lenBits, uint32_t(esc));
        rest -= esc;
      }
      bits += lenBits;
      if (write) BsPutBits(bs, lenBits, uint32_t(rest));
      b += run;
    }
  }
  return bits;
}

int SfacSingleCount(const AACHuffmanTables*, int delta) {
  return int(aac_scalefactor_codes[std::clamp(delta + 60, 0, 120)].length);
}

// Three separate chains are coded by difference: spectral scalefactors from the global gain,
// intensity positions (books 14 and 15) from 0, and noise energies (book 13) from their own first
// value. Interleaved bands therefore do not disturb each other's reference. Bands with book 0 send
// nothing and leave the chains alone.
int EncodeScaleFactors(AACBitStream* bs, const AACHuffmanTables*, AACChannelData* ch,
                       const uint8_t (*codebooks)[kAacMaxSfb], int write) {
  if (!codebooks) codebooks = ch->codebook;
  int sf = ch->globalGain, pos = 0, nrg = ch->globalGain;
  bool firstNoise = true;
  int bits = 0;
  auto putDiff = [&](int diff, int* running) {
    // A difference outside -60..60 is clamped, and the running value follows what was sent, just
    // as a decoder would. A step of 75 moves it by 60, and the next band of that chain codes its
    // difference from there.
    const int idx = std::clamp(diff + 60, 0, 120);
    const AacHuffCode& c = aac_scalefactor_codes[idx];
    bits += int(c.length);
    if (write) BsPutBits(bs, int(c.length), c.codeword);
    *running += idx - 60;  // advance by the difference actually written
  };
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->maxSfb; ++b) {
      const int cb = codebooks[g][b];
      if (cb == 0) continue;
      int16_t* slot = &ch->scalefactor[g][b];
      if (cb == 14 || cb == 15) {
        putDiff(*slot - pos, &pos);
        // When writing, the stored value is replaced by the one a decoder will rebuild, so encoder
        // and decoder stay in agreement. A counting pass changes nothing.
        if (write) *slot = int16_t(pos);
      } else if (cb == 13) {
        if (firstNoise) {
          firstNoise = false;
          // The first noise energy is a plain 9-bit number, offset from the global gain. With gain
          // 100 and energy -200, v is 46 and the decoder gets 100 - 346 + 46 = -200 back.
          int v = *slot - ch->globalGain + 346;
          v = std::max(v, 0);
          if (v >= 512) v = 255;
          bits += 9;
          if (write) BsPutBits(bs, 9, uint32_t(v));
          nrg = ch->globalGain - 346 + v;
        } else {
          putDiff(*slot - nrg, &nrg);
        }
        if (write) *slot = int16_t(nrg);
      } else {
        putDiff(*slot - sf, &sf);
        if (write) *slot = int16_t(sf);
      }
    }
  }
  return bits;
}

// Searches in coding order, including the starting band, and goes on from band 0 in later groups.
// The result 0xFFFF means none was found; it lies outside the int16_t range, so it cannot be
// mistaken for a scalefactor.
int GetNextScaleFactor(int groups, int bands, const int16_t (*sfs)[kAacMaxSfb],
                       const uint8_t (*cbs)[kAacMaxSfb], int group, int band, const int*) {
  for (int g = group; g < groups; ++g) {
    for (int b = (g == group ? band : 0); b < bands; ++b) {
      if (cbs[g][b] != 0 && cbs[g][b] <= 11 && sfs[g][b] != kAacUnsetScalefactor) return sfs[g][b];
    }
  }
  return 0xFFFF;
}

// A band whose quantised peak is zero has a scalefactor with no effect on the sound, so it takes
// that of the next band with real content, making the following difference zero. Scalefactors 100,
// anything, 120 become 100, 120, 120. Without such a later band the old value stays.
void PreCheckScaleFactors(const AACHuffmanTables*, AACChannelData* ch) {
  const int groups = ch->numWindowGroups, bands = ch->maxSfb;
  // The recorded peak stands for the whole band, so sfbPeakIndex has to match the current
  // quantSpec; it is an index into the full spectrum, not into the band.
  auto peakZero = [ch](int g, int b) { return ch->quantSpec[ch->sfbPeakIndex[g][b]] == 0; };
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < bands; ++b) {
      if (IsSpecialHCbBand(ch->codebook[g][b]) || !peakZero(g, b)) continue;
      bool done = false;
      for (int g2 = g; g2 < groups && !done; ++g2) {
        for (int b2 = (g2 == g ? b + 1 : 0); b2 < bands; ++b2) {
          const int cb = ch->codebook[g2][b2];
          if (ch->scalefactor[g2][b2] != kAacUnsetScalefactor && cb != 0 && !IsSpecialHCbBand(cb) &&
              !peakZero(g2, b2)) {
            ch->scalefactor[g][b] = ch->scalefactor[g2][b2];
            done = true;
            break;
          }
        }
      }
    }
  }
}

// Limits each step between successive spectral bands to 60, the largest difference the scalefactor
// book can hold. Empty, noise and intensity bands are passed over, so the comparison is with the
// last band of the same chain.
void CheckScaleFactors(const AACHuffmanTables*, AACChannelData* ch, const uint8_t (*codebooks)[kAacMaxSfb]) {
  if (!codebooks) codebooks = ch->codebook;
  int prev = ch->globalGain;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->maxSfb; ++b) {
      const int cb = codebooks[g][b];
      if (cb == 0 || IsSpecialHCbBand(cb)) continue;
      int16_t& sf = ch->scalefactor[g][b];
      if (sf < prev - 60) sf = int16_t(prev - 60);  // raised to previous - 60
      if (sf > prev + 60) sf = int16_t(prev + 60);  // the band after a lower one is lowered
      // The corrected value becomes the next reference, so one change can spread. From gain 100,
      // the scalefactors 170 and 90 become 160 and 100.
      prev = sf;
    }
  }
}
