// Gain smoothing and playback focus: coefficient rows by yaw change, the direction-stability
// ratio estimate against its closed forms, and the focus sector geometry, taper, 30-block
// majority ring and in/out emphasis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "gainsmoothing.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDegToRad = static_cast<float>(kPi / 180.0);

struct GainSmoothDeleter {
  void operator()(GainSmoothData* d) const { freeGainSmoothData(d); }
};
struct FocusDeleter {
  void operator()(SpatialFilteringData* d) const { freeSpatialFilterParams(d); }
};
struct MetaDeleter {
  void operator()(SpatialMetaData* m) const { freeSpatialMetaData(m); }
};
using GainSmooth = std::unique_ptr<GainSmoothData, GainSmoothDeleter>;
using Focus = std::unique_ptr<SpatialFilteringData, FocusDeleter>;
using Meta = std::unique_ptr<SpatialMetaData, MetaDeleter>;

GainSmooth makeSmoother(int bands, bool estimate) {
  GainSmoothData* d = nullptr;
  initGainSmoothData(&d, bands, estimate);
  return GainSmooth(d);
}

Focus makeFocus() {
  SpatialFilteringData* d = nullptr;
  initSpatialFilterParams(&d, 0);
  return Focus(d);
}

Meta makeMeta(int count) {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, count);
  return Meta(m);
}

// The smoothing constants as the design lists them, written out independently of the library.
std::vector<float> expectedSlow() {
  std::vector<float> k(32, 0.25f);
  for (int b = 0; b <= 6; ++b) k[b] = 0.05f;
  const float mid[] = {0.055f, 0.065f, 0.08f, 0.095f, 0.11f, 0.13f, 0.155f, 0.1801f, 0.21f, 0.245f};
  for (int i = 0; i < 10; ++i) k[7 + i] = mid[i];
  return k;
}
std::vector<float> expectedFast() {
  std::vector<float> k(32, 0.7f);
  const float low[] = {0.2f, 0.2f, 0.2f, 0.2005f, 0.2496f, 0.3499f, 0.4501f, 0.5504f, 0.6496f};
  for (int i = 0; i < 9; ++i) k[i] = low[i];
  return k;
}

TEST(GainSmoothInit, BandLimitsTablesAndEstimateArrays) {
  for (int bands : {-1, 0, 33}) {
    SCOPED_TRACE(bands);
    EXPECT_EQ(makeSmoother(bands, false), nullptr);
    EXPECT_EQ(makeSmoother(bands, true), nullptr);
  }
  initGainSmoothData(nullptr, 32, true);  // no out-pointer: nothing happens
  EXPECT_EQ(freeGainSmoothData(nullptr), nullptr);

  const std::vector<float> slow = expectedSlow(), fast = expectedFast();
  for (int bands : {1, 24, 32}) {
    for (bool estimate : {false, true}) {
      SCOPED_TRACE(testing::Message() << bands << " bands, estimate " << estimate);
      GainSmooth g = makeSmoother(bands, estimate);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->numBands, bands);
      EXPECT_EQ(g->estimateRatio, estimate);
      EXPECT_EQ(g->previousYaw, 0.0f);
      for (int b = 0; b < bands; ++b) {
        EXPECT_EQ(g->smoothingSlow[b], slow[b]) << "band " << b;
        EXPECT_EQ(g->smoothingFast[b], fast[b]) << "band " << b;
      }
      EXPECT_EQ(g->directEnergy != nullptr, estimate);
      EXPECT_EQ(g->diffuseEnergy != nullptr, estimate);
      EXPECT_EQ(g->directionSum != nullptr, estimate);
      EXPECT_EQ(g->weightSum != nullptr, estimate);
      if (estimate) {
        for (int b = 0; b < bands; ++b) {
          EXPECT_EQ(g->directEnergy[b] + g->diffuseEnergy[b] + g->weightSum[b], 0.0f);
          EXPECT_EQ(g->directionSum[b][0] + g->directionSum[b][1] + g->directionSum[b][2], 0.0f);
        }
      }
    }
  }
}

// The row a yaw change selects, for every band, with a band of zero energy among them.
TEST(GainSmoothCoefficients, RowFollowsYawChange) {
  enum Row { kSlow, kFast, kPoint9, kPoint99 };
  struct Case {
    float fromDeg, toDeg;
    Row row;
  };
  const Case cases[] = {
      {0, 0, kSlow},       {0, 1.4f, kSlow},     {0, 1.6f, kFast},       {10, 7.4f, kPoint9},
      {0, 3, kPoint9},     {0, 3.6f, kPoint99},  {179, -179, kFast},     {-179, 179, kFast},
      {90, -90, kPoint99}, {350, 10, kPoint99},  {-0.7f, 0.7f, kSlow},
  };
  const std::vector<float> slow = expectedSlow(), fast = expectedFast();
  constexpr int kBands = 32;
  constexpr int kSilentBand = 3;
  Meta meta = makeMeta(kBands);
  ASSERT_NE(meta, nullptr);
  std::vector<float> energy(kBands), ratio(kBands);
  for (int b = 0; b < kBands; ++b) {
    energy[b] = b == kSilentBand ? 0.0f : 0.5f + 0.37f * static_cast<float>(b);
    ratio[b] = 0.05f + 0.03f * static_cast<float>(b);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromDeg << " -> " << c.toDeg << " degrees");
    GainSmooth g = makeSmoother(kBands, false);
    ASSERT_NE(g, nullptr);
    std::vector<float> coefIn(kBands), coefFb(kBands);
    for (int b = 0; b < kBands; ++b) {
      meta->energy[b] = energy[b];
      meta->energyRatio[b] = ratio[b];
    }
    setGainSmoothing(g.get(), meta.get(), coefIn.data(), coefFb.data(), c.fromDeg * kDegToRad);
    setGainSmoothing(g.get(), meta.get(), coefIn.data(), coefFb.data(), c.toDeg * kDegToRad);
    EXPECT_FLOAT_EQ(g->previousYaw, c.toDeg * kDegToRad);
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE(b);
      const double k = c.row == kSlow ? slow[b] : c.row == kFast ? fast[b] : c.row == kPoint9 ? 0.9 : 0.99;
      const double w = energy[b] * std::sqrt(static_cast<double>(ratio[b]));
      EXPECT_NEAR(coefIn[b], k * w, 1e-6 * (1.0 + w));
      EXPECT_NEAR(coefFb[b], 1.0 - k, 1e-6);
      EXPECT_EQ(meta->energyRatio[b], ratio[b]);  // no estimate: the ratio stays
    }
    EXPECT_EQ(coefIn[kSilentBand], 0.0f);
  }
}

// With a direction that stays put, the mean direction has length 1 and the estimated ratio is
// the exponentially weighted, energy-weighted mean of the delivered ratios:
//   sum_k q^k E[n-k] r[n-k] / sum_k q^k E[n-k],  q = 1 - slow[b].
// The coefficients keep using the delivered ratio.
TEST(GainSmoothEstimate, SteadyDirectionGivesEnergyWeightedMeanRatio) {
  constexpr int kBands = 32;
  const std::vector<float> slow = expectedSlow();
  GainSmooth g = makeSmoother(kBands, true);
  Meta meta = makeMeta(kBands);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(meta, nullptr);
  for (int b = 0; b < kBands; ++b) {
    meta->rotatedAzimuth[b] = (-170.0f + 11.0f * static_cast<float>(b)) * kDegToRad;
    meta->rotatedElevation[b] = (-80.0f + 5.0f * static_cast<float>(b)) * kDegToRad;
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> energyDist(0.01f, 10.0f), ratioDist(0.0f, 1.0f);
  std::vector<double> num(kBands, 0.0), den(kBands, 0.0);
  std::vector<float> coefIn(kBands), coefFb(kBands);
  for (int block = 0; block < 60; ++block) {
    std::vector<float> energy(kBands), ratio(kBands);
    for (int b = 0; b < kBands; ++b) {
      energy[b] = meta->energy[b] = energyDist(rng);
      ratio[b] = meta->energyRatio[b] = ratioDist(rng);
    }
    setGainSmoothing(g.get(), meta.get(), coefIn.data(), coefFb.data(), 0.0f);
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE(testing::Message() << "block " << block << " band " << b);
      const double q = 1.0 - slow[b];
      num[b] = q * num[b] + static_cast<double>(energy[b]) * ratio[b];
      den[b] = q * den[b] + energy[b];
      EXPECT_NEAR(meta->energyRatio[b], num[b] / den[b], 2e-5);
      const float* s = g->directionSum[b];
      EXPECT_NEAR(std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / g->weightSum[b], 1.0, 2e-5);
      EXPECT_NEAR(coefIn[b], slow[b] * energy[b] * std::sqrt(static_cast<double>(ratio[b])), 1e-5 * energy[b]);
    }
  }
}

// A direction that alternates by 90 degrees between blocks leaves a mean direction of length
// sqrt(1 + q^2) / (1 + q) in the steady state, and the estimated ratio settles at r times that.
TEST(GainSmoothEstimate, AlternatingDirectionLowersRatioToClosedForm) {
  constexpr int kBands = 32;
  constexpr float kRatio = 0.8f;
  const std::vector<float> slow = expectedSlow();
  GainSmooth g = makeSmoother(kBands, true);
  Meta meta = makeMeta(kBands);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(meta, nullptr);
  std::vector<float> coefIn(kBands), coefFb(kBands);
  for (int block = 0; block < 800; ++block) {
    const bool odd = (block & 1) != 0;
    for (int b = 0; b < kBands; ++b) {
      meta->energy[b] = 2.0f;
      meta->energyRatio[b] = kRatio;
      // Even bands swing in azimuth (0 / 90 degrees), odd bands in elevation (10 / 100 degrees).
      const float base = (b % 2 == 0) ? 0.0f : 10.0f;
      const float swing = odd ? 90.0f * kDegToRad : 0.0f;
      meta->rotatedAzimuth[b] = (b % 2 == 0) ? base + swing : 30.0f * kDegToRad;
      meta->rotatedElevation[b] = (b % 2 == 0) ? 0.0f : base * kDegToRad + swing;
    }
    setGainSmoothing(g.get(), meta.get(), coefIn.data(), coefFb.data(), 0.0f);
  }
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    const double q = 1.0 - slow[b];
    const double v = std::sqrt(1.0 + q * q) / (1.0 + q);
    EXPECT_NEAR(meta->energyRatio[b], kRatio * v, 1e-4);
    EXPECT_LT(meta->energyRatio[b], 0.6f);
    // Coefficients weigh the delivered ratio, not the lowered estimate.
    EXPECT_NEAR(coefIn[b], slow[b] * 2.0 * std::sqrt(static_cast<double>(kRatio)), 1e-5);
  }
}

// ---------------------------------------------------------------------------------------------
// Playback focus.

TEST(FocusSector, CreationIsInactiveWithBaseFactors) {
  Focus f = makeFocus();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->halfWidth, 0);
  EXPECT_EQ(f->halfHeight, 0);
  EXPECT_FALSE(f->ambientFocus);
  const float base[4] = {0.9f, 0.3f, 0.6f, 0.7f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f->gainFactors[i], base[i]);
  for (int b = 0; b < kFocusBands; ++b) {
    EXPECT_EQ(f->outsideFlags[b], 0);
    for (int i = 0; i < kFocusHistoryLength; ++i) EXPECT_EQ(f->outsideHistory[b][i], 0);
  }
  EXPECT_EQ(freeSpatialFilterParams(nullptr), nullptr);
  initSpatialFilterParams(nullptr, 1);
}

TEST(FocusSector, SetUpGivesHalfSizesEdgesZonesAndFactors) {
  struct Case {
    float az, el, width, height, gain;
    int sectorAz, halfWidth, halfHeight;
    int edges[4];  // az+, az-, el-, el+
    int zone[2];
    float factor;  // F: the gain factors are (0.9, 0.3, 0.6, 0.7) x F
  };
  const Case cases[] = {
      {0, 0, 30, 50, 2, 0, 20, 30, {20, 340, -30, 30}, {3, 4}, 0.8f},              // minimum half-sizes
      {0, 0, 39.9f, 59.9f, 2, 0, 20, 30, {20, 340, -30, 30}, {3, 4}, 0.8f},        // just below the minima
      {10, 5, 41, 61, 1, 10, 20, 30, {30, 350, -25, 35}, {3, 4}, 0.4f},            // 41 / 2 = 20, 61 / 2 = 30
      {90, 0, 30, 50, 2, 90, 20, 30, {110, 70, -30, 30}, {3, 4}, 0.8f * 0.7f},      // side sector
      {-30, 10, 100, 140, 5, 330, 50, 70, {20, 280, -60, 80}, {7, 10}, 1.6f},      // wraps; gain capped at 4
      {350, 170, 80, 80, 3, 350, 40, 40, {30, 310, 130, 180}, {6, 6}, 1.2f},       // el+ clamped
      {200, -170, 200, 80, 2.5f, 200, 100, 40, {300, 100, -180, -130}, {15, 6}, 1.0f},  // el- clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sector " << c.az << "/" << c.el << " " << c.width << "x" << c.height);
    Focus f = makeFocus();
    ASSERT_NE(f, nullptr);
    setSpatialFilterParams(f.get(), c.az, c.el, c.width, c.height, c.gain);
    EXPECT_EQ(f->sectorAzimuth, c.sectorAz);
    EXPECT_EQ(f->sectorCenter[0], c.sectorAz);
    EXPECT_EQ(f->sectorCenter[1], static_cast<int>(c.el));
    EXPECT_EQ(f->halfWidth, c.halfWidth);
    EXPECT_EQ(f->halfHeight, c.halfHeight);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f->sectorEdges[i], c.edges[i]) << "edge " << i;
    EXPECT_EQ(f->sectorCorners[0], c.edges[0]);
    EXPECT_EQ(f->sectorCorners[1], c.edges[2]);
    EXPECT_EQ(f->sectorCorners[2], c.edges[1]);
    EXPECT_EQ(f->sectorCorners[3], c.edges[3]);
    EXPECT_EQ(f->edgeZone[0], c.zone[0]);
    EXPECT_EQ(f->edgeZone[1], c.zone[1]);
    EXPECT_FLOAT_EQ(f->focusGain, std::fmin(c.gain, 4.0f));
    const float base[4] = {0.9f, 0.3f, 0.6f, 0.7f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f->gainFactors[i], base[i] * c.factor, 1e-6) << "factor " << i;
  }
}

TEST(FocusSector, SideSectorsGetSevenTenthsOfTheFactors) {
  const struct {
    float az;
    bool side;
  } cases[] = {{0, false},   {45, false},  {45.9f, false}, {46, true},   {90, true},  {134, true},
               {135, false}, {225, false}, {226, true},    {270, true},  {314, true}, {315, false},
               {-90, true},  {-45, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.az);
    Focus f = makeFocus();
    ASSERT_NE(f, nullptr);
    setSpatialFilterParams(f.get(), c.az, 0, 60, 60, 2.5f);
    EXPECT_NEAR(f->gainFactors[0], 0.9f * 1.0f * (c.side ? 0.7f : 1.0f), 1e-6);
    EXPECT_NEAR(f->gainFactors[3], 0.7f * 1.0f * (c.side ? 0.7f : 1.0f), 1e-6);
    // defineGainFactor applies the same rule to the stored gain and azimuth.
    f->focusGain = 4.0f;
    defineGainFactor(f.get());
    EXPECT_NEAR(f->gainFactors[1], 0.3f * 1.6f * (c.side ? 0.7f : 1.0f), 1e-6);
  }
}

TEST(FocusSector, UnchangedParametersKeepCountersAndChangesKeepHistories) {
  Focus f = makeFocus();
  ASSERT_NE(f, nullptr);
  setSpatialFilterParams(f.get(), 30, 10, 80, 120, 2);
  EXPECT_EQ(parametersChanged(f.get(), 30, 10, 80, 120, 2), 0);
  EXPECT_EQ(parametersChanged(f.get(), -330, 10, 80, 120, 2), 0);  // -330 + 360 = 30 is the same azimuth
  const struct {
    float az, el, width, height, gain;
  } changes[] = {{31, 10, 80, 120, 2}, {30, 11, 80, 120, 2}, {30, 10, 82, 120, 2},
                 {30, 10, 80, 122, 2}, {30, 10, 80, 120, 3}};
  for (const auto& c : changes) EXPECT_EQ(parametersChanged(f.get(), c.az, c.el, c.width, c.height, c.gain), 1);

  f->insideCount = 5;
  f->historyIndex = 7;
  f->ratioSum = 2.0f;
  f->persistenceGain = 0.2f;
  f->outsideFlags[9] = 1;
  f->outsideHistory[9][3] = 1;
  setSpatialFilterParams(f.get(), 30, 10, 80, 120, 2);  // the same sector: nothing restarts
  EXPECT_EQ(f->insideCount, 5);
  EXPECT_EQ(f->historyIndex, 7);

  setSpatialFilterParams(f.get(), 60, 10, 80, 120, 2);
  EXPECT_EQ(f->sectorAzimuth, 60);
  EXPECT_EQ(f->insideCount, 0);
  EXPECT_EQ(f->historyIndex, 0);
  EXPECT_EQ(f->ratioSum, 0.0f);
  EXPECT_EQ(f->persistenceGain, 0.0f);
  EXPECT_EQ(f->outsideFlags[9], 1);
  EXPECT_EQ(f->outsideHistory[9][3], 1);
}

TEST(FocusSector, VerifyRaisesHalfSizesAndCheckEdgeWraps) {
  const struct {
    int in[2], out[2];
  } sizes[] = {{{10, 10}, {20, 30}}, {{19, 29}, {20, 30}}, {{20, 30}, {20, 30}}, {{25, 45}, {25, 45}},
               {{-5, 31}, {20, 31}}};
  for (const auto& s : sizes) {
    int32_t h[2] = {s.in[0], s.in[1]};
    verifyFocusSector(h);
    EXPECT_EQ(h[0], s.out[0]);
    EXPECT_EQ(h[1], s.out[1]);
  }

  const struct {
    int edges[2];
    int zone;
    float angle;
    int hit;
    float dist;
  } edges[] = {
      {{10, 330}, 6, 5, 1, 5},         // near edges[0]
      {{10, 330}, 6, 334, 1, 4},       // near edges[1]
      {{10, 330}, 6, 355, 0, -1},      // between, near neither
      {{10, 330}, 6, 336, 1, 6},       // at the zone's limit
      {{2, 300}, 6, 359, 1, 3},        // across 0 degrees
      {{358, 100}, 6, 1.5f, 1, 3.5f},  // across 0 degrees the other way
      {{10, 14}, 6, 12, 1, 2},         // near both: edges[1] wins
      {{10, 14}, 6, 6, 1, 4},          // near edges[0] only
      {{10, 330}, 0, 10, 1, 0},        // on the edge with a zero zone
      {{-30, 30}, 9, 37, 1, 7},        // elevation edges
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << e.edges[0] << "/" << e.edges[1] << " at " << e.angle);
    const int32_t ed[2] = {e.edges[0], e.edges[1]};
    float dist = -1.0f;
    EXPECT_EQ(checkEdge(ed, e.zone, &dist, e.angle), e.hit);
    EXPECT_NEAR(dist, e.dist, 1e-5);
  }
}

// One band's direct gain against a sector at (0, 0) of 80 x 120 degrees (half-sizes 40 and 60,
// taper zones 6 and 9): inside gets 1 + inside, outside 1 - outside, and just outside an edge the
// scale moves linearly from the first to the second over the zone. A fresh record's history is
// all inside, so the persistence factor is 1 + (zeros / 30 - 0.5) f2.
TEST(FocusGain, InsideOutsideAndEdgeTaper) {
  constexpr float kGain = 2.5f;  // F = 1
  constexpr float kRatio = 0.9f;
  constexpr float kDirect = 0.7f;
  const float f0 = 0.9f, f1 = 0.3f, f2 = 0.6f;
  const float s = kRatio * kRatio - 0.5f;
  const float inside = 0.5f * f0 * (1 + s), outside = 0.5f * f1 * (1 + s);
  const float boost = 1 + inside, cut = 1 - outside;
  auto taper = [&](float g, float fraction) { return g - (g - cut) * fraction; };
  struct Case {
    const char* what;
    float azDeg, elDeg;
    float scale;
    int blockFlag;  // the block's own flag, before the majority
    int inside;     // counted as fully inside
  };
  const Case cases[] = {
      {"inside", 10, 5, boost, 0, 1},
      {"inside across 0 degrees", -10, -5, boost, 0, 1},
      {"just inside the azimuth edge", 39.5f, 0, boost, 0, 1},
      {"opposite", 180, 0, cut, 1, 0},
      {"3 degrees past az+", 43, 0, taper(boost, 3.0f / 6.0f), 0, 0},
      {"3 degrees past az-", -43, 0, taper(boost, 3.0001f / 6.0f), 0, 0},
      {"5.5 degrees past az+", 45.5f, 0, taper(boost, 5.5f / 6.0f), 0, 0},
      {"7 degrees past az+", 47, 0, cut, 1, 0},
      {"5 degrees above el+", 0, 65, taper(boost, 5.0f / 9.0f), 0, 0},
      {"past both edges", 43, 65, taper(taper(boost, 0.5f), 5.0f / 9.0f), 0, 0},
      {"past az+, outside in elevation", 43, -75, cut, 1, 0},
      {"elevation clamped to 90", 0, 100, cut, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Focus f = makeFocus();
    Meta meta = makeMeta(32);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(meta, nullptr);
    setSpatialFilterParams(f.get(), 0, 0, 80, 120, kGain);
    ASSERT_EQ(f->edgeZone[0], 6);
    ASSERT_EQ(f->edgeZone[1], 9);
    constexpr int kBand = 12;
    meta->azimuth[kBand] = c.azDeg * kDegToRad;
    meta->elevation[kBand] = c.elDeg * kDegToRad;
    meta->energyRatio[kBand] = kRatio;
    float gain = kDirect;
    modifyDirectGain(f.get(), meta.get(), &gain, kBand);
    const int zeros = 30 - c.blockFlag;
    const float persistence = (static_cast<float>(zeros) / 30.0f - 0.5f) * f2;
    EXPECT_NEAR(gain, kDirect * c.scale * (1 + persistence), 3e-5);
    EXPECT_NEAR(f->persistenceGain, persistence, 1e-6);
    EXPECT_EQ(f->outsideHistory[kBand][0], c.blockFlag);
    EXPECT_EQ(f->outsideFlags[kBand], 0);  // one outside block among 30 is no majority
    EXPECT_EQ(f->insideCount, c.inside);
    EXPECT_NEAR(f->ratioSum, kRatio, 1e-7);
  }
}

TEST(FocusGain, ScalingClosedForms) {
  Focus f = makeFocus();
  ASSERT_NE(f, nullptr);
  f->edgeZone[0] = 0;
  f->edgeZone[1] = 0;
  const int32_t none[2] = {0, 0}, both[2] = {1, 1};
  const float dist[2] = {2.0f, 3.0f};
  EXPECT_FLOAT_EQ(focusScaling(f.get(), 0, none, dist, 0.4f, 0.2f), 1.4f);
  EXPECT_FLOAT_EQ(focusScaling(f.get(), 0, both, dist, 0.4f, 0.2f), 1.4f);  // zero zones: no taper
  EXPECT_FLOAT_EQ(focusScaling(f.get(), 1, none, dist, 0.4f, 0.2f), 0.8f);
  EXPECT_FLOAT_EQ(focusScaling(f.get(), 1, both, dist, 0.4f, 0.2f), 0.8f);
  f->edgeZone[0] = 4;
  f->edgeZone[1] = 6;
  // 1.4 -> 1.4 - 0.6 x 2/4 = 1.1 -> 1.1 - 0.3 x 3/6 = 0.95
  EXPECT_FLOAT_EQ(focusScaling(f.get(), 0, both, dist, 0.4f, 0.2f), 0.95f);
}

// The 30-block ring: a band that turns outside takes 15 blocks to count as outside (fewer than
// 16 inside entries left) and, back inside, 16 blocks to count as inside again; the ring index
// wraps from 29 to 0 and the persistence follows the inside count.
TEST(FocusGain, HistoryMajorityAndRingWrap) {
  Focus f = makeFocus();
  Meta meta = makeMeta(32);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(meta, nullptr);
  setSpatialFilterParams(f.get(), 0, 0, 80, 120, 2.5f);
  constexpr int kBand = 10;
  meta->energyRatio[kBand] = 0.5f;
  std::vector<float> direct(32, 1.0f), ambient(32, 1.0f);
  auto block = [&](float azDeg) {
    meta->azimuth[kBand] = azDeg * kDegToRad;
    float g = 1.0f;
    modifyDirectGain(f.get(), meta.get(), &g, kBand);
    const float persistence = f->persistenceGain;
    spatialFilteringLs(f.get(), meta.get(), direct.data(), ambient.data());
    return persistence;
  };
  for (int j = 1; j <= 30; ++j) {
    SCOPED_TRACE(testing::Message() << "outside block " << j);
    const float p = block(180.0f);
    EXPECT_EQ(f->outsideFlags[kBand], j >= 15 ? 1 : 0);
    EXPECT_NEAR(p, (static_cast<float>(30 - j) / 30.0f - 0.5f) * 0.6f, 1e-6);
    EXPECT_EQ(f->historyIndex, j % 30);
  }
  for (int k = 1; k <= 20; ++k) {
    SCOPED_TRACE(testing::Message() << "inside block " << k);
    block(0.0f);
    EXPECT_EQ(f->outsideFlags[kBand], k < 16 ? 1 : 0);
    EXPECT_EQ(f->outsideHistory[kBand][k - 1], 0);
    EXPECT_EQ(f->historyIndex, k);
  }
}

// The in/out emphasis compares the share of in-sector bands with the sector's share of the half
// circle in float arithmetic; on the integer fields both quotients would be 0 here.
TEST(FocusEmphasis, AdditionalGainLiftsInsideOrCutsOutside) {
  Focus f = makeFocus();
  ASSERT_NE(f, nullptr);
  setSpatialFilterParams(f.get(), 0, 0, 30, 50, 2.0f);  // halfWidth 20, F = 0.8
  const float f3 = 0.7f * 0.8f;
  std::vector<float> ratio(32);
  for (int i = 0; i < 32; ++i) ratio[i] = 0.3f + 0.02f * static_cast<float>(i);
  for (int i = 0; i < 32; ++i) f->outsideFlags[i] = i >= 16 ? 1 : 0;

  struct Case {
    int insideCount, frames, roundedCount;
    float ratioSum, persistence;
  };
  const Case cases[] = {{5, 1, 5, 11.5f, 0.1f}, {0, 1, 0, 11.5f, 0.1f}, {5, 2, 3, 23.0f, -0.2f}, {23, 1, 23, 23.0f, 0.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "insideCount " << c.insideCount << " frames " << c.frames);
    f->insideCount = c.insideCount;
    f->ratioSum = c.ratioSum;
    f->persistenceGain = c.persistence;
    std::vector<float> out(32, -7.0f);
    computeFocusAdditionalGain(f.get(), out.data(), ratio.data(), c.frames);
    EXPECT_EQ(f->insideCount, c.roundedCount);
    const double m = c.ratioSum / (c.frames * 23.0);
    const double cc = f3 * m * m * (1 + c.persistence) * (c.roundedCount / 23.0 - 20.0 / 180.0);
    ASSERT_NE(cc, 0.0);
    for (int i = 0; i < 32; ++i) {
      SCOPED_TRACE(i);
      if (i < 5 || i > 27) {
        EXPECT_EQ(out[i], -7.0f);  // not written
        continue;
      }
      const bool lifted = (cc > 0 && i < 16) || (cc < 0 && i >= 16);
      EXPECT_NEAR(out[i], lifted ? 1.0 + cc * ratio[i] : 1.0, 1e-6);
      if (lifted) {
        EXPECT_NE(out[i], 1.0f);
      }
    }
  }
}

// The block step walks all 32 direct gains (level x emphasis) and, with ambient focus, the
// ambient gains of bands 0..29; metadata with fewer bands counts the rest with ratio 0.
TEST(FocusEmphasis, BlockStepWalks32BandsAndRestartsCounters) {
  const struct {
    float gain, level;
  } levels[] = {{0.5f, 0.85f}, {2.0f, 0.85f}, {2.5f, 1.0f}, {3.0f, 1.15f}, {3.5f, 1.15f}, {4.0f, 1.15f}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.gain);
    Focus f = makeFocus();
    Meta meta = makeMeta(32);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(meta, nullptr);
    setSpatialFilterParams(f.get(), 0, 0, 60, 60, l.gain);
    f->ambientFocus = true;
    std::vector<float> direct(32), ambient(32);
    for (int i = 0; i < 32; ++i) direct[i] = ambient[i] = 1.0f + 0.1f * static_cast<float>(i);
    spatialFilteringLs(f.get(), meta.get(), direct.data(), ambient.data());  // ratioSum 0: no emphasis
    for (int i = 0; i < 32; ++i) {
      EXPECT_NEAR(direct[i], (1.0f + 0.1f * static_cast<float>(i)) * l.level, 1e-5) << i;
      EXPECT_NEAR(ambient[i], 1.0f + 0.1f * static_cast<float>(i), 1e-6) << i;
    }
  }

  for (int count : {32, 24}) {
    SCOPED_TRACE(testing::Message() << count << " metadata bands");
    Focus f = makeFocus();
    Meta meta = makeMeta(count);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(meta, nullptr);
    setSpatialFilterParams(f.get(), 0, 0, 30, 50, 2.0f);  // level 0.85, f3 0.56, halfWidth 20
    for (int i = 0; i < count; ++i) meta->energyRatio[i] = 0.9f;
    f->ambientFocus = true;
    f->ratioSum = 23.0f * 0.9f;
    f->insideCount = 12;
    f->historyIndex = 29;
    for (int i = 0; i < 32; ++i) f->outsideFlags[i] = 0;
    const double c = 0.56 * 0.81 * 1.0 * (12 / 23.0 - 20 / 180.0);
    std::vector<float> direct(32, 1.0f), ambient(32, 1.0f);
    spatialFilteringLs(f.get(), meta.get(), direct.data(), ambient.data());
    for (int i = 0; i < 32; ++i) {
      SCOPED_TRACE(i);
      const double e = (i >= 5 && i <= 27 && i < count) ? 1.0 + c * 0.9 : 1.0;
      EXPECT_NEAR(direct[i], 0.85 * e, 1e-5);
      EXPECT_NEAR(ambient[i], i < 30 ? e * e : 1.0, 1e-5);
    }
    EXPECT_EQ(f->insideCount, 0);
    EXPECT_EQ(f->ratioSum, 0.0f);
    EXPECT_EQ(f->historyIndex, 0);  // wrapped from 29
  }
}

// Hostile directions and sector values: NaN and infinities give at most NaN gains, and the
// bands walked stay inside the record and the metadata (ASan).
TEST(FocusEmphasis, NonFiniteInputStaysInBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  Focus f = makeFocus();
  Meta meta = makeMeta(8);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(meta, nullptr);
  setSpatialFilterParams(f.get(), nan, -inf, inf, nan, nan);
  setSpatialFilterParams(f.get(), 1e30f, 0, 60, 60, 2);
  for (int i = 0; i < 8; ++i) {
    meta->azimuth[i] = i % 2 ? nan : inf;
    meta->elevation[i] = i % 3 ? -inf : nan;
    meta->energyRatio[i] = i % 2 ? nan : 0.5f;
  }
  std::vector<float> direct(32, 1.0f), ambient(32, 1.0f);
  for (int block = 0; block < 35; ++block) {
    for (int b = 6; b <= 28; ++b) modifyDirectGain(f.get(), meta.get(), &direct[b], b);  // bands >= 8 skipped
    spatialFilteringLs(f.get(), meta.get(), direct.data(), ambient.data());
  }
  EXPECT_GE(f->historyIndex, 0);
  EXPECT_LT(f->historyIndex, kFocusHistoryLength);
  for (int b = 8; b < 32; ++b) EXPECT_EQ(f->outsideHistory[b][0], 0) << b;
}

}  // namespace
