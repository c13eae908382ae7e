// First-order ambisonic rotation: rotated plane waves against the head-tracking conventions, the
// one-frame cross-fade from the previous matrix, W untouched, non-finite angles and creation limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "rotatesh.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrame = 64;

struct RotateDeleter {
  void operator()(RotateShData* p) const { freeRotateShData(p); }
};
using RotatePtr = std::unique_ptr<RotateShData, RotateDeleter>;

RotatePtr MakeRotation(int order, int frame) {
  RotateShData* r = nullptr;
  initRotateShData(&r, order, frame);
  return RotatePtr(r);
}

// First-order SN3D gains W, Y, Z, X of a direction in DEGREES.
std::vector<double> Encode(double azimuthDeg, double elevationDeg) {
  double const a = azimuthDeg * kPi / 180.0, e = elevationDeg * kPi / 180.0;
  return {1.0, std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
}

// Four channels holding one constant first-order encoding (or any four values).
struct Field {
  explicit Field(std::vector<double> const& gains) : data(4) {
    for (int c = 0; c < 4; ++c) data[c].assign(kFrame, static_cast<float>(gains[c]));
    for (int c = 0; c < 4; ++c) ptrs[c] = data[c].data();
  }
  std::vector<std::vector<float>> data;
  float const* ptrs[4];
};

TEST(RotateSh, RotatesPlaneWavesAsHeadTrackingRotatesDirections) {
  // yaw turns the head left (sources move right), pitch tilts it up (frontal sources move down),
  // roll lifts sources on the left; applied in that order.
  struct Case {
    float yaw, pitch, roll;
    double azimuth, elevation;                // source, degrees
    double rotatedAzimuth, rotatedElevation;  // where the listener hears it
  };
  Case const cases[] = {
      {90, 0, 0, 90, 0, 0, 0},       {90, 0, 0, 0, 0, -90, 0},  {-45, 0, 0, 30, 20, 75, 20},
      {0, 30, 0, 0, 0, 0, -30},      {0, 0, 30, 90, 0, 90, 30}, {90, 30, 0, 90, 0, 0, -30},
      {0, 0, 0, 123, -40, 123, -40}, {0, 90, 0, 0, 90, 0, 0},   {450, 0, 0, 90, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll
                                    << ", source (" << c.azimuth << ", " << c.elevation << ")");
    RotatePtr r = MakeRotation(1, kFrame);
    ASSERT_NE(r, nullptr);
    Field in(Encode(c.azimuth, c.elevation));
    processRotateSh(r.get(), in.ptrs, c.yaw, c.pitch, c.roll);  // fades in from the identity
    processRotateSh(r.get(), in.ptrs, c.yaw, c.pitch, c.roll);
    std::vector<double> const want = Encode(c.rotatedAzimuth, c.rotatedElevation);
    for (int ch = 0; ch < 4; ++ch) {
      for (int k = 0; k < kFrame; k += 21) EXPECT_NEAR(r->output[ch][k], want[ch], 2e-6) << "channel " << ch;
    }
  }
}

TEST(RotateSh, KeepsTheFieldEnergyAndLeavesWAlone) {
  RotatePtr r = MakeRotation(1, kFrame);
  ASSERT_NE(r, nullptr);
  Field in({0.3, -0.8, 0.45, 0.6});
  for (int frame = 0; frame < 2; ++frame) processRotateSh(r.get(), in.ptrs, 37.0f, -61.0f, 148.0f);
  double before = 0.0, after = 0.0;
  for (int c = 1; c < 4; ++c) {
    before += in.data[c][0] * in.data[c][0];
    after += r->output[c][kFrame - 1] * r->output[c][kFrame - 1];
  }
  EXPECT_NEAR(after, before, 1e-5);
  EXPECT_EQ(r->output[0][5], in.data[0][5]);
  // W takes no part in the first-order channels: a W-only field stays W-only.
  Field w({1.0, 0.0, 0.0, 0.0});
  processRotateSh(r.get(), w.ptrs, 37.0f, -61.0f, 148.0f);
  for (int c = 1; c < 4; ++c) EXPECT_EQ(r->output[c][kFrame - 1], 0.0f);
}

TEST(RotateSh, FadesLinearlyFromThePreviousMatrixOverOneFrame) {
  RotatePtr r = MakeRotation(1, kFrame);
  ASSERT_NE(r, nullptr);
  Field in(Encode(90, 0));  // Y = 1; yaw 90 moves it to the front (X = 1)
  for (int step = 0; step < 3; ++step) {
    // Frame 0 fades from the identity to yaw 90, frame 1 holds it, frame 2 fades back to yaw 0.
    processRotateSh(r.get(), in.ptrs, step < 2 ? 90.0f : 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < kFrame; ++k) {
      double const t = static_cast<double>(k + 1) / kFrame;
      double const x = step == 0 ? t : step == 1 ? 1.0 : 1.0 - t;
      ASSERT_NEAR(r->output[1][k], 1.0 - x, 2e-6) << "frame " << step << " sample " << k;
      ASSERT_NEAR(r->output[3][k], x, 2e-6) << "frame " << step << " sample " << k;
      ASSERT_NEAR(r->output[2][k], 0.0, 2e-6);
    }
  }
}

TEST(RotateSh, NonFiniteAnglesCountAsZero) {
  RotatePtr r = MakeRotation(1, kFrame);
  ASSERT_NE(r, nullptr);
  Field in({1.0, 0.25, -0.5, 0.75});
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  processRotateSh(r.get(), in.ptrs, nan, inf, -inf);
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < kFrame; ++k) ASSERT_NEAR(r->output[c][k], in.data[c][k], 1e-6) << "channel " << c;
  }
}

TEST(RotateSh, CreationLimits) {
  struct Case {
    int order, frame;
    bool made;
  };
  Case const cases[] = {{1, 512, true},  {1, 1, true},     {0, 512, false}, {2, 512, false},
                        {4, 512, false}, {-1, 512, false}, {1, 0, false},   {1, -512, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", frame " << c.frame);
    RotatePtr r = MakeRotation(c.order, c.frame);
    EXPECT_EQ(r != nullptr, c.made);
    if (r) {
      EXPECT_EQ(r->numSh, 4);
      EXPECT_EQ(r->fadeIn[c.frame - 1], 1.0f);
    }
  }
  initRotateShData(nullptr, 1, 512);
  EXPECT_EQ(freeRotateShData(nullptr), nullptr);
}

}  // namespace
