// VBAP: set-up modes and their virtual loudspeakers, the pair set-up, unit-norm gains over the
// whole grid, the tie rules (triplets, the cube's face diagonals), the 40-record triangulation,
// direction wrapping, and a 36-direction layout against known gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "vbap.h"

namespace {

// Lets unique_ptr release the C-style handle, also when an ASSERT leaves the test early.
struct VbapDeleter {
  void operator()(VbapData* d) const { VBAPfree(d); }
};
using Vbap = std::unique_ptr<VbapData, VbapDeleter>;

// A failed set-up leaves the pointer null, so callers test the result for success. The count is
// taken from az alone, so el must have at least as many entries.
Vbap makeVbap(std::vector<float> const& az, std::vector<float> const& el, int mode) {
  VbapData* d = nullptr;
  VBAPinit(&d, az.data(), el.data(), static_cast<int>(az.size()), mode);
  return Vbap(d);
}

// The buffer starts at -1, so an entry that VBAPgetAll leaves unwritten can't pass for a gain of
// 0.
std::vector<float> gainsAt(VbapData const* d, float az, float el) {
  std::vector<float> g(static_cast<std::size_t>(d->loudspeakerCount), -1.0f);
  VBAPgetAll(d, g.data(), az, el);
  return g;
}

std::vector<float> const kAz50 = {30, -30, 0, 110, -110};
std::vector<float> const kEl50 = {0, 0, 0, 0, 0};

// The built-in HRTF directions (degrees).
std::vector<float> const kHrtfAz = {-90, 148, 30,  -30,  -68, -107, -151, 167, 128, 96,  51,  11,
                                    4,   -30, -62, -88,  -122, -148, 179, 153, 121, 95,  57,  31,
                                    -10, -48, -86, -127, -170, 148, 110, 72,  32,  -30, -147, 98};
// Pairs with kHrtfAz by index, in rings from the bottom up: 3 directions near -46, 9 near -22, 12
// near 0, 9 near 22 and 3 near 44, together 36.
std::vector<float> const kHrtfEl = {-46, -46, -47, -22, -22, -22, -21, -22, -22, -23, -23, -23,
                                    -1,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                    22,  22,  21,  21,  22,  22,  22,  22,  22,  44,  43,  45};

// With every loudspeaker at elevation 0 the usable elevation range shrinks to 0, so higher and
// lower directions must give the gains of the horizon.
TEST(Vbap, FiveZeroClampsToTheHorizon) {
  Vbap d = makeVbap(kAz50, kEl50, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->twoDimensional, 0);
  EXPECT_EQ(d->topMode, 2);
  EXPECT_EQ(d->bottomMode, 2);
  // The real loudspeakers hold records 0 to 4; the top and bottom records follow them.
  EXPECT_EQ(d->topIndex, 5);
  EXPECT_EQ(d->bottomIndex, 6);
  EXPECT_EQ(d->topElevation, 0.0f);
  EXPECT_EQ(d->bottomElevation, 0.0f);
  EXPECT_EQ(gainsAt(d.get(), 50, 60), gainsAt(d.get(), 50, 0));
  EXPECT_EQ(gainsAt(d.get(), -150, -80), gainsAt(d.get(), -150, 0));

  // A direction at a loudspeaker: 1 for it, the floor for the two others of its triplet.
  std::size_t const at = (static_cast<std::size_t>(55) * 37 + 18) * 3;  // azimuth 110, elevation 0
  // The grid has 2 degree steps in azimuth, counted from 0, and 5 degree steps in elevation,
  // counted from -90. Azimuth 110 is step 55 and elevation 0 is step 18, so the cell is 55 * 37 +
  // 18 = 2053, with three gains per cell.
  std::vector<float> stored(d->gainGrid + at, d->gainGrid + at + 3);
  // Sorted because the place of the loudspeaker within its triplet doesn't matter here.
  std::sort(stored.begin(), stored.end());
  EXPECT_FLOAT_EQ(stored[2], 1.0f);
  EXPECT_EQ(stored[0], 0.0001f);
  EXPECT_EQ(stored[1], 0.0001f);
  std::vector<float> g = gainsAt(d.get(), 110, 0);
  EXPECT_FLOAT_EQ(g[3], 1.0f);
}

// The upper ring at 30 degrees leaves the zenith open, so a virtual loudspeaker is placed at 90
// and its gain is shared among the four of that ring.
TEST(Vbap, PartialTopLoudspeakerIsSpread) {
  std::vector<float> az = {0, 90, 180, -90, 45, 135, -135, -45};
  std::vector<float> el = {0, 0, 0, 0, 30, 30, 30, 30};
  Vbap d = makeVbap(az, el, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->topMode, 1);
  EXPECT_EQ(d->topElevation, 90.0f);
  EXPECT_EQ(d->bottomMode, 2);
  // The weights are indexed by real loudspeaker and add up to 1: 4 * 0.25.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(d->topWeights[i], i < 4 ? 0.0f : 0.25f) << i;
  std::vector<float> zenith = gainsAt(d.get(), 0, 90);
  // At the zenith the virtual loudspeaker has a gain of about 1, which gives each upper one 0.25;
  // the tolerance leaves room for the floor of 0.0001.
  for (int i = 4; i < 8; ++i) EXPECT_NEAR(zenith[i], 0.25f, 3e-4f) << i;
  for (int i = 0; i < 4; ++i) EXPECT_LE(zenith[i], 2e-4f) << i;

  // Mode 2 drops the partial top loudspeaker's gain instead; mode 0 adds none.
  Vbap dropped = makeVbap(az, el, 2);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->topMode, 2);
  EXPECT_EQ(dropped->bottomElevation, -90.0f);
  std::vector<float> z2 = gainsAt(dropped.get(), 0, 90);
  // The direction lies on the virtual loudspeaker itself, so after its gain is dropped just about
  // the floor remains.
  EXPECT_LT(*std::max_element(z2.begin(), z2.end()), 0.01f);
  VbapData* mic = nullptr;
  VBAPinitMicSelectMode(&mic, az.data(), el.data(), 8);
  // Takes ownership before the ASSERT, so that no exit from the test leaks the data.
  Vbap micOwner(mic);
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->topMode, 0);
  EXPECT_EQ(mic->bottomMode, 0);
}

// Two loudspeakers form no triplet and get a pair set-up with a single elevation step, which is
// why the elevation of 40 passed below has no effect.
TEST(Vbap, StereoPairFoldsToTheFront) {
  Vbap d = makeVbap({30, -30}, {0, 0}, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->twoDimensional, 1);
  EXPECT_EQ(d->elevationSteps, 1);
  struct Case {
    float az, left, right;
  };
  // Rear directions mirror to the front: 180 becomes 0 and gets 1/sqrt(2) on both sides, 150
  // becomes 30, the left loudspeaker itself. 90 and -60 lie outside the pair and go entirely to
  // the nearer side.
  for (Case c : {Case{180, 0.70710677f, 0.70710677f}, Case{0, 0.70710677f, 0.70710677f},
                 Case{30, 1, 0}, Case{90, 1, 0}, Case{150, 1, 0}, Case{-150, 0, 1},
                 Case{-60, 0, 1}}) {
    SCOPED_TRACE(c.az);
    std::vector<float> g = gainsAt(d.get(), c.az, 40);
    EXPECT_NEAR(g[0], c.left, 1e-5);
    EXPECT_NEAR(g[1], c.right, 1e-5);
  }
  // Each refused pair departs from the accepted {30, -30}: right before left, 115 degrees apart,
  // or one loudspeaker raised by 5 degrees.
  EXPECT_FALSE(makeVbap({-30, 30}, {0, 0}, 1));
  EXPECT_FALSE(makeVbap({30, -85}, {0, 0}, 1));
  EXPECT_FALSE(makeVbap({30, -30}, {0, 5}, 1));
  float const right[2] = {-30, 30};
  // A pointer that isn't null to begin with shows that the failing call itself stores null. It is
  // not dereferenced here.
  VbapData* s = reinterpret_cast<VbapData*>(0x1);
  EXPECT_EQ(VBAPinitStereo(&s, right), nullptr);
  EXPECT_EQ(s, nullptr);
}

TEST(Vbap, CountsOutsideTheRange) {
  // As long as the largest count tried, so that 39 describes a real array and is refused for its
  // value alone.
  std::vector<float> zeros(39, 0.0f);
  VbapData* d = reinterpret_cast<VbapData*>(0x1);
  EXPECT_EQ(VBAPinit(&d, zeros.data(), zeros.data(), 0, 1), nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(VBAPinit(&d, zeros.data(), zeros.data(), 39, 1), nullptr);
  EXPECT_EQ(VBAPinit(&d, zeros.data(), zeros.data(), -3, 1), nullptr);
  // Three loudspeakers at one point: no triplet.
  EXPECT_FALSE(makeVbap({10, 10, 10}, {0, 0, 0}, 1));
  Vbap mono = makeVbap({50}, {10}, 1);
  ASSERT_TRUE(mono);
  // A single loudspeaker has a gain of exactly 1 in a direction far from its own.
  EXPECT_EQ(gainsAt(mono.get(), 123, 45), std::vector<float>{1.0f});
  EXPECT_EQ(VBAPfree(nullptr), nullptr);
}

// Reads the stored grid and not VBAPgetAll, because spreading or dropping a virtual loudspeaker's
// gain breaks the unit norm: four times 0.25 has a square sum of just 0.25.
TEST(Vbap, TripletGainsHaveUnitNormOverTheGrid) {
  std::vector<float> az714 = {30, -30, 0, 110, -110, 135, -135, 45, -45, 135, -135};
  std::vector<float> el714 = {0, 0, 0, 0, 0, 0, 0, 45, 45, 45, 45};
  std::vector<float> az14 = {30, -30, 90, -90, 150, -150, 45, -45, 135, -135, 45, -45, 135, -135};
  std::vector<float> el14 = {0, 0, 0, 0, 0, 0, 30, 30, 30, 30, -25, -25, -25, -25};
  struct Case {
    std::vector<float> const* az;
    std::vector<float> const* el;
    int mode;
  };
  for (Case c : {Case{&kAz50, &kEl50, 1}, Case{&az714, &el714, 1}, Case{&az14, &el14, 1},
                 Case{&az14, &el14, 2}, Case{&kHrtfAz, &kHrtfEl, 1}}) {
    SCOPED_TRACE(testing::Message() << c.az->size() << " loudspeakers, mode " << c.mode);
    Vbap d = makeVbap(*c.az, *c.el, c.mode);
    ASSERT_TRUE(d);
    // A virtual loudspeaker has a record in mode 1 and mode 2 alike, so grid indices may go past
    // the real loudspeakers by up to two.
    int const records = d->loudspeakerCount + (d->topMode ? 1 : 0) + (d->bottomMode ? 1 : 0);
    for (int cell = 0; cell < 180 * 37; ++cell) {
      float const* g = d->gainGrid + 3 * cell;
      int const* idx = d->indexGrid + 3 * cell;
      double sum = 0.0;
      for (int m = 0; m < 3; ++m) {
        ASSERT_GE(g[m], 0.0001f);
        ASSERT_GE(idx[m], 0);
        ASSERT_LT(idx[m], records);
        // The floor only lifts gains below 0.0001, which adds at most 2e-8 to the sum.
        sum += static_cast<double>(g[m]) * g[m];
      }
      ASSERT_NEAR(sum, 1.0, 1e-5) << "cell " << cell;
    }
  }
}

TEST(Vbap, FirstOfEqualTripletsWins) {
  // Loudspeaker 0 lies exactly on the x axis, so every triplet holding it has a minimum gain of
  // exactly 0 for the direction (0, 0): the first such triplet in list order serves it.
  std::vector<float> az = {0, 72, 144, -144, -72};
  std::vector<float> el = {0, 0, 0, 0, 0};
  Vbap d = makeVbap(az, el, 1);
  ASSERT_TRUE(d);
  // Rebuilds the records for this layout, five real and two virtual, so that the triplet list
  // obtained here shows the order in which the grid set-up should meet them.
  LsRecord records[7];
  for (int i = 0; i < 5; ++i) {
    records[i].angles = {az[i], el[i], 1.0f};
    angle_to_cart(records[i].angles, &records[i].coords);
  }
  // The poles are written out directly, because a cosine of 90 degrees computed in floating point
  // needn't be exactly 0.
  records[5] = {{0, 0, 1}, {0, 90, 1}};
  records[6] = {{0, 0, -1}, {0, -90, 1}};
  LsTriplet* list = nullptr;
  ASSERT_EQ(choose_ls_triplets(records, 7, 0, &list), 0);
  std::unique_ptr<LsTriplet, void (*)(LsTriplet*)> owner(list, freeLsTriplets);
  int holding = 0;
  LsTriplet const* first = nullptr;
  for (LsTriplet const* t = list; t; t = t->next) {
    // Looks at the first slot, where index 0 stands when the members of a triplet are in ascending
    // order.
    if (t->ls[0] == 0) {
      ++holding;
      if (!first) first = t;
    }
  }
  // With fewer than two such triplets there would be no tie to decide.
  ASSERT_GE(holding, 2);
  int const* idx = d->indexGrid + 18 * 3;  // azimuth 0, elevation 0
  EXPECT_EQ(idx[0], first->ls[0]);
  EXPECT_EQ(idx[1], first->ls[1]);
  EXPECT_EQ(idx[2], first->ls[2]);
}

// The cube's microphones (four above, four below, at 45 + 90 m degrees): each square face has two
// diagonals of equal angle, and the later pair in index order goes first and is kept. Elevations
// off by 1e-4 degrees (angles off by a few ulps, as another compiler or target may compute them)
// keep the same triangulation.
TEST(Vbap, CubeFaceDiagonalTieFollowsPairOrder) {
  for (float tilt : {0.0f, 5e-5f, -5e-5f, 2e-4f, -2e-4f}) {
    SCOPED_TRACE(tilt);
    LsRecord records[8];
    for (int m = 0; m < 8; ++m) {
      // The elevation of a cube's corner seen from its centre, atan(1 / sqrt(2)).
      float const el = m < 4 ? 35.26439f : -35.26439f;
      // The tilt moves microphones 2 and 6 alone, one corner of each square, which makes one
      // diagonal slightly longer or shorter than the other.
      records[m].angles = {45.0f + 90.0f * static_cast<float>(m % 4), el + (m % 4 == 2 ? tilt : 0.0f), 1.0f};
      angle_to_cart(records[m].angles, &records[m].coords);
    }
    LsTriplet* list = nullptr;
    ASSERT_EQ(choose_ls_triplets(records, 8, 1, &list), 0);
    std::unique_ptr<LsTriplet, void (*)(LsTriplet*)> owner(list, freeLsTriplets);
    std::vector<std::vector<int>> got;
    for (LsTriplet const* t = list; t; t = t->next) got.push_back({t->ls[0], t->ls[1], t->ls[2]});
    // Diagonal 1-3 is kept over 0-2, and 5-7 over 4-6. The comparison covers the order of the list
    // too.
    std::vector<std::vector<int>> const want = {{0, 1, 3}, {1, 2, 3}, {4, 5, 7}, {5, 6, 7}};
    EXPECT_EQ(got, want);
  }
}

// 18 loudspeakers on the horizon and 10 in each ring at 25 and -25 make 38, and a virtual one at
// each pole brings the records to 40.
TEST(Vbap, FortyRecordSetUp) {
  std::vector<float> az, el;
  for (int i = 0; i < 18; ++i) {
    az.push_back(-180.0f + 20.0f * static_cast<float>(i));
    el.push_back(0.0f);
  }
  for (float e : {25.0f, -25.0f}) {
    for (int i = 0; i < 10; ++i) {
      // The lower ring is turned by 18 degrees, half its spacing, so the two rings don't stand
      // above each other.
      az.push_back(-180.0f + 36.0f * static_cast<float>(i) + (e > 0 ? 0.0f : 18.0f));
      el.push_back(e);
    }
  }
  ASSERT_EQ(az.size(), 38u);
  Vbap d = makeVbap(az, el, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->topMode, 1);
  EXPECT_EQ(d->bottomMode, 1);
  EXPECT_EQ(d->topIndex, 38);
  EXPECT_EQ(d->bottomIndex, 39);
  for (float e : {-90.0f, -60.0f, 0.0f, 25.0f, 90.0f}) {
    std::vector<float> g = gainsAt(d.get(), 10, e);
    double sum = 0.0;
    for (float v : g) sum += v;
    // Sums the gains, not their squares: a virtual loudspeaker's share is spread over real ones,
    // so the sum stays near 1 or above even at the poles.
    EXPECT_GT(sum, 0.9) << e;
  }
  std::vector<float> atLs = gainsAt(d.get(), -180 + 20 * 4, 0);
  EXPECT_FLOAT_EQ(atLs[4], 1.0f);
}

TEST(Vbap, DirectionsAreWrapped) {
  Vbap d = makeVbap(kAz50, kEl50, 1);
  ASSERT_TRUE(d);
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(gainsAt(d.get(), 725, 0), gainsAt(d.get(), 5, 0));
  EXPECT_EQ(gainsAt(d.get(), -725, 0), gainsAt(d.get(), -5, 0));
  // 1e9 is exact as a float and leaves 280 after whole turns.
  EXPECT_EQ(gainsAt(d.get(), 1e9f, 0), gainsAt(d.get(), std::fmod(1e9f, 360.0f), 0));
  // A direction that isn't finite counts as 0, in azimuth and in elevation.
  EXPECT_EQ(gainsAt(d.get(), nan, 0), gainsAt(d.get(), 0, 0));
  EXPECT_EQ(gainsAt(d.get(), -inf, nan), gainsAt(d.get(), 0, 0));
  // Inside +-360 the wrap keeps the grid point, halves included.
  Vbap hrtf = makeVbap(kHrtfAz, kHrtfEl, 1);
  ASSERT_TRUE(hrtf);
  for (float a : {181.0f, 359.0f, -181.0f, -359.0f, 200.0f, 3.0f}) {
    // Wraps into -180 to 180 on its own: 181 becomes -179, -359 becomes 1 and 3 stays. Odd degrees
    // lie halfway between two grid points, where a rounding difference would show.
    float const wrapped = a >= 180.0f ? a - 360.0f : (a < -180.0f ? a + 360.0f : a);
    EXPECT_EQ(gainsAt(hrtf.get(), a, 10), gainsAt(hrtf.get(), wrapped, 10)) << a;
  }
}

TEST(Vbap, HrtfDirectionsGiveKnownGains) {
  Vbap d = makeVbap(kHrtfAz, kHrtfEl, 1);
  ASSERT_TRUE(d);
  // The outer rings near 44 and -46 get no virtual loudspeaker, unlike the rings at 25 and -25 in
  // FortyRecordSetUp.
  EXPECT_EQ(d->topMode, 0);
  EXPECT_EQ(d->bottomMode, 0);
  struct Case {
    float az, el;
    int ls[3];
    float gain[3];
  };
  // Straight ahead, loudspeaker 12 at 4/-1 carries nearly everything, with 13 at -30/0 and 24 at
  // -10/22 helping. Straight down, the three lowest share almost equally, near 1/sqrt(3) each.
  for (Case c : {Case{0, 0, {12, 13, 24}, {0.991f, 0.123f, 0.046f}},
                 Case{0, -90, {0, 1, 2}, {0.585f, 0.574f, 0.573f}}}) {
    SCOPED_TRACE(testing::Message() << c.az << "/" << c.el);
    std::vector<float> g = gainsAt(d.get(), c.az, c.el);
    double others = 0.0;
    for (int i = 0; i < 36; ++i) {
      if (i != c.ls[0] && i != c.ls[1] && i != c.ls[2]) others += g[static_cast<std::size_t>(i)];
    }
    for (int m = 0; m < 3; ++m) EXPECT_NEAR(g[static_cast<std::size_t>(c.ls[m])], c.gain[m], 0.002) << c.ls[m];
    // Exactly 0, since a direction gets gains from one triplet and the other entries take no part.
    EXPECT_EQ(others, 0.0);
  }
}

}  // namespace
