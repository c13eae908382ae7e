// Vector3D: the direction type of the sphere grid and of sound-source localisation.
//
// Azimuth 0 points along x, azimuth 90 degrees along y, elevation 90 degrees along z; a direction
// (az, el) in RADIANS is (cos az cos el, sin az cos el, sin el). The angle getters and Normalize
// guard degenerate and non-finite vectors, so they never produce NaN from a zero vector. A plain
// value type; nothing allocates.
#pragma once

namespace algorithm {

class Vector3D {
 public:
  Vector3D() = default;
  Vector3D(float x, float y, float z) : x(x), y(y), z(z) {}
  // The unit vector of a direction in RADIANS.
  Vector3D(float azimuth, float elevation);

  float X() const { return x; }
  float Y() const { return y; }
  float Z() const { return z; }

  // atan2(y, x) in radians; 0 when x or y is not finite or both lie within 1e-10 of 0.
  float Azimuth() const;
  // atan2(z, sqrt(x^2 + y^2)) in radians, with the same guards on z and that radius.
  float Elevation() const;
  float Dot(Vector3D const& v) const { return x * v.x + y * v.y + z * v.z; }
  float Length() const;
  // Euclidean distance; between unit vectors this is the chord, 2 sin(angle / 2).
  float DistanceTo(Vector3D const& v) const;
  // Angle in radians, 0 .. pi; 0 when either length is <= 1e-10 or not finite.
  float AngleTo(Vector3D const& v) const;
  // Divides by the length when it is > 1e-10 and finite, else becomes (1, 0, 0).
  Vector3D& Normalize();
  // m holds nine floats, column by column: (m0 x + m3 y + m6 z, m1 x + m4 y + m7 z,
  // m2 x + m5 y + m8 z).
  Vector3D MatrixVectorProduct(float const* m) const;

  Vector3D& operator+=(Vector3D const& v);
  Vector3D& operator-=(Vector3D const& v);
  Vector3D& operator*=(float s);
  Vector3D& operator/=(float s);
  // Exact component-wise comparison.
  bool operator==(Vector3D const& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(Vector3D const& v) const { return !(*this == v); }

 private:
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

Vector3D operator+(Vector3D a, Vector3D const& b);
Vector3D operator-(Vector3D a, Vector3D const& b);
Vector3D operator*(Vector3D a, float s);
Vector3D operator*(float s, Vector3D a);
Vector3D operator/(Vector3D a, float s);

// The nearest int, halves away from zero, as the reported angles and strengths use it. NaN gives
// 0, and values beyond +-1e9 are clamped first so that the conversion stays defined.
int RoundHalfAway(float v);

// One direction found in the histogram and its strength.
struct DirectionEstimate {
  Vector3D direction;
  float strength = 0.0f;
};

}  // namespace algorithm
