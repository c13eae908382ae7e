// Capture front end: channel mapping and spectral equalisation.
#include "frontend.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

// Checks three pieces of the capture path with small exact numbers: the channel map, the banded
// gains and the per-bin gains. The maps are compared entry by entry, including padding, truncation
// and range checks. The gain tests feed constant spectra, so each output bin shows directly which
// gain reached it.
TEST(ChannelMapper, FillsAndTruncatesTheMap) {
  int const map[8] = {7, 6, 5, 4, 3, 2, 1, 0};
  ChannelMapper const longer(10, map, 8);
  EXPECT_EQ(longer.map, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0, 8, 9}));
  ChannelMapper const shorter(4, std::vector<int>(map, map + 8));
  EXPECT_EQ(shorter.map, (std::vector<int>{7, 6, 5, 4}));
  EXPECT_EQ(shorter.size(), 4);
  EXPECT_EQ(shorter[1], 6);
  EXPECT_EQ(ChannelMapper(3).map, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ChannelMapper().size(), 0);
  EXPECT_THROW(ChannelMapper(-1), std::length_error);
}

TEST(ChannelMapper, IsValidForChecksEveryEntry) {
  int const map[3] = {2, 0, 1};
  EXPECT_TRUE(ChannelMapper(3, map, 3).IsValidFor(3));
  // Entry 2 is out of range for two channels, since valid entries run from 0 to 1.
  EXPECT_FALSE(ChannelMapper(3, map, 3).IsValidFor(2));
  int const negative[2] = {0, -1};
  EXPECT_FALSE(ChannelMapper(2, negative, 2).IsValidFor(8));
  EXPECT_FALSE(ChannelMapper(10, map, 3).IsValidFor(8));  // the identity tail reaches 9
  EXPECT_TRUE(ChannelMapper().IsValidFor(0));
}

TEST(Eq, ScalesEachBandsBinsOnly) {
  // Bands: bins 0-1, 2-4, none (limit 4 lies below its start 5), 5-7.
  algorithm::Eq eq(2, 4, {1, 4, 4, 7});
  EXPECT_EQ(eq.EqGains(), (std::vector<std::vector<float>>(2, std::vector<float>(4, 1.0f))));
  // The 100 belongs to the empty third band, so it would show up in the output if that band
  // touched a bin.
  eq.SetChannelEq(0, {2.0f, 3.0f, 100.0f, 5.0f});
  std::vector<float> re0(9, 1.0f), im0(9, -1.0f), re1(9, 1.0f), im1(9, -1.0f);
  std::vector<DSPSplitComplex> spectra{{re0.data(), im0.data()}, {re1.data(), im1.data()}};
  eq.Process(spectra.data());
  EXPECT_EQ(re0, (std::vector<float>{2, 2, 3, 3, 3, 5, 5, 5, 1}));  // bin 8 lies beyond every band
  EXPECT_EQ(im0, (std::vector<float>{-2, -2, -3, -3, -3, -5, -5, -5, -1}));
  EXPECT_EQ(re1, std::vector<float>(9, 1.0f));

  eq.SetChannelEq(0.5f);
  float const bandGains[4] = {1, 2, 3, 4};
  float const ch0[4] = {1, 1, 1, 1};
  float const ch1[4] = {10, 10, 10, 10};
  float const* channelGains[2] = {ch0, ch1};
  // Channel 0 continues from the first pass's in-place output and all gains multiply: its first
  // bin gives 2 * 0.5 * 1 * 1 = 1, while bin 5 of channel 1 gives 1 * 0.5 * 4 * 10 = 20.
  eq.Process(spectra.data(), bandGains, channelGains);
  EXPECT_EQ(re0, (std::vector<float>{1, 1, 3, 3, 3, 10, 10, 10, 1}));
  EXPECT_EQ(re1, (std::vector<float>{5, 5, 10, 10, 10, 20, 20, 20, 1}));
  EXPECT_THROW(algorithm::Eq(-1, 2, {}), std::length_error);
}

TEST(ApplyEq, OneVectorFormIndexesChannelBlocks) {
  int const bins = 513;
  SplitComplexArray in(3, bins), out(3, bins);
  for (int ch = 0; ch < 3; ++ch) {
    for (int k = 0; k < bins; ++k) {
      in.data[ch].real[k] = 1.0f;
      in.data[ch].imag[k] = 2.0f;
    }
  }
  std::vector<float> gains(3 * bins);
  // Each gain equals its own index, so an output value names the gain used: channel 2, bin 512
  // reads 2 * 513 + 512 = 1538.
  for (size_t i = 0; i < gains.size(); ++i) gains[i] = static_cast<float>(i);
  algorithm::applyEQ(in, out, gains, bins);
  EXPECT_EQ(out.data[0].real[0], 0.0f);
  EXPECT_EQ(out.data[0].real[512], 512.0f);
  EXPECT_EQ(out.data[1].real[0], 513.0f);
  EXPECT_EQ(out.data[2].real[0], 1026.0f);
  EXPECT_EQ(out.data[2].imag[512], 2.0f * 1538.0f);

  std::vector<float*> perChannel{gains.data() + 1026, gains.data(), gains.data() + 513};
  algorithm::applyEQ(in, out, perChannel, bins);
  EXPECT_EQ(out.data[0].real[3], 1029.0f);
  EXPECT_EQ(out.data[1].imag[3], 6.0f);
  EXPECT_EQ(out.data[2].real[512], 1025.0f);
}
