// The built-in table readers and the generated panning-gain table.
#include "processortables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

float Gain(int loudspeaker, int column) {
  return ProcessorGainTable36ch()[loudspeaker * kGainTableColumns + column];
}

TEST(GainTable, QuotedColumnsAndVbapShape) {
  ASSERT_NE(ProcessorGainTable36ch(), nullptr);
  EXPECT_NEAR(Gain(12, 3240), 0.991f, 0.002f);  // azimuth 0, elevation 0
  EXPECT_NEAR(Gain(13, 3240), 0.123f, 0.002f);
  EXPECT_NEAR(Gain(24, 3240), 0.046f, 0.002f);
  EXPECT_NEAR(Gain(0, 0), 0.585f, 0.002f);  // the nadir
  EXPECT_NEAR(Gain(1, 0), 0.574f, 0.002f);
  EXPECT_NEAR(Gain(2, 0), 0.573f, 0.002f);

  for (int c = 0; c < kGainTableColumns; ++c) {
    int nonzero = 0;
    double energy = 0.0;
    for (int i = 0; i < kVirtualLoudspeakers; ++i) {
      float g = Gain(i, c);
      ASSERT_GE(g, 0.0f);
      ASSERT_LE(g, 1.0f + 1e-6f);
      if (g != 0.0f) ++nonzero;
      energy += static_cast<double>(g) * g;
    }
    ASSERT_LE(nonzero, 3) << "column " << c;
    ASSERT_NEAR(energy, 1.0, 1e-3) << "column " << c;
  }
}

TEST(GainTable, ReaderCopiesBlocksThatFit) {
  std::vector<std::vector<float>> storage(36, std::vector<float>(kGainTableColumns, -1.0f));
  std::vector<float*> rows;
  for (auto& r : storage) rows.push_back(r.data());
  ASSERT_TRUE(ReadGainTables(rows.data(), 36, kGainTableColumns));
  EXPECT_EQ(storage[13][3240], Gain(13, 3240));
  EXPECT_EQ(storage[35][kGainTableColumns - 1], Gain(35, kGainTableColumns - 1));

  storage[0][0] = -1.0f;
  EXPECT_FALSE(ReadGainTables(rows.data(), 37, kGainTableColumns));
  EXPECT_FALSE(ReadGainTables(rows.data(), 2, -1));
  EXPECT_FALSE(ReadGainTables(nullptr, 1, 10));
  rows[1] = nullptr;
  EXPECT_FALSE(ReadGainTables(rows.data(), 2, 10));
  EXPECT_EQ(storage[0][0], -1.0f);  // a refused read writes nothing
}

TEST(BuiltInTables, HrtfAndDecorrelatorSetsAreNotAvailable) {
  std::vector<float> re(513, 7.0f), im(513, 7.0f), az(36, 7.0f), el(36, 7.0f);
  DSPSplitComplex left{re.data(), im.data()}, right{re.data(), im.data()};
  EXPECT_FALSE(ReadHrtfFilters(&left, &right, 513, 1, az.data(), el.data()));
  EXPECT_FALSE(ReadDecorrFilters(&left, 513, 1));
  EXPECT_EQ(re, std::vector<float>(513, 7.0f));
  EXPECT_EQ(az, std::vector<float>(36, 7.0f));
}

}  // namespace
