// Noiseless coding: counted bits equal written bits, a test-side prefix decoder over the same table
// module reads everything back, and a table of edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "aac_huffman.h"
#include "aac_tables.h"

namespace {

// Test-side decoder of prefix codes: (length, codeword) -> index.
struct PrefixDecoder {
  // The length is part of the key because equal numbers of different lengths are different codes:
  // 0 in one bit is not 00 in two.
  std::map<std::pair<uint32_t, uint32_t>, int> codes;
  explicit PrefixDecoder(const AacHuffCode* table, int entries) {
    for (int i = 0; i < entries; ++i) codes[{table[i].length, table[i].codeword}] = i;
  }
  // Adds one bit at a time, highest first, and looks up each longer word. In a prefix code no
  // codeword begins another, so the first match is the right one. Returns -1 if 32 bits match
  // nothing, which is as many as word can hold.
  int read(AACBitStream* bs) const {
    uint32_t word = 0;
    for (uint32_t len = 1; len <= 32; ++len) {
      word = (word << 1) | BsGetBits(bs, 1);
      auto it = codes.find({len, word});
      if (it != codes.end()) return it->second;
    }
    return -1;
  }
};

// Owns the Huffman tables and two counters for the tests. Channels set up here keep pointers to
// the counters, so the fixture must outlive their use.
struct Fixture {
  AACHuffmanTables* tables = LoadHuffmanEncTables();
  AACNoiselessCounter longSide{}, shortSide{};
  Fixture() {
    // The second argument selects the window type: 0 for long windows and 1 for short ones.
    InitNoiselessCounter(&longSide, 0);
    InitNoiselessCounter(&shortSide, 1);
  }
  ~Fixture() { CloseHuffmanEncTables(tables); }
  void setLong(AACChannelData& ch) {
    ch.windowSequence = kOnlyLong;
    ch.numWindowGroups = 1;
    ch.groupLen[0] = 1;
    ch.numSfb = ch.maxSfb = aac_num_swb_1024[3];
    // The loop includes numSfb itself, because band b ends where sfbOffset[b + 1] begins and the
    // last band needs that entry too.
    for (int b = 0; b <= ch.numSfb; ++b) ch.sfbOffset[0][b] = int16_t(aac_swb_offset_1024[3][b]);
    ch.counters[0] = &longSide;
    ch.counters[1] = &shortSide;
  }
  // Lays out eight short windows in groups. The group lengths must add up to 8 for the bands to
  // cover all 1024 lines.
  void setShort(AACChannelData& ch, std::vector<int> groups) {
    ch.windowSequence = kEightShort;
    ch.numWindowGroups = int16_t(groups.size());
    ch.numSfb = ch.maxSfb = aac_num_swb_128[3];
    int start = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      ch.groupLen[g] = int16_t(groups[g]);
      for (int b = 0; b <= ch.numSfb; ++b)
        ch.sfbOffset[g][b] = int16_t(start + groups[g] * aac_swb_offset_128[3][b]);
      start += groups[g] * 128;
    }
    ch.counters[0] = &longSide;
    ch.counters[1] = &shortSide;
  }
};

// Fills the bands with random lines up to a chosen peak and gives each a random scalefactor.
// Codebooks are not set here: the sectioning call has to choose them before anything is counted or
// written.
void fillRandom(AACChannelData& ch, std::mt19937& rng) {
  // The peaks sit on and just beyond the points where a larger codebook or a longer escape is
  // needed, up to the largest codable value, 8191. The repeated 0 makes empty bands more frequent.
  const int peaks[] = {0, 0, 1, 2, 3, 4, 7, 8, 12, 13, 15, 16, 31, 32, 300, 8191};
  ch.globalGain = 100;
  int prev = ch.globalGain;
  for (int g = 0; g < ch.numWindowGroups; ++g) {
    for (int b = 0; b < ch.maxSfb; ++b) {
      const int m = peaks[rng() % 16];
      const int s = ch.sfbOffset[g][b], e = ch.sfbOffset[g][b + 1];
      for (int i = s; i < e; ++i) ch.quantSpec[i] = int16_t(m ? int(rng() % (2 * m + 1)) - m : 0);
      // Random lines may all fall short of m, so one line is set to the full peak. This forces the
      // band into a book that can hold it.
      if (m) ch.quantSpec[s + rng() % (e - s)] = int16_t(rng() % 2 ? m : -m);
      // Each step from the band before is at most 60 either way, and the clamp to 0..255 can only
      // shorten it.
      prev = std::clamp(prev + int(rng() % 121) - 60, 0, 255);
      ch.scalefactor[g][b] = int16_t(prev);
    }
  }
}

// Decodes section, scalefactor and spectral data written by the encoder and compares.
void decodeAndCompare(AACBitStream* bs, const AACChannelData& ch) {
  const bool isShort = ch.windowSequence == kEightShort;
  // The section length field has 3 bits for short windows and 5 for long ones. Its all-ones value
  // means that another piece follows.
  const int lenBits = isShort ? 3 : 5, esc = isShort ? 7 : 31;
  uint8_t cbs[kAacMaxGroups][kAacMaxSfb] = {};
  for (int g = 0; g < ch.numWindowGroups; ++g) {
    int b = 0;
    while (b < ch.maxSfb) {
      const int cb = int(BsGetBits(bs, 4));
      int len = 0, piece;
      // A length of 35 in a long window arrives as 31 and 4. A length of exactly 31 arrives as 31
      // and 0, so the loop must read the zero as well.
      do {
        piece = int(BsGetBits(bs, lenBits));
        len += piece;
      } while (piece == esc);
      // A length of zero would leave b unchanged and the outer loop would not advance.
      ASSERT_GT(len, 0);
      for (int k = 0; k < len; ++k) cbs[g][b + k] = uint8_t(cb);
      b += len;
    }
    ASSERT_EQ(b, ch.maxSfb);
    for (b = 0; b < ch.maxSfb; ++b) ASSERT_EQ(cbs[g][b], ch.codebook[g][b]) << g << " " << b;
  }
  const PrefixDecoder sfDec(aac_scalefactor_codes, kAacScalefactorEntries);
  // The running value starts at the global gain and carries on from group to group. Bands with
  // codebook 0 have no scalefactor in the stream, so they are skipped without reading.
  int sf = ch.globalGain;
  for (int g = 0; g < ch.numWindowGroups; ++g)
    for (int b = 0; b < ch.maxSfb; ++b) {
      if (cbs[g][b] == 0) continue;
      // Index 60 stands for no change, so indices 0 to 120 cover differences of -60 to 60.
      sf += sfDec.read(bs) - 60;
      ASSERT_EQ(sf, ch.scalefactor[g][b]) << g << " " << b;
    }
  for (int g = 0; g < ch.numWindowGroups; ++g)
    for (int b = 0; b < ch.maxSfb; ++b) {
      const int cb = cbs[g][b];
      if (cb == 0) continue;
      const AacSpectrumBook& book = aac_spectrum_book[cb];
      const PrefixDecoder dec(book.codes, book.entries);
      for (int i = ch.sfbOffset[g][b]; i < ch.sfbOffset[g][b + 1]; i += book.dimension) {
        const int idx = dec.read(bs);
        ASSERT_GE(idx, 0);
        int v[4];
        for (int d = 0; d < book.dimension; ++d) v[d] = book.values[idx * book.dimension + d];
        // Unsigned books code magnitudes only. One sign bit per non-zero value follows the
        // codeword, and a zero has none, so reading a bit for it would shift everything after it.
        if (!book.isSigned)
          for (int d = 0; d < book.dimension; ++d)
            if (v[d] && BsGetBits(bs, 1)) v[d] = -v[d];
        // Escapes come after all sign bits of the tuple. This order must match the writer.
        if (book.escape)
          for (int d = 0; d < book.dimension; ++d)
            if (std::abs(v[d]) == 16) {
              // A magnitude of 16 announces an escape: n ones, a zero, then n + 4 bits added to
              // 2^(n+4). For 20, n is 0 and the word is 4, giving 16 + 4. For 35, n is 1 and the
              // word is 3, giving 32 + 3.
              int n = 0;
              while (BsGetBits(bs, 1)) ++n;
              const int word = int(BsGetBits(bs, n + 4));
              v[d] = (v[d] < 0 ? -1 : 1) * ((1 << (n + 4)) + word);
            }
        for (int d = 0; d < book.dimension; ++d) ASSERT_EQ(v[d], ch.quantSpec[i + d]) << "line " << i + d;
      }
    }
}

TEST(Noiseless, CountedBitsEqualWrittenAndDecodeBack) {
  Fixture f;
  ASSERT_NE(f.tables, nullptr);
  std::mt19937 rng(2024);
  // The empty list stands for a long window. The others are groupings of eight short windows, and
  // 20 trials use each layout four times.
  const std::vector<std::vector<int>> groupings = {
      {}, {1, 3, 3, 1}, {8}, {1, 1, 1, 1, 1, 1, 1, 1}, {3, 1, 2, 2}};
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    AACChannelData* chp = new AACChannelData{};
    AACChannelData& ch = *chp;
    const auto& grouping = groupings[trial % groupings.size()];
    if (grouping.empty())
      f.setLong(ch);
    else
      f.setShort(ch, grouping);
    fillRandom(ch, rng);
    AACSectionData sections{};
    // This call must come first, because it chooses the codebooks that the three counts below
    // depend on.
    const int specAndSection = NoiselessMerge2(&ch, f.tables, &sections, ch.quantSpec, nullptr, 0, 1);
    // With a last argument of 0 the three encoding functions only count, so they accept a null
    // stream. With 1 they write and return the same number.
    const int sfBits = EncodeScaleFactors(nullptr, f.tables, &ch, nullptr, 0);
    const int sectionBits = EncodeCodebooks(nullptr, nullptr, &ch, 0);
    const int spectralBits = HuffmanEncodeFrame(nullptr, f.tables, &ch, nullptr, 0);
    EXPECT_EQ(sectionBits, sections.sideBits);
    EXPECT_EQ(spectralBits, sections.spectralBits);
    EXPECT_EQ(specAndSection, sectionBits + spectralBits);

    std::vector<uint8_t> buf(1 << 16);
    AACBitStream bs;
    BsInit1(&bs, buf.data(), int(buf.size()));
    // Sections, scalefactors and spectrum are written in the order decodeAndCompare reads them,
    // since the codebooks must be known before the rest can be parsed.
    EXPECT_EQ(EncodeCodebooks(&bs, nullptr, &ch, 1), sectionBits);
    EXPECT_EQ(EncodeScaleFactors(&bs, f.tables, &ch, nullptr, 1), sfBits);
    EXPECT_EQ(HuffmanEncodeFrame(&bs, f.tables, &ch, nullptr, 1), spectralBits);
    // On a stream being written, this gives the number of bits written so far.
    EXPECT_EQ(BsGetBitsRead(&bs), sectionBits + sfBits + spectralBits);
    AACBitStream rd;
    BsInit1(&rd, buf.data(), int(buf.size()));
    decodeAndCompare(&rd, ch);
    // The reader must stop on the same bit as the writer. Equal values alone would not reveal
    // surplus bits at the end.
    EXPECT_EQ(BsGetBitsRead(&rd), BsGetBitsRead(&bs));
    delete chp;
  }
}

TEST(Noiseless, ZeroBandsAndSectionEscapes) {
  Fixture f;
  AACChannelData* chp = new AACChannelData{};
  AACChannelData& ch = *chp;
  f.setLong(ch);
  // All zero: codebook 0 at 0 bits, one section.
  AACSectionData s{};
  // One section needs 4 bits for the codebook and 5 for the length. Its 49 bands exceed 31, so the
  // length takes a second field, 31 and then 18, for 14 bits in total.
  EXPECT_EQ(NoiselessMerge2(&ch, f.tables, &s, ch.quantSpec, nullptr, 0, 1), 9 + 5 * (49 / 31));
  EXPECT_EQ(s.numSections[0], 1);
  EXPECT_EQ(s.spectralBits, 0);
  // A 31-band section is written as codebook, 31, then 0; 30 bands as codebook and 30.
  for (int len : {31, 30}) {
    // Reducing maxSfb to len and giving all bands the same codebook makes the channel a single
    // section of that length.
    ch.maxSfb = int16_t(len);
    for (int b = 0; b < len; ++b) ch.codebook[0][b] = 5;
    uint8_t buf[8] = {};
    AACBitStream bs;
    BsInit1(&bs, buf, 8);
    const int bits = EncodeCodebooks(&bs, nullptr, &ch, 1);
    AACBitStream rd;
    BsInit1(&rd, buf, 8);
    EXPECT_EQ(BsGetBits(&rd, 4), 5u);
    EXPECT_EQ(BsGetBits(&rd, 5), uint32_t(len));
    if (len == 31) {
      EXPECT_EQ(BsGetBits(&rd, 5), 0u);
      EXPECT_EQ(bits, 14);
    } else {
      EXPECT_EQ(bits, 9);
    }
  }
  delete chp;
}

TEST(Noiseless, EscapesAndIndices) {
  int len = 0;
  // 16 is the smallest escape: no ones, the closing zero and four zero bits, 5 bits in all. 31
  // still fits that form, while 32 needs a longer one.
  CalculateAACEscSequence(16, &len);
  EXPECT_EQ(len, 5);
  CalculateAACEscSequence(31, &len);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(CalculateAACEscSequence(32, &len), 0x40u);  // 1, 0, 00000
  EXPECT_EQ(len, 7);
  // The sign is ignored here. 8191 is 4096 + 4095, so n is 8: eight ones, a zero and 12 bits make
  // 21, and the low 12 bits hold 4095.
  EXPECT_EQ(CalculateAACEscSequence(-8191, &len) & 0xFFFu, uint32_t(8191 - 4096));
  EXPECT_EQ(len, 2 * 8 + 5);
  // A pair (16, 0) in book 11: codeword + one sign bit + a 5-bit escape.
  Fixture f;
  const int16_t pair[2] = {16, 0};
  const int bits = HuffmanEncodeRegion(nullptr, &f.tables->book[11], pair, 0, 2, 0, 0);
  EXPECT_EQ(bits, int(aac_spectrum_codes_11[17 * 16].length) + 1 + 5);
  // Book 11 has 17 values per position, 0 to 16. The magnitude 20 is held at 16, so the index is
  // 17 * 16 + 3.
  EXPECT_EQ(GetHufIndex_11(-20, 3), 17 * 16 + 3);
  // These books code -1, 0 and 1 as the base-3 digits 0, 1 and 2. The tuple becomes 2, 0, 1, 2,
  // which is 54 + 0 + 3 + 2 = 59.
  EXPECT_EQ(GetHufIndex_1_2(1, -1, 0, 1), 27 * 2 + 0 + 3 + 2);
  // Differences of -61 and +61 code as indices 0 and 120.
  EXPECT_EQ(SfacSingleCount(f.tables, -61), int(aac_scalefactor_codes[0].length));
  EXPECT_EQ(SfacSingleCount(f.tables, 61), int(aac_scalefactor_codes[120].length));
  EXPECT_EQ(SfacSingleCount(f.tables, 0), 1);
  int32_t counts[12];
  const int16_t zeros[4] = {0, 0, 0, 0};
  HufSfbCount(f.tables, zeros, 0, 4, counts);
  EXPECT_EQ(counts[0], 0);
  // A value of 20 needs an escape, which only book 11 offers, so books 0 to 10 must all be
  // reported as unusable.
  const int16_t big[4] = {20, 0, 0, 0};
  CountFastHufBits(f.tables, big, 4, counts, 20);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(counts[k], kAacUnusableBits);
}

// Every index of every spectral book: the tuple the shared table lists for it gives that index back
// through the identity tables (GetHuffmanVector) and through the direct forms of the counters.
TEST(Noiseless, TupleIndicesFromTheIdentityTables) {
  const struct {
    const uint8_t* table;
    size_t size;
  } identities[] = {{hIndex1, std::size(hIndex1)}, {hIndex3, std::size(hIndex3)}, {hIndex5, std::size(hIndex5)},
                    {hIndex7, std::size(hIndex7)}, {hIndex9, std::size(hIndex9)}, {hIndex11, std::size(hIndex11)}};
  // Runs over the odd books 1 to 11. Each table must have as many entries as the book has values
  // per position, and entry i must be i.
  for (int k = 0; k < 6; ++k) {
    const AacSpectrumBook& book = aac_spectrum_book[2 * k + 1];
    ASSERT_EQ(identities[k].size, size_t(book.modulus)) << "book " << book.book;
    for (size_t i = 0; i < identities[k].size; ++i) EXPECT_EQ(identities[k].table[i], i) << "book " << book.book;
  }
  for (int cb = 1; cb <= 11; ++cb) {
    const AacSpectrumBook& book = aac_spectrum_book[cb];
    for (int idx = 0; idx < book.entries; ++idx) {
      int16_t v[4] = {};
      for (int d = 0; d < book.dimension; ++d) v[d] = book.values[idx * book.dimension + d];
      int direct = -1;
      switch (cb) {
        case 1: case 2: direct = GetHufIndex_1_2(v[0], v[1], v[2], v[3]); break;
        case 3: case 4: direct = GetHufIndex_3_4(v[0], v[1], v[2], v[3]); break;
        case 5: case 6: direct = GetHufIndex_5_6(v[0], v[1]); break;
        case 7: case 8: direct = GetHufIndex_7_8(v[0], v[1]); break;
        case 9: case 10: direct = GetHufIndex_9_10(v[0], v[1]); break;
        default: direct = GetHufIndex_11(v[0], v[1]); break;
      }
      ASSERT_EQ(direct, idx) << "book " << cb;
      // Starting at -1 shows whether the function sets the flag at all, since books without an
      // escape must give 0 here.
      int esc = -1;
      ASSERT_EQ(GetHuffmanVector(cb, v, &esc), idx) << "book " << cb;
      EXPECT_EQ(esc, cb == 11 && (v[0] == 16 || v[1] == 16) ? 1 : 0) << "book " << cb << " index " << idx;
      if (!book.isSigned) {  // an unsigned book codes the magnitudes: negative values give the same index
        for (int d = 0; d < book.dimension; ++d) v[d] = int16_t(-v[d]);
        ASSERT_EQ(GetHuffmanVector(cb, v, nullptr), idx) << "book " << cb;
      }
    }
    // Values beyond a book's range still give an index inside it.
    const int16_t far[4] = {300, -300, 300, -300};
    const int idx = GetHuffmanVector(cb, far, nullptr);
    EXPECT_GE(idx, 0) << "book " << cb;
    EXPECT_LT(idx, book.entries) << "book " << cb;
  }
  // Book 12 holds no spectral data. The answer is 0 even though the vector is null, so it must not
  // be read.
  EXPECT_EQ(GetHuffmanVector(12, nullptr, nullptr), 0);
}

TEST(Noiseless, NoiseAndIntensityRunningValues) {
  Fixture f;
  AACChannelData* chp = new AACChannelData{};
  AACChannelData& ch = *chp;
  f.setLong(ch);
  // Only the first four bands are used, one noise band and three intensity bands, each of which
  // sets its own codebook and value.
  ch.maxSfb = 4;
  ch.globalGain = 100;
  // First noise band at global gain 100 and energy 20 writes 266 in 9 bits.
  ch.codebook[0][0] = 13;
  ch.scalefactor[0][0] = 20;
  // Intensity positions 0 -> 80 (clamped to +60) -> 80: the third band decodes correctly.
  ch.codebook[0][1] = 14;
  ch.scalefactor[0][1] = 80;
  ch.codebook[0][2] = 14;
  ch.scalefactor[0][2] = 80;
  ch.codebook[0][3] = 14;
  ch.scalefactor[0][3] = 95;
  uint8_t buf[32] = {};
  AACBitStream bs;
  BsInit1(&bs, buf, 32);
  EncodeScaleFactors(&bs, f.tables, &ch, nullptr, 1);
  AACBitStream rd;
  BsInit1(&rd, buf, 32);
  // A decoder gets the energy back as 100 - 90 + 266 - 256 = 20. The first noise value is a plain
  // 9-bit number, and Huffman codes follow it.
  EXPECT_EQ(BsGetBits(&rd, 9), 266u);
  const PrefixDecoder dec(aac_scalefactor_codes, kAacScalefactorEntries);
  // Intensity positions have their own running value, which starts at 0 and not at the global
  // gain.
  int pos = 0;
  pos += dec.read(&rd) - 60;
  EXPECT_EQ(pos, 60);                   // clamped jump
  EXPECT_EQ(ch.scalefactor[0][1], 60);  // the slot holds what a decoder reconstructs
  pos += dec.read(&rd) - 60;
  EXPECT_EQ(pos, 80);  // the clamp affects only the band where it happened
  pos += dec.read(&rd) - 60;
  EXPECT_EQ(pos, 95);
  delete chp;
}

TEST(Noiseless, ScalefactorPreparation) {
  Fixture f;
  AACChannelData* chp = new AACChannelData{};
  AACChannelData& ch = *chp;
  f.setLong(ch);
  ch.maxSfb = 3;
  ch.globalGain = 100;
  for (int b = 0; b < 3; ++b) {
    ch.codebook[0][b] = 1;
    // The peak index names the line that tells whether a band is empty. Bands 0 and 2 get a 1 on
    // that line below, while band 1 keeps its zero.
    ch.sfbPeakIndex[0][b] = ch.sfbOffset[0][b];
  }
  ch.quantSpec[ch.sfbOffset[0][0]] = 1;
  ch.quantSpec[ch.sfbOffset[0][2]] = 1;
  ch.scalefactor[0][0] = 100;
  ch.scalefactor[0][1] = 50;
  ch.scalefactor[0][2] = 120;
  PreCheckScaleFactors(f.tables, &ch);
  EXPECT_EQ(ch.scalefactor[0][1], 120);  // the empty band takes the following band's scalefactor
  ch.scalefactor[0][1] = 30;
  ch.scalefactor[0][2] = 200;
  CheckScaleFactors(f.tables, &ch, nullptr);
  // Neighbouring scalefactors may differ by at most 60. Band 1 rises from 30 to 100 - 60 = 40, and
  // band 2 is then limited against that corrected value: 40 + 60 = 100, not 30 + 60.
  EXPECT_EQ(ch.scalefactor[0][1], 40);
  EXPECT_EQ(ch.scalefactor[0][2], 100);
  delete chp;
}

TEST(Noiseless, NextScaleFactor) {
  int16_t sf[kAacMaxGroups][kAacMaxSfb] = {};
  uint8_t cb[kAacMaxGroups][kAacMaxSfb] = {};
  sf[0][1] = 77;
  cb[0][1] = 13;  // noise band: not a normal codebook
  sf[1][0] = kAacUnsetScalefactor;
  cb[1][0] = 3;
  sf[1][2] = 55;
  cb[1][2] = 9;
  // The search goes through the bands of group 0 and then group 1. It passes over codebook 0, the
  // noise band with 77 and the unset marker, and stops at 55.
  EXPECT_EQ(GetNextScaleFactor(2, 3, sf, cb, 0, 0, nullptr), 55);
  // Band 3 is past the last band of the last group, so nothing is left to find and 0xFFFF is
  // returned.
  EXPECT_EQ(GetNextScaleFactor(2, 3, sf, cb, 1, 3, nullptr), 0xFFFF);
}

TEST(Noiseless, BudgetStopsCounting) {
  Fixture f;
  AACChannelData* chp = new AACChannelData{};
  f.setLong(*chp);
  std::mt19937 rng(3);
  fillRandom(*chp, rng);
  AACSectionData s{};
  // The spectrum needs far more than 10 bits, so counting gives up and returns the unusable
  // marker. The calls that pass 0 and 1 as the last two arguments count in full.
  EXPECT_EQ(NoiselessMerge2(chp, f.tables, &s, chp->quantSpec, nullptr, 10, 0), kAacUnusableBits);
  EXPECT_EQ(NoiselessCount(chp, chp->quantSpec, chp->sfbBits, f.tables, 10), kAacUnusableBits);
  // NoiselessCount returns a status, 0 for success, and leaves the counts in sfbBits. This
  // complete count has to come before NoiselessMerge, which works on the stored numbers.
  EXPECT_EQ(NoiselessCount(chp, chp->quantSpec, chp->sfbBits, f.tables, 1 << 30), 0);
  // Sectioning on the counts just made equals the counting-and-sectioning call.
  const int merged = NoiselessMerge(chp, f.tables, &s);
  EXPECT_EQ(merged, NoiselessMerge2(chp, f.tables, &s, chp->quantSpec, nullptr, 0, 1));
  delete chp;
}

TEST(Noiseless, ExhaustiveSearchGivesCodableBooks) {
  Fixture f;
  AACChannelData* chp = new AACChannelData{};
  AACChannelData& ch = *chp;
  f.setLong(ch);
  std::mt19937 rng(7);
  fillRandom(ch, rng);
  // The search leaves its choice in ch.codebook, so the ordinary counting functions can recompute
  // the total independently.
  const int total = bit_search(f.tables, &ch, 1, 8, 0);
  // The returned total is the spectral bits of the chosen books plus their section cost.
  EXPECT_EQ(total, HuffmanEncodeFrame(nullptr, f.tables, &ch, nullptr, 0) +
                       EncodeCodebooks(nullptr, nullptr, &ch, 0));
  // With shorter first sections the search covers more cuts: never worse, and still exact.
  const int shorter = bit_search(f.tables, &ch, 1, 8, 1);
  EXPECT_LE(shorter, total);
  EXPECT_EQ(shorter, HuffmanEncodeFrame(nullptr, f.tables, &ch, nullptr, 0) +
                         EncodeCodebooks(nullptr, nullptr, &ch, 0));
  delete chp;
}

TEST(Noiseless, ExhaustiveSearchWithAShorterFirstSection) {
  // Band 0 needs an escape, bands 1..8 are zero. Sections of three bands put two zero bands into
  // book 11; a first section of one band leaves every zero band in book 0.
  Fixture f;
  AACChannelData* chp = new AACChannelData{};
  AACChannelData& ch = *chp;
  f.setLong(ch);
  ch.maxSfb = 9;
  // 20 is beyond the range of book 10, so band 0 can only use book 11.
  ch.quantSpec[0] = 20;
  ch.quantSpec[1] = -3;
  const int plain = bit_search(f.tables, &ch, 3, 3, 0);
  // Band 1 is empty but shares the first section of three bands with band 0. Its zero pairs then
  // cost a codeword each, while book 0 would cost nothing.
  EXPECT_EQ(ch.codebook[0][1], 11);
  const int shorter = bit_search(f.tables, &ch, 3, 3, 1);
  // The shorter result must be strictly smaller here, since the saved codewords outweigh the
  // changed sections.
  EXPECT_LT(shorter, plain);
  EXPECT_EQ(ch.codebook[0][0], 11);
  for (int b = 1; b < 9; ++b) EXPECT_EQ(ch.codebook[0][b], 0) << "band " << b;
  EXPECT_EQ(shorter, HuffmanEncodeFrame(nullptr, f.tables, &ch, nullptr, 0) +
                         EncodeCodebooks(nullptr, nullptr, &ch, 0));
  delete chp;
}

}  // namespace
