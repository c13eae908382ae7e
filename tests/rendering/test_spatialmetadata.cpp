// SpatialMetaData creation defaults, channel positions and release.
#include <gtest/gtest.h>

#include <memory>

#include "spatialmetadata.h"

namespace {

using MetaPtr = std::unique_ptr<SpatialMetaData, decltype(&freeSpatialMetaData)>;

// Wraps creation so that each record is released with its test and a failed creation yields an
// empty pointer; the tests then read the record's arrays directly. Initial angles depend on the
// count: 5 entries take a loudspeaker layout, while 32 entries start at 0. Angles are stored in
// radians, but setChannelPosition and getChannelPosition work in degrees.
MetaPtr makeMeta(int count) {
  static SpatialMetaData stale{};
  SpatialMetaData* m = &stale;  // must be overwritten, with null on failure
  initSpatialMetaData(&m, count);
  return MetaPtr(m, &freeSpatialMetaData);
}

}  // namespace

TEST(SpatialMetaData, ThirtyTwoEntriesStartNeutral) {
  MetaPtr m = makeMeta(32);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->count, 32);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    for (float const* zero : {m->azimuth, m->elevation, m->azimuth2, m->elevation2,
                              m->rotatedAzimuth, m->rotatedElevation, m->rotatedAzimuth2,
                              m->rotatedElevation2, m->rotatedX, m->rotatedY, m->rotatedZ,
                              m->energyRatio2, m->energy}) {
      ASSERT_EQ(zero[i], 0.0f);
    }
    EXPECT_EQ(m->energyRatio[i], 0.83f);
    EXPECT_EQ(m->distance[i], 1.0f);
    EXPECT_EQ(m->delayIndex[i], 0);
    EXPECT_EQ(m->delayIndex2[i], 0);
    for (int c = 0; c < kSpatialMetaDataChannels; ++c) ASSERT_EQ(m->channelEnergy[c][i], 0.0f);
  }
}

TEST(SpatialMetaData, FiveEntriesStartAtTheDefaultLayout) {
  MetaPtr m = makeMeta(5);
  ASSERT_TRUE(m);
  float const azDeg[5] = {30, -30, 0, 110, -110};
  for (int i = 0; i < 5; ++i) {
    // The comparison allows a few units in the last place, so the order of multiplying and
    // dividing is not fixed here.
    EXPECT_FLOAT_EQ(m->azimuth[i], azDeg[i] * 3.1415927f / 180.0f) << i;
    EXPECT_EQ(m->elevation[i], 0.0f) << i;
    EXPECT_EQ(m->energyRatio[i], 0.83f) << i;
  }
}

TEST(SpatialMetaData, EmptyRecordIsValidAndNegativeCountGivesNull) {
  MetaPtr empty = makeMeta(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0);
  // Count 0 still has non-null arrays, which sets it apart from the failed creation below.
  EXPECT_NE(empty->azimuth, nullptr);
  EXPECT_NE(empty->channelEnergy, nullptr);
  EXPECT_FALSE(makeMeta(-1));
  EXPECT_FALSE(makeMeta(-1000));
  initSpatialMetaData(nullptr, 4);  // no out-pointer: nothing to fill, nothing leaks
  EXPECT_EQ(freeSpatialMetaData(nullptr), nullptr);
  EXPECT_EQ(SpatialMetaDataTraceGroup(nullptr), 0);
}

TEST(SpatialMetaData, ChannelPositionRoundTripsThroughRadians) {
  MetaPtr m = makeMeta(3);
  ASSERT_TRUE(m);
  setChannelPosition(m.get(), 1, 30.0f, -10.0f, 2.0f);
  // Stored in single precision, multiplication first.
  EXPECT_EQ(m->azimuth[1], 30.0f * 3.1415927f / 180.0f);
  EXPECT_EQ(m->elevation[1], -10.0f * 3.1415927f / 180.0f);
  float az = 0, el = 0, dist = 0;
  getChannelPosition(m.get(), 1, &az, &el, &dist);
  // Converting to radians and back rounds more than once, hence the tolerance; distance needs no
  // conversion and is compared exactly.
  EXPECT_FLOAT_EQ(az, 30.0f);
  EXPECT_FLOAT_EQ(el, -10.0f);
  EXPECT_EQ(dist, 2.0f);
  // Setting converts in single precision, multiplication first; reading in double, with pi
  // rounded to float. These values tell both rules from the alternatives.
  setChannelPosition(m.get(), 2, 3.5f, 0.0f, 1.0f);
  // Guards the next check: if both orders of evaluation gave the same float, it could not tell
  // them apart.
  ASSERT_NE(3.5f * 3.1415927f / 180.0f, 3.5f * (3.1415927f / 180.0f));
  EXPECT_EQ(m->azimuth[2], 3.5f * 3.1415927f / 180.0f);
  // Written straight into the record, so reading is tested without the rounding of the setter.
  m->azimuth[2] = 0.03f;
  getChannelPosition(m.get(), 2, &az, &el, &dist);
  // The long constant is float pi written out as a double. The guard makes sure that double and
  // single precision arithmetic give different results for 0.03.
  ASSERT_NE(static_cast<float>(0.03f * 180.0 / 3.1415927410125732), 0.03f * 180.0f / 3.1415927f);
  EXPECT_EQ(az, static_cast<float>(0.03f * 180.0 / 3.1415927410125732));
  EXPECT_EQ(dist, 1.0f);
  // Neighbouring entries are untouched.
  EXPECT_EQ(m->distance[0], 1.0f);
  EXPECT_EQ(m->azimuth[0], 0.0f);  // no default 3-channel layout
}
