// Sphere grid: the committed tables, the cell lookup, and the direction histogram's spreading,
// peaks, decay and elliptical sectors.
#include "sphedots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sphedots_tables.h"

namespace {

using algorithm::Sphedots;
using algorithm::SphedotsHistogram;
using algorithm::Vector3D;

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);

double AngleDeg(Vector3D const& a, Vector3D const& b) {
  double const c = (double(a.X()) * b.X() + double(a.Y()) * b.Y() + double(a.Z()) * b.Z()) /
                   (double(a.Length()) * b.Length());
  return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / kPi;
}

// Sums every grid value: a sector of 360 x 360 degrees holds all points.
float HistogramTotal(SphedotsHistogram& h) {
  h.ProcessEstimates();
  return h.GetSectorStrengths().back().strength;
}

TEST(SphedotsTable, HoldsTheIcosahedronFirstAndUnitVectors) {
  float const vertices[12][3] = {
      {0, 0, 1},          {0, 0.8944272f, 0.4472136f},   {-0.8506508f, 0.2763932f, 0.4472136f},
      {-0.5257311f, -0.7236068f, 0.4472136f}, {0.5257311f, -0.7236068f, 0.4472136f},
      {0.8506508f, 0.2763932f, 0.4472136f},  {0, 0, -1},  {-0.5257311f, 0.7236068f, -0.4472136f},
      {-0.8506508f, -0.2763932f, -0.4472136f}, {0, -0.8944272f, -0.4472136f},
      {0.8506508f, -0.2763932f, -0.4472136f}, {0.5257311f, 0.7236068f, -0.4472136f}};
  Sphedots grid(15.0f * kDeg);
  ASSERT_EQ(grid.GetNumPoints(), 272);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(grid.GetPoint(i), Vector3D(vertices[i][0], vertices[i][1], vertices[i][2])) << i;
  }
  for (int i = 0; i < 272; ++i) {
    EXPECT_NEAR(grid.GetPoint(i).Length(), 1.0f, 2e-6f) << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(grid.GetPoint(i), grid.GetPoint(j)) << i << " " << j;
  }
}

TEST(SphedotsTable, NeighboursAreTheNearestPointsAndSymmetric) {
  Sphedots grid(15.0f * kDeg);
  for (int i = 0; i < grid.GetNumPoints(); ++i) {
    std::vector<int> const& n = grid.GetNeighborPointIndices(i);
    ASSERT_EQ(n.size(), i < 12 ? 5u : 6u) << i;
    for (std::size_t e = 1; e < n.size(); ++e) EXPECT_LT(n[e - 1], n[e]) << i;
    for (int j = 0; j < grid.GetNumPoints(); ++j) {
      if (j == i) continue;
      bool const listed = std::find(n.begin(), n.end(), j) != n.end();
      double const a = AngleDeg(grid.GetPoint(i), grid.GetPoint(j));
      if (listed) {
        EXPECT_LE(a, 14.5) << i << " " << j;
        std::vector<int> const& back = grid.GetNeighborPointIndices(j);
        EXPECT_NE(std::find(back.begin(), back.end(), i), back.end()) << i << " " << j;
      } else {
        EXPECT_GE(a, 20.0) << i << " " << j;
      }
    }
  }
}

// Every grid point within the lookup radius of a direction is in that direction's cell list, and
// the edges of the angle ranges fall into the last cells.
TEST(SphedotsLookup, CellsCoverTheRadiusAndClampTheEdges) {
  float const radius = 15.0f * kDeg;
  Sphedots grid(radius);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> az(-kPi, kPi), z(-1.0f, 1.0f);
  for (int t = 0; t < 2000; ++t) {
    float const a = az(rng), e = std::asin(z(rng));
    Vector3D const v(a, e);
    std::vector<int> const& near = grid.GetNearPointIndices(a, e);
    for (int i = 0; i < grid.GetNumPoints(); ++i) {
      if (v.AngleTo(grid.GetPoint(i)) < radius) {
        ASSERT_NE(std::find(near.begin(), near.end(), i), near.end()) << a << " " << e << " " << i;
      }
    }
  }
  // Azimuth pi lies in cell 17 (with -pi + 20 degrees the last cell of the first), elevation
  // pi/2 in cell 8.
  float const pi = static_cast<float>(kPi);
  EXPECT_EQ(&grid.GetNearPointIndices(pi, 0.1f), &grid.GetNearPointIndices(pi - 0.01f, 0.1f));
  EXPECT_NE(&grid.GetNearPointIndices(pi, 0.1f), &grid.GetNearPointIndices(-pi + 0.01f, 0.1f));
  EXPECT_EQ(&grid.GetNearPointIndices(0.3f, pi / 2), &grid.GetNearPointIndices(0.3f, pi / 2 - 0.01f));
  EXPECT_EQ(&grid.GetNearPointIndices(0.3f, 7.0f), &grid.GetNearPointIndices(0.3f, pi / 2 - 0.01f));
  EXPECT_EQ(&grid.GetNearPointIndices(NAN, NAN), &grid.GetNearPointIndices(-pi, -pi / 2));
}

TEST(SphedotsHistogram, AnEstimateAddsGainTimesWeightInTotal) {
  float const gain = 0.3f, weight = 2.0f;
  Sphedots grid(15.0f * kDeg);
  std::vector<Vector3D> directions = {grid.GetPoint(0), grid.GetPoint(40), grid.GetPoint(271),
                                      Vector3D(0.7f, 0.4f, -0.2f).Normalize()};
  for (Vector3D const& d : directions) {
    SphedotsHistogram h(gain, 4);
    h.InitializeSector(9, 0, 0, 360, 360);
    h.AddEstimate(d.Azimuth(), d.Elevation(), weight);
    h.ProcessEstimates();
    EXPECT_NEAR(h.GetSectorStrengths()[0].strength, gain * weight, 1e-5f);
    // One estimate makes one peak: its kernel removes everything within 40 degrees.
    ASSERT_EQ(h.GetPeaks().size(), 1u);
    EXPECT_LT(AngleDeg(h.GetPeaks()[0].direction, d), 3.0);
    // The values decay by 1 - gain per period.
    EXPECT_NEAR(HistogramTotal(h), gain * weight * (1 - gain), 1e-5f);
  }
  // On a grid point that point holds the largest share, and the peak is exactly there.
  SphedotsHistogram h(gain, 4);
  h.AddEstimate(grid.GetPoint(100).Azimuth(), grid.GetPoint(100).Elevation(), weight);
  h.ProcessEstimates();
  ASSERT_EQ(h.GetPeaks().size(), 1u);
  EXPECT_LT(AngleDeg(h.GetPeaks()[0].direction, grid.GetPoint(100)), 1.0);
  EXPECT_GT(h.GetPeaks()[0].strength, gain * weight / 7);
  EXPECT_LT(h.GetPeaks()[0].strength, gain * weight);
}

TEST(SphedotsHistogram, PeaksComeStrongestFirstUpToTheLimitAndNoneWithoutValues) {
  Vector3D const dirs[3] = {Vector3D(0.0f, 0.0f), Vector3D(90 * kDeg, 0.0f), Vector3D(0.0f, 80 * kDeg)};
  float const weights[3] = {1.0f, 3.0f, 2.0f};
  for (int limit : {0, 2, 4}) {
    SCOPED_TRACE(limit);
    SphedotsHistogram h(0.5f, limit);
    h.InitializeSector(1, 0, 0, 60, 40);
    h.ProcessEstimates();
    EXPECT_TRUE(h.GetPeaks().empty());
    EXPECT_EQ(h.GetSectorStrengths()[0].strength, 0.0f);
    for (int i = 0; i < 3; ++i) h.AddEstimate(dirs[i].Azimuth(), dirs[i].Elevation(), weights[i]);
    h.ProcessEstimates();
    ASSERT_EQ(h.GetPeaks().size(), static_cast<std::size_t>(std::min(limit, 3)));
    int const order[3] = {1, 2, 0};
    for (std::size_t p = 0; p < h.GetPeaks().size(); ++p) {
      EXPECT_LT(AngleDeg(h.GetPeaks()[p].direction, dirs[order[p]]), 3.0) << p;
    }
    EXPECT_GT(h.GetSectorStrengths()[0].strength, 0.0f);
    h.Reset();
    EXPECT_TRUE(h.GetPeaks().empty());
    EXPECT_EQ(h.GetSectorStrengths()[0].strength, 0.0f);
    h.ProcessEstimates();
    EXPECT_TRUE(h.GetPeaks().empty());
  }
}

TEST(SphedotsHistogram, IgnoresEstimatesThatAreNotFinite) {
  SphedotsHistogram h(0.5f, 4);
  h.InitializeSector(0, 0, 0, 360, 360);
  h.AddEstimate(NAN, 0.0f, 1.0f);
  h.AddEstimate(0.0f, INFINITY, 1.0f);
  h.AddEstimate(0.0f, 0.0f, NAN);
  EXPECT_EQ(HistogramTotal(h), 0.0f);
  EXPECT_TRUE(h.GetPeaks().empty());
}

// Whether one grid point lies in a sector centred at (az, el) degrees.
bool SectorHolds(int point, float az, float el, float width, float height) {
  SphedotsHistogram h(0.5f, 1);
  h.InitializeSector(0, az, el, width, height);
  Sphedots grid(15.0f * kDeg);
  Vector3D const p = grid.GetPoint(point);
  h.AddEstimate(p.Azimuth(), p.Elevation(), 1.0f);
  h.ProcessEstimates();
  // The point's own share is the largest: a sector holding only its neighbours gets far less.
  return h.GetSectorStrengths()[0].strength > 0.5f * h.GetPeaks()[0].strength;
}

TEST(SphedotsSector, EllipseReachesHalfTheWidthSidewaysAndHalfTheHeightUp) {
  // Vertex 1 lies at azimuth 90, elevation atan(1/2). A centre whose local horizontal passes
  // through it at an angle beta to the side: sin(el_c) = z / cos(beta), and the azimuth turned
  // back by atan2(sin(beta), cos(beta) cos(el_c)).
  double const elP = std::atan(0.5) * 180 / kPi;
  auto side = [&](double betaDeg, float width, float height) {
    double const b = betaDeg * kPi / 180;
    double const elC = std::asin(std::sin(elP * kPi / 180) / std::cos(b));
    double const azC = 90 - std::atan2(std::sin(b), std::cos(b) * std::cos(elC)) * 180 / kPi;
    return SectorHolds(1, static_cast<float>(azC), static_cast<float>(elC * 180 / kPi), width, height);
  };
  struct Case {
    const char* name;
    bool holds;
    bool expected;
  };
  Case const cases[] = {
      {"14 deg to the side of 30 x 10", side(14, 30, 10), true},
      {"16 deg to the side of 30 x 10", side(16, 30, 10), false},
      {"4 deg below the centre of 30 x 10", SectorHolds(1, 90, static_cast<float>(elP + 4), 30, 10), true},
      {"6 deg below the centre of 30 x 10", SectorHolds(1, 90, static_cast<float>(elP + 6), 30, 10), false},
      {"6 deg above the centre of 10 x 30", SectorHolds(1, 90, static_cast<float>(elP - 6), 10, 30), true},
      {"8 deg to the side of 10 x 30", side(8, 10, 30), false},
      {"pole at the centre", SectorHolds(0, 0, 90, 20, 20), true},
  };
  for (Case const& c : cases) EXPECT_EQ(c.holds, c.expected) << c.name;
}

// An estimate on the south pole, summed by sectors around the north pole. Only a width or height
// of 360 holds the antipode itself: such a sector differs from one a degree narrower by exactly
// the pole's share. A 350 x 350 sector takes everything but that share.
TEST(SphedotsSector, OnlyAFullWidthOrHeightHoldsTheAntipode) {
  SphedotsHistogram h(0.5f, 1);
  h.InitializeSector(0, 0, 90, 360, 20);
  h.InitializeSector(1, 0, 90, 359, 20);
  h.InitializeSector(2, 0, 90, 20, 360);
  h.InitializeSector(3, 0, 90, 20, 359);
  h.InitializeSector(4, 0, 90, 350, 350);
  h.InitializeSector(5, 0, 90, 360, 360);
  h.AddEstimate(0.0f, -static_cast<float>(kPi) / 2, 1.0f);
  h.ProcessEstimates();
  float const pole = h.GetPeaks()[0].strength;
  ASSERT_GT(pole, 0.0f);
  ASSERT_LT(pole, 0.45f);
  std::vector<algorithm::SectorStrength> const& s = h.GetSectorStrengths();
  EXPECT_NEAR(s[0].strength - s[1].strength, pole, 1e-6f);
  EXPECT_NEAR(s[2].strength - s[3].strength, pole, 1e-6f);
  EXPECT_NEAR(s[4].strength, 0.5f - pole, 1e-6f);
  EXPECT_NEAR(s[5].strength, 0.5f, 1e-6f);
}

TEST(SphedotsSector, StoresRoundedAnglesWithAzimuthsFrom180AsMinus180) {
  struct Case {
    float az, el, width, height;
    int rAz, rEl, rWidth, rHeight;
  };
  Case const cases[] = {
      {29.5f, -10.5f, 60.4f, 39.5f, 30, -11, 60, 40},  {179.4f, 0, 1, 1, 179, 0, 1, 1},
      {179.5f, 0, 1, 1, -180, 0, 1, 1},                {-179.5f, 0, 1, 1, -180, 0, 1, 1},
      {270.0f, 0, 1, 1, -180, 0, 1, 1},                {NAN, 1e30f, 1, 1, 0, 1000000000, 1, 1},
  };
  SphedotsHistogram h(0.5f, 1);
  for (int i = 0; i < 6; ++i) h.InitializeSector(i + 1, cases[i].az, cases[i].el, cases[i].width, cases[i].height);
  ASSERT_EQ(h.GetSectorStrengths().size(), 6u);
  for (int i = 0; i < 6; ++i) {
    algorithm::SectorStrength const& s = h.GetSectorStrengths()[i];
    EXPECT_EQ(s.id, i + 1);
    EXPECT_EQ(s.azimuth, cases[i].rAz) << i;
    EXPECT_EQ(s.elevation, cases[i].rEl) << i;
    EXPECT_EQ(s.width, cases[i].rWidth) << i;
    EXPECT_EQ(s.height, cases[i].rHeight) << i;
    EXPECT_EQ(s.strength, 0.0f);
  }
}

}  // namespace
