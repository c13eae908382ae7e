// Self-checks of the simulator's ambisonic rendering: the SN3D/ACN closed form at the axes, the
// SN3D sum rule per degree, orthogonality on the sphere, and the PCM it renders from plane waves
// and a diffuse field.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "micarray.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(MicarrayAmbisonic, FirstOrderAtTheAxes) {
  struct Case {
    double az, el;
    double w, y, z, x;
  } const cases[] = {
      {0.0, 0.0, 1.0, 0.0, 0.0, 1.0},   {90.0, 0.0, 1.0, 1.0, 0.0, 0.0},   {0.0, 90.0, 1.0, 0.0, 1.0, 0.0},
      {180.0, 0.0, 1.0, 0.0, 0.0, -1.0}, {-90.0, 0.0, 1.0, -1.0, 0.0, 0.0}, {0.0, -90.0, 1.0, 0.0, -1.0, 0.0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.az << " " << c.el);
    std::vector<double> const y = micarray::Sn3dCoefficients(1, c.az, c.el);
    ASSERT_EQ(y.size(), 4u);
    EXPECT_NEAR(y[0], c.w, 1e-12);
    EXPECT_NEAR(y[1], c.y, 1e-12);
    EXPECT_NEAR(y[2], c.z, 1e-12);
    EXPECT_NEAR(y[3], c.x, 1e-12);
  }
  EXPECT_TRUE(micarray::Sn3dCoefficients(5, 0.0, 0.0).empty());
  EXPECT_TRUE(micarray::Sn3dCoefficients(-1, 0.0, 0.0).empty());
  EXPECT_EQ(micarray::Sn3dCoefficients(4, 0.0, 0.0).size(), 25u);
}

// SN3D: the squares of one degree sum to 1 in every direction.
TEST(MicarrayAmbisonic, Sn3dSumRulePerDegree) {
  for (double az = -180.0; az < 180.0; az += 37.0) {
    for (double el = -90.0; el <= 90.0; el += 22.5) {
      std::vector<double> const y = micarray::Sn3dCoefficients(4, az, el);
      for (int n = 0; n <= 4; ++n) {
        double sum = 0.0;
        for (int m = -n; m <= n; ++m) sum += y[n * (n + 1) + m] * y[n * (n + 1) + m];
        EXPECT_NEAR(sum, 1.0, 1e-12) << "degree " << n << " at " << az << ", " << el;
      }
    }
  }
}

// Over the sphere, (1 / 4 pi) * integral of Y_i Y_j = delta_ij / (2 n + 1) for SN3D: a wrong sign
// or trigonometric factor within a degree breaks it even where the sum rule holds.
TEST(MicarrayAmbisonic, OrthogonalOnTheSphere) {
  int const nEl = 90, nAz = 72;
  std::vector<double> gram(25 * 25, 0.0);
  double weightSum = 0.0;
  for (int i = 0; i < nEl; ++i) {
    double const el = -90.0 + 180.0 * (i + 0.5) / nEl;
    double const w = std::cos(el * kPi / 180.0);
    for (int j = 0; j < nAz; ++j) {
      std::vector<double> const y = micarray::Sn3dCoefficients(4, 360.0 * j / nAz, el);
      for (int a = 0; a < 25; ++a)
        for (int b = 0; b < 25; ++b) gram[a * 25 + b] += w * y[a] * y[b];
      weightSum += w;
    }
  }
  for (int a = 0; a < 25; ++a) {
    int const n = static_cast<int>(std::sqrt(static_cast<double>(a)));
    for (int b = 0; b < 25; ++b) {
      double const expected = a == b ? 1.0 / (2 * n + 1) : 0.0;
      EXPECT_NEAR(gram[a * 25 + b] / weightSum, expected, 2e-4) << a << " " << b;
    }
  }
}

TEST(MicarrayAmbisonic, PlaneWavePcmIsTheEncodedSignal) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Array{}, 60.0, 10.0, 4, 0.25);
  auto const pcm = sim.RenderAmbisonicPcm(3, 9600);
  ASSERT_EQ(pcm.size(), 16u);
  ASSERT_EQ(pcm[0].size(), 9600u);
  std::vector<double> const g = micarray::Sn3dCoefficients(3, 60.0, 10.0);
  double w2 = 0.0;
  for (float v : pcm[0]) w2 += double(v) * v;
  EXPECT_NEAR(std::sqrt(w2 / 9600.0), 0.25, 0.02);
  for (int ch = 1; ch < 16; ++ch)
    for (size_t n = 0; n < 9600; n += 7) ASSERT_NEAR(pcm[ch][n], g[ch] * pcm[0][n], 1e-6) << ch << " " << n;
  EXPECT_TRUE(sim.RenderAmbisonicPcm(5, 100).empty());
}

// A diffuse field gives W the power level^2, each SN3D channel of degree n 1 / (2 n + 1) of it,
// and channels that are uncorrelated with W.
TEST(MicarrayAmbisonic, DiffuseFieldPowers) {
  micarray::Simulator sim(micarray::Array{}, 9);
  sim.AddDiffuse(0.5, 128);
  int const samples = 24000;
  auto const pcm = sim.RenderAmbisonicPcm(2, samples);
  ASSERT_EQ(pcm.size(), 9u);
  std::vector<double> power(9, 0.0);
  std::vector<double> withW(9, 0.0);
  for (int ch = 0; ch < 9; ++ch) {
    for (int n = 0; n < samples; ++n) {
      power[ch] += double(pcm[ch][n]) * pcm[ch][n] / samples;
      withW[ch] += double(pcm[ch][n]) * pcm[0][n] / samples;
    }
  }
  EXPECT_NEAR(power[0], 0.25, 0.01);
  for (int ch = 1; ch < 9; ++ch) {
    int const n = ch < 4 ? 1 : 2;
    EXPECT_NEAR(power[ch] / power[0], 1.0 / (2 * n + 1), 0.03) << ch;
    EXPECT_LT(std::fabs(withW[ch]) / power[0], 0.03) << ch;
  }
}

}  // namespace
