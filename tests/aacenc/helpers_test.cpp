// Encoder records and shared helpers: the input ring, stereo narrowing, sorting, PE, ERB scale.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aac_records.h"

namespace {

// Checks the small arithmetic and bookkeeping helpers of the encoder on inputs short enough to
// work out by hand. Each test fills its own records, calls a helper and compares the result with
// literal numbers or with a slower calculation done in the test. The tests share no state, so they
// can run in any order. Where a helper works in place, as the short-block sort does, the expected
// order is rebuilt separately and compared line by line.
TEST(ModBuffer, Ages) {
  AACModBuffer* ring = CreateModBuffer(4, 3);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(GetModBuffer(ring, 0)[0], 0.0f);
  for (int w = 1; w <= 4; ++w) {
    const float f[4] = {float(w), float(w), float(w), float(w)};
    WriteModBuffer(ring, f);
    EXPECT_EQ(GetModBuffer(ring, 0)[0], float(w));
    // Until enough frames have been written, an older age reads the ring's initial zeros: after
    // the first write, ages 1 and 2 both give 0.
    EXPECT_EQ(GetModBuffer(ring, 1)[0], float(std::max(w - 1, 0)));
    EXPECT_EQ(GetModBuffer(ring, 2)[0], float(std::max(w - 2, 0)));
    EXPECT_EQ(GetModBuffer(ring, 7)[0], GetModBuffer(ring, 2)[0]);  // ages clamp to the oldest
  }
  const int16_t pcm[8] = {1, -1, 2, -2, 3, -3, 4, -4};
  // Starting at pcm + 1 with a stride of 2 picks the second channel of interleaved input: -1, -2,
  // -3, -4.
  WriteModBuffer2(ring, pcm + 1, 2);
  float out[4];
  ReadModBuffer(ring, out, 0);
  EXPECT_EQ(out[3], -4.0f);
  EXPECT_EQ(CloseModBuffer(ring), nullptr);
  EXPECT_EQ(CloseModBuffer(nullptr), nullptr);
  EXPECT_EQ(CreateModBuffer(4, 2), nullptr);
}

TEST(Helpers, StereoNarrowing) {
  AACStereoPreProcess s;
  InitStereoPreProcessing(&s, 2, 3.0f);
  EXPECT_NEAR(s.a, 0.75f, 0.002f);
  EXPECT_NEAR(s.b, 0.25f, 0.002f);
  int16_t pcm[2] = {1000, 0};
  ApplyStereoPreProcess(&s, pcm, 1);
  EXPECT_EQ(pcm[0], int16_t(s.a * 1000 + 0.5f));
  InitStereoPreProcessing(&s, 2, 0.0f);
  // The negative sample matters. Adding 0.5 and truncating would turn -456 into -455, so this
  // setting must leave samples exactly as they are.
  int16_t p2[2] = {123, -456};
  ApplyStereoPreProcess(&s, p2, 1);
  EXPECT_EQ(p2[0], 123);
  EXPECT_EQ(p2[1], -456);
}

TEST(Helpers, InsertionSortExample) {
  AACSortItem items[3] = {{0.5f, 1}, {2.0f, 2}, {1.0f, 3}};
  // The order is descending by the float key: 2.0, 1.0, 0.5, so the attached values come out as 2,
  // 3, 1.
  InsertionSort(items, 0, 3);
  EXPECT_EQ(items[0].value, 2);
  EXPECT_EQ(items[1].value, 3);
  EXPECT_EQ(items[2].value, 1);
}

TEST(Helpers, SmallFunctions) {
  // The magnitude 3 occurs at indices 1 and 3, and the search must report the first. The energy is
  // 1 + 9 + 4 + 9 = 23.
  const float v[4] = {1, -3, 2, -3};
  int at = -1;
  EXPECT_EQ(FindMaxFltCoef(v, 4, &at), 3.0f);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(GetEnergy(v, 4), 23.0f);
  EXPECT_EQ(GetEnergy(v, 0), 0.0f);
  const int16_t q[3] = {5, -9, 2};
  EXPECT_EQ(FindMaxCoef(q, 3), 9);
  EXPECT_FLOAT_EQ(bits2pe(100), 118.0f);
  EXPECT_TRUE(IsSpecialHCbBand(13));
  EXPECT_FALSE(IsSpecialHCbBand(11));
  int active = 0;
  const float lines[2] = {1.0f, 0.1f};
  // v = n w x^2 = 2 * 1 * {1, 0.01}: one active line, p = 2 -> 0.5 log2(2) + 1 = 1.5.
  EXPECT_NEAR(PerceptualEntropyLines(lines, 2, &active, 1.0f), 1.5f, 1e-5f);
  EXPECT_EQ(active, 1);
}

TEST(Helpers, ErbScale) {
  // Counts the half-ERB steps 0.25, 0.75, 1.25 and so on that lie below the frequency's ERB
  // number. 380 Hz is about 9.08 ERB, which gives 18 steps.
  auto expected = [](double f) {
    const double e = std::log10(1.0 + f / 228.93772) / 0.0468043;
    int count = 0;
    for (double b = 0.25; b < e; b += 0.5) ++count;
    return count;
  };
  for (double f : {380.0, 3600.0, 3750.0}) EXPECT_EQ(GetERBBandIndex(f, 0.5), expected(f)) << f;
  EXPECT_EQ(GetERBBandIndex(380.0, 0.5), 18);
  double out[100];
  const int n = GetERBBandFrequencies(out, 100, 1000.0);
  // The list ends with the first frequency above the limit, so only the last entry may exceed 1000
  // Hz.
  EXPECT_GT(out[n - 1], 1000.0);
  EXPECT_LE(out[n - 2], 1000.0);
  EXPECT_EQ(GetERBBandFrequencies(out, 0, 1000.0), 0);
  EXPECT_EQ(GetERBBandFrequencies(out, 5, -1.0), 0);
}

TEST(Helpers, SortShortBlocksMatchesReferencePermutation) {
  AACChannelData ch{};
  std::vector<float> spectrum(1024);
  // Each line holds its own index, so a value found after the sort tells where it came from.
  for (int i = 0; i < 1024; ++i) spectrum[i] = float(i);
  ch.spectrum[0] = spectrum.data();
  ch.frameLength = 1024;
  ch.windowSequence = kEightShort;
  ch.numSfb = 3;
  ch.numWindowGroups = 3;
  const int16_t groups[3] = {2, 5, 1};
  for (int g = 0; g < 3; ++g) ch.groupLen[g] = groups[g];
  AACSfbLayout layout{};
  layout.numSfb = 3;
  layout.bandWidth[0] = 4;
  layout.bandWidth[1] = 8;
  layout.bandWidth[2] = 116;
  SortShortBlocks(&ch, &layout);
  // Reference: group by group, band by band, windows interleaved.
  std::vector<float> ref;
  const int starts[3] = {0, 4, 12};
  int w0 = 0;
  for (int g = 0; g < 3; ++g) {
    for (int b = 0; b < 3; ++b)
      for (int w = w0; w < w0 + groups[g]; ++w)
        for (int i = 0; i < layout.bandWidth[b]; ++i) ref.push_back(float(w * 128 + starts[b] + i));
    w0 += groups[g];
  }
  ASSERT_EQ(ref.size(), 1024u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(spectrum[i], ref[i]) << i;
  // Group 1 follows two windows of 128 lines. Its first band holds 4 lines from each of 5 windows,
  // so the next band starts 20 lines later.
  EXPECT_EQ(ch.sfbOffset[1][0], 256);
  EXPECT_EQ(ch.sfbOffset[1][1], 256 + 5 * 4);
}

TEST(Helpers, BandEnergyNoiseAndPe) {
  AACChannelData ch{};
  std::vector<float> spectrum(1024, 0.0f), alt(1024, 0.0f);
  ch.spectrum[0] = spectrum.data();
  ch.spectrum[1] = alt.data();
  ch.numWindowGroups = 1;
  ch.numSfb = 2;
  ch.sfbOffset[0][0] = 0;
  ch.sfbOffset[0][1] = 4;
  ch.sfbOffset[0][2] = 8;
  spectrum[0] = 3;
  spectrum[5] = 4;
  // This line belongs to the second spectrum. It must not show up in the band energies, but it
  // supplies the 4 * 100 = 400 of the last check.
  alt[1] = 10;
  SfbMDCTEnergy(&ch);
  EXPECT_EQ(ch.sfbEnergy[0][0], 9.0f);
  EXPECT_EQ(ch.sfbEnergy[0][1], 16.0f);
  float noise[kAacMaxGroups][kAacMaxSfb] = {};
  noise[0][0] = 4.0f;
  noise[0][1] = 1e20f;
  // The values are replaced by their reciprocals in place, so a huge threshold becomes a tiny
  // weight.
  SfbAllowedNoise(&ch, noise);
  EXPECT_EQ(noise[0][0], 0.25f);
  EXPECT_EQ(noise[0][1], 1e-20f);
  ch.sfbInvThr[0][0] = 1.0f;
  ch.sfbInvThr[0][1] = 1.0f;
  ch.codebook[0][1] = 14;  // intensity band: skipped
  // Band 0: v = 4 * 9 = 36 -> 0.5 log2(36) + 1.
  EXPECT_NEAR(AACEvalPE(&ch, 0), 0.5 * std::log2(36.0) + 1, 1e-4);
  EXPECT_EQ(ch.sfbActiveLines[0][0], 1);
  EXPECT_NEAR(AACEvalPE(&ch, 1), 0.5 * std::log2(400.0) + 1, 1e-4);
}

TEST(Helpers, StereoNarrowingRoundsTowardsZero) {
  AACStereoPreProcess s{1, 0.75f, 0.25f};
  int16_t pcm[2] = {-10, 0};
  ApplyStereoPreProcess(&s, pcm, 1);
  EXPECT_EQ(pcm[0], -7);  // -7.5 + 0.5 = -7.0
  EXPECT_EQ(pcm[1], -2);  // -2.5 + 0.5 = -2.0
  AACStereoPreProcess mono;
  InitStereoPreProcessing(&mono, 1, 3.0f);
  EXPECT_EQ(mono.enabled, 0);
}

TEST(Helpers, MapShortThreshold) {
  AACChannelData ch{};
  ch.windowSequence = kEightShort;
  ch.numSfb = 1;
  ch.numWindowGroups = 2;
  ch.groupLen[0] = 3;
  ch.groupLen[1] = 5;
  float v[8][kAacMaxSfb] = {};
  // Windows 0 to 2 form group 0 and windows 3 to 7 form group 1. The marker in window 1 would
  // swamp a plain sum, so a neighbour's value has to stand in for it.
  const float in[8] = {1, kAacNoThreshold, 2, 1, 1, 1, 1, 1};
  for (int w = 0; w < 8; ++w) v[w][0] = in[w];
  SfbMapShortThreshold(&ch, v);
  EXPECT_EQ(v[0][0], 5.0f);  // 1 + max(1, 2) + 2
  EXPECT_EQ(v[1][0], 5.0f);
}

}  // namespace
