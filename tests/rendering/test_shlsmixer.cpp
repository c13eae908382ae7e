// The fourth-order decoding matrix: refused set-ups, the single-loudspeaker closed form, and the
// frame product against the matrix computed here from its formula.
#include "shlsmixer.h"

#include <gtest/gtest.h>

#include "shdesign.h"

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "micarray.h"
#include "shdesign.h"
#include "vbap.h"

namespace {

constexpr float kSentinel = 55.0f;
constexpr int kSh = 25;

// The decoding matrix of a layout from its formula, in double and without the design's stored
// pseudo-inverse: M = G Y (Y^T Y)^-1, with Y[j][k] the SN3D harmonics of design direction j (the
// test's own evaluation) and G[i][j] the VBAP gain of loudspeaker i for direction j in the
// SH-loudspeaker set-up. Solved as (Y^T Y) M^T = (G Y)^T by Gaussian elimination.
std::vector<std::vector<double>> MatrixFromFormula(float const* az, float const* el, int L) {
  std::vector<std::vector<double>> y(kShDesignCount);
  for (int j = 0; j < kShDesignCount; ++j) y[j] = micarray::Sn3dCoefficients(4, SH_DESIGN_DIRS[j][0], SH_DESIGN_DIRS[j][1]);
  VbapData* v = nullptr;
  VBAPinitShLsMode(&v, az, el, L);
  EXPECT_NE(v, nullptr);
  // a = [Y^T Y | (G Y)^T], 25 x (25 + L).
  std::vector<std::vector<double>> a(kSh, std::vector<double>(static_cast<size_t>(kSh + L), 0.0));
  std::vector<float> g(static_cast<size_t>(L));
  for (int j = 0; j < kShDesignCount; ++j) {
    VBAPgetAll(v, g.data(), SH_DESIGN_DIRS[j][0], SH_DESIGN_DIRS[j][1]);
    for (int k = 0; k < kSh; ++k) {
      for (int c = 0; c < kSh; ++c) a[k][c] += y[j][k] * y[j][c];
      for (int i = 0; i < L; ++i) a[k][kSh + i] += g[i] * y[j][k];
    }
  }
  VBAPfree(v);
  for (int c = 0; c < kSh; ++c) {
    int pivot = c;
    for (int r = c + 1; r < kSh; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    for (int r = 0; r < kSh; ++r) {
      if (r == c) continue;
      double const f = a[r][c] / a[c][c];
      for (size_t x = 0; x < a[r].size(); ++x) a[r][x] -= f * a[c][x];
    }
  }
  std::vector<std::vector<double>> m(static_cast<size_t>(L), std::vector<double>(kSh));
  for (int i = 0; i < L; ++i)
    for (int k = 0; k < kSh; ++k) m[i][k] = a[k][kSh + i] / a[k][k];
  return m;
}

}  // namespace

TEST(ShLsMixer, RefusesWhatItCannotBuild) {
  float const az5[] = {30, -30, 0, 110, -110};
  float const el5[] = {0, 0, 0, 0, 0};
  float const azBadPair[] = {30, 60};  // not a left-first horizontal pair
  float const elPair[] = {0, 0};
  std::vector<float> az39(39), el39(39, 0.0f);
  for (int i = 0; i < 39; ++i) az39[static_cast<size_t>(i)] = -171.0f + 9.0f * i;
  struct Case {
    char const* name;
    int order, frame, count;
    float const *az, *el;
  };
  Case const cases[] = {{"order 3", 3, 64, 5, az5, el5},        {"order 5", 5, 64, 5, az5, el5},
                        {"order 1", 1, 64, 5, az5, el5},        {"frame 0", 4, 0, 5, az5, el5},
                        {"no loudspeakers", 4, 64, 0, az5, el5}, {"negative count", 4, 64, -3, az5, el5},
                        {"no azimuths", 4, 64, 5, nullptr, el5}, {"no elevations", 4, 64, 5, az5, nullptr},
                        {"bad pair", 4, 64, 2, azBadPair, elPair},
                        {"39 loudspeakers", 4, 64, 39, az39.data(), el39.data()}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ShLsMixerData* d = reinterpret_cast<ShLsMixerData*>(&d);  // must be overwritten
    EXPECT_EQ(initShLsMixerData(&d, c.order, c.frame, c.count, c.az, c.el), nullptr);
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(initShLsMixerData(nullptr, 4, 64, 5, az5, el5), nullptr);
  EXPECT_EQ(freeShLsMixerData(nullptr), nullptr);
}

// A design whose Gram matrix cannot be factorised gives no decoder, never an all-zero matrix
// reported as built; the built-in design through the same path gives the built-in decoder.
TEST(ShLsMixer, DesignWithoutAnInverseIsRefused) {
  float const az5[] = {30, -30, 0, 110, -110};
  float const el5[] = {0, 0, 0, 0, 0};
  float ring[180][2];  // horizontal only: every channel with an elevation factor is zero
  for (int j = 0; j < 180; ++j) {
    ring[j][0] = -178.0f + 2.0f * static_cast<float>(j);
    ring[j][1] = 0.0f;
  }
  float few[240][2];  // 240 entries, but only 12 distinct directions
  for (int j = 0; j < 240; ++j) {
    few[j][0] = SH_DESIGN_DIRS[j % 12][0];
    few[j][1] = SH_DESIGN_DIRS[j % 12][1];
  }
  std::vector<float> table(240 * 25);
  EXPECT_FALSE(computeShDesignInverse(ring, 180, table.data()));
  EXPECT_FALSE(computeShDesignInverse(few, 240, table.data()));
  for (auto const& c : {std::make_pair(&ring[0], 180), std::make_pair(&few[0], 240)}) {
    ShLsMixerData* d = reinterpret_cast<ShLsMixerData*>(&d);  // must be overwritten
    EXPECT_EQ(initShLsMixerDataForDesign(&d, 4, 64, 5, az5, el5, c.first, c.second), nullptr) << c.second;
    EXPECT_EQ(d, nullptr);
  }

  EXPECT_TRUE(shDesignInverseValid());
  ShLsMixerData* own = nullptr;
  ShLsMixerData* builtIn = nullptr;
  ASSERT_NE(initShLsMixerDataForDesign(&own, 4, 64, 5, az5, el5, SH_DESIGN_DIRS, kShDesignCount), nullptr);
  ASSERT_NE(initShLsMixerData(&builtIn, 4, 64, 5, az5, el5), nullptr);
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 25; ++k) EXPECT_FLOAT_EQ(own->matrix[i][k], builtIn->matrix[i][k]) << i << " " << k;
  }
  freeShLsMixerData(own);
  freeShLsMixerData(builtIn);
}

TEST(ShLsMixer, SingleLoudspeakerTakesWAlone) {
  // VBAP gives one loudspeaker gain 1 for every direction, so its row is the column sums of the
  // pseudo-inverse: 1 for W, 0 for the other 24 channels.
  float const az = 40.0f, el = 10.0f;
  ShLsMixerData* d = nullptr;
  ASSERT_NE(initShLsMixerData(&d, 4, 16, 1, &az, &el), nullptr);
  EXPECT_EQ(d->numSh, 25);
  EXPECT_EQ(d->loudspeakers, 1);
  EXPECT_EQ(d->frameLength, 16);
  EXPECT_NEAR(d->matrix[0][0], 1.0f, 1e-5f);
  for (int k = 1; k < 25; ++k) EXPECT_NEAR(d->matrix[0][k], 0.0f, 1e-5f) << k;
  freeShLsMixerData(d);
}

TEST(ShLsMixer, FrameIsTheMatrixProductAndOverwritesTheOutput) {
  float const az[] = {30, -30, 0, 110, -110, 45, -45, 135, -135};
  float const el[] = {0, 0, 0, 0, 0, 45, 45, 45, 45};
  int const L = 9, N = 37;
  ShLsMixerData* d = nullptr;
  ASSERT_NE(initShLsMixerData(&d, 4, N, L, az, el), nullptr);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<std::vector<float>> in(25, std::vector<float>(N));
  for (auto& ch : in)
    for (float& v : ch) v = dist(rng);
  std::vector<std::vector<float>> out(L, std::vector<float>(N, kSentinel));
  std::vector<float const*> ip;
  std::vector<float*> op;
  for (auto& ch : in) ip.push_back(ch.data());
  for (auto& ch : out) op.push_back(ch.data());
  processShLsMixer(d, ip.data(), op.data());
  std::vector<std::vector<double>> const m = MatrixFromFormula(az, el, L);
  for (int i = 0; i < L; ++i) {
    for (int t = 0; t < N; ++t) {
      double ref = 0.0;
      for (int k = 0; k < 25; ++k) ref += m[i][k] * in[k][t];
      ASSERT_NEAR(out[i][t], ref, 1e-4) << i << " " << t;
    }
  }
  freeShLsMixerData(d);
}
