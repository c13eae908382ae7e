/*
 * Fills a fixed table of microphone directions in degrees and answers questions about it in
 * radians. Index lookups convert one entry and give it radius 1; nearest-entry searches go the
 * other way, scanning the table in order and keeping the smallest distance. The public searches
 * share two private loops, one per coordinate system, with a flag choosing the part of the table.
 * Nothing is written after the table is built, so calls share no mutable state. The wrap functions
 * stand apart and work on degrees.
 */
#include "transforms.h"

#include <cmath>

namespace transforms {
namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kFloatMax = 3.4028235e38f;

constexpr MicPositionTable MakeTable() {
  MicPositionTable t{};
  const float two[kMicPos2chCount][4] = {
      {0, -90, 0, 135},
      {0, -45, 0, 0},
      {0, -180, 0, 45},
      {0, -135, 0, 90},
      {-35.26f, -90, 35.26f, 135},
      {-35.26f, -45, 35.26f, 0},
      {-35.26f, -180, 35.26f, 45},
      {-35.26f, -135, 35.26f, 90},
      {35.26f, -90, -35.26f, 135},
      {35.26f, -45, -35.26f, 0},
      {35.26f, -180, -35.26f, 45},
      {35.26f, -135, -35.26f, 0},
      {90, 0, -90, 0},
  };
  for (int i = 0; i < kMicPos2chCount; ++i)
    for (int j = 0; j < 4; ++j) t.twoCh[i][j] = two[i][j];
  t.nCh[0][0] = 90;
  t.nCh[0][1] = 0;
  const float az[3] = {35.26f, 0.0f, -35.26f};
  for (int g = 0; g < 3; ++g) {
    for (int k = 1; k <= 16; ++k) {
      // Ring g fills entries 1 + 16g to 16 + 16g, leaving 0 and 49 for the single entries set
      // outside the loop. For g = 1 and k = 4 the index is 20, holding (0, 90).
      t.nCh[1 + 16 * g + (k - 1)][0] = az[g];
      // The last step would be 360 degrees and is stored as 0.
      t.nCh[1 + 16 * g + (k - 1)][1] = k == 16 ? 0.0f : 22.5f * static_cast<float>(k);
    }
  }
  t.nCh[49][0] = -90;
  t.nCh[49][1] = 5.688644e-08f;
  return t;
}

}  // namespace

// The initialiser is a constant expression, so the table is ready before dynamic initialisers in
// other source files run.
const MicPositionTable MIC_POSITION_TABLE = MakeTable();

void cartesian2Spherical(float& azimuth, float& elevation, float& radius, float x, float y, float z) {
  float xy2 = x * x + y * y;
  azimuth = (x == 0.0f && y == 0.0f) ? 0.0f : std::atan2(y, x);
  elevation = (z == 0.0f && xy2 == 0.0f) ? 0.0f : std::atan2(z, std::sqrt(xy2));
  radius = std::sqrt(xy2 + z * z);
}

void cartesian2Spherical(float& azimuth, float& elevation, float x, float y, float z) {
  float r;
  cartesian2Spherical(azimuth, elevation, r, x, y, z);
}

void spherical2Cartesian(float& x, float& y, float& z, float azimuth, float elevation, float radius) {
  x = radius * std::cos(azimuth) * std::cos(elevation);
  y = radius * std::sin(azimuth) * std::cos(elevation);
  z = radius * std::sin(elevation);
}

void spherical2Cartesian(float& x, float& y, float& z, float azimuth, float elevation) {
  spherical2Cartesian(x, y, z, azimuth, elevation, 1.0f);
}

void micPosIndexTwoCh2Spherical(float& az1, float& el1, float& r1, float& az2, float& el2, float& r2,
                                unsigned char index) {
  if (index >= kMicPos2chCount) {
    az1 = el1 = r1 = az2 = el2 = r2 = 0.0f;
    return;
  }
  const float* e = MIC_POSITION_TABLE.twoCh[index];
  az1 = e[0] * kDegToRad;
  el1 = e[1] * kDegToRad;
  az2 = e[2] * kDegToRad;
  el2 = e[3] * kDegToRad;
  r1 = r2 = 1.0f;
}

void micPosIndexNCh2Spherical(float& azimuth, float& elevation, float& radius, unsigned char index) {
  if (index >= kMicPosNchCount) {
    azimuth = elevation = radius = 0.0f;
    return;
  }
  azimuth = MIC_POSITION_TABLE.nCh[index][0] * kDegToRad;
  elevation = MIC_POSITION_TABLE.nCh[index][1] * kDegToRad;
  radius = 1.0f;
}

float distanceCartesian(float x1, float y1, float z1, float x2, float y2, float z2) {
  float dx = x1 - x2, dy = y1 - y2, dz = z1 - z2;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float distanceSpherical(float az1, float el1, float r1, float az2, float el2, float r2) {
  float c = std::sin(el1) * std::sin(el2) + std::cos(az1 - az2) * std::cos(el1) * std::cos(el2);
  float d2 = r1 * r1 + r2 * r2 - 2.0f * r1 * r2 * c;
  // Rounding can push the squared distance of two nearly equal points just below 0, where the root
  // would be NaN. A NaN also fails the test and gives 0.
  return std::sqrt(d2 > 0.0f ? d2 : 0.0f);
}

namespace {

// Entry directions in radians: first microphone of the two-microphone entries, or the entry.
void EntryDirection(bool twoCh, int i, float& az, float& el) {
  const float* e = twoCh ? MIC_POSITION_TABLE.twoCh[i] : MIC_POSITION_TABLE.nCh[i];
  az = e[0] * kDegToRad;
  el = e[1] * kDegToRad;
}

unsigned char NearestSpherical(bool twoCh, float azimuth, float elevation, float radius) {
  int n = twoCh ? kMicPos2chCount : kMicPosNchCount;
  float best = kFloatMax;
  int bestIndex = 0;
  for (int i = 0; i < n; ++i) {
    float az, el;
    EntryDirection(twoCh, i, az, el);
    float d = distanceSpherical(azimuth, elevation, radius, az, el, 1.0f);
    if (d < best) {
      best = d;
      bestIndex = i;
    }
  }
  return static_cast<unsigned char>(bestIndex);
}

unsigned char NearestCartesian(bool twoCh, float x, float y, float z) {
  int n = twoCh ? kMicPos2chCount : kMicPosNchCount;
  float best = kFloatMax;
  int bestIndex = 0;
  for (int i = 0; i < n; ++i) {
    float az, el, ex, ey, ez;
    EntryDirection(twoCh, i, az, el);
    // Stored elevations past 90 degrees need no special case: (0, -180) has cosine -1 and becomes
    // a direction along negative x.
    spherical2Cartesian(ex, ey, ez, az, el);
    float d = distanceCartesian(x, y, z, ex, ey, ez);
    // A NaN distance never passes, so a NaN point returns index 0.
    if (d < best) {
      best = d;
      bestIndex = i;
    }
  }
  return static_cast<unsigned char>(bestIndex);
}

}  // namespace

unsigned char nearestMicPosIndex2chSpherical(float azimuth, float elevation, float radius) {
  return NearestSpherical(true, azimuth, elevation, radius);
}
unsigned char nearestMicPosIndexNchSpherical(float azimuth, float elevation, float radius) {
  return NearestSpherical(false, azimuth, elevation, radius);
}
unsigned char nearestMicPosIndex2chCartesian(float x, float y, float z) {
  return NearestCartesian(true, x, y, z);
}
unsigned char nearestMicPosIndexNchCartesian(float x, float y, float z) {
  return NearestCartesian(false, x, y, z);
}

float wrap_0_360(float deg) {
  // fmod keeps the sign of its first argument, so -30 stays -30 here and becomes 330 below.
  float v = std::fmod(deg, 360.0f);
  return v < 0.0f ? v + 360.0f : v;
}

float wrap_m180_180(float deg) {
  float v = std::fmod(deg, 360.0f);
  // Both ends are kept: 540 leaves 180 and stays there, while 190 becomes -170.
  if (v > 180.0f) return v - 360.0f;
  if (v < -180.0f) return v + 360.0f;
  return v;
}

float wrap_m90_90(float deg) {
  // Without this case 180 would reach the next line, where fmod gives 0 and the result 90. An
  // angle such as 100 folds back to 90 - 10 = 80.
  if (deg == 180.0f || deg == -180.0f) return 0.0f;
  if (deg > 90.0f) return 90.0f - std::fmod(deg, 90.0f);
  if (deg < -90.0f) return -90.0f - std::fmod(deg, 90.0f);
  return deg;
}

}  // namespace transforms
