// Ambisonic rotator: rotated and flipped encodings against direct encodings, the one-frame
// cross-fade between settings, the untouched paths, energy per degree and creation limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "shencoding.h"
#include "shrotator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr int kFrame = 64;

struct Setting {
  float yaw;  // degrees
  bool flip;
};

// numChannels planar buffers of kFrame samples plus the pointer table the rotator takes.
struct Frame {
  explicit Frame(int channels)
      : data(channels, std::vector<float>(kFrame)), ptrs(channels) {
    for (int c = 0; c < channels; ++c) ptrs[c] = data[c].data();
  }
  void fillConstant(const std::vector<float>& value) {
    for (size_t c = 0; c < data.size(); ++c) data[c].assign(kFrame, value[c]);
  }
  void fillNoise(std::mt19937& rng) {
    std::normal_distribution<float> n;
    for (auto& ch : data)
      for (float& v : ch) v = n(rng);
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> ptrs;
};

std::vector<float> encodeDeg(int order, float azDeg, float elDeg) {
  std::vector<float> y((order + 1) * (order + 1));
  getShEncodingCoeffs(y.data(), order, azDeg * kDeg, elDeg * kDeg);
  return y;
}

// Where a source at (az, el) must land once a setting is in force.
std::vector<float> expectedEncoding(int order, float az, float el, Setting s) {
  return s.flip ? encodeDeg(order, s.yaw - az, -el) : encodeDeg(order, az - s.yaw, el);
}

struct RotatorPtr {
  RotatorPtr(int order, int frameLength) { initShRotatorData(&p, order, frameLength); }
  ~RotatorPtr() { p = freeShRotatorData(p); }
  ShRotatorData* p = nullptr;
};

}  // namespace

// A held source, taken through a sequence of settings: each change fades linearly from the old
// landing point to the new one over one frame, and the next frame lands exactly on the encoding
// of the rotated (and, with flip, mirrored) direction. Covers the identity start, flip toggled
// alone at yaw 0, and yaw 30 with flip after yaw -30 without (same effective yaw).
TEST(ShRotator, RotatedEncodingMatchesDirectEncodingAndFadesOverOneFrame) {
  const std::vector<Setting> sequence = {
      {0, false},  {30, false}, {90, false}, {-135, false}, {180, false}, {0, true},
      {30, true},  {90, true},  {-135, true}, {180, true},  {-30, false}, {30, true},
      {0, true},   {0, false},  {-135, true}, {0, false}};
  const float az = 50.0f, el = 20.0f;
  for (int order = 1; order <= 4; ++order) {
    SCOPED_TRACE(order);
    RotatorPtr rot(order, kFrame);
    ASSERT_NE(rot.p, nullptr);
    const int nch = (order + 1) * (order + 1);
    const std::vector<float> source = encodeDeg(order, az, el);
    Setting previous{0, false};
    for (Setting s : sequence) {
      SCOPED_TRACE(testing::Message() << "yaw " << s.yaw << " flip " << s.flip);
      const std::vector<float> before = expectedEncoding(order, az, el, previous);
      const std::vector<float> after = expectedEncoding(order, az, el, s);
      Frame f(nch);
      f.fillConstant(source);
      processShRotator(rot.p, f.ptrs.data(), s.flip, s.yaw);
      for (int k = 0; k < kFrame; ++k) {
        const float w = static_cast<float>(k + 1) / kFrame;
        for (int c = 0; c < nch; ++c)
          ASSERT_NEAR(f.data[c][k], w * after[c] + (1 - w) * before[c], 1e-5f)
              << "fade frame, channel " << c << " sample " << k;
      }
      f.fillConstant(source);
      processShRotator(rot.p, f.ptrs.data(), s.flip, s.yaw);
      for (int k = 0; k < kFrame; ++k)
        for (int c = 0; c < nch; ++c)
          ASSERT_NEAR(f.data[c][k], after[c], 1e-5f) << "held frame, channel " << c;
      previous = s;
    }
  }
}

// Yaw 0 without flip costs nothing and leaves every bit in place, also for non-finite yaws; the
// omnidirectional channel is never touched; rotation and flip keep the energy of each degree.
TEST(ShRotator, UntouchedPathsAndEnergyPerDegree) {
  std::mt19937 rng(7);
  const float inf = std::numeric_limits<float>::infinity();
  for (int order = 0; order <= 4; ++order) {
    SCOPED_TRACE(order);
    const int nch = (order + 1) * (order + 1);
    {
      RotatorPtr rot(order, kFrame);
      for (float yaw : {0.0f, -0.0f, std::nanf(""), inf, -inf}) {
        Frame f(nch);
        f.fillNoise(rng);
        const auto input = f.data;
        processShRotator(rot.p, f.ptrs.data(), false, yaw);
        EXPECT_EQ(f.data, input) << "yaw " << yaw;
      }
    }
    for (Setting s : std::vector<Setting>{{30, false}, {-135, true}, {0, true}, {180, false}}) {
      RotatorPtr rot(order, kFrame);
      for (int frame = 0; frame < 2; ++frame) {
        Frame f(nch);
        f.fillNoise(rng);
        const auto input = f.data;
        processShRotator(rot.p, f.ptrs.data(), s.flip, s.yaw);
        EXPECT_EQ(f.data[0], input[0]);
        if (order == 0) {
          EXPECT_EQ(f.data, input);
        }
        if (frame == 0) continue;  // energy is kept once the fade is over
        for (int l = 1; l <= order; ++l) {
          for (int k = 0; k < kFrame; ++k) {
            double ein = 0, eout = 0;
            for (int c = l * l; c < (l + 1) * (l + 1); ++c) {
              ein += double(input[c][k]) * input[c][k];
              eout += double(f.data[c][k]) * f.data[c][k];
            }
            ASSERT_NEAR(eout, ein, 1e-5 * (1 + ein)) << "degree " << l << " sample " << k;
          }
        }
      }
      EXPECT_EQ(rot.p->lastFlip, s.flip);
      EXPECT_EQ(rot.p->lastYaw, s.flip ? -s.yaw : s.yaw);
    }
  }
}

// A non-finite yaw after a rotation counts as 0: it fades back to the identity, never into NaN.
TEST(ShRotator, NonFiniteYawFadesBackToIdentity) {
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    RotatorPtr rot(2, kFrame);
    const std::vector<float> source = encodeDeg(2, 50, 20);
    Frame f(9);
    f.fillConstant(source);
    processShRotator(rot.p, f.ptrs.data(), true, 90);
    for (int frame = 0; frame < 2; ++frame) {
      f.fillConstant(source);
      processShRotator(rot.p, f.ptrs.data(), false, bad);
    }
    for (int c = 0; c < 9; ++c)
      for (float v : f.data[c]) ASSERT_NEAR(v, source[c], 1e-6f) << "channel " << c;
    EXPECT_EQ(rot.p->lastYaw, 0.0f);
  }
}

TEST(ShRotator, CreationLimitsAndFreshRecord) {
  struct {
    int order, frameLength;
    bool ok;
  } cases[] = {{0, 1, true}, {4, 480, true}, {5, 64, false}, {-1, 64, false},
               {2, 0, false}, {2, -5, false}};
  for (const auto& c : cases) {
    ShRotatorData dummy{};
    ShRotatorData* rot = &dummy;  // must be overwritten
    initShRotatorData(&rot, c.order, c.frameLength);
    EXPECT_EQ(rot != nullptr, c.ok) << c.order << " " << c.frameLength;
    if (rot) {
      const int n = (c.order + 1) * (c.order + 1);
      EXPECT_EQ(rot->numChannels, n);
      EXPECT_EQ(rot->fadeIn[c.frameLength - 1], 1.0f);
      EXPECT_EQ(rot->fadeOut[c.frameLength - 1], 0.0f);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(rot->matrix[i][j], i == j ? 1.0f : 0.0f);
    }
    EXPECT_EQ(freeShRotatorData(rot), nullptr);
  }
  EXPECT_EQ(freeShRotatorData(nullptr), nullptr);
  initShRotatorData(nullptr, 1, 64);  // no out-pointer: nothing happens
}
