// Geometry helpers (namespace transforms): Cartesian and spherical coordinates, the built-in
// microphone-position table with its nearest-entry lookups, distances and angle wrapping.
//
// Conversion functions take and return RADIANS; MIC_POSITION_TABLE and the wrap functions work in
// DEGREES. Azimuth is positive to the left, elevation upward; a direction's unit vector is
// (cos az cos el, sin az cos el, sin el). Stateless; any thread may call.
#pragma once

namespace transforms {

// The microphone-position table (degrees): 13 two-microphone entries of (az1, el1, az2, el2),
// then 50 single-microphone entries of (az, el). Elevations beyond +-90 are stored and used
// literally.
constexpr int kMicPos2chCount = 13;
constexpr int kMicPosNchCount = 50;
struct MicPositionTable {
  float twoCh[kMicPos2chCount][4];
  float nCh[kMicPosNchCount][2];
};
extern const MicPositionTable MIC_POSITION_TABLE;

// azimuth = atan2(y, x) (0 when x = y = 0); elevation = atan2(z, sqrt(x^2 + y^2)) (0 when z and
// x^2 + y^2 are 0); radius = |(x, y, z)|. Radians.
void cartesian2Spherical(float& azimuth, float& elevation, float& radius, float x, float y, float z);
void cartesian2Spherical(float& azimuth, float& elevation, float x, float y, float z);
// x = r cos az cos el, y = r sin az cos el, z = r sin el (r = 1 in the short form). Radians.
void spherical2Cartesian(float& x, float& y, float& z, float azimuth, float elevation, float radius);
void spherical2Cartesian(float& x, float& y, float& z, float azimuth, float elevation);

// The two positions of two-microphone entry `index` (0..12) in radians, radii 1. An index
// outside the table gives zeros.
void micPosIndexTwoCh2Spherical(float& az1, float& el1, float& r1, float& az2, float& el2, float& r2,
                                unsigned char index);
// Single-microphone entry `index` (0..49) in radians, radius 1. Outside the table: zeros.
void micPosIndexNCh2Spherical(float& azimuth, float& elevation, float& radius, unsigned char index);

float distanceCartesian(float x1, float y1, float z1, float x2, float y2, float z2);
// sqrt(r1^2 + r2^2 - 2 r1 r2 (sin el1 sin el2 + cos(az1 - az2) cos el1 cos el2)). Radians.
float distanceSpherical(float az1, float el1, float r1, float az2, float el2, float r2);

// Index of the entry whose unit direction lies nearest to the point (two-microphone entries: the
// first microphone's direction); the first of equal entries wins. 0..12 and 0..49.
unsigned char nearestMicPosIndex2chSpherical(float azimuth, float elevation, float radius);
unsigned char nearestMicPosIndexNchSpherical(float azimuth, float elevation, float radius);
unsigned char nearestMicPosIndex2chCartesian(float x, float y, float z);
unsigned char nearestMicPosIndexNchCartesian(float x, float y, float z);

// Degrees. wrap_0_360: fmod(deg, 360), + 360 when negative. wrap_m180_180: into [-180, 180].
// wrap_m90_90: 0 for exactly +-180; 90 - fmod(deg, 90) above 90; -90 - fmod(deg, 90) below -90.
float wrap_0_360(float deg);
float wrap_m180_180(float deg);
float wrap_m90_90(float deg);

}  // namespace transforms
