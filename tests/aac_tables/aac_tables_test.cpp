// Checks over the shared AAC table module: sizes, complete prefix codes, index rules, band tables
// and TNS_MAX_BANDS against the counts of ISO/IEC 14496-3.
#include "aac_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Gives the spectrum books and the scalefactor book one shape, so that a single test can check
// them all.
struct Code {
  const AacHuffCode* codes;
  int entries;
  std::string name;
};

// Spectrum books are numbered from 1, so entry 0 of aac_spectrum_book is left out.
std::vector<Code> allBooks() {
  std::vector<Code> v;
  for (int b = 1; b <= kAacNumSpectrumBooks; ++b)
    v.push_back({aac_spectrum_book[b].codes, aac_spectrum_book[b].entries, "book " + std::to_string(b)});
  v.push_back({aac_scalefactor_codes, kAacScalefactorEntries, "scalefactor book"});
  return v;
}

// A book holds one code per tuple, so its size is modulus to the power of dimension: modulus 3 in
// 4 dimensions gives 81, modulus 17 in 2 gives 289. A signed book covers -lav..lav, hence 2 * lav
// + 1 values per digit; an unsigned one covers 0..lav.
TEST(AacTables, EntriesEqualModulusToTheDimension) {
  const int expected[12] = {0, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
  for (int b = 1; b <= kAacNumSpectrumBooks; ++b) {
    SCOPED_TRACE(b);
    const AacSpectrumBook& k = aac_spectrum_book[b];
    int e = 1;
    for (int d = 0; d < k.dimension; ++d) e *= k.modulus;
    EXPECT_EQ(k.entries, e);
    EXPECT_EQ(k.entries, expected[b]);
    EXPECT_EQ(k.book, b);
    EXPECT_EQ(k.modulus, k.isSigned ? 2 * k.lav + 1 : k.lav + 1);
  }
}

TEST(AacTables, EveryBookIsACompletePrefixCode) {
  for (const Code& c : allBooks()) {
    SCOPED_TRACE(c.name);
    // Kraft sum exactly 1, in integer arithmetic over 2^-32 units.
    unsigned long long kraft = 0;
    std::vector<std::string> words;
    for (int i = 0; i < c.entries; ++i) {
      ASSERT_GE(c.codes[i].length, 1u);
      ASSERT_LE(c.codes[i].length, 32u);
      // No bit may be set above the stated length. Length 32 is skipped because shifting a 32-bit
      // value by 32 is undefined.
      if (c.codes[i].length < 32) {
        ASSERT_EQ(c.codes[i].codeword >> c.codes[i].length, 0u);
      }
      // A code of length 1 adds 2^31, so two of them already fill the sum of 2^32. A smaller sum
      // would leave bit patterns that decode to nothing.
      kraft += 1ull << (32 - c.codes[i].length);
      std::string w;
      for (int k = int(c.codes[i].length) - 1; k >= 0; --k) w += ((c.codes[i].codeword >> k) & 1) ? '1' : '0';
      words.push_back(w);
    }
    EXPECT_EQ(kraft, 1ull << 32);
    // After sorting, every word that starts with a given word follows it directly, so comparing
    // neighbours is enough to find any prefix.
    std::sort(words.begin(), words.end());
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      EXPECT_NE(words[i + 1].compare(0, words[i].size(), words[i]), 0)
          << words[i] << " prefixes " << words[i + 1];
    }
  }
}

TEST(AacTables, TuplesReproduceTheirIndex) {
  for (int b = 1; b <= kAacNumSpectrumBooks; ++b) {
    SCOPED_TRACE(b);
    const AacSpectrumBook& k = aac_spectrum_book[b];
    for (int i = 0; i < k.entries; ++i) {
      int idx = 0;
      for (int d = 0; d < k.dimension; ++d) {
        const int v = k.values[i * k.dimension + d];
        EXPECT_LE(std::abs(v), k.lav);
        if (!k.isSigned) {
          EXPECT_GE(v, 0);
        }
        // Reads the tuple as digits in base `modulus`, first value most significant. With modulus
        // 3 and offset 1, (-1, 0, 1, 0) becomes digits 0, 1, 2, 1 and index 9 + 6 + 1 = 16.
        idx = idx * k.modulus + v + k.offset;
      }
      EXPECT_EQ(idx, i);
    }
  }
}

TEST(AacTables, ScalefactorZeroDifferenceIsOneBitZero) {
  EXPECT_EQ(aac_scalefactor_codes[kAacScalefactorIndexOffset].length, 1u);
  EXPECT_EQ(aac_scalefactor_codes[kAacScalefactorIndexOffset].codeword, 0u);
}

// One frame length: `last` is the offset at which its final band must end, and `expected` has one
// band count per sampling-frequency index.
struct BandCase {
  const char* name;
  const uint16_t* const* offsets;
  const uint8_t* counts;
  int last;
  int expected[12];
};

TEST(AacTables, BandTables) {
  const BandCase cases[] = {
      {"1024", aac_swb_offset_1024, aac_num_swb_1024, 1024, {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40}},
      {"128", aac_swb_offset_128, aac_num_swb_128, 128, {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15}},
      {"960", aac_swb_offset_960, aac_num_swb_960, 960, {40, 40, 46, 49, 49, 49, 46, 46, 42, 42, 42, 40}},
      {"120", aac_swb_offset_120, aac_num_swb_120, 120, {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15}},
  };
  for (const BandCase& c : cases) {
    for (int i = 0; i < kAacNumSfIndices; ++i) {
      SCOPED_TRACE(std::string(c.name) + " index " + std::to_string(i));
      EXPECT_EQ(c.counts[i], c.expected[i]);
      const uint16_t* o = c.offsets[i];
      EXPECT_EQ(o[0], 0);
      // Reads up to o[count], so an offset table needs one entry more than it has bands. Strict
      // growth rules out empty bands.
      for (int b = 0; b < c.counts[i]; ++b) EXPECT_LT(o[b], o[b + 1]);
      EXPECT_EQ(o[c.counts[i]], c.last);
      // The threshold of 960 separates the long frames (1024, 960) from the short ones (128, 120).
      EXPECT_LE(c.counts[i], c.last >= 960 ? kAacMaxSwbLong : kAacMaxSwbShort);
    }
  }
}

// The limits are written out per sampling-frequency index because they do not follow from the band
// counts: index 3 allows 40 of 49 long bands, index 5 all 51.
TEST(AacTables, TnsMaxBands) {
  const int longBands[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
  const int shortBands[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
  for (int i = 0; i < kAacNumSfIndices; ++i) {
    EXPECT_EQ(aac_tns_max_bands_1024[i], longBands[i]) << i;
    EXPECT_EQ(aac_tns_max_bands_128[i], shortBands[i]) << i;
  }
}

}  // namespace
