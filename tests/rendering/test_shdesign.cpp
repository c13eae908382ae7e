// The 240-direction design and its pseudo-inverse: the fixed entries, the grid, the spread over
// the sphere, the conditioning of its fourth-order SH matrix, and P^T Y = I against SH values from
// an independent closed form.
#include "shdesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "micarray.h"

namespace {

// Recomputes in double precision the properties the direction table and its inverse must have.
// UnitOf turns table degrees into vectors for the spacing and balance checks, while DesignSh
// evaluates the harmonics that the Gram check and the inverse check sum over all directions.
constexpr double kPi = 3.14159265358979323846;

struct Unit {
  double x, y, z;
};

// Azimuth 90 and elevation 0 give (0, 1, 0). The result has length 1, so the dot product of two
// results is the cosine of the angle between them.
Unit UnitOf(int j) {
  double const az = SH_DESIGN_DIRS[j][0] * kPi / 180.0;
  double const el = SH_DESIGN_DIRS[j][1] * kPi / 180.0;
  return {std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};
}

// Y[j][k]: SN3D values of direction j from the test support's closed form.
std::vector<std::vector<double>> DesignSh() {
  std::vector<std::vector<double>> y;
  for (int j = 0; j < kShDesignCount; ++j) {
    y.push_back(micarray::Sn3dCoefficients(4, SH_DESIGN_DIRS[j][0], SH_DESIGN_DIRS[j][1]));
  }
  return y;
}

}  // namespace

TEST(ShDesign, FixedEntriesGridAndUniqueness) {
  struct Fixed {
    int index;
    float azimuth, elevation;
  };
  Fixed const fixed[] = {{0, 24, -10},  {1, -24, 65},  {2, -156, -10}, {3, 102, 25},  {4, -156, -65},
                         {5, -102, -25}, {6, 156, 65}, {7, -78, 25},    {239, -130, -30}};
  for (Fixed const& f : fixed) {
    SCOPED_TRACE(f.index);
    EXPECT_EQ(SH_DESIGN_DIRS[f.index][0], f.azimuth);
    EXPECT_EQ(SH_DESIGN_DIRS[f.index][1], f.elevation);
  }
  std::set<std::pair<int, int>> seen;
  for (int j = 0; j < kShDesignCount; ++j) {
    SCOPED_TRACE(j);
    float const az = SH_DESIGN_DIRS[j][0];
    float const el = SH_DESIGN_DIRS[j][1];
    // The casts truncate, so an entry such as 24.5 would become 24 and fail the comparison below;
    // the modulo checks rely on that.
    int const a = static_cast<int>(az);
    int const e = static_cast<int>(el);
    ASSERT_EQ(static_cast<float>(a), az);
    ASSERT_EQ(static_cast<float>(e), el);
    EXPECT_EQ(a % 2, 0);
    // Leaving out +-180 and the poles matters for the duplicate check: there, different pairs
    // would name the same direction.
    EXPECT_GE(a, -178);
    EXPECT_LE(a, 178);
    EXPECT_EQ(e % 5, 0);
    EXPECT_GE(e, -80);
    EXPECT_LE(e, 80);
    EXPECT_TRUE(seen.insert({a, e}).second) << "duplicate " << a << ", " << e;
  }
}

TEST(ShDesign, CoversTheSphereEvenly) {
  double nearestMin = 180.0, nearestMax = 0.0;
  double mx = 0, my = 0, mz = 0;
  for (int i = 0; i < kShDesignCount; ++i) {
    Unit const u = UnitOf(i);
    double nearest = 180.0;
    for (int j = 0; j < kShDesignCount; ++j) {
      if (j == i) continue;
      Unit const v = UnitOf(j);
      // Rounding can push the dot product just past 1, where acos returns NaN; std::min would then
      // keep the old nearest and a coinciding direction would go unnoticed.
      double const c = std::min(1.0, std::max(-1.0, u.x * v.x + u.y * v.y + u.z * v.z));
      nearest = std::min(nearest, std::acos(c) * 180.0 / kPi);
    }
    // The smallest nearest-neighbour angle exposes clusters, the largest exposes isolated
    // directions.
    nearestMin = std::min(nearestMin, nearest);
    nearestMax = std::max(nearestMax, nearest);
    mx += u.x / kShDesignCount;
    my += u.y / kShDesignCount;
    mz += u.z / kShDesignCount;
  }
  EXPECT_GE(nearestMin, 9.0);
  EXPECT_LE(nearestMax, 15.0);
  EXPECT_LE(std::sqrt(mx * mx + my * my + mz * mz), 0.005);

  // With N3D normalisation (SN3D times sqrt(2n + 1)) an even design gives Y^T Y / 240 close to I.
  auto const y = DesignSh();
  double worst = 0.0;
  for (int a = 0; a < kShDesignChannels; ++a) {
    for (int b = 0; b < kShDesignChannels; ++b) {
      // Degree of channel a: 3 gives sqrt(3.5) = 1.87, so 1, and 4 gives sqrt(4.5) = 2.12, so 2.
      int const na = static_cast<int>(std::sqrt(a + 0.5));
      int const nb = static_cast<int>(std::sqrt(b + 0.5));
      double sum = 0.0;
      for (int j = 0; j < kShDesignCount; ++j) sum += y[j][a] * y[j][b];
      double const g = sum / kShDesignCount * std::sqrt((2.0 * na + 1) * (2.0 * nb + 1));
      worst = std::max(worst, std::fabs(g - (a == b ? 1.0 : 0.0)));
    }
  }
  EXPECT_LE(worst, 0.05);
}

TEST(ShDesign, InverseIsThePseudoInverse) {
  ShDesignInverseTable const& p = SH_DESIGN_INVERSE_MATRIX();
  auto const y = DesignSh();
  for (int k = 0; k < kShDesignChannels; ++k) {
    for (int k2 = 0; k2 < kShDesignChannels; ++k2) {
      double sum = 0.0;
      // p stores all channels of one direction together, so stepping j by kShDesignChannels walks
      // one channel across the design.
      for (int j = 0; j < kShDesignCount; ++j) sum += p[j * kShDesignChannels + k] * y[j][k2];
      ASSERT_NEAR(sum, k == k2 ? 1.0 : 0.0, 1e-5) << k << ", " << k2;
    }
  }
  // The comparison uses magnitudes but yields the signed entry, hence the second fabs below. For
  // an ideally even design an entry is (2n + 1) Y / 240, at most 9 / 240 = 0.0375 at degree 4.
  float const largest = *std::max_element(std::begin(p), std::end(p),
                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_LE(std::fabs(largest), 0.035f);
  // A field of W alone decodes to nearly equal virtual sources.
  for (int j = 0; j < kShDesignCount; ++j) EXPECT_NEAR(p[j * kShDesignChannels], 1.0f / 240.0f, 1e-3f) << j;
}
