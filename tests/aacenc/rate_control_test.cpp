// Rate control on built channels: the bit factor that the reservoir parameters steer, and the two
// scalefactor minimisations (which bands move, the 9-bit budget shared by all moves of a channel,
// runs lowered as one, and what refuses a move).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "aac_encoder_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Bit factor

// An element without coded bands: its unreduced PE is the PE offset (0 at 64 kbit/s per channel),
// so the granted PE, bit factor x 1.18 x average bits, is left untouched in grantedPePrev.
float bitFactorOf(bool isShort, float fill, bool highPe, float reservoirFactor) {
  AACThresholdState s;
  AAC_ThresholdInit(&s, 64000, 1000.0f);  // peLow 800, peHigh 1200
  AACChannelData ch{};
  ch.numWindowGroups = 1;
  ch.windowSequence = isShort ? kEightShort : kOnlyLong;
  AACChannelData* chs[1] = {&ch};
  float thr[1][kAacMaxGroups][kAacMaxSfb] = {};
  AACBitBudget budget{};
  budget.reservoirSize = 10000;
  budget.reservoirFullness = int32_t(fill * 10000.0f);
  budget.reservoirFactor = reservoirFactor;
  const float averageBits = 1000.0f;
  AACPeData pe{};
  // pe' = 5 x side bits: 0 lies below peLow, 10000 above peHigh.
  AdjustThresholdsImpl(&s, chs, thr, 0, nullptr, 1, averageBits, &budget, highPe ? 2000 : 0, 1, &pe);
  return s.grantedPePrev / (1.18f * averageBits);
}

TEST(RateControl, BitFactorFollowsTheReservoirParameters) {
  struct Case {
    const char* name;
    bool isShort;
    float fill;
    bool highPe;
    float reservoirFactor;
    float expected;
  } cases[] = {
      // Long blocks: save from 0.3 (fill 0.2 and below) to -0.05 (0.95 and above), spend from -0.1 to 0.4.
      {"long, low fill, low PE: 1 - saveMax", false, 0.1f, false, 10.0f, 0.7f},
      {"long, low fill, high PE: 1 + spendMin", false, 0.1f, true, 10.0f, 0.9f},
      {"long, full, low PE: 1 - saveMin", false, 1.0f, false, 10.0f, 1.05f},
      {"long, full, high PE: 1 + spendMax, above 1", false, 1.0f, true, 10.0f, 1.4f},
      {"long, half way: save 0.125, spend 0.15", false, 0.575f, false, 10.0f, 1.0f - 0.125f},
      {"long, half way, high PE", false, 0.575f, true, 10.0f, 1.0f + 0.15f},
      {"long, full, capped by the reservoir factor", false, 1.0f, true, 1.2f, 1.2f},
      {"long, nearly empty, capped by fullness / average + 0.7", false, 0.01f, true, 10.0f, 0.8f},
      // Short blocks: save from 0.2 to 0.0 and spend from -0.05 to 0.5 between fills 0.2 and 0.75.
      {"short, low fill, low PE", true, 0.1f, false, 10.0f, 0.8f},
      {"short, low fill, high PE", true, 0.1f, true, 10.0f, 0.95f},
      {"short, full, low PE", true, 0.8f, false, 10.0f, 1.0f},
      {"short, full, high PE", true, 0.8f, true, 10.0f, 1.5f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(bitFactorOf(c.isShort, c.fill, c.highPe, c.reservoirFactor), c.expected, 1e-4) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Scalefactor minimisation

constexpr int kBands = 6;
constexpr int kWidth = 16;

// A long block of kBands bands of kWidth random lines of about +-1000, quantised at the given
// scalefactors as PrepareAACQuant leaves it before the minimisations.
struct DpcmChannel {
  AACQuantTables tables{};
  std::vector<float> lines[3];
  AACChannelData ch{};

  explicit DpcmChannel(const std::vector<int>& scalefactors, unsigned seed = 3) {
    for (int i = 0; i < 256; ++i) {
      tables.pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
      tables.gain[i] = i == 0 ? 0.0f : float(std::exp2((i - 100) / 4.0));
    }
    for (int k = 0; k < 3; ++k) {
      lines[k].assign(kAacFrameLines, 0.0f);
      ch.spectrum[k] = lines[k].data();
    }
    ch.quantTables[0] = &tables;
    ch.frameLength = 1024;
    ch.windowSequence = kOnlyLong;
    ch.numWindowGroups = 1;
    ch.groupLen[0] = 1;
    ch.numSfb = ch.maxSfb = int16_t(scalefactors.size());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    for (int b = 0; b <= ch.numSfb; ++b) ch.sfbOffset[0][b] = int16_t(b * kWidth);
    for (int i = 0; i < ch.numSfb * kWidth; ++i) ch.spectrum[0][i] = u(rng);
    PowSpectraLines(ch.spectrum[0], ch.spectrum[1], ch.numSfb * kWidth);
    for (int b = 0; b < ch.numSfb; ++b) {
      int at = 0;
      FindMaxFltCoef(ch.spectrum[0] + b * kWidth, kWidth, &at);
      ch.sfbPeakIndex[0][b] = int16_t(b * kWidth + at);
      ch.scalefactor[0][b] = int16_t(scalefactors[size_t(b)]);
      ch.sfbInvThr[0][b] = 1e-9f;  // allowed noise 1e9
      ch.sfbEnergy[0][b] = GetEnergy(ch.spectrum[1] + b * kWidth, kWidth);
    }
    requantise();
  }
  void requantise() {
    QuantizeAACSpectra(&ch, 1.0f);
    DeQuantizeAACSpectra(&ch);
    AACNoiseSpectra(&ch);
  }
  int sf(int b) const { return ch.scalefactor[0][b]; }
  float noiseAt(int b, int sf) {
    int16_t q[kAacFrameLines];
    float dq[kAacFrameLines];
    return ProcessAACSfbBand(&ch, sf, q, dq, 0, b, 1.0f);
  }
};

int diffBits(int d) { return SfacSingleCount(nullptr, std::clamp(d, -60, 60)); }

// Scalefactor difference bits of the chain from the global gain (the first scalefactor).
int chainBits(const DpcmChannel& f) {
  int bits = 0;
  for (int b = 1; b < f.ch.maxSfb; ++b) bits += diffBits(f.sf(b) - f.sf(b - 1));
  return bits;
}

TEST(RateControl, SingleDpcmLowersOnlyInnerBandsToTheLeastDistortion) {
  // Band 2 stands 10 above both neighbours; band 0 (first of the group) and band 5 (the last band)
  // stand 30 above theirs but take no part; bands 1, 3 and 4 lie at or below their lower neighbour.
  DpcmChannel f({130, 100, 110, 100, 100, 130});
  const float before2 = f.ch.sfbNoise[0][2];
  // No active lines: the estimate is the difference bits alone, which only fall towards 100.
  EXPECT_EQ(MinimizeSingleDPCM(&f.ch, nullptr), 1);
  const int expected = [&f] {
    int best = 110;
    float bestNoise = 100000.0f;
    for (int k = 109; k > 100; --k) {
      const float n = f.noiseAt(2, k);
      if (n < bestNoise) {
        bestNoise = n;
        best = k;
      }
    }
    return best;
  }();
  const int want[kBands] = {130, 100, expected, 100, 100, 130};
  for (int b = 0; b < kBands; ++b) EXPECT_EQ(f.sf(b), want[b]) << "band " << b;
  EXPECT_LT(expected, 110);
  EXPECT_FLOAT_EQ(f.ch.sfbNoise[0][2], f.noiseAt(2, expected));
  EXPECT_LT(f.ch.sfbNoise[0][2], before2);
}

TEST(RateControl, SingleDpcmSharesNineEstimatedBitsAmongAllMoves) {
  // Two bands 10 above their neighbours, each with 10 active lines in the linear part of the PE
  // model (2.625 estimated bits per step). Alone each would move as far as 9 bits allow; together
  // the second only gets what the first left.
  DpcmChannel f({100, 100, 110, 100, 110, 100});
  for (int b : {2, 4}) {
    f.ch.sfbActiveLines[0][b] = 10;
    f.ch.sfbEnergy[0][b] = float(kWidth) * 20000.0f;  // E = 7.14, so x >= 3 down to 100
  }
  const int bitsBefore = chainBits(f);
  EXPECT_GE(MinimizeSingleDPCM(&f.ch, nullptr), 1);
  const int moved2 = 110 - f.sf(2), moved4 = 110 - f.sf(4);
  EXPECT_GT(moved2, 0);
  EXPECT_LT(moved4, moved2);
  for (int b : {0, 1, 3, 5}) EXPECT_EQ(f.sf(b), 100) << "band " << b;
  // The model's total change from the start stays within 9 bits (truncation: 0.01 per move).
  const float perStep = 0.7f * 10 * 0.375f;
  const float total = float(chainBits(f) - bitsBefore) + perStep * float(moved2 + moved4);
  EXPECT_LE(total, 9.05f) << "moves " << moved2 << " and " << moved4;
  // Band 2 alone would have moved as far.
  DpcmChannel alone({100, 100, 110, 100, 100, 100});
  alone.ch.sfbActiveLines[0][2] = 10;
  alone.ch.sfbEnergy[0][2] = float(kWidth) * 20000.0f;
  MinimizeSingleDPCM(&alone.ch, nullptr);
  EXPECT_EQ(110 - alone.sf(2), moved2);
}

TEST(RateControl, SingleDpcmRefusals) {
  struct Case {
    const char* name;
    int activeLines, floor;
  } cases[] = {
      {"a step costs more than 9 bits", 100, 0},
      {"the band's floor lies at its scalefactor", 0, 110},
  };
  for (const Case& c : cases) {
    DpcmChannel f({100, 100, 110, 100, 100, 100});
    f.ch.sfbActiveLines[0][2] = int16_t(c.activeLines);
    f.ch.sfbEnergy[0][2] = float(kWidth) * 20000.0f;
    f.ch.sfbMinScalefactor[0][2] = int16_t(c.floor);
    EXPECT_EQ(MinimizeSingleDPCM(&f.ch, nullptr), 0) << c.name;
    EXPECT_EQ(f.sf(2), 110) << c.name;
  }
  // A band quantised to zeros sends no scalefactor: its neighbours are the coded bands beyond it.
  DpcmChannel f({100, 100, 110, 60, 100, 100});
  std::fill_n(f.ch.spectrum[0] + 3 * kWidth, kWidth, 0.0f);
  f.ch.scalefactor[0][3] = 60;  // the escape range had raised it while the band held lines
  f.requantise();
  MinimizeSingleDPCM(&f.ch, nullptr);
  EXPECT_EQ(f.sf(3), 60);
  // Pulled towards 100 (band 4), never towards the empty band's 60.
  EXPECT_GT(f.sf(2), 100);
  EXPECT_LT(f.sf(2), 110);
}

TEST(RateControl, MultipleDpcmLowersRunsAsOne) {
  // Bands 1..3 form a run 4 above the bands around it.
  DpcmChannel f({100, 104, 104, 104, 100, 100});
  float before = 0;
  for (int b = 1; b <= 3; ++b) before += f.ch.sfbNoise[0][b];
  EXPECT_GE(MinimizeMultipleDPCM(&f.ch, nullptr), 1);
  EXPECT_EQ(f.sf(1), f.sf(2));
  EXPECT_EQ(f.sf(2), f.sf(3));
  EXPECT_GT(f.sf(1), 100);
  EXPECT_LT(f.sf(1), 104);
  float after = 0;
  for (int b = 1; b <= 3; ++b) after += f.ch.sfbNoise[0][b];
  EXPECT_LT(after, before);
  EXPECT_EQ(f.sf(0), 100);
  EXPECT_EQ(f.sf(4), 100);
}

TEST(RateControl, MultipleDpcmRefusalsAndClearing) {
  {
    // A band whose floor is 103 holds its run at 103.
    DpcmChannel f({100, 104, 104, 104, 100, 100});
    f.ch.sfbMinScalefactor[0][3] = 103;
    MinimizeMultipleDPCM(&f.ch, nullptr);
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(f.sf(b), 103) << "band " << b;
  }
  {
    // A band whose allowed noise lies below what every lower level gives keeps the run at 104.
    DpcmChannel f({100, 104, 104, 104, 100, 100});
    f.ch.sfbInvThr[0][2] = 1.0f / (0.5f * f.noiseAt(2, 101));
    EXPECT_EQ(MinimizeMultipleDPCM(&f.ch, nullptr), 0);
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(f.sf(b), 104) << "band " << b;
  }
  {
    // Lowering costs more than 5 estimated bits.
    DpcmChannel f({100, 104, 104, 104, 100, 100});
    for (int b = 1; b <= 3; ++b) {
      f.ch.sfbActiveLines[0][b] = 100;
      f.ch.sfbEnergy[0][b] = float(kWidth) * 20000.0f;
    }
    EXPECT_EQ(MinimizeMultipleDPCM(&f.ch, nullptr), 0);
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(f.sf(b), 104) << "band " << b;
  }
  {
    // Bands at and above max_sfb are cleared; more than 60 between the extremes changes nothing.
    DpcmChannel f({100, 104, 104, 104, 100, 170});
    f.ch.maxSfb = 5;
    f.ch.scalefactor[0][5] = 170;
    f.ch.codebook[0][5] = 11;
    MinimizeMultipleDPCM(&f.ch, nullptr);
    EXPECT_EQ(f.ch.scalefactor[0][5], kAacUnsetScalefactor);
    EXPECT_EQ(f.ch.codebook[0][5], 0);
    EXPECT_LT(f.sf(1), 104);  // 170 no longer counts
    // 81 and 142 both still quantise to non-zero values, 61 apart.
    DpcmChannel wide({81, 104, 104, 104, 100, 142});
    ASSERT_NE(wide.ch.quantSpec[wide.ch.sfbPeakIndex[0][5]], 0);
    EXPECT_EQ(MinimizeMultipleDPCM(&wide.ch, nullptr), 0);
  }
}

}  // namespace
