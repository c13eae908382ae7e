// The synthesis processors' metadata intake: which static band limits and dynamic records are
// refused, and that a copy moves exactly the asked-for number of cleaned values.
#include "synthesismetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace mc = vrprocessor::metadatacontrol;

namespace {

constexpr int kBands = 32;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Lets unique_ptr release the record through its own free function, also when an ASSERT ends a
// test early.
struct MetaDeleter {
  void operator()(SpatialMetaData* p) const { freeSpatialMetaData(p); }
};
using Meta = std::unique_ptr<SpatialMetaData, MetaDeleter>;

Meta MakeMeta(int count) {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, count);
  return Meta(m);
}

// A record of `directions` directions whose lists hold `values` entries: azimuth 0.01 (d + 1) b,
// elevation -0.005 b, ratio 0.02 b.
mc::DynamicMetadata Record(int directions, int values) {
  mc::DynamicMetadata d(values, directions);
  for (int i = 0; i < directions; ++i) {
    mc::DirectionMetadata* dm = d.GetDirectionMetadata(i);
    for (int b = 0; b < values; ++b) {
      // The factor (i + 1) sets the directions apart: at b = 20 the azimuth is 0.2 in the first
      // and 0.4 in the second, so a mix-up shows. Ratios stay in 0..1 (0.78 at b = 39), so
      // cleaning has nothing to change in an unedited record.
      dm->azimuth[b] = 0.01f * (i + 1) * b;
      dm->elevation[b] = -0.005f * b;
      dm->ratio[b] = 0.02f * b;
    }
  }
  return d;
}

}  // namespace

TEST(SynthesisMetadata, StaticBandLimits) {
  struct Case {
    const char* name;
    // The other limits keep the uniform 750 Hz steps, so a refusal can be traced to this one value
    // or to the list size.
    int band;     // band whose limit is replaced (-1: none)
    float value;  // Hz
    int listSize;
    bool accepted;
  };
  Case const cases[] = {
      {"uniform 750 Hz bands", -1, 0.0f, kBands, true},
      {"last limit above 24 kHz", 31, 30000.0f, kBands, true},
      {"two equal limits", 5, 3750.0f, kBands, true},  // band 4 ends at 3750 too: an empty band
      {"first limit 0", 0, 0.0f, kBands, true},
      {"longer list", -1, 0.0f, kBands + 8, true},
      {"NaN", 7, kNaN, kBands, false},
      {"infinite", 31, kInf, kBands, false},
      {"negative", 0, -1.0f, kBands, false},
      {"decreasing", 10, 100.0f, kBands, false},
      {"16 limits for 32 bands", -1, 0.0f, 16, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    mc::StaticMetadata s(c.listSize, 1, 2);
    for (int b = 0; b < c.listSize; ++b) s.bandHighLimits[b] = 750.0f * (b + 1);
    // Replaces the value after the uniform fill. In the "decreasing" case band 10 ends at 100 Hz
    // although band 9 ends at 7500 Hz.
    if (c.band >= 0) s.bandHighLimits[c.band] = c.value;
    EXPECT_EQ(checkStaticBandLimits(s, kBands, "test"), c.accepted);
  }
}

TEST(SynthesisMetadata, DynamicRecordsThatCannotBeRenderedAreRefusedAndNothingIsWritten) {
  mc::DynamicMetadata shortSecond = Record(2, kBands);
  // 31 ratios for 32 bands, and in the second direction only; a check that looked at the first
  // direction alone would miss it.
  shortSecond.GetDirectionMetadata(1)->ratio.resize(kBands - 1);
  mc::DynamicMetadata shortElevation = Record(1, kBands);
  shortElevation.GetDirectionMetadata(0)->elevation.resize(10);
  // The expected result is the number of usable directions, with 0 for a refused record.
  struct Case {
    const char* name;
    mc::DynamicMetadata const* record;
    int directions;
  };
  // Named objects, because the cases hold pointers to them and a temporary would be gone before
  // the loop.
  mc::DynamicMetadata const one = Record(1, kBands), two = Record(2, kBands), three = Record(3, kBands),
                            none = Record(0, kBands), sixteen = Record(1, 16), wide = Record(2, 40);
  Case const cases[] = {
      {"one direction", &one, 1},
      {"two directions", &two, 2},
      {"lists longer than the bands", &wide, 2},
      {"no record", nullptr, 0},
      {"no direction", &none, 0},
      {"three directions", &three, 0},
      {"16-band lists", &sixteen, 0},
      {"second direction's ratio one short", &shortSecond, 0},
      {"short elevation list", &shortElevation, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkDynamicMetadata(c.record, kBands), c.directions);
    Meta meta = MakeMeta(kBands);
    // 7.0 does not occur in any of these records, so a changed value means that the copy wrote
    // something.
    for (int b = 0; b < kBands; ++b) meta->azimuth[b] = meta->azimuth2[b] = 7.0f;
    // The copy must reach the same verdict as the check, including for a null record.
    EXPECT_EQ(copyDynamicMetadata(c.record, kBands, meta.get()), c.directions);
    if (c.directions == 0) {
      for (int b = 0; b < kBands; ++b) ASSERT_EQ(meta->azimuth[b], 7.0f) << b;
    }
  }
  // A record too small for the asked-for bands.
  Meta small = MakeMeta(16);
  // The source is fine here; 32 bands do not fit a target made for 16, and the copy reports 0.
  EXPECT_EQ(copyDynamicMetadata(&one, kBands, small.get()), 0);
}

// Exactly `bands` values move, even from longer lists, and each is cleaned on the way.
TEST(SynthesisMetadata, CopyMovesExactlyTheBandCountAndCleansValues) {
  // Source and target both hold 40 values while 32 are asked for, so a copy that runs too far
  // lands in entries the test can inspect.
  mc::DynamicMetadata d = Record(2, 40);
  mc::DirectionMetadata& d0 = *d.GetDirectionMetadata(0);
  mc::DirectionMetadata& d1 = *d.GetDirectionMetadata(1);
  // Each bad value has its own band index, so every expectation below tests a single cleaning
  // rule.
  d0.ratio[1] = -0.5f;
  d0.ratio[2] = 1.5f;
  d0.ratio[3] = kNaN;
  d0.ratio[4] = kInf;
  d0.azimuth[5] = kNaN;
  d0.elevation[6] = -kInf;
  d1.azimuth[7] = kInf;
  d1.ratio[8] = -kInf;
  Meta meta = MakeMeta(40);
  // -3.0 lies outside the ratio range and matches no value in the record, so entries 32 to 39
  // reveal any extra write.
  for (int b = 0; b < 40; ++b) meta->azimuth[b] = meta->elevation2[b] = meta->energyRatio[b] = -3.0f;
  ASSERT_EQ(copyDynamicMetadata(&d, kBands, meta.get()), 2);
  for (int b = kBands; b < 40; ++b) {
    EXPECT_EQ(meta->azimuth[b], -3.0f) << b;
    EXPECT_EQ(meta->energyRatio[b], -3.0f) << b;
    EXPECT_EQ(meta->elevation2[b], -3.0f) << b;
  }
  // Ratios are clamped to 0..1, which takes +infinity to 1 and -infinity to 0; a NaN ratio becomes
  // 0. Angles that are not finite become 0.
  EXPECT_EQ(meta->energyRatio[1], 0.0f);
  EXPECT_EQ(meta->energyRatio[2], 1.0f);
  EXPECT_EQ(meta->energyRatio[3], 0.0f);
  EXPECT_EQ(meta->energyRatio[4], 1.0f);
  EXPECT_EQ(meta->azimuth[5], 0.0f);
  EXPECT_EQ(meta->elevation[6], 0.0f);
  EXPECT_EQ(meta->azimuth2[7], 0.0f);
  EXPECT_EQ(meta->energyRatio2[8], 0.0f);
  // Untouched values arrive unchanged.
  EXPECT_EQ(meta->azimuth[20], d0.azimuth[20]);
  EXPECT_EQ(meta->elevation2[20], d1.elevation[20]);
  // Band 31 is the last one moved: its azimuth in the second direction is 0.01 * 2 * 31 = 0.62.
  EXPECT_EQ(meta->azimuth2[31], d1.azimuth[31]);
  EXPECT_EQ(meta->energyRatio[31], d0.ratio[31]);

  // One direction leaves the second direction's fields as they were.
  mc::DynamicMetadata const one = Record(1, kBands);
  // Copies into the same target again, where azimuth2[20] still holds 0.4 from the two-direction
  // record.
  ASSERT_EQ(copyDynamicMetadata(&one, kBands, meta.get()), 1);
  EXPECT_EQ(meta->azimuth2[20], d1.azimuth[20]);
  EXPECT_EQ(meta->azimuth[20], one.GetDirectionMetadata(0)->azimuth[20]);
}
