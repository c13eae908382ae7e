// Spherical-harmonic encoding: closed forms up to order 2, the SN3D addition theorem, discrete
// orthogonality on an exact quadrature, the Legendre table and out-of-range inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "shencoding.h"

namespace {

// Runs the encoder over chosen, random and quadrature directions and compares the coefficients
// with values derived independently in double precision. Most tests go through encode, which sizes
// the buffer for the order; the last one calls the encoder directly because its orders are
// invalid. Coefficients are indexed n * n + n + m throughout, and angles are in radians.
constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);

struct Dir {
  float az, el;  // radians
};

// Covers the horizontal axes, both poles and the azimuth seam at 180 degrees, where sines or
// cosines vanish, plus oblique directions where they do not.
const std::vector<Dir>& someDirections() {
  static const std::vector<Dir> dirs = {
      {0, 0},           {90 * kDeg, 0},    {0, 90 * kDeg},     {-90 * kDeg, 0},
      {180 * kDeg, 0},  {0, -90 * kDeg},   {30 * kDeg, 10 * kDeg}, {-135 * kDeg, -40 * kDeg},
      {75 * kDeg, 62 * kDeg}, {-12 * kDeg, -83 * kDeg}, {170 * kDeg, 45 * kDeg}, {2.5f, 0.3f}};
  return dirs;
}

std::vector<float> encode(int order, float az, float el) {
  // The NaN fill makes a coefficient the encoder fails to write break every later comparison,
  // instead of passing as a plausible zero.
  std::vector<float> y((order + 1) * (order + 1), std::numeric_limits<float>::quiet_NaN());
  getShEncodingCoeffs(y.data(), order, az, el);
  return y;
}

}  // namespace

TEST(ShEncoding, OrderZeroIsOneAndShOrderOfChannelCounts) {
  for (Dir d : someDirections()) EXPECT_EQ(encode(0, d.az, d.el)[0], 1.0f);
  // Counts that are not squares go to the nearest one: sqrt(8) = 2.83 rounds to 3 and gives order
  // 2, while sqrt(2) = 1.41 rounds to 1 and gives order 0. Zero and negative counts give 0.
  struct {
    int channels, order;
  } const cases[] = {{1, 0}, {4, 1}, {9, 2}, {16, 3}, {25, 4}, {2, 0}, {8, 2}, {0, 0}, {-3, 0}};
  for (auto c : cases) EXPECT_EQ(getShOrder(c.channels), c.order) << c.channels;
}

TEST(ShEncoding, FirstAndSecondOrderMatchClosedForms) {
  double const s3 = std::sqrt(3.0) / 2.0;
  for (Dir d : someDirections()) {
    SCOPED_TRACE(testing::Message() << "az " << d.az << " el " << d.el);
    double const a = d.az, e = d.el;
    std::vector<float> y = encode(2, d.az, d.el);
    double const first[4] = {1, std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(y[i], first[i], 1e-5) << "acn " << i;
    double const second[5] = {s3 * std::cos(e) * std::cos(e) * std::sin(2 * a),
                              s3 * std::sin(2 * e) * std::sin(a),
                              (3 * std::sin(e) * std::sin(e) - 1) / 2,
                              s3 * std::sin(2 * e) * std::cos(a),
                              s3 * std::cos(e) * std::cos(e) * std::cos(2 * a)};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(y[4 + i], second[i], 1e-4) << "acn " << 4 + i;
  }
}

// SN3D addition theorem: sum over m of Y_nm^2 is 1 for every degree and direction.
TEST(ShEncoding, Sn3dSumRuleHoldsForEveryDegree) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> az(-3.14159f, 3.14159f), z(-1.0f, 1.0f);
  for (int trial = 0; trial < 200; ++trial) {
    // Drawing sin(elevation) uniformly and taking asin spreads the directions evenly over the
    // sphere; a uniform elevation would crowd them at the poles.
    float const a = az(rng), e = std::asin(z(rng));
    std::vector<float> y = encode(kShMaxOrder, a, e);
    for (int n = 0; n <= kShMaxOrder; ++n) {
      double sum = 0;
      for (int m = -n; m <= n; ++m) sum += double(y[n * n + n + m]) * y[n * n + n + m];
      ASSERT_NEAR(sum, 1.0, 2e-3) << "n " << n << " az " << a << " el " << e;
    }
  }
}

// Gauss-Legendre nodes in sin(elevation) times equal azimuth steps integrate every product of
// two harmonics of degree <= 8 exactly, so (1/4pi) sum w Y_i Y_j must be delta_ij / (2n + 1).
TEST(ShEncoding, HarmonicsAreOrthogonalOnExactQuadrature) {
  // There is room to spare: 12 nodes are exact up to polynomial degree 23 and 36 azimuth steps up
  // to frequency 35, while a product of two degree-8 harmonics reaches 16 in both. kSh is (8 +
  // 1)^2.
  constexpr int kNodes = 12, kAzimuths = 36, kSh = 81;
  // Legendre nodes and weights by Newton iteration on P_12.
  std::vector<double> nodes, weights;
  for (int k = 1; k <= kNodes; ++k) {
    // Starting guess for the k-th root, close enough for Newton to settle on that root and not a
    // neighbour: k = 1 starts at cos(0.1885) = 0.982. dp lives outside the loop because the weight
    // needs it.
    double x = std::cos(kPi * (k - 0.25) / (kNodes + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = x;
      for (int n = 2; n <= kNodes; ++n) {
        // Three-term recurrence; after the loop p1 holds P_12(x) and p0 holds P_11(x), the pair
        // the derivative formula needs.
        double const p2 = ((2 * n - 1) * x * p1 - (n - 1) * p0) / n;
        p0 = p1;
        p1 = p2;
      }
      dp = kNodes * (x * p1 - p0) / (x * x - 1);
      double const dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-15) break;
    }
    nodes.push_back(x);
    weights.push_back(2 / ((1 - x * x) * dp * dp));
  }
  std::vector<double> gram(kSh * kSh, 0.0);
  for (int k = 0; k < kNodes; ++k) {
    for (int j = 0; j < kAzimuths; ++j) {
      std::vector<float> y = encode(kShMaxOrder, static_cast<float>(2 * kPi * j / kAzimuths),
                                    static_cast<float>(std::asin(nodes[k])));
      // Node weights sum to 2 and azimuth steps to 2 pi, so dividing by 4 pi makes all w add up to
      // 1 and gram[0] come out as 1.
      double const w = weights[k] * (2 * kPi / kAzimuths) / (4 * kPi);
      for (int a = 0; a < kSh; ++a)
        for (int b = 0; b < kSh; ++b) gram[a * kSh + b] += w * y[a] * y[b];
    }
  }
  for (int a = 0; a < kSh; ++a) {
    // Degree of channel a by truncation: 9 to 15 all give 3, so their diagonal entries must be
    // 1/7.
    int const n = static_cast<int>(std::sqrt(a));
    for (int b = 0; b < kSh; ++b) {
      ASSERT_NEAR(gram[a * kSh + b], a == b ? 1.0 / (2 * n + 1) : 0.0, 2e-3) << a << ", " << b;
    }
  }
}

TEST(ShEncoding, LegendreTableSamplesTheAssociatedFunctions) {
  LegendreCoeffsTable const& p = LEGENDRE_COEFFS();
  // Column 500 is elevation 0 and row 5 is P_2^2 = 3 cos^2, so the entry is exactly 3.
  EXPECT_EQ(p[5][500], 3.0f);
  for (int t = 0; t < kLegendreColumns; ++t) {
    // Columns run linearly in elevation, not in its sine: t = 0 is -90 degrees and t = 500 the
    // horizon. Rows follow n(n + 1)/2 + m, so P_3^1 sits in row 7 and P_8^8 in row 44.
    double const el = (t / 1000.0 - 0.5) * kPi, x = std::sin(el), c = std::cos(el);
    ASSERT_EQ(p[0][t], 1.0f) << t;
    ASSERT_NEAR(p[1][t], x, 1e-6) << t;
    ASSERT_NEAR(p[2][t], -c, 1e-6) << t;
    // Closed forms of higher rows, Condon-Shortley phase included.
    ASSERT_NEAR(p[3][t], (3 * x * x - 1) / 2, 1e-6) << t;                          // P_2^0
    ASSERT_NEAR(p[7][t], -1.5 * (5 * x * x - 1) * c, 1e-5) << t;                   // P_3^1
    // The tolerance scales with the peak value 2027025, since an absolute 1e-6 is far below float
    // resolution at that size.
    ASSERT_NEAR(p[44][t], 2027025.0 * std::pow(c, 8), 2027025.0 * 1e-6) << t;      // P_8^8
    ASSERT_NEAR(p[36][t], (((6435 * x * x - 12012) * x * x + 6930) * x * x - 1260) * x * x / 128 + 35.0 / 128,
                1e-5)
        << t;  // P_8^0
  }
}

TEST(ShEncoding, PolesAndOutOfRangeElevationsStayInTheTable) {
  // At the poles only m = 0 survives: Y_n0 = 1 at the zenith and (-1)^n at the nadir.
  float const halfPi = 3.1415927f / 2;
  // 1.6 lies just past pi/2 = 1.5708 and must end on the pole. 100 tells clamping from wrapping:
  // wrapped, it would land near -0.53 rad, not at the zenith. Sign 0 marks the non-finite inputs.
  struct {
    float el;
    double sign;  // value of Y_10 at the pole the elevation ends on
  } const poles[] = {{halfPi, 1}, {-halfPi, -1}, {1.6f, 1}, {-1.6f, -1}, {100.0f, 1},
                     {std::numeric_limits<float>::infinity(), 0},
                     {-std::numeric_limits<float>::infinity(), 0},
                     {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (auto c : poles) {
    SCOPED_TRACE(testing::Message() << "el " << c.el);
    // At azimuth 0.7 no sin or cos of m times the azimuth vanishes for m = 1 to 8, so zeros for m
    // != 0 must come from the elevation factor.
    std::vector<float> y = encode(kShMaxOrder, 0.7f, c.el);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    if (c.sign == 0) {  // non-finite elevation: encoded as the horizon
      std::vector<float> horizon = encode(kShMaxOrder, 0.7f, 0.0f);
      for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(y[i], horizon[i]) << i;
      continue;
    }
    for (int n = 0; n <= kShMaxOrder; ++n) {
      for (int m = -n; m <= n; ++m) {
        double const expected = m != 0 ? 0.0 : std::pow(c.sign, n);
        EXPECT_NEAR(y[n * n + n + m], expected, 1e-6) << "n " << n << " m " << m;
      }
    }
  }
}

TEST(ShEncoding, UnsupportedOrdersWriteNothing) {
  for (int order : {-1, -100, kShMaxOrder + 1, 1000}) {
    // 100 floats are exactly what order 9 would need, so a wrongly accepted kShMaxOrder + 1 shows
    // up as changed values inside the buffer. No SN3D coefficient can reach -7, as their
    // magnitudes stay within 1.
    std::vector<float> out(100, -7.0f);
    getShEncodingCoeffs(out.data(), order, 0.3f, 0.2f);
    for (float v : out) ASSERT_EQ(v, -7.0f) << "order " << order;
  }
}
