// AAC encoder codebook choice and greedy sectioning (merge the adjacent pair with the largest saving
// until no merge saves a bit), and the exhaustive uniform-width section search; see aac_huffman.h.
#include <algorithm>
#include <cstdlib>

#include "aac_huffman.h"

namespace {

// Capping at kAacUnusableBits keeps an unusable count recognisable through any number of
// additions: 1000000 + 5 stays 1000000, so the >= tests on section bits still catch it.
int satAdd(int a, int b) { return std::min(a + b, int(kAacUnusableBits)); }

// The strict comparison keeps the lowest codebook number on ties; if every count is unusable, the
// result is codebook 0 with kAacUnusableBits.
int cheapest(const int32_t* counts, int* book) {
  int best = 0;
  for (int k = 1; k < kAacNumHcb; ++k) {
    if (counts[k] < counts[best]) best = k;
  }
  if (book) *book = best;
  return counts[best];
}

// The returned reference may point into local, so local must live as long as the table is used.
const AACNoiselessCounter& sideTable(const AACChannelData* ch, AACNoiselessCounter* local) {
  const int isShort = ch->windowSequence == kEightShort;
  if (ch->counters[isShort]) return *ch->counters[isShort];
  InitNoiselessCounter(local, isShort);
  return *local;
}

// Lengths beyond the table are charged like its last entry, so numEntries must be at least 1.
int sideCost(const AACNoiselessCounter& side, int n) {
  return side.sideBits[std::min<int>(n, side.numEntries - 1)];
}

// counts holds the summed spectral bits per codebook without side cost, while bits is the cost of
// one chosen codebook plus the side cost of the length.
struct WorkSection {
  int start, length, special;
  int32_t counts[kAacNumHcb];
  int bits;
};

}  // namespace

// Picks the cheapest codebook for each band on its own and returns 1, or 0 as soon as the running
// spectral total passes the budget. After such an early exit the remaining bands still hold their
// earlier counts and codebooks. Side bits are not part of the total.
int CountHufSfbAAC(AACChannelData* ch, const int16_t* values, AACSectionData*, AACBandCounts* counts,
                   const AACHuffmanTables* t, const uint8_t (*fixed)[kAacMaxSfb], int budget,
                   int ignoreBudget) {
  int total = 0;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->maxSfb; ++b) {
      int32_t* c = counts[g][b];
      // Intensity and noise bands keep their codebook and cost nothing here; the unusable counts
      // stop a later merge from giving them a spectral codebook.
      if (IsSpecialHCbBand(ch->codebook[g][b])) {
        std::fill_n(c, kAacNumHcb, kAacUnusableBits);
        continue;
      }
      // A fixed band is not counted again, so its row in counts must still be valid from an
      // earlier call; its cheapest codebook is still chosen afresh from that row.
      if (!(fixed && fixed[g][b])) {
        const int start = ch->sfbOffset[g][b], n = ch->sfbOffset[g][b + 1] - start;
        CountFastHufBits(t, values + start, n, c, FindMaxCoef(values + start, n));
      }
      int book = 0;
      total += cheapest(c, &book);
      ch->codebook[g][b] = uint8_t(book);
      if (!ignoreBudget && total > budget) return 0;
    }
  }
  return 1;
}

int NoiselessCount(AACChannelData* ch, const int16_t* values, AACBandCounts* counts,
                   const AACHuffmanTables* t, int budget) {
  // The result is a verdict, not a bit count: 0 when the spectral bits fit the budget, otherwise
  // kAacUnusableBits. The codebooks and counts of the channel's bands are rewritten on the way.
  return CountHufSfbAAC(ch, values, nullptr, counts, t, nullptr, budget, 0) ? 0 : kAacUnusableBits;
}

// counts is indexed by section like s, not by band, so row a must hold the summed counts of
// section a. The bits of both sections must already include their side cost, or the difference is
// not a true saving.
int GetMergeGain(const AACSection* s, const int32_t (*counts)[kAacNumHcb], const AACNoiselessCounter* side,
                 int a, int b) {
  if (s[a].bits >= kAacUnusableBits || s[b].bits >= kAacUnusableBits) return -1;
  int32_t sum[kAacNumHcb];
  for (int k = 0; k < kAacNumHcb; ++k) sum[k] = satAdd(counts[a][k], counts[b][k]);
  const int joint =
      cheapest(sum, nullptr) + side->sideBits[std::min<int>(s[a].length + s[b].length, side->numEntries - 1)];
  return s[a].bits + s[b].bits - joint;
}

// Needs the codebooks and counts that CountHufSfbAAC leaves behind, and replaces the codebooks
// with those of the merged sections. Returns spectral plus side bits over all groups.
int ApplyAACSectioning(AACChannelData* ch, AACSectionData* sections, int*, AACBandCounts* counts) {
  AACNoiselessCounter local;
  const AACNoiselessCounter& side = sideTable(ch, &local);
  sections->spectralBits = 0;
  sections->sideBits = 0;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    WorkSection w[kAacMaxSfb];
    int n = 0;
    // 1. Runs of bands with the same codebook; special bands stay single and unusable.
    for (int b = 0; b < ch->maxSfb; ++b) {
      const int cb = ch->codebook[g][b];
      const int special = IsSpecialHCbBand(cb);
      // Codebooks are not rewritten before step 4, so the first band of a run still names the
      // codebook of the whole run.
      if (n > 0 && !special && !w[n - 1].special && ch->codebook[g][w[n - 1].start] == cb) {
        WorkSection& s = w[n - 1];
        s.length++;
        for (int k = 0; k < kAacNumHcb; ++k) s.counts[k] = satAdd(s.counts[k], counts[g][b][k]);
        // When each band holds its cheapest codebook, the shared one is also cheapest for the sum,
        // so no search over the twelve counts is needed here.
        s.bits = satAdd(s.counts[cb], sideCost(side, s.length));
        continue;
      }
      WorkSection& s = w[n++];
      s.start = b;
      s.length = 1;
      s.special = special;
      std::copy_n(counts[g][b], kAacNumHcb, s.counts);
      s.bits = special ? kAacUnusableBits : satAdd(s.counts[cb], sideCost(side, 1));
    }
    // 2.-3. Merge the pair with the largest gain (first on ties) while it saves at least one bit.
    auto gain = [&](int a) {
      if (w[a].bits >= kAacUnusableBits || w[a + 1].bits >= kAacUnusableBits) return -1;
      int32_t sum[kAacNumHcb];
      // A merged section must use one codebook for all its bands, so the counts are added per
      // codebook before the minimum is taken. Two sections of 39 and 29 bits whose best joint cost
      // is 61 give a gain of 7.
      for (int k = 0; k < kAacNumHcb; ++k) sum[k] = satAdd(w[a].counts[k], w[a + 1].counts[k]);
      return w[a].bits + w[a + 1].bits -
             (cheapest(sum, nullptr) + sideCost(side, w[a].length + w[a + 1].length));
    };
    int gains[kAacMaxSfb];
    for (int a = 0; a + 1 < n; ++a) gains[a] = gain(a);
    while (n > 1) {
      int best = 0;
      for (int a = 1; a + 1 < n; ++a) {
        if (gains[a] > gains[best]) best = a;
      }
      // A gain of zero ends the loop as well. Each pass otherwise removes one section, so there
      // are at most n - 1 passes.
      if (gains[best] < 1) break;
      WorkSection& s = w[best];
      const WorkSection& o = w[best + 1];
      s.length += o.length;
      for (int k = 0; k < kAacNumHcb; ++k) s.counts[k] = satAdd(s.counts[k], o.counts[k]);
      s.bits = satAdd(cheapest(s.counts, nullptr), sideCost(side, s.length));
      // The reference o points at the slot that this shift overwrites, so its length and counts
      // have to be added first.
      for (int a = best + 1; a + 1 < n; ++a) w[a] = w[a + 1];
      for (int a = best + 1; a + 2 < n; ++a) gains[a] = gains[a + 1];
      --n;
      // gains[a] belongs to the pair a, a + 1. Only the two pairs that touch the merged section
      // change; the later ones were merely shifted down.
      if (best > 0) gains[best - 1] = gain(best - 1);
      if (best + 1 < n) gains[best] = gain(best);
    }
    // 4. Final codebooks; adjacent sections that end with the same codebook are joined, which always
    // saves side bits and makes the sections the runs of equal codebooks that EncodeCodebooks writes.
    int m = 0;
    AACSection* out = sections->section[g];
    for (int a = 0; a < n; ++a) {
      int book = 0;
      int bits = 0;
      if (w[a].special) {
        book = ch->codebook[g][w[a].start];
      } else {
        bits = cheapest(w[a].counts, &book);
      }
      // Special sections are joined here too, so neighbouring bands with the same intensity or
      // noise codebook end up as one section with zero spectral bits.
      if (m > 0 && out[m - 1].codebook == book) {
        out[m - 1].length += w[a].length;
        out[m - 1].bits += bits;
      } else {
        out[m++] = AACSection{book, w[a].length, w[a].start, bits};
      }
      if (!w[a].special) {
        for (int b = w[a].start; b < w[a].start + w[a].length; ++b) ch->codebook[g][b] = uint8_t(book);
      }
    }
    sections->numSections[g] = m;
    for (int a = 0; a < m; ++a) {
      sections->spectralBits += out[a].bits;
      // Side cost depends on the final length, so it is added only after all joins; from here on
      // the bits of each section include it.
      const int sc = sideCost(side, out[a].length);
      sections->sideBits += sc;
      out[a].bits += sc;
    }
  }
  return sections->spectralBits + sections->sideBits;
}

int NoiselessMerge(AACChannelData* ch, const AACHuffmanTables*, AACSectionData* sections) {
  return ApplyAACSectioning(ch, sections, nullptr, ch->sfbBits);
}

int NoiselessMerge2(AACChannelData* ch, const AACHuffmanTables* t, AACSectionData* sections,
                    const int16_t* values, const uint8_t (*fixed)[kAacMaxSfb], int budget, int ignoreBudget) {
  // The budget is tested against spectral bits alone, so the returned total, which adds side bits,
  // can exceed it. On failure sections is left untouched.
  if (!CountHufSfbAAC(ch, values, sections, ch->sfbBits, t, fixed, budget, ignoreBudget))
    return kAacUnusableBits;
  return ApplyAACSectioning(ch, sections, nullptr, ch->sfbBits);
}

// Codebooks come in pairs with the same largest magnitude, and the smallest pair that can hold the
// peak is chosen: a peak of 3 gives 5 and 6, a peak of 13 gives only 11. Equal values in both
// results mean there is no alternative.
int search_hcb(int peak, int* second) {
  int first;
  if (peak == 0)
    first = 0;
  else if (peak <= 1)
    first = 1;
  else if (peak <= 2)
    first = 3;
  else if (peak <= 4)
    first = 5;
  else if (peak <= 7)
    first = 7;
  else if (peak <= 12)
    first = 9;
  else
    first = 11;
  if (second) *second = (first == 0 || first == 11) ? first : first + 1;
  return first;
}

int search_huff_tbl(const AACHuffmanTables* t, const int16_t* values, int start, int n, int peak, int* book) {
  int second = 0;
  const int first = search_hcb(peak, &second);
  if (first == 0) {
    *book = 0;
    return 0;
  }
  // Both candidates are measured on the same lines. Without a second codebook b2 becomes b1 + 1,
  // so the first one wins.
  const int b1 = HuffmanEncodeRegion(nullptr, &t->book[first], values, start, n, 0, 0);
  const int b2 =
      second != first ? HuffmanEncodeRegion(nullptr, &t->book[second], values, start, n, 0, 0) : b1 + 1;
  *book = b2 < b1 ? second : first;
  return std::min(b1, b2);
}

// Tries uniform section widths on the stored quantised lines, writes the codebooks of the cheapest
// cut to the channel and returns its bits including side cost.
int bit_search(const AACHuffmanTables* t, AACChannelData* ch, int minWidth, int maxWidth, int shortFirst) {
  AACNoiselessCounter local;
  const AACNoiselessCounter& side = sideTable(ch, &local);
  minWidth = std::max(1, minWidth);
  maxWidth = std::min<int>(maxWidth, ch->maxSfb);
  int bestTotal = -1;
  uint8_t bestBooks[kAacMaxGroups][kAacMaxSfb];
  uint8_t books[kAacMaxGroups][kAacMaxSfb];
  // Bits of the cut whose first section of every group is `first` bands and every other `width`.
  auto cut = [&](int width, int first) {
    int total = 0;
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      // With 10 bands, width 4 and first 2, the sections are bands 0-1, 2-5 and 6-9. A special
      // band ends a section early and is passed over without using up the first width.
      int b = 0, n = first;
      while (b < ch->maxSfb) {
        if (IsSpecialHCbBand(ch->codebook[g][b])) {
          books[g][b] = ch->codebook[g][b];
          ++b;
          continue;
        }
        int end = b;
        while (end < ch->maxSfb && end - b < n && !IsSpecialHCbBand(ch->codebook[g][end])) ++end;
        const int start = ch->sfbOffset[g][b], lines = ch->sfbOffset[g][end] - start;
        int book = 0;
        total += search_huff_tbl(t, ch->quantSpec, start, lines, FindMaxCoef(ch->quantSpec + start, lines), &book);
        for (int k = b; k < end; ++k) books[g][k] = uint8_t(book);
        b = end;
        n = width;
      }
    }
    // Section side cost of the runs that the cut leaves.
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      // Neighbouring sections that chose the same codebook count as one run, so the side cost
      // reflects the codebooks and not the cut.
      for (int b = 0; b < ch->maxSfb;) {
        int run = 1;
        while (b + run < ch->maxSfb && books[g][b + run] == books[g][b]) ++run;
        total += sideCost(side, run);
        b += run;
      }
    }
    // A negative bestTotal means no cut has been measured yet; on equal totals the earlier cut
    // stays.
    if (bestTotal < 0 || total < bestTotal) {
      bestTotal = total;
      std::copy(&books[0][0], &books[0][0] + kAacMaxGroups * kAacMaxSfb, &bestBooks[0][0]);
    }
  };
  // The upper bound guarantees at least one cut when maxWidth is below minWidth. With shortFirst
  // each width w costs w cuts, so widths 1 to 4 need 10.
  for (int width = minWidth; width <= std::max(minWidth, maxWidth); ++width) {
    cut(width, width);
    if (shortFirst) {
      for (int first = 1; first < width; ++first) cut(width, first);
    }
  }
  if (bestTotal < 0) return 0;
  for (int g = 0; g < ch->numWindowGroups; ++g) std::copy_n(bestBooks[g], ch->maxSfb, ch->codebook[g]);
  return bestTotal;
}
